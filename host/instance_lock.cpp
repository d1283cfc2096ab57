/*
 * Guards a program directory with flock on a descriptor of the directory itself.
 * AcquireInstanceLock takes an exclusive lock on the working directory without waiting, and
 * WaitInstanceEnded polls until no exclusive lock on a given directory remains.
 */
#include "host/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/clock.h"

namespace hv {

namespace {

int OpenDirectory(const std::string& home) {
  return ::open(home.empty() ? "." : home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

InstanceLock AcquireInstanceLock(std::string* error) {
  const int fd = OpenDirectory("");
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return InstanceLock::kError;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    // EWOULDBLOCK from the non-blocking flock means another process holds the lock.
    if (err == EWOULDBLOCK) return InstanceLock::kHeld;
    if (error) *error = std::strerror(err);
    return InstanceLock::kError;
  }
  return InstanceLock::kAcquired;  // the descriptor stays open: the lock lasts as long as the process
}

bool WaitInstanceEnded(const std::string& home, int timeoutMs) {
  const int64_t deadline = TickMs() + timeoutMs;
  const int fd = OpenDirectory(home);
  // A directory that cannot be opened counts as free.
  if (fd < 0) return true;
  for (;;) {
    // A shared lock succeeds only once no exclusive holder remains; closing the descriptor
    // releases it again.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) break;
    if (TickMs() >= deadline) {
      ::close(fd);
      return false;
    }
    SleepMs(50);
  }
  ::close(fd);
  return true;
}

}  // namespace hv
