// TagDlgGcDrive: the card of the telephony boards. At construction it
// discovers the boards through the board runtime, pairs digital time slots
// with free voice channels, collects analogue trunks, builds the fax pool,
// the station table and opens the conference board; its lines are the
// trunks (digital time slots first, then analogue trunks) followed by the
// stations. It also keeps what several lines share: the fax pool (with its
// own lock), the station table with its conference state, the conference
// board, the time-slot routing primitives and the station lock that every
// station-board and conference call holds.
//
// Threads: construction and destruction on the host thread; the primitives
// from any line thread (the station lock or the fax lock inside).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lines/board/board_runtime.h"
#include "lines/hvcard.h"

namespace hv {

class BoardTrunk;

// One trunk line, in line order.
struct trunk_struct {
  uint8_t kind = 0;  // 1: a digital time slot with a voice channel
  std::string protocol;
  std::string voiceName;    // "dxxxB%dC%d", empty for a time slot without one
  std::string networkName;  // "dtiB%dT%d" for digital lines, empty for analogue trunks
};

// One station.
struct msi_struct {
  int routed = 0;        // 1 while a trunk is routed to the station
  int device = -1;       // the open station
  int routedTrunk = -1;  // network handle of the trunk routed to it
  std::string name;      // "msiB%dC%d"
  int board = -1;        // the station board's handle
  int conference = -1;   // conference the station sits in
  int index = 0;         // position in the table
  int xmitSlot = -1;
  int channel = 0;  // the station's number on its board (from 1)
};

// One fax channel.
struct fax_struct {
  int inUse = 0;
  int device = -1;
  int file = -1;  // file being sent or received
  int phase = 0, param = 0;
  int routedDevice = -1;
  std::string name;  // the voice channel the fax side belongs to
};

// Route kinds of RouteSlots.
inline constexpr int kRouteVoice = board::kSideVoice;
inline constexpr int kRouteAnalog = board::kSideAnalog;
inline constexpr int kRouteDigital = board::kSideDigital;
inline constexpr int kRouteFax = board::kSideFax;
inline constexpr int kRouteStation = board::kSideStation;
inline constexpr int kHalfDuplex = 1;
inline constexpr int kFullDuplex = 0;

// The digital-boards-present flag of the process (call control runs).
bool DigitalBoardsPresent();

class TagDlgGcDrive : public TagHvCard {
 public:
  explicit TagDlgGcDrive(std::shared_ptr<board::BoardRuntime> runtime);
  ~TagDlgGcDrive() override;
  TagDlgGcDrive(const TagDlgGcDrive&) = delete;
  TagDlgGcDrive& operator=(const TagDlgGcDrive&) = delete;

  int GetLineName(int index, std::string& out) override;
  std::unique_ptr<TagTelLine> MakeLine(int index, int lineNo) override;

  board::BoardRuntime& Runtime() const { return *rt_; }
  int status = -1;   // 0 ready; -1 no trunk line or the boards did not initialise
  int initCode = 0;  // digital boards found (or the negative initialisation result)
  int TotalLines() const { return totalLines_; }
  int MsiNum() const { return msiNum_; }
  int FaxNum() const { return faxNum_; }
  int ConfBoard() const { return confBoard_; }
  const trunk_struct& Trunk(int i) const { return trunks_[size_t(i)]; }
  const msi_struct& Station(int i) const { return msi_[size_t(i)]; }
  const fax_struct& Fax(int i) const { return fax_[size_t(i)]; }
  const std::string& DigitalProtocol() const { return digitalProtocol_; }
  const std::string& AnalogProtocol() const { return analogProtocol_; }
  int addressPlan = 2, addressType = 1, subAddressType = 0;
  // The far end of card line `index` in the simulated boards: the trunk's
  // time slot or voice channel, or the station; empty outside the lines.
  std::string PortName(int index) const;

  // The lock of every station-board and conference call (recursive: a line
  // holding it may call the primitives below).
  std::recursive_mutex& StationLock() { return stationLock_; }

  // ---- trunk calls (the trunk call objects register themselves)
  void SetTrunkCall(int index, BoardTrunk* trunk);
  BoardTrunk* TrunkCall(int index) const;
  // The transmit slot of a trunk's line side; -1 when it has none.
  int GetScSlot(int index);

