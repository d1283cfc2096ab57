// A joinable thread with a small stack for the line manager's threads (load,
// run, reload and main run threads): 512 KB, as many hundred lines each keep
// one. The thread's body runs once; Done() tells that it has returned, so an
// owner can wait for it on the process clock before joining.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace hv {

// 512 KB; sanitizer builds need more room per frame and get four times that.
size_t LineThreadStackSize();

class LineThread {
 public:
  LineThread() = default;
  ~LineThread();  // joins a thread still held
  LineThread(const LineThread&) = delete;
  LineThread& operator=(const LineThread&) = delete;

  // Starts body on a new thread (a thread still held is joined first).
  // False when the thread cannot be created.
  bool Start(std::function<void()> body, size_t stackSize = LineThreadStackSize());
  // A thread has been started and not yet joined or released.
  bool Started() const { return state_ != nullptr; }
  // The body has returned (true when no thread is held).
  bool Done() const;
  // Waits for the thread and forgets it.
  void Join();
  // Leaves a thread that cannot be waited for to run on alone (the caller
  // keeps whatever it uses alive).
  void Release();

 public:
  struct State;  // shared by the owner and the thread

 private:
  std::shared_ptr<State> state_;
};

}  // namespace hv
