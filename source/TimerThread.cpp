/*
 * Runs zv_TimerTick on a thread of its own: one tick right away, then one after each 500 ms wait,
 * until stop() sets stopRequested_ under lock_ and wakes the wait.
 */
#include "TimerThread.h"

#include <chrono>
#include <system_error>

#include "Lifecycle.h"

namespace {
constexpr std::chrono::milliseconds kPollInterval(500);
}

bool TimerThread::start(std::string* why) {
  if (thread_.joinable()) return true;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopRequested_ = false;
  }
  try {
    thread_ = std::thread([this]() { run(); });
  } catch (const std::system_error& e) {
    // The system has no thread to give (thread or memory limit).
    if (why != nullptr) *why = e.what();
    return false;
  }
  return true;
}

void TimerThread::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopRequested_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TimerThread::run() {
  std::unique_lock<std::mutex> guard(lock_);
  while (!stopRequested_) {
    guard.unlock();
    zv_TimerTick();
    guard.lock();
    // The predicate ends the wait at once for a stop that was requested while the tick ran
    // unlocked.
    wake_.wait_for(guard, kPollInterval, [this]() { return stopRequested_; });
  }
}
