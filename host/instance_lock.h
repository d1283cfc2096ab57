// The single-instance guard of a program directory: an exclusive flock on the
// directory itself. A lock file could be deleted while the server runs, and a
// second server would then lock a new file of the same name; the directory
// cannot go while the server's files are in it.
#pragma once

#include <string>

namespace hv {

enum class InstanceLock {
  kAcquired,  // this process holds the guard until it ends
  kHeld,      // another server runs in this directory
  kError,     // the directory could not be opened or locked (see *error)
};

// Takes the guard of the working directory. On kError, *error (if given)
// says why.
InstanceLock AcquireInstanceLock(std::string* error = nullptr);

// Waits until no process holds the guard of `home` ("" for the working
// directory), at most timeoutMs. True when it is free.
bool WaitInstanceEnded(const std::string& home, int timeoutMs);

}  // namespace hv
