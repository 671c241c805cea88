#include "CoreThreading.h"

#include <deque>
#include <thread>
#include <utility>

namespace zv {

namespace {

// The queue of calls waiting for the engine thread and the engine thread's
// identity. Their own small mutex, never held while a call runs, so that any
// thread may queue while the engine thread drains.
struct EngineQueue {
  std::mutex lock;
  std::deque<std::function<void()>> calls;
  bool named = false;
  std::thread::id engineThread;
};

EngineQueue& engineQueue() {
  static EngineQueue queue;
  return queue;
}

}  // namespace

std::recursive_mutex& coreMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

void setEngineThread() {
  EngineQueue& q = engineQueue();
  std::lock_guard<std::mutex> guard(q.lock);
  q.named = true;
  q.engineThread = std::this_thread::get_id();
}

bool onEngineThread() {
  EngineQueue& q = engineQueue();
  std::lock_guard<std::mutex> guard(q.lock);
  return !q.named || q.engineThread == std::this_thread::get_id();
}

void runOnEngineThread(std::function<void()> fn) {
  if (!fn) return;
  if (onEngineThread()) {
    fn();
    return;
  }
  EngineQueue& q = engineQueue();
  std::lock_guard<std::mutex> guard(q.lock);
  q.calls.push_back(std::move(fn));
}

void drainEngineQueue() {
  EngineQueue& q = engineQueue();
  {
    // Most frames find nothing queued: they return without the core mutex,
    // so the engine's frame does not wait while another thread holds it for
    // its database work.
    std::lock_guard<std::mutex> guard(q.lock);
    if (q.calls.empty()) return;
  }
  CoreLock core;
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> guard(q.lock);
    batch.swap(q.calls);
  }
  // Calls queued while this batch runs wait for the next frame.
  for (std::function<void()>& call : batch) {
    call();
  }
}

size_t pendingEngineCalls() {
  EngineQueue& q = engineQueue();
  std::lock_guard<std::mutex> guard(q.lock);
  return q.calls.size();
}

void clearEngineQueue() {
  std::deque<std::function<void()>> dropped;
  EngineQueue& q = engineQueue();
  {
    std::lock_guard<std::mutex> guard(q.lock);
    dropped.swap(q.calls);
  }
  // dropped is destroyed here, outside the queue's lock.
}

}  // namespace zv
