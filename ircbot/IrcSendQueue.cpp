#include "IrcSendQueue.h"

#include <algorithm>
#include <chrono>
#include <thread>

std::int64_t IrcClock::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void IrcClock::sleepMs(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

IrcClock& IrcClock::system() {
  static IrcClock clock;
  return clock;
}

std::int64_t SendPacer::waitMs(std::int64_t now) const {
  if (!started_) return 0;
  const std::int64_t allowedFrom = due_ - (kBurst - 1) * kIntervalMs;
  return std::max<std::int64_t>(0, allowedFrom - now);
}

bool SendPacer::take(std::int64_t now) {
  if (waitMs(now) > 0) return false;
  due_ = (started_ ? std::max(due_, now) : now) + kIntervalMs;
  started_ = true;
  return true;
}

IrcSendQueue::IrcSendQueue(IrcClock& clock, Sink sink, Tick tick)
    : clock_(clock), sink_(std::move(sink)), tick_(std::move(tick)) {}

bool IrcSendQueue::add(const StringEx& line) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stop_) return false;
    if (lines_.size() >= kCapacity) {
      ++dropped_;
      return false;
    }
    lines_.push_back(line);
  }
  condition_.notify_one();
  return true;
}

size_t IrcSendQueue::queued() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return lines_.size();
}

size_t IrcSendQueue::dropped() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return dropped_;
}

void IrcSendQueue::signalStop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stop_ = true;
  }
  condition_.notify_all();
  interruptPauses();
}

void IrcSendQueue::ThreadFunc(void* argument) { static_cast<IrcSendQueue*>(argument)->run(); }

void IrcSendQueue::run() {
  for (;;) {
    bool haveLine = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      condition_.wait_for(lock, std::chrono::milliseconds(kTickMs), [this] { return stop_ || !lines_.empty(); });
      if (stop_) return;
      haveLine = !lines_.empty();
    }
    if (tick_) tick_();
    if (!haveLine) continue;
    const std::int64_t wait = pacer_.waitMs(clock_.nowMs());
    if (wait > 0) {
      // Short steps, so that the tick keeps running and a clock that is moved
      // by hand is seen soon.
      if (!pause(static_cast<int>(std::min<std::int64_t>(wait, kTickMs / 2)))) return;
      continue;
    }
    StringEx line;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (stop_) return;
      if (lines_.empty()) continue;
      line = std::move(lines_.front());
      lines_.pop_front();
    }
    pacer_.take(clock_.nowMs());
    sink_(line);
  }
}
