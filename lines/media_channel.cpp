/*
 * Keeps a process-wide table of media channels by handle, each holding one bounded byte queue per
 * direction. The handle functions lock the table only to find, add or erase an entry, and each
 * queue has its own mutex. FindMediaChannel returns a shared_ptr, so a channel in use by a writer
 * or reader survives a concurrent Destroy.
 */
#include "lines/media_channel.h"

#include <algorithm>
#include <map>

namespace hv {

namespace {
std::mutex g_mu;
std::map<int, std::shared_ptr<MediaChannel>>& Channels() {
  static std::map<int, std::shared_ptr<MediaChannel>> m;
  return m;
}
int g_next = 1;
}  // namespace

void ByteFifo::Push(const uint8_t* data, size_t n) {
  std::lock_guard lk(mu_);
  bytes_.append(reinterpret_cast<const char*>(data), n);
  // On overflow the oldest bytes are dropped: with limit 8000, 7000 bytes queued and 2000 pushed,
  // the first 1000 are erased.
  if (bytes_.size() > limit_) bytes_.erase(0, bytes_.size() - limit_);
}

size_t ByteFifo::PopExact(uint8_t* out, size_t n) {
  std::lock_guard lk(mu_);
  // When fewer than n bytes are queued nothing is taken, so a reader never gets a partial block.
  if (bytes_.size() < n) return 0;
  std::copy_n(bytes_.data(), n, out);
  bytes_.erase(0, n);
  return n;
}

size_t ByteFifo::Size() const {
  std::lock_guard lk(mu_);
  return bytes_.size();
}

void ByteFifo::Clear() {
  std::lock_guard lk(mu_);
  bytes_.clear();
}

int MediaChannelCreate(int* handle) {
  std::lock_guard lk(g_mu);
  const int h = g_next++;
  if (g_next <= 0) g_next = 1;
  Channels()[h] = std::make_shared<MediaChannel>();
  *handle = h;
  return 0;
}

// The mode is ignored; Start only checks that the handle exists.
int MediaChannelStart(int handle, int) { return FindMediaChannel(handle) ? 0 : -1; }

int MediaChannelWrite(int handle, const uint8_t* data, size_t n) {
  auto c = FindMediaChannel(handle);
  if (!c) return -1;
  c->toSip.Push(data, n);
  return 0;
}

int MediaChannelRead(int handle, uint8_t* out, size_t* length) {
  auto c = FindMediaChannel(handle);
  if (!c) {
    *length = 0;
    return -1;
  }
  *length = c->fromSip.PopExact(out, *length);
  return 0;
}

int MediaChannelStop(int handle) {
  auto c = FindMediaChannel(handle);
  if (!c) return -1;
  // Stop empties both queues but keeps the channel and its handle.
  c->toSip.Clear();
  c->fromSip.Clear();
  return 0;
}

int MediaChannelDestroy(int handle) {
  std::lock_guard lk(g_mu);
  return Channels().erase(handle) ? 0 : -1;
}

std::shared_ptr<MediaChannel> FindMediaChannel(int handle) {
  std::lock_guard lk(g_mu);
  auto it = Channels().find(handle);
  return it == Channels().end() ? nullptr : it->second;
}

}  // namespace hv