  // ---- time-slot routing: 0, or -1 (one run-log line per failure)
  int RouteSlots(int dev1, int kind1, int dev2, int kind2, int mode);
  int UnrouteSlots(int dev1, int kind1, int dev2, int kind2, int mode);

  // ---- conferences
  // -1 index out of range, -3 the board refused; else 0 with the board
  // handle and the conference id.
  int CreateConf(int stationIndex, int* board, int* confId);
  int AddToConf(int board, int confId, int index, bool isStation, bool listen);
  int RemoveFromConf(int board, int confId, int index, bool isStation, bool listen);
  int FreeConf(int board, int confId);
  int StartRecConf(int board, int confId, int trunkIndex);
  int StopRecConf(int board, int confId, int trunkIndex);
  // The conference a station or trunk sits in: -1 station index out of
  // range, -2 trunk index out of range, else the conference id (-1 none).
  int SetPartyConf(int index, bool isStation, int confId);
  int PartyConf(int index, bool isStation) const;
  // Adds a party that must not sit in a conference yet: the check and the
  // mark are made under the station lock, so two lines cannot both add it.
  // -2 (and *inConf its conference) when it sits in one; else AddToConf.
  int AddFreeParty(int board, int confId, int index, bool isStation, bool listen, int* inConf);

  // ---- named rooms on the conference board (JoinConf on board lines):
  // a room holds a board conference while it has parties.
  // 0 and the room's handle; -1 without a conference board.
  int RoomCreate(int* sess);
  // 0; -1 no such room; -2 the party sits in a conference; the board's
  // refusal otherwise.
  int RoomJoin(int sess, int index, bool isStation, bool listen);
  int RoomLeave(int sess, int index, bool isStation);
  // 0; -1 no such room (closed already).
  int RoomClose(int sess);

  // ---- stations
  int RouteToStation(int stationIndex, int voiceDevice, bool isDigital, int networkDevice);
  void UnrouteStation(int stationIndex, int voiceDevice, bool isDigital, int networkDevice);

  // ---- fax pool: a channel index, or -1 when none is free
  int AcquireFaxForSend(std::string_view voiceName);
  int AcquireFaxByName(std::string_view voiceName);
  int AcquireNextFax();
  int AcquireFaxForReceive(int lineNo);
  // 1 routed; 0 failed (the voice route is restored).
  int RouteFax(int channel, int voiceDevice, bool isDigital, int networkDevice);
  void ReleaseFax(int channel, int voiceDevice, bool isDigital, int networkDevice);
  // Frees a channel taken but never routed.
  void ReleaseFaxMark(int channel);
  void FaxCounts(int* inUse, int* total);
  void SetFaxFile(int channel, int fd);
  int FaxLastUsed() const { return faxLastUsed_; }

 private:
  void ReadProtocolIni();
  void ReadIsdnIni();
  int InitBoards();
  int FaxSysInit();
  void MsiSysInit();
  void InitBox(const std::string& text);
  bool FaxFree(const fax_struct& f);
  int TakeFax(int i, bool setLast);
  int PartyOf(int board, int index, bool isStation, board::ConfParty* party);
  bool OnConfBoard(int board) const { return board >= 0 && board == confBoard_; }

  std::shared_ptr<board::BoardRuntime> rt_;
  std::recursive_mutex stationLock_;
  int totalLines_ = 0;
  std::vector<trunk_struct> trunks_;
  int msiNum_ = 0;
  std::vector<msi_struct> msi_;
  std::vector<int> stationBoards_;
  std::mutex faxLock_;
  int faxNum_ = 0;
  std::vector<fax_struct> fax_;
  int faxLastUsed_ = -1;
  int confBoard_ = -1;
  std::map<int, int> confCreator_;  // conference id -> the station that created it
  struct BoardRoom {
    int confId = -1;
    std::vector<std::pair<int, bool>> parties;  // index, isStation
  };
  std::map<int, BoardRoom> rooms_;  // by room handle
  int nextRoom_ = 1;
  std::vector<BoardTrunk*> trunkCalls_;
  std::string digitalProtocol_ = "isdn";
  std::string analogProtocol_ = "na_an_io";
  bool digitalPresent_ = false;
};

}  // namespace hv
