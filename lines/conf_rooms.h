// TagNameConfCtrl: the process-wide table of named conference rooms. The
// first line that joins a name creates the room, later lines join it, and
// the room closes when its last member leaves. The table only keeps the
// bookkeeping (rooms, members, recordings, plays); the media is driven
// through the members' call objects (CreateConfRoom ... StopConfPlay).
//
// A room name is the script's argument as text with strings quoted: the
// string "a" and the integer 5 name the rooms "\"a\"" and "5".
//
// Threads: any line's thread; one lock guards the table. Joining runs
// entirely under it, so two lines cannot both take the last place of a
// room or both create it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace hv {

class TagHvCall;

struct TagMeetCh {
  int mediaChannel = 0;  // the member call's rtpChannel when it joined
  int isListen = 0;
  int recHandle = 0;  // the member's own recording; 0 none
  uint32_t recStartTick = 0;
};

struct TagMeetRoom {
  std::string name;
  int sess = 0;                      // handle from CreateConfRoom
  int recHandle = 0;                 // the room's recording; 0 none
  int playHandle = 0;                // the room's registered play; 0 none
  int isSipConf = 0;                 // kind from CreateConfRoom
  std::map<int, TagMeetCh> members;  // by line number
};

class TagNameConfCtrl {
 public:
  // The room's member count after joining; -2 the room was not created;
  // -3 the line did not join.
  int JoinConf(TagHvCall& call, std::string_view name, int isListen);
  // The sess of the room left; 0 when the line was in no room.
  int ExitNameConf(TagHvCall& call);
  // The member count (0: no such room); *members (when given) gets
  // line -> isListen of every member.
  int GetConfNum(std::string_view name, std::map<int, int>* members);
  // 1 and the room's name and the listen flag when `line` is a member
  // (the first room in name order); else 0, "" and 0.
  int IsInConf(int line, std::string* name, int* isListen);
  // The recording's handle; -1 no room, -2 already recording, -3 not started.
  int RecConf(TagHvCall& call, std::string_view name, std::string_view path);
  // 0 started (or `path` empty); the ms since it started when one runs;
  // -1 no room or not a member; -3 not started.
  int RecConfCh(TagHvCall& call, std::string_view name, int line, std::string_view path);
  // The play's handle; -1 no room, -2 a play registered, -3 not started.
  // With `wait` it polls every 100 ms until the play ends or the line goes.
  int PlayConf(TagHvCall& call, std::string_view name, std::string_view path, int wait);

  // Frees every room record without any media operation (the line
  // manager going away).
  void Clear();
  size_t RoomCount();

 private:
  TagMeetRoom* FindRoom(std::string_view name);

  std::mutex mu_;
  std::map<std::string, std::unique_ptr<TagMeetRoom>, std::less<>> rooms_;
};

// The one table of the process.
TagNameConfCtrl& TheNameConfCtrl();

}  // namespace hv
