// Key collection: the end-key rules shared by GetKeys and PcGetKeys, and the
// GetKeys collection over a line's key buffer (TagHvCall::keys) that lines
// with a key buffer (board lines) run in their GetKeys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace hv {

class TagHvCall;

// End keys: none when endKey is 0; otherwise endKey and '#', and an end key
// of '*' or '.' makes both '*' and '.' end keys.
bool IsEndKey(char key, char endKey);
// Index of the first end key among the first `limit` keys, or npos.
size_t FindEndKey(std::string_view keys, char endKey, size_t limit = std::string_view::npos);
// The keys an ending at index `at` hands out: those before it, and the end
// key itself unless it is '#'.
std::string KeysUpToEnd(std::string_view keys, size_t at);

// The most keys one collection returns (the key buffer's capacity).
inline constexpr int kMaxCollectedKeys = 1023;
// Sleep of a collection pass that brought no new key.
inline constexpr int64_t kKeyPassSleepMs = 70;

struct KeyCollectOptions {
  // One pass of the line's own polling before the key buffer is examined
  // (a digit poll of the device). May add keys with AddKeys.
  std::function<void()> poll;
  int64_t idleSleepMs = kKeyPassSleepMs;
};

// Collects keys from call.keys: ends when maxLen keys are there (one key
// for maxLen <= 0), at an end key, after call.keyTime seconds without a new
// key, after timeoutSeconds in total (0: no limit), at a disconnection or at
// the abort flag. Returns the number of keys in out; -1 after a time-out
// (out holds the keys collected, the buffer is emptied) or a disconnection
// (out empty); 0 with out empty when aborted. Keys after an ending stay in
// the buffer.
int CollectLineKeys(TagHvCall& call, std::string& out, int maxLen, int timeoutSeconds, char endKey,
                    const KeyCollectOptions& options = {});

}  // namespace hv
