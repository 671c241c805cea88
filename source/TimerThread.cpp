#include "TimerThread.h"

#include <chrono>

#include "Lifecycle.h"

namespace {
constexpr std::chrono::milliseconds kPollInterval(500);
}

void TimerThread::start() {
  if (thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopRequested_ = false;
  }
  thread_ = std::thread([this]() { run(); });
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
    wake_.wait_for(guard, kPollInterval, [this]() { return stopRequested_; });
  }
}
