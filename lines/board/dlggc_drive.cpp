// TagDlgGcDrive: discovery, configuration files, line names and lines,
// destruction. The shared primitives (routing, conferences, stations, fax
// pool) are in dlggc_shared.cpp.
#include "lines/board/dlggc_drive.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>

#include "base/cfg_reader.h"
#include "base/host_ui.h"
#include "base/runlog.h"
#include "base/strfmt.h"
#include "lines/board/dlggc_call.h"
#include "lines/board/dlguser_call.h"

namespace hv {

using namespace board;

namespace {

constexpr char kSystemTitle[] = "Halvorn System";
constexpr char kInitTitle[] = "InitTelCard";
// Lines are cut to 79 characters before spaces are removed, so the spaces count towards the limit.
constexpr size_t kIniLineMax = 79;
// A digital board contributes at most this many time-slot lines.
constexpr int kMaxSlotLines = 30;
constexpr int kDeviceFamilyExcluded = 5;

// Process-wide flag: set when digital boards are found, cleared when the drive that found them is
// destroyed; DigitalBoardsPresent reads it.
std::atomic<bool> g_digitalPresent{false};

// The lines of a small configuration file: at most 79 characters of each,
// spaces, tabs and line ends removed.
std::vector<std::string> IniLines(const char* path, bool* opened) {
  // A file that cannot be opened sets *opened to false and yields no lines; empty lines are kept
  // as empty strings, so callers skip them.
  std::vector<std::string> out;
  std::ifstream in(path, std::ios::binary);
  *opened = bool(in);
  std::string raw;
  while (in && std::getline(in, raw)) {
    if (raw.size() > kIniLineMax) raw.resize(kIniLineMax);
    std::string line;
    for (char c : raw) {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') line += c;
    }
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace

bool DigitalBoardsPresent() { return g_digitalPresent.load(); }

// ---------------------------------------------------------------- construction

TagDlgGcDrive::TagDlgGcDrive(std::shared_ptr<BoardRuntime> runtime) : rt_(std::move(runtime)) {
  // The INI files are read before board discovery. If InitBoards fails, status is -1 and fax and
  // station set-up are skipped. Otherwise trunks take indexes 0 to totalLines_-1 and stations
  // follow, and status is -1 when no trunk was found, even if stations exist.
  WriteRawLog("TagDlgGcDrive() ...");
  ReadProtocolIni();
  WriteRawLog("GetDigiCfg() ...");
  ReadIsdnIni();
  WriteRawLog("DlgGcInit() ...");
  initCode = InitBoards();
  if (initCode < 0) {
    TheHostUi().MessageBox(kSystemTitle, StrFormat("Init Voice Card Err, return code: %d!", initCode));
    status = -1;
    return;
  }
  // Only trunks given kind 1 by InitBoards (digital slots that got a voice channel) take the
  // digital protocol; all others take the analog one.
  for (trunk_struct& t : trunks_) t.protocol = t.kind == 1 ? digitalProtocol_ : analogProtocol_;
  WriteRawLog("FaxSysInit() ...");
  FaxSysInit();
  WriteRawLog("MsiSysInit() ...");
  MsiSysInit();
  telCount = totalLines_ + msiNum_;
  if (totalLines_ == 0) {
    status = -1;
  } else {
    WriteRawLog("retInit=0.");
    status = 0;
  }
}

void TagDlgGcDrive::ReadProtocolIni() {
  bool opened = false;
  const std::vector<std::string> lines = IniLines("Protocol.ini", &opened);
  if (!opened) {
    WriteRunLog("open('Protocol.ini') err.");
    return;
  }
  // The line is copied and lowercased. Any line containing "_an_" sets the analog protocol and any
  // other nonempty line sets the digital one, so a later line of either kind replaces an earlier
  // one: "ISDN_AN_X" becomes the analog "isdn_an_x".
  for (std::string line : lines) {
    if (line.empty()) continue;
    for (char& c : line) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    if (line.find("_an_") != std::string::npos)
      analogProtocol_ = line;
    else
      digitalProtocol_ = line;
  }
}

void TagDlgGcDrive::ReadIsdnIni() {
  bool opened = false;
  for (const std::string& line : IniLines("isdn.ini", &opened)) {
    // Lines starting with '#' or '/' are skipped.
    if (line.empty() || line[0] == '#' || line[0] == '/') continue;
    struct Key {
      const char* name;
      int* field;
    };
    const Key keys[] = {
        {"AddressPlan=", &addressPlan}, {"AddressType=", &addressType}, {"SubAddressType=", &subAddressType}};
    for (const Key& k : keys) {
      // rfind at 0 is a prefix test, and the number after the key is converted by CfgAtol. Since
      // IniLines removed spaces, "AddressPlan = 2" also sets addressPlan to 2. A key that is
      // absent leaves its field unchanged.
      if (line.rfind(k.name, 0) == 0) *k.field = CfgAtol(std::string_view(line).substr(std::strlen(k.name)));
    }
  }
}

void TagDlgGcDrive::InitBox(const std::string& text) {
  WriteRunLogAlways(text);
  TheHostUi().MessageBox(kInitTitle, text);
}

// Returns the number of digital boards (0 or more) on success, or -1 to -4 on failure. A failed
// count of digital boards is not fatal and is treated as no digital boards.
int TagDlgGcDrive::InitBoards() {
  WriteRawLog("sr_setparm() ...");
  if (rt_->SetPolledMode() != 0) {
    InitBox("sr_setparm() err");
    return -1;
  }
  int digitalBoards = 0;
  if (rt_->BoardCount(BoardClass::kDigital, &digitalBoards) != 0) {
    InitBox("sr_getboardcnt('DTI') err");
    digitalBoards = 0;
  }
  WriteRawLogF("bNum = %d", digitalBoards);
  if (digitalBoards >= 1) {
    digitalPresent_ = true;
    g_digitalPresent.store(true);
    // Call control is started only when digital boards exist; the destructor stops it under the
    // same condition.
    if (rt_->CallControlStart() != 0) {
      InitBox(StrFormat("gc_Start() err: 0x%x", rt_->ErrorValue()));
      return -4;
    }
  }
  int voiceBoards = 0;
  if (rt_->BoardCount(BoardClass::kVoice, &voiceBoards) != 0) {
    InitBox("sr_getboardcnt(VOICE) err");
    return -2;
  }
  WriteRawLogF("3: vocBoardNum=%d", voiceBoards);

  std::vector<trunk_struct> analog;
  std::vector<std::string> freeVoice;  // voice resources for digital time slots, in discovery order
  // Each channel is opened only to read its network type and then closed. Analog channels outside
  // the excluded family become analog trunks; channels on no network, T1 or E1 form the pool of
  // voice channels for digital slots.
  for (int b = 1; b <= voiceBoards; ++b) {
    const std::string boardName = StrFormat("dxxxB%d", b);
    const int bh = rt_->Open(Family::kVoice, boardName);
    if (bh < 0) continue;
    const int channels = rt_->SubDevices(bh);
    rt_->Close(bh);
    for (int c = 1; c <= channels; ++c) {
      const std::string name = StrFormat("dxxxB%dC%d", b, c);
      const int ch = rt_->Open(Family::kVoice, name);
      if (ch < 0) continue;
      CtInfo info;
      if (rt_->GetCtInfo(ch, &info) == 0) {
        WriteRawLogF("ct_devfamily = %d", info.deviceFamily);
        if (info.networkType == kNetAnalog && info.deviceFamily != kDeviceFamilyExcluded) {
          trunk_struct t;
          t.voiceName = name;
          analog.push_back(std::move(t));
        } else if (info.networkType == kNetNone || info.networkType == kNetT1 || info.networkType == kNetE1) {
          freeVoice.push_back(name);
        }
      }
      rt_->Close(ch);
    }
  }

  WriteRawLogF("4: dtiCount=%d", int(freeVoice.size()));
  // Pool entries are given to T1/E1 slots in discovery order. Once the pool is used up, further
  // slots get no voice name and no kind of 1.
  size_t nextVoice = 0;
  for (int d = 1; d <= digitalBoards; ++d) {
    const std::string boardName = StrFormat("dtiB%d", d);
    const int bh = rt_->Open(Family::kDigital, boardName);
    if (bh < 0) {
      InitBox("Open board failed!");
      return -3;
    }
    int count = rt_->SubDevices(bh);
    // A board reporting 24 sub-devices yields 23 lines; the count is then clamped to 0..30, so 32
    // gives 30.
    if (count == 24) count = 23;
    count = std::clamp(count, 0, kMaxSlotLines);
    for (int t = 1; t <= count; ++t) {
      trunk_struct tr;
      tr.networkName = StrFormat("%sT%d", boardName.c_str(), t);
      const int th = rt_->Open(Family::kDigital, tr.networkName);
      if (th >= 0) {
        CtInfo info;
        if (rt_->GetCtInfo(th, &info) == 0 && (info.networkType == kNetT1 || info.networkType == kNetE1) &&
            nextVoice < freeVoice.size()) {
          tr.voiceName = freeVoice[nextVoice++];
          tr.kind = 1;
        }
        rt_->Close(th);
      }
      // Every slot is appended, even when it could not be opened or got no voice channel, so trunk
      // indexes follow slot order.
      trunks_.push_back(std::move(tr));
    }
    rt_->Close(bh);
  }
  // Analog trunks come after all digital slots, so their indexes start at the number of slots.
  for (trunk_struct& t : analog) trunks_.push_back(std::move(t));
  totalLines_ = int(trunks_.size());
  WriteRawLogF("6: lines=%d", totalLines_);
  return digitalBoards;
}

// Each voice channel that opens as a fax device joins the fax pool; channels that fail to open are
// skipped. Returns -2 for an empty pool, and the constructor ignores the result.
int TagDlgGcDrive::FaxSysInit() {
  WriteRawLog("sr_getboardcnt(DEV_CLASS_VOICE)...");
  int boards = 0;
  if (rt_->BoardCount(BoardClass::kVoice, &boards) != 0) {
    WriteRunLog("sr_getboardcnt('VOX') fail.");
    return -1;
  }
  for (int b = 1; b <= boards; ++b) {
    const int bh = rt_->Open(Family::kVoice, StrFormat("dxxxB%d", b));
    if (bh < 0) continue;
    const int channels = rt_->ChannelCount(bh);
    rt_->Close(bh);
    for (int c = 1; c <= channels; ++c) {
      const std::string name = StrFormat("dxxxB%dC%d", b, c);
      const int fh = rt_->Open(Family::kFax, name);
      if (fh < 0) continue;
      fax_struct f;
      f.device = fh;
      f.name = name;
      fax_.push_back(std::move(f));
    }
    WriteRawLog("_fax.push_back() OK.");
  }
  faxNum_ = int(fax_.size());
  WriteRunLogF("_faxNum = %d", faxNum_);
  return faxNum_ == 0 ? -2 : 0;
}

// A station whose transmit slot cannot be read is closed and left out. Its index is its position
// in msi_, so station indexes stay dense. Board handles are kept so the destructor can close them.
// Only the first conference board is opened; the count of conference boards is only logged.
void TagDlgGcDrive::MsiSysInit() {
  int boards = 0;
  if (rt_->BoardCount(BoardClass::kStation, &boards) != 0) {
    WriteRunLog("sr_getboardcnt('MSI') fail.");
    return;
  }
  WriteRunLogF("msi board count: %d", boards);
  int opened = 0;
  for (int b = 1; b <= boards; ++b) {
    const std::string boardName = StrFormat("msiB%d", b);
    const int bh = rt_->Open(Family::kStation, boardName);
    if (bh < 0) continue;
    ++opened;
    WriteRunLogF("brd_handle=%d : ConfSourceCount: %d", bh, rt_->ResourceCount(bh));
    stationBoards_.push_back(bh);
    const int stations = rt_->SubDevices(bh);
    WriteRunLogF("%s: %d", boardName.c_str(), stations);
    for (int s = 1; s <= stations; ++s) {
      const std::string name = StrFormat("%sC%d", boardName.c_str(), s);
      const int sh = rt_->Open(Family::kStation, name);
      if (sh < 0) {
        WriteRunLogF("Open Err: %s", name.c_str());
        continue;
      }
      int slot = -1;
      if (rt_->GetXmitSlot(sh, kSideStation, &slot) != 0) {
        WriteRunLogF("ms_getxmitslot() Err: %s", name.c_str());
        rt_->Close(sh);
        continue;
      }
      msi_struct m;
      m.device = sh;
      m.name = name;
      m.board = bh;
      m.index = int(msi_.size());
      m.xmitSlot = slot;
      m.channel = s;
      msi_.push_back(std::move(m));
    }
  }
  msiNum_ = int(msi_.size());
  WriteRunLogF("_msiNum = %d, n = %d", msiNum_, opened);
  int dcbBoards = 0;
  if (rt_->BoardCount(BoardClass::kConference, &dcbBoards) != 0) {
    WriteRunLog("sr_getboardcnt('DCB') fail.");
    return;
  }
  WriteRunLogF("dcb board count: %d", dcbBoards);
  confBoard_ = rt_->Open(Family::kConference, "dcbB1D1");
  // Any failed open is stored as -1, the value the destructor tests.
  if (confBoard_ < 0) confBoard_ = -1;
  WriteRunLogF("dcb_open: %d", confBoard_);
}

// Devices are closed in turn (conference board, stations, station boards, then fax files and fax
// devices) before call control is stopped.
TagDlgGcDrive::~TagDlgGcDrive() {
  WriteRawLog("MsiSysClose()...");
  if (confBoard_ >= 0) rt_->Close(confBoard_);
  for (const msi_struct& m : msi_) rt_->Close(m.device);
  for (int b : stationBoards_) rt_->Close(b);
  WriteRawLogF("FaxSysClose() faxCount=%d", faxNum_);
  for (const fax_struct& f : fax_) {
    if (f.file >= 0) rt_->FileClose(f.file);
    rt_->Close(f.device);
  }
  if (digitalPresent_) {
    WriteRawLog("gc_Stop()...");
    rt_->CallControlStop();
    g_digitalPresent.store(false);
  }
  WriteRawLog("DeleteCriticalSection()...");
  WriteRawLog("~TagDlgGcDrive()");
}

// ---------------------------------------------------------------- lines

int TagDlgGcDrive::GetLineName(int index, std::string& out) {
  // A trunk is named "network:voice", for example "dtiB1T3:dxxxB2C1", or by its voice name alone
  // when it has no network name; a station gets "MSI:" before its name. Returns -1 with an empty
  // name outside 0..telCount-1.
  out.clear();
  if (index < 0 || index >= telCount) return -1;
  if (index < totalLines_) {
    const trunk_struct& t = trunks_[size_t(index)];
    out = t.networkName.empty() ? t.voiceName : t.networkName + ":" + t.voiceName;
  } else {
    out = "MSI:" + msi_[size_t(index - totalLines_)].name;
  }
  return 0;
}

// Unlike GetLineName, a digital trunk is named by its network name only, and a station carries no
// prefix.
std::string TagDlgGcDrive::PortName(int index) const {
  if (index < 0 || index >= telCount) return {};
  if (index < totalLines_) {
    const trunk_struct& t = trunks_[size_t(index)];
    return t.networkName.empty() ? t.voiceName : t.networkName;
  }
  return msi_[size_t(index - totalLines_)].name;
}

std::unique_ptr<TagTelLine> TagDlgGcDrive::MakeLine(int index, int lineNo) {
  // Indexes below totalLines_ make trunk calls bound to their trunk entry, and the rest make
  // station calls; an out-of-range index gives nullptr.
  if (index < 0 || index >= telCount) return nullptr;
  std::string name;
  GetLineName(index, name);
  std::unique_ptr<TagHvCall> call;
  if (index < totalLines_) {
    call = std::make_unique<TagDlgGcCall>(index, lineNo, this, trunks_[size_t(index)]);
  } else {
    // Stations get no voice channel from this card: the trunk whose card
    // index equals the station's own card index would be its channel, and
    // stations follow all trunks.
    call = std::make_unique<TagDlgUserCall>(index, lineNo, this, msi_[size_t(index - totalLines_)]);
  }
  call->SetLineName(name);
  return std::make_unique<TagTelLine>(lineNo, name, this, std::move(call));
}

void TagDlgGcDrive::SetTrunkCall(int index, BoardTrunk* trunk) {
  if (index < 0 || index >= totalLines_) return;
  // The table grows to totalLines_ on first use, and unregistered trunks stay nullptr; indexes
  // outside the trunk range are ignored.
  if (trunkCalls_.size() < size_t(totalLines_)) trunkCalls_.resize(size_t(totalLines_), nullptr);
  trunkCalls_[size_t(index)] = trunk;
}

BoardTrunk* TagDlgGcDrive::TrunkCall(int index) const {
  // Gives nullptr for an unregistered trunk or an out-of-range index; DirectLink and
  // UndoDirectLink check for this.
  return index >= 0 && size_t(index) < trunkCalls_.size() ? trunkCalls_[size_t(index)] : nullptr;
}

}  // namespace hv
