/*
 * Keeps the bookkeeping of named conference rooms behind one mutex, while all media work goes
 * through the calling line's TagHvCall. JoinConf creates a room on the first join, registers the
 * member only after the media join succeeds, and undoes a room it just created if that join fails.
 * ExitNameConf removes the member under the lock and does the media teardown after releasing it,
 * closing the room when the last member leaves. Recording and play handles live in the room and
 * member records, where a nonzero handle blocks a second start. PlayConf drops the lock while it
 * waits, so other lines can use the table meanwhile.
 */
#include "lines/conf_rooms.h"

#include "base/clock.h"
#include "base/strfmt.h"
#include "lines/hvcall.h"

namespace hv {

namespace {
// The longest single wait between checks for the play's end, the line and the abort flag.
constexpr int64_t kPlayPollMs = 100;

// A start counts only when the call succeeded and also gave a nonzero handle, since 0 means none
// in the records.
bool Started(int result, int handle) { return result >= 0 && handle != 0; }
}  // namespace

TagNameConfCtrl& TheNameConfCtrl() {
  static TagNameConfCtrl table;
  return table;
}

TagMeetRoom* TagNameConfCtrl::FindRoom(std::string_view name) {
  // The std::less<> comparator lets a string_view find without building a string; callers must
  // already hold mu_.
  auto it = rooms_.find(name);
  return it == rooms_.end() ? nullptr : it->second.get();
}

int TagNameConfCtrl::JoinConf(TagHvCall& call, std::string_view name, int isListen) {
  std::lock_guard lock(mu_);
  TagMeetRoom* room = FindRoom(name);
  // kind and sess are handed to CreateConfRoom for a new room, and the room keeps them as they
  // stand after that call.
  int kind = 1, sess = 0;
  bool created = false;
  if (room) {
    kind = room->isSipConf;
    sess = room->sess;
  } else {
    const int ret = call.CreateConfRoom(kind, sess);
    call.LineLog(StrFormat("CreateConfRoom(isSipConf=%d): ret=%d, sess=%d", kind, ret, sess));
    if (ret < 0) return -2;
    auto fresh = std::make_unique<TagMeetRoom>();
    fresh->name.assign(name);
    fresh->sess = sess;
    fresh->isSipConf = kind;
    room = fresh.get();
    rooms_.emplace(std::string(name), std::move(fresh));
    created = true;
  }
  // The media join runs under the lock, so no other line can close or create this room meanwhile.
  const int ret = call.JoinConfRoom(sess, kind, isListen);
  call.LineLog(StrFormat("JoinConfRoom(sess=%d, isSipConf=%d, isListen=%d): %d", sess, kind, isListen, ret));
  if (ret < 0) {
    // Only a room this call just created is closed and erased; an existing room keeps its other
    // members.
    if (created) {
      call.CloseConfRoom(sess, kind);
      rooms_.erase(rooms_.find(name));
    }
    return -3;
  }
  TagMeetCh member;
  member.mediaChannel = call.rtpChannel;
  member.isListen = isListen;
  // Keyed by line number, so a line that joins the same room again replaces its record, its
  // recording handle included, and the count stays the same.
  room->members[call.lineNo] = member;
  return int(room->members.size());
}

int TagNameConfCtrl::ExitNameConf(TagHvCall& call) {
  // Defaults for a line that is in no room; sess 0 doubles as the not-found mark tested below.
  int sess = 0, kind = 1, roomRec = 0, roomPlay = 0, memberRec = 0;
  bool closed = false;
  {
    std::lock_guard lock(mu_);
    for (auto it = rooms_.begin(); it != rooms_.end(); ++it) {
      TagMeetRoom& room = *it->second;
      auto m = room.members.find(call.lineNo);
      if (m == room.members.end()) continue;
      sess = room.sess;
      // The room's own kind, also while members remain.
      kind = room.isSipConf;
      roomRec = room.recHandle;
      roomPlay = room.playHandle;
      memberRec = m->second.recHandle;
      room.members.erase(m);
      if (room.members.empty()) {
        closed = true;
        // Erasing invalidates the iterator, which is why the loop breaks right after.
        rooms_.erase(it);
      }
      break;
    }
  }
  if (sess == 0) return 0;
  // Teardown runs outside the lock: first the member's own recording, then the leaving, then for a
  // closed room its recording and play before the room itself.
  if (memberRec != 0) call.StopMemberRecord(memberRec);
  call.ExitConfRoom(sess, kind);
  if (closed) {
    if (roomRec != 0) call.StopConfRecord(sess, kind, roomRec);
    if (roomPlay != 0) call.StopConfPlay(sess, kind, roomPlay);
    call.CloseConfRoom(sess, kind);
    // Set only when this exit closed the room.
    call.lastExitConf = 1;
  }
  call.LineLog(StrFormat("ExitNameConf (session=%d, isSipConf=%d, isClosed=%d, rec=%d, play=%d)", sess, kind,
                         int(closed), roomRec, roomPlay));
  return sess;
}

int TagNameConfCtrl::GetConfNum(std::string_view name, std::map<int, int>* members) {
  std::lock_guard lock(mu_);
  const TagMeetRoom* room = FindRoom(name);
  if (!room) return 0;
  if (members) {
    // Adds to the caller's map without clearing it first.
    for (const auto& [line, m] : room->members) (*members)[line] = m.isListen;
  }
  return int(room->members.size());
}

int TagNameConfCtrl::IsInConf(int line, std::string* name, int* isListen) {
  std::lock_guard lock(mu_);
  // Rooms are visited in name order, so for a line found in two rooms the first name wins.
  for (const auto& [roomName, room] : rooms_) {
    auto m = room->members.find(line);
    if (m == room->members.end()) continue;
    *name = roomName;
    *isListen = m->second.isListen;
    return 1;
  }
  name->clear();
  *isListen = 0;
  return 0;
}

int TagNameConfCtrl::RecConf(TagHvCall& call, std::string_view name, std::string_view path) {
  std::lock_guard lock(mu_);
  TagMeetRoom* room = FindRoom(name);
  if (!room) return -1;
  if (room->recHandle != 0) return -2;
  int handle = 0;
  const int ret = call.StartConfRecord(room->sess, room->isSipConf, path, handle);
  if (!Started(ret, handle)) return -3;
  room->recHandle = handle;
  return handle;
}

int TagNameConfCtrl::RecConfCh(TagHvCall& call, std::string_view name, int line, std::string_view path) {
  std::lock_guard lock(mu_);
  TagMeetRoom* room = FindRoom(name);
  if (!room) return -1;
  auto m = room->members.find(line);
  if (m == room->members.end()) return -1;
  TagMeetCh& member = m->second;
  // A running recording is reported as its age in ms (a 32-bit tick difference) instead of being
  // started again.
  if (member.recHandle != 0) return int(Tick32() - member.recStartTick);
  // An empty path is only a query: with no recording running it returns 0 and starts nothing.
  if (path.empty()) return 0;
  int handle = 0;
  const int ret = call.StartMemberRecord(member.mediaChannel, path, handle);
  if (!Started(ret, handle)) return -3;
  member.recHandle = handle;
  member.recStartTick = Tick32();
  return 0;
}

int TagNameConfCtrl::PlayConf(TagHvCall& call, std::string_view name, std::string_view path, int wait) {
  int sess = 0, kind = 0, handle = 0;
  {
    std::lock_guard lock(mu_);
    TagMeetRoom* room = FindRoom(name);
    if (!room) return -1;
    if (room->playHandle != 0) return -2;
    // The play starts under the lock, so a concurrent PlayConf on the same room already sees
    // playHandle and gets -2.
    const int ret = call.StartConfPlay(room->sess, room->isSipConf, path, handle);
    if (!Started(ret, handle)) return -3;
    room->playHandle = handle;
    sess = room->sess;
    kind = room->isSipConf;
  }
  // Without wait the handle is returned and the play stays registered, so a later PlayConf on this
  // room gets -2.
  if (wait == 0) return handle;
  // The loop ends on abort, a lost line, or the end of the play.
  while (call.abortFlag.load() == 0 && call.CheckLine()) {
    if (call.IsConfPlayEnd(sess, kind, handle) != 0) break;
    const WakeEvent::Ticket ticket = call.wake.Take();
    // Waits on the call's wake event for at most kPlayPollMs past now before checking again.
    call.wake.WaitUntil(ticket, TickMs() + kPlayPollMs);
  }
  std::lock_guard lock(mu_);
  // The room may have closed meanwhile (its media with it), and a new room
  // of the same name may hold a play of its own: only this very play is
  // stopped and unregistered.
  TagMeetRoom* room = FindRoom(name);
  if (room && room->sess == sess && room->playHandle == handle) {
    call.StopConfPlay(sess, kind, handle);
    room->playHandle = 0;
  }
  return handle;
}

void TagNameConfCtrl::Clear() {
  std::lock_guard lock(mu_);
  rooms_.clear();
}

size_t TagNameConfCtrl::RoomCount() {
  std::lock_guard lock(mu_);
  return rooms_.size();
}

}  // namespace hv
