// A clock for the daemon tests: wall time is virtual, short pauses (the
// reconnect's 5 s, the IRC client's registration pauses) go by at once
// unless the test holds one, and the reload thread's minute pauses wait until
// the test lets minutes pass.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "DaemonClock.h"
#include "IrcClock.h"

class MinuteGateClock : public DaemonClock {
 public:
  static constexpr int kMinuteMs = 60000;

  std::int64_t now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return 1800000000 + elapsedMs_ / 1000;
  }

  bool pause(int milliseconds, StopSignal& stop) override {
    std::unique_lock<std::mutex> lock(mutex_);
    pauses_.push_back(milliseconds);
    if (milliseconds == heldLength_) {
      heldLength_ = 0;
      return holdLocked(lock, milliseconds, stop);
    }
    if (milliseconds < kMinuteMs) {
      if (stop.raised()) return false;
      elapsedMs_ += milliseconds;
      return true;
    }
    ++waiting_;
    changed_.notify_all();
    for (;;) {
      if (stop.raised()) {
        --waiting_;
        changed_.notify_all();
        return false;
      }
      if (minutesAllowed_ > 0) break;
      changed_.wait_for(lock, std::chrono::milliseconds(2));
    }
    --minutesAllowed_;
    --waiting_;
    elapsedMs_ += milliseconds;
    ++minutesPassed_;
    changed_.notify_all();
    return true;
  }

  // Lets n minute pauses end and waits until the reload thread has come back
  // into its next minute pause after the last of them (so everything it does
  // in those minutes has been done).
  void passMinutes(int n) {
    for (int i = 0; i < n; ++i) {
      endMinute();
      waitForMinutePause();
    }
  }

  // Lets one minute pause end (waiting for a thread to sit in one first) and
  // returns once it has ended, without waiting for the thread to come back.
  void endMinute() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return waiting_ > 0; });
    const int target = minutesPassed_ + 1;
    ++minutesAllowed_;
    changed_.notify_all();
    changed_.wait(lock, [this, target] { return minutesPassed_ >= target; });
  }

  // The next pause of this length (shorter than a minute) does not go by at
  // once: it waits until releaseHeld() or until its stop signal is raised.
  void holdNextPause(int milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    heldLength_ = milliseconds;
    heldReleased_ = false;
  }
  void waitForHeldPause() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return heldWaiting_; });
  }
  void releaseHeld() {
    std::lock_guard<std::mutex> lock(mutex_);
    heldReleased_ = true;
    changed_.notify_all();
  }

  // Moves the wall clock on (flood limits, staff records).
  void advanceSeconds(int seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    elapsedMs_ += static_cast<std::int64_t>(seconds) * 1000;
  }

  // Waits until a thread sits in a minute pause.
  void waitForMinutePause() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return waiting_ > 0; });
  }

  std::vector<int> pauses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pauses_;
  }

 private:
  bool holdLocked(std::unique_lock<std::mutex>& lock, int milliseconds, StopSignal& stop) {
    heldWaiting_ = true;
    changed_.notify_all();
    while (!heldReleased_ && !stop.raised()) changed_.wait_for(lock, std::chrono::milliseconds(2));
    heldWaiting_ = false;
    if (!heldReleased_) return false;
    elapsedMs_ += milliseconds;
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t elapsedMs_ = 0;
  int minutesAllowed_ = 0;
  int minutesPassed_ = 0;
  int waiting_ = 0;
  int heldLength_ = 0;
  bool heldWaiting_ = false;
  bool heldReleased_ = false;
  std::vector<int> pauses_;
};

// The IRC client's clock for the bot tests and benchmark: its time runs
// `factor` times as fast as the real one (the send pacing lets a help list
// out in a moment) and the registration pauses go by at once.
class FastIrcClock : public IrcClock {
 public:
  explicit FastIrcClock(int factor = 10) : factor_(factor) {}
  std::int64_t nowMs() const override {
    return factor_ * std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  }
  void sleepMs(int) override {}

 private:
  std::int64_t factor_;
};
