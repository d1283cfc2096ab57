// The external media channel between a virtual line and a SIP line: the
// virtual line writes what its sound device captures and reads what it
// plays, as 8-bit A-law at 8000 bytes per second; the SIP line's media path
// takes the captured voice and hands back what the caller says. A channel is
// known by a handle (> 0); the virtual line creates and destroys it, the SIP
// side finds it by that handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace hv {

// A byte queue that keeps at most `limit` bytes (the oldest give way).
class ByteFifo {
 public:
  explicit ByteFifo(size_t limit) : limit_(limit) {}
  void Push(const uint8_t* data, size_t n);
  // Takes exactly n bytes when that many are queued; else nothing (0).
  size_t PopExact(uint8_t* out, size_t n);
  size_t Size() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::string bytes_;
  size_t limit_;
};

struct MediaChannel {
  ByteFifo toSip{8000};    // captured by the virtual line, sent to the caller
  ByteFifo fromSip{8000};  // heard from the caller, played by the virtual line
};

// The six operations of the channel: 0 on success, -1 for an unknown handle.
int MediaChannelCreate(int* handle);
int MediaChannelStart(int handle, int mode);
int MediaChannelWrite(int handle, const uint8_t* data, size_t n);
// Reads *length bytes when that many are waiting; else *length := 0.
int MediaChannelRead(int handle, uint8_t* out, size_t* length);
int MediaChannelStop(int handle);
int MediaChannelDestroy(int handle);
// The channel of a handle (kept alive by the reference), or null.
std::shared_ptr<MediaChannel> FindMediaChannel(int handle);

}  // namespace hv
