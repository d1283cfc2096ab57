/*
 * Runs a body once on a pthread with a chosen stack size, through a State shared by the owner and
 * the thread. Start gives the thread a heap-held shared_ptr copy. The thread takes that copy over,
 * runs the body and sets done, so Done can be polled before Join waits for the thread or Release
 * detaches it.
 */
#include "lines/line_thread.h"

#include <pthread.h>

#include <cstdio>

namespace hv {

struct LineThread::State {
  pthread_t thread{};
  std::function<void()> body;
  std::atomic<bool> done{false};
};

size_t LineThreadStackSize() {
  constexpr size_t kStack = 512 * 1024;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return kStack * 4;
#else
  return kStack;
#endif
}

namespace {

void* ThreadMain(void* arg) {
  // The state is shared with the owner; this reference keeps it alive until
  // the body has returned and the flag is set.
  auto* held = static_cast<std::shared_ptr<LineThread::State>*>(arg);
  // Moving the pointer out and deleting its holder leaves the thread with its own reference, so
  // State outlives a Release or a reset by the owner.
  std::shared_ptr<LineThread::State> state = std::move(*held);
  delete held;
  state->body();
  // The body and its captures are destroyed on this thread before done is set.
  state->body = nullptr;
  state->done.store(true, std::memory_order_release);
  return nullptr;
}

}  // namespace

LineThread::~LineThread() { Join(); }

bool LineThread::Start(std::function<void()> body, size_t stackSize) {
  // A thread still held is waited for first, so one LineThread never holds two threads.
  Join();
  auto state = std::make_shared<State>();
  state->body = std::move(body);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stackSize);
  auto* arg = new std::shared_ptr<State>(state);
  const int rc = pthread_create(&state->thread, &attr, &ThreadMain, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // The thread never started, so the holder is freed here and state_ stays empty after the Join
    // above.
    delete arg;
    return false;
  }
  state_ = std::move(state);
  return true;
}

bool LineThread::Done() const { return !state_ || state_->done.load(std::memory_order_acquire); }

void LineThread::Join() {
  if (!state_) return;
  // The thread is joined even when Done is already true, so its resources are reclaimed.
  pthread_join(state_->thread, nullptr);
  state_.reset();
}

void LineThread::Release() {
  if (!state_) return;
  pthread_detach(state_->thread);
  state_.reset();
}

}  // namespace hv
