// The core's threading model.
//
// One recursive core mutex guards the managers, the player table and the
// timed queues. Every entry point into the core takes it: engine callbacks,
// the timer tick and each link command. Nobody joins a thread or sleeps while
// holding it.
//
// Engine calls that change engine state may only run on the engine thread.
// When core code runs elsewhere (the timer thread, a link processing thread,
// the database worker) such calls are queued, and the engine thread runs the
// queue, in order, from each plug-in's frame hook (zv::drainEngineQueue).
// A frame runs queued calls for at most the frame budget (console variable
// zelvarin_framebudget, milliseconds), and always at least one; the rest
// wait, in order, for the next frames, so that a burst (the 10,000 ban
// commands of a synchronisation) never stalls one frame.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>

namespace zv {

std::recursive_mutex& coreMutex();

// RAII holder of the core mutex for an entry point.
class CoreLock {
 public:
  CoreLock() : lock_(coreMutex()) {}
  CoreLock(const CoreLock&) = delete;
  CoreLock& operator=(const CoreLock&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

// Marks the calling thread as the engine thread (plug-in load, test engine).
void setEngineThread();
// True on the engine thread, and also while no engine thread was named yet.
bool onEngineThread();

// Runs fn now when called on the engine thread, else queues it for the next
// frame. Queued calls run in the order they were queued.
void runOnEngineThread(std::function<void()> fn);

// The engine thread's frame: runs the queued calls, oldest first, for at
// most the frame budget read from zelvarin_framebudget (0 or less: no
// limit), at least one call. Calls queued meanwhile wait for the next frame.
// Holds the core mutex while the calls run (they may touch the player
// table); with nothing queued it returns at once, without taking the core
// mutex or reading the setting. Returns the number of calls it ran.
std::size_t drainEngineQueue();
// The same with a budget given (zero or negative: no limit).
std::size_t drainEngineQueue(std::chrono::microseconds budget);
// Runs every queued call, however long it takes (plug-in unload).
void drainWholeEngineQueue();

// Number of calls waiting for the engine thread (tests, diagnostics).
size_t pendingEngineCalls();
// Drops every queued call (plug-in unload, tests).
void clearEngineQueue();

}  // namespace zv
