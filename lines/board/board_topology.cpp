/*
 * Turns the text of a board topology file into a Topology value, one line at a time. Each line is
 * split into a lowercased kind, key=value options and bare words, checked against the keys that
 * kind accepts, and appended to the matching list. Parsing builds into a local Topology and moves
 * it to the caller only at the end, so a failed parse leaves *out as it was. ReadTopology loads
 * the whole file into memory, hands it to ParseTopology and prefixes any error with the path; a
 * missing file returns 1 rather than an error.
 */
#include "lines/board/board_topology.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/strfmt.h"

namespace hv::board {

namespace {

// Only ASCII A-Z are lowered; every other byte, including non-ASCII ones, passes through
// unchanged, so the result does not depend on the C locale.
std::string Lower(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return s;
}

// Succeeds only when from_chars consumes every character. So "12x", an empty string, a leading '+'
// or a leading space all fail, and a value outside the int range sets a non-zero error code.
bool ToInt(const std::string& s, int* out) {
  const char* end = s.data() + s.size();
  auto r = std::from_chars(s.data(), end, *out);
  return r.ec == std::errc() && r.ptr == end;
}

// An unrecognised word returns false and leaves *out untouched. The caller turns that into a parse
// error, so its default value survives only when the option is absent.
bool Network(const std::string& text, int* out) {
  const std::string v = Lower(text);
  if (v == "e1")
    *out = 2;
  else if (v == "t1")
    *out = 1;
  else if (v == "none")
    *out = 0;
  else
    return false;
  return true;
}

// "all", "none" or a list of channels and ranges from 1.
bool FaxList(const std::string& text, int channels, std::vector<bool>* out) {
  // The vector is resized to one flag per channel before any parsing. Every flag is set for "all"
  // and cleared otherwise, so an explicit list starts from no channel set.
  const std::string v = Lower(text);
  out->assign(size_t(channels), v == "all");
  if (v == "all" || v == "none") return true;
  std::stringstream in(v);
  std::string part;
  while (std::getline(in, part, ',')) {
    // Without a dash, substr(0, npos) is the whole part and b copies a, so "3" is the range 3-3.
    const size_t dash = part.find('-');
    int a = 0, b = 0;
    if (!ToInt(part.substr(0, dash), &a)) return false;
    b = a;
    if (dash != std::string::npos && !ToInt(part.substr(dash + 1), &b)) return false;
    // Ranges are 1-based and inclusive. With 4 channels, "1,3-4" sets indexes 0, 2 and 3, while
    // "4-2" or "3-5" fails the whole list.
    if (a < 1 || b < a || b > channels) return false;
    for (int c = a; c <= b; ++c) (*out)[size_t(c - 1)] = true;
  }
  return true;
}

}  // namespace

// Returns 0 or -1; error may be null.
int ParseTopology(const std::string& text, Topology* out, std::string* error) {
  Topology t;
  std::stringstream lines(text);
  std::string raw;
  int lineNo = 0;
  // lineNo counts every physical line from 1, including blank and comment-only lines, so the
  // message points at the line as it stands in the file.
  auto fail = [&](const std::string& why) {
    if (error) *error = StrFormat("line %d: %s", lineNo, why.c_str());
    return -1;
  };
  while (std::getline(lines, raw)) {
    ++lineNo;
    // Everything from the first '#' is dropped before the line is split, so a comment may follow a
    // board on the same line.
    if (const size_t hash = raw.find('#'); hash != std::string::npos) raw.resize(hash);
    std::stringstream words(raw);
    std::string kind;
    // Blank lines and lines holding only a comment are skipped but still counted.
    if (!(words >> kind)) continue;
    kind = Lower(kind);
    std::vector<std::pair<std::string, std::string>> opts;
    std::string w;
    std::vector<std::string> bare;
    // Words containing '=' become options with lowercased keys and values kept as written; all
    // other words are bare. The split is at the first '=', so "a=b=c" gives key "a" and value
    // "b=c".
    while (words >> w) {
      const size_t eq = w.find('=');
      if (eq == std::string::npos) {
        bare.push_back(w);
      } else {
        opts.emplace_back(Lower(w.substr(0, eq)), w.substr(eq + 1));
      }
    }
    // Reads the first option with this key and checks that it is an integer in [lo, hi]. A missing
    // key also returns false, which is how required keys such as channels= are enforced.
    auto count = [&](const char* key, int lo, int hi, int* v) -> bool {
      for (auto& [k, val] : opts) {
        if (k != key) continue;
        return ToInt(val, v) && *v >= lo && *v <= hi;
      }
      return false;
    };
    // Returns the first option key not in the known list, or an empty string when every key is
    // accepted.
    auto unknown = [&](std::initializer_list<const char*> known) -> std::string {
      for (auto& [k, val] : opts) {
        bool ok = false;
        for (const char* n : known) ok = ok || k == n;
        if (!ok) return k;
      }
      return {};
    };
    // ring_ms is the only kind that takes a bare value, so it is handled before bare words are
    // rejected. A later ring_ms line overrides an earlier one.
    if (kind == "ring_ms") {
      int v = 0;
      if (bare.size() != 1 || !ToInt(bare[0], &v) || v < 10 || v > 60000) return fail("ring_ms needs 10..60000");
      t.ringMs = v;
      continue;
    }
    if (!bare.empty()) return fail(StrFormat("'%s' is not key=value", bare[0].c_str()));
    if (kind == "voice" || kind == "analog") {
      if (std::string k = unknown({"channels", "network", "family", "fax"}); !k.empty())
        return fail(StrFormat("unknown key '%s'", k.c_str()));
      VoiceBoardSpec v;
      v.analog = kind == "analog";
      if (!count("channels", 1, kMaxChannels, &v.channels))
        return fail(StrFormat("channels=1..%d is required", kMaxChannels));
      // The per-kind default network code is set before the option loop, so network= on a voice
      // board replaces it. An analogue board rejects any network= option.
      v.network = v.analog ? 3 : 2;
      // channels is read first, so FaxList knows the channel count wherever fax= appears on the
      // line.
      v.fax.assign(size_t(v.channels), false);
      for (auto& [k, val] : opts) {
        // Options are applied in their written order, so for a repeated network=, family= or fax=
        // the last one wins.
        if (k == "network" && (v.analog || !Network(val, &v.network))) return fail("network=E1|T1|none (voice boards)");
        if (k == "family" && !ToInt(val, &v.family)) return fail("family needs a number");
        if (k == "fax" && !FaxList(val, v.channels, &v.fax)) return fail("fax=all|none|list of channels");
      }
      t.voice.push_back(std::move(v));
    } else if (kind == "digital") {
      if (std::string k = unknown({"slots", "network"}); !k.empty())
        return fail(StrFormat("unknown key '%s'", k.c_str()));
      DigitalBoardSpec d;
      if (!count("slots", 1, kMaxSlots, &d.slots)) return fail(StrFormat("slots=1..%d is required", kMaxSlots));
      for (auto& [k, val] : opts) {
        if (k == "network" && !Network(val, &d.network)) return fail("network=E1|T1|none");
      }
      t.digital.push_back(d);
    } else if (kind == "station") {
      if (std::string k = unknown({"stations", "conf"}); !k.empty())
        return fail(StrFormat("unknown key '%s'", k.c_str()));
      StationBoardSpec s;
      if (!count("stations", 1, kMaxChannels, &s.stations))
        return fail(StrFormat("stations=1..%d is required", kMaxChannels));
      for (auto& [k, val] : opts) {
        // count reads the first conf option even when the loop is at a later duplicate. Without
        // conf=, the StationBoardSpec default of 16 stays.
        if (k == "conf" && !count("conf", 0, 1024, &s.confResources)) return fail("conf=0..1024");
      }
      t.stations.push_back(s);
    } else if (kind == "conference") {
      if (std::string k = unknown({"resources"}); !k.empty()) return fail(StrFormat("unknown key '%s'", k.c_str()));
      // conferenceResources starts at -1, and any accepted conference line leaves it at 0 or more,
      // so a second conference line is refused.
      if (t.conferenceResources >= 0) return fail("only one conference board");
      // A conference line without resources= gets 32 resources.
      int r = 32;
      for (auto& [k, val] : opts) {
        if (k == "resources" && !count("resources", 0, 1024, &r)) return fail("resources=0..1024");
      }
      t.conferenceResources = r;
    } else if (kind == "fault") {
      FaultSpec f;
      // fault has no unknown() check: this loop itself rejects any key other than call, device and
      // times, and any times value that is not an integer.
      for (auto& [k, val] : opts) {
        if (k == "call")
          f.call = val;
        else if (k == "device")
          f.device = val;
        else if (k != "times" || !ToInt(val, &f.times))
          return fail(StrFormat("fault: bad key '%s'", k.c_str()));
      }
      // call is the only required key; device stays empty and times stays -1 when they are not
      // given.
      if (f.call.empty()) return fail("fault needs call=NAME");
      t.faults.push_back(std::move(f));
    } else {
      return fail(StrFormat("unknown board kind '%s'", kind.c_str()));
    }
  }
  *out = std::move(t);
  return 0;
}

// A missing path returns 1 without touching *out or error. The error_code overload keeps a failing
// existence check from throwing, and such a failure is also treated as missing.
int ReadTopology(const std::string& path, Topology* out, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return 1;
  // Binary mode keeps CRLF line ends as they are; the >> word splitting treats the CR as
  // whitespace.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = StrFormat("%s: cannot be read", path.c_str());
    return -1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string why;
  if (ParseTopology(text.str(), out, &why) != 0) {
    if (error) *error = path + ": " + why;
    return -1;
  }
  return 0;
}

}  // namespace hv::board
