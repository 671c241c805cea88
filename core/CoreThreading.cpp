#include "CoreThreading.h"

#include "EngineAccess.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <memory>
#include <utility>

namespace zv {

namespace {

// The calls waiting for the engine thread, each in a node of its own that
// the queuing thread allocates before it takes any lock. Producers (any
// thread) link their node to the end of the inbox under its own small
// mutex, never held for more than that. A frame that finds the ready list
// used up takes the whole inbox as its ready list, in one short hold; only
// the engine thread's frames work on the ready list. So neither side ever
// holds the inbox's lock while memory is allocated, moved or freed, and
// thousands of calls queued by the database worker never make a frame wait
// for it more than once. Every call in the ready list is older than every
// call in the inbox.
struct Call {
  std::function<void()> fn;
  Call* next = nullptr;
};

// A singly linked list of calls, oldest first.
struct CallList {
  Call* head = nullptr;
  Call* tail = nullptr;
  std::size_t size = 0;

  void append(Call* call) {
    if (tail != nullptr) {
      tail->next = call;
    } else {
      head = call;
    }
    tail = call;
    ++size;
  }
  Call* takeFront() {
    Call* call = head;
    if (call == nullptr) return nullptr;
    head = call->next;
    if (head == nullptr) tail = nullptr;
    --size;
    return call;
  }
  CallList release() {
    CallList taken = *this;
    *this = CallList();
    return taken;
  }
  // Frees the calls without running them.
  static void free(CallList list) {
    while (Call* call = list.takeFront()) delete call;
  }
};

struct EngineQueue {
  std::mutex lock;  // the inbox
  CallList inbox;
  std::mutex readyLock;  // the ready list (uncontended but for diagnostics)
  CallList ready;
  std::atomic<bool> named{false};
  std::atomic<std::thread::id> engineThread{};

  ~EngineQueue() {
    CallList::free(ready.release());
    CallList::free(inbox.release());
  }
};

EngineQueue& engineQueue() {
  static EngineQueue queue;
  return queue;
}

// The inbox's lock for the engine thread's frame. A producer holds it for a
// moment only, but one that queues thousands of calls in a row would take it
// again and again before a thread woken from sleep got its turn: the frame
// tries for a short while without sleeping first.
void lockInbox(std::mutex& inbox) {
  for (int attempt = 0; attempt < 4000; ++attempt) {
    if (inbox.try_lock()) return;
    std::this_thread::yield();
  }
  inbox.lock();
}

}  // namespace

std::recursive_mutex& coreMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

void setEngineThread() {
  EngineQueue& q = engineQueue();
  q.engineThread.store(std::this_thread::get_id());
  q.named.store(true);
}

bool onEngineThread() {
  EngineQueue& q = engineQueue();
  return !q.named.load() || q.engineThread.load() == std::this_thread::get_id();
}

void runOnEngineThread(std::function<void()> fn) {
  if (!fn) return;
  if (onEngineThread()) {
    fn();
    return;
  }
  Call* call = new Call{std::move(fn)};
  EngineQueue& q = engineQueue();
  std::lock_guard<std::mutex> guard(q.lock);
  q.inbox.append(call);
}

namespace {

// The calls due in this frame: those earlier frames left, or else (in one
// short hold of the inbox's lock, whatever its length) everything queued
// since. Calls queued later wait behind the ones left, so the order holds.
std::size_t takeInbox(EngineQueue& q) {
  std::lock_guard<std::mutex> readyGuard(q.readyLock);
  if (q.ready.size == 0) {
    lockInbox(q.lock);
    std::lock_guard<std::mutex> inbox(q.lock, std::adopt_lock);
    q.ready = q.inbox.release();
  }
  return q.ready.size;
}

// Runs the ready list, oldest first, within the budget (at least one call).
// Nothing is added to it while the frame runs: later calls go to the inbox.
std::size_t runReady(EngineQueue& q, std::chrono::microseconds budget) {
  // The frame's time starts now: a wait for the core mutex counts.
  const auto start = std::chrono::steady_clock::now();
  CoreLock core;
  std::size_t ran = 0;
  for (;;) {
    // At least one call per frame, so that the queue always moves on.
    if (ran > 0 && budget.count() > 0 && std::chrono::steady_clock::now() - start >= budget) break;
    Call* call = nullptr;
    {
      std::lock_guard<std::mutex> readyGuard(q.readyLock);
      call = q.ready.takeFront();
    }
    if (call == nullptr) break;  // all ran (or the queue was cleared)
    const std::unique_ptr<Call> owned(call);
    owned->fn();
    ++ran;
  }
  return ran;
}

}  // namespace

std::size_t drainEngineQueue(std::chrono::microseconds budget) {
  EngineQueue& q = engineQueue();
  // Only the calls queued before this frame began run in it: what the inbox
  // holds now, behind what earlier frames left. Most frames find nothing:
  // they return without the core mutex, so the engine's frame does not wait
  // while another thread holds it for its database work.
  return takeInbox(q) == 0 ? 0 : runReady(q, budget);
}

std::size_t drainEngineQueue() {
  EngineQueue& q = engineQueue();
  if (takeInbox(q) == 0) return 0;
  // Read at each frame that has work, so that a change applies at once.
  // 0 or less (or not a number) is no limit; anything above is at least a
  // microsecond and at most a second.
  const double ms = UTIL_GetCvarFloat("zelvarin_framebudget");
  const double us = ms > 0.0 ? std::min(std::max(ms * 1000.0, 1.0), 1e6) : 0.0;
  return runReady(q, std::chrono::microseconds(static_cast<long long>(us)));
}

void drainWholeEngineQueue() {
  // Calls queued while these run are run too: nothing is left behind.
  while (drainEngineQueue(std::chrono::microseconds(0)) != 0) {
  }
}

size_t pendingEngineCalls() {
  EngineQueue& q = engineQueue();
  std::lock_guard<std::mutex> readyGuard(q.readyLock);
  std::lock_guard<std::mutex> inbox(q.lock);
  return q.ready.size + q.inbox.size;
}

void clearEngineQueue() {
  CallList dropped;
  CallList droppedReady;
  EngineQueue& q = engineQueue();
  {
    std::lock_guard<std::mutex> readyGuard(q.readyLock);
    std::lock_guard<std::mutex> inbox(q.lock);
    dropped = q.inbox.release();
    droppedReady = q.ready.release();
  }
  // Freed here, outside the queue's locks.
  CallList::free(droppedReady);
  CallList::free(dropped);
}

}  // namespace zv
