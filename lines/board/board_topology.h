// The board topology: which telephony boards the simulated runtime offers,
// read from "Boards.cfg" in the program directory. One board a line, in the
// order the boards are numbered (voice and analogue boards share the
// "dxxxB%d" numbers, digital boards are "dtiB%d", station boards "msiB%d"):
//
//   voice       channels=N [network=E1|T1|none] [fax=all|none|1,3-4]
//   analog      channels=N [family=F] [fax=...]
//   digital     slots=N [network=E1|T1|none]
//   station     stations=N [conf=N]
//   conference  [resources=N]
//   ring_ms     N          (one ring cadence of an inbound call, default 2000)
//   fault       call=NAME [device=DEVICE] [times=N]
//                          (the runtime call fails from the start, e.g.
//                          call=dx_open device=dxxxB1C2: a channel that
//                          does not open)
//
// '#' starts a comment; keys and kinds are case-insensitive. A voice board's
// channels are voice resources for digital time slots; an analogue board's
// channels are trunks with their own voice resource. fax= lists the channels
// (from 1) that also have a fax side (default: none).
#pragma once

#include <string>
#include <vector>

namespace hv::board {

inline constexpr char kTopologyFile[] = "Boards.cfg";
inline constexpr int kMaxChannels = 256;
inline constexpr int kMaxSlots = 32;

struct VoiceBoardSpec {
  bool analog = false;  // channels have an analogue front end (trunks)
  int channels = 0;
  int network = 2;        // network type of a voice resource (E1)
  int family = 0;         // device family of the channels
  std::vector<bool> fax;  // per channel, from 0
};
struct DigitalBoardSpec {
  int slots = 0;
  int network = 2;  // E1
};
struct StationBoardSpec {
  int stations = 0;
  int confResources = 16;
};

struct FaultSpec {
  std::string call, device;
  int times = -1;
};

struct Topology {
  std::vector<VoiceBoardSpec> voice;
  std::vector<DigitalBoardSpec> digital;
  std::vector<StationBoardSpec> stations;
  int conferenceResources = -1;  // -1: no conference board
  int ringMs = 2000;
  std::vector<FaultSpec> faults;
};

// Parses the text of a topology file. 0; -1 with a message naming the line
// ("line 3: unknown board kind 'x'") when the text is not valid.
int ParseTopology(const std::string& text, Topology* out, std::string* error);
// Reads a topology file: 0; 1 when the file does not exist (no boards);
// -1 when it cannot be read or is not valid (error says why).
int ReadTopology(const std::string& path, Topology* out, std::string* error);

}  // namespace hv::board
