#include "IrcSendQueue.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "DaemonConsole.h"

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
    : clock_(clock), sink_(std::move(sink)), tick_(std::move(tick)), lastReportMs_(clock.nowMs()) {}

bool IrcSendQueue::add(const StringEx& line, Kind kind) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stop_) return false;
    const bool full = normal_.size() + automatic_.size() >= kCapacity;
    if (kind == Kind::kAutomatic) {
      if (full || automatic_.size() >= kAutomaticCapacity) {
        ++losses_.droppedAutomatic;
        return false;
      }
      automatic_.push_back(line);
    } else {
      if (full) {
        if (automatic_.empty()) {
          ++losses_.droppedOther;
          return false;
        }
        automatic_.pop_back();
        ++losses_.droppedAutomatic;
      }
      normal_.push_back(line);
    }
  }
  condition_.notify_one();
  return true;
}

void IrcSendQueue::countWithheld() {
  std::lock_guard<std::mutex> guard(mutex_);
  ++losses_.withheld;
}

size_t IrcSendQueue::queued() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return normal_.size() + automatic_.size();
}

IrcSendQueue::Losses IrcSendQueue::losses() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return losses_;
}

void IrcSendQueue::report(bool final) {
  const std::int64_t now = clock_.nowMs();
  if (!final && now - lastReportMs_ < kReportIntervalMs) return;
  Losses news;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    news.withheld = losses_.withheld - reported_.withheld;
    news.droppedAutomatic = losses_.droppedAutomatic - reported_.droppedAutomatic;
    news.droppedOther = losses_.droppedOther - reported_.droppedOther;
    reported_ = losses_;
  }
  const long long seconds = static_cast<long long>((now - lastReportMs_) / 1000);
  lastReportMs_ = now;
  if (!news.any()) return;
  ZV_ConsolePrint(
      "Zelvarin IRCBot: IRC lines not sent in the last %lld s: %zu automatic replies held back by their limits, "
      "%zu automatic replies and %zu other lines dropped from the full send queue.",
      seconds, news.withheld, news.droppedAutomatic, news.droppedOther);
}

void IrcSendQueue::signalStop() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stop_ = true;
  }
  condition_.notify_all();
  interruptPauses();
}

void IrcSendQueue::ThreadFunc(void* argument) {
  auto* queue = static_cast<IrcSendQueue*>(argument);
  queue->run();
  queue->report(true);
}

void IrcSendQueue::run() {
  for (;;) {
    bool haveLine = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      condition_.wait_for(lock, std::chrono::milliseconds(kTickMs),
                          [this] { return stop_ || !normal_.empty() || !automatic_.empty(); });
      if (stop_) return;
      haveLine = !normal_.empty() || !automatic_.empty();
    }
    if (tick_) tick_();
    report(false);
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
      std::deque<StringEx>& from = normal_.empty() ? automatic_ : normal_;
      if (from.empty()) continue;
      line = std::move(from.front());
      from.pop_front();
    }
    pacer_.take(clock_.nowMs());
    sink_(line);
  }
}
