#include "CoreThreading.h"

#include "EngineAccess.h"

#include <algorithm>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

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

std::size_t drainEngineQueue(std::chrono::microseconds budget) {
  EngineQueue& q = engineQueue();
  std::size_t due = 0;
  {
    // Most frames find nothing queued: they return without the core mutex,
    // so the engine's frame does not wait while another thread holds it for
    // its database work.
    std::lock_guard<std::mutex> guard(q.lock);
    due = q.calls.size();
  }
  if (due == 0) return 0;
  // The frame's time starts now: a wait for the core mutex counts.
  const auto start = std::chrono::steady_clock::now();
  CoreLock core;
  const auto overBudget = [&]() {
    return budget.count() > 0 && std::chrono::steady_clock::now() - start >= budget;
  };
  // Only the calls queued before this frame began run in it. They are taken
  // from the front a few at a time, so that the queue's lock is rarely taken
  // while the database worker queues thousands of calls; the ones the budget
  // leaves go back to the front, before anything queued later.
  constexpr std::size_t kChunk = 64;
  std::vector<std::function<void()>> chunk;
  chunk.reserve(kChunk);
  std::size_t ran = 0;
  bool stopped = false;
  while (!stopped) {
    {
      std::lock_guard<std::mutex> guard(q.lock);
      while (chunk.size() < kChunk && ran + chunk.size() < due && !q.calls.empty()) {
        chunk.push_back(std::move(q.calls.front()));
        q.calls.pop_front();
      }
    }
    if (chunk.empty()) break;  // all due calls ran (or the queue was cleared)
    std::size_t next = 0;
    while (next < chunk.size()) {
      // At least one call per frame, so that the queue always moves on.
      if (ran > 0 && overBudget()) {
        stopped = true;
        break;
      }
      chunk[next++]();
      ++ran;
    }
    if (next < chunk.size()) {
      std::lock_guard<std::mutex> guard(q.lock);
      for (std::size_t i = chunk.size(); i > next; --i) q.calls.push_front(std::move(chunk[i - 1]));
    }
    chunk.clear();
  }
  return ran;
}

std::size_t drainEngineQueue() {
  {
    EngineQueue& q = engineQueue();
    std::lock_guard<std::mutex> guard(q.lock);
    if (q.calls.empty()) return 0;
  }
  // Read at each frame that has work, so that a change applies at once.
  // 0 or less (or not a number) is no limit; anything above is at least a
  // microsecond and at most a second.
  const double ms = UTIL_GetCvarFloat("zelvarin_framebudget");
  const double us = ms > 0.0 ? std::min(std::max(ms * 1000.0, 1.0), 1e6) : 0.0;
  return drainEngineQueue(std::chrono::microseconds(static_cast<long long>(us)));
}

void drainWholeEngineQueue() {
  // Calls queued while these run are run too: nothing is left behind.
  while (drainEngineQueue(std::chrono::microseconds(0)) != 0) {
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
