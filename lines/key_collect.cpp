/*
 * Decides which keys end a collection and collects a line's held keys until a count is reached, an
 * end key arrives, a time limit passes, the line drops or the abort flag is set. CollectLineKeys
 * polls in a loop. Each pass runs the optional poll hook and reads the held keys, then looks for
 * an end key within the first `want` keys before it checks the count. It consumes only the keys it
 * hands out, so keys that arrive later stay held.
 */
#include "lines/key_collect.h"

#include <algorithm>

#include "base/clock.h"
#include "lines/hvcall.h"

namespace hv {

bool IsEndKey(char key, char endKey) {
  if (endKey == 0) return false;
  if (key == endKey || key == '#') return true;
  const bool starOrPoint = endKey == '*' || endKey == '.';
  return starOrPoint && (key == '*' || key == '.');
}

size_t FindEndKey(std::string_view keys, char endKey, size_t limit) {
  if (endKey == 0) return std::string_view::npos;
  const size_t n = std::min(keys.size(), limit);
  for (size_t i = 0; i < n; ++i) {
    if (IsEndKey(keys[i], endKey)) return i;
  }
  return std::string_view::npos;
}

std::string KeysUpToEnd(std::string_view keys, size_t at) {
  std::string out(keys.substr(0, at));
  // The end key is returned with the keys, except '#': keys "12#" ending at 2 give "12", and "12*"
  // gives "12*".
  if (at < keys.size() && keys[at] != '#') out.push_back(keys[at]);
  return out;
}

int CollectLineKeys(TagHvCall& call, std::string& out, int maxLen, int timeoutSeconds, char endKey,
                    const KeyCollectOptions& options) {
  out.clear();
  // want lies in 1..kMaxCollectedKeys: maxLen 0 gives 1, and maxLen 5000 gives 1023.
  const size_t want = maxLen <= 0 ? 1 : size_t(std::min(maxLen, kMaxCollectedKeys));
  const int64_t start = TickMs();
  const int64_t totalMs = timeoutSeconds > 0 ? int64_t(timeoutSeconds) * 1000 : 0;
  int64_t lastKey = start;
  // Only a change in the buffer size from this count marks a new key and restarts the inter-key
  // timer, so keys already held at entry do not count as new.
  size_t seen = call.HeldKeys().size();
  for (;;) {
    if (call.abortFlag.load(std::memory_order_relaxed)) return 0;
    if (!call.CheckLine()) return -1;
    if (options.poll) options.poll();

    const std::string_view keys = call.HeldKeys();
    const bool newKey = keys.size() != seen;
    if (newKey) {
      seen = keys.size();
      lastKey = TickMs();
    }
    // The end key is searched before the count check and within want keys, so an end key in the
    // last allowed place ends the collection: want 3 and "12#" give "12".
    const size_t at = FindEndKey(keys, endKey, want);
    if (at != std::string_view::npos) {
      out = KeysUpToEnd(keys, at);
      // at + 1 also consumes the end key, including a '#' that was not returned.
      call.ConsumeKeys(at + 1);
      return int(out.size());
    }
    if (keys.size() >= want) {
      out.assign(keys.substr(0, want));
      call.ConsumeKeys(want);
      return int(want);
    }
    const int64_t now = TickMs();
    // keyTime is in seconds; 0 or less turns the inter-key limit off.
    const int64_t keyMs = call.keyTime > 0 ? int64_t(call.keyTime) * 1000 : 0;
    if ((keyMs > 0 && now - lastKey >= keyMs) || (totalMs > 0 && now - start >= totalMs)) {
      out.assign(keys);
      call.EmptyKeys();
      return -1;
    }
    // A pass that saw a new key loops again at once; only an idle pass sleeps.
    if (!newKey) SleepMs(options.idleSleepMs);
  }
}

}  // namespace hv
