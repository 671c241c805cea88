/*
 * StopSignal is a flag under a mutex with a condition variable: raise sets the flag and wakes
 * every waiter. SystemClock reads time() for now() and pauses by waiting on the signal.
 * systemClock hands out one static instance.
 */
#include "DaemonClock.h"

#include <chrono>
#include <ctime>

void StopSignal::raise() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = true;
  }
  condition_.notify_all();
}

bool StopSignal::raised() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return raised_;
}

bool StopSignal::waitFor(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Negative waits become 0. The predicate makes wait_for true once raised, so a signal raised
  // before the call returns false at once.
  return !condition_.wait_for(lock, std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0),
                              [this] { return raised_; });
}

namespace {

class SystemClock : public DaemonClock {
 public:
  std::int64_t now() override { return static_cast<std::int64_t>(std::time(nullptr)); }
  bool pause(int milliseconds, StopSignal& stop) override { return stop.waitFor(milliseconds); }
};

}  // namespace

DaemonClock& systemClock() {
  static SystemClock clock;
  return clock;
}
