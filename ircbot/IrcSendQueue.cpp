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

int SendPacer::room(std::int64_t now) const {
  if (!started_ || due_ <= now) return kBurst;
  const std::int64_t ahead = (due_ - now + kIntervalMs - 1) / kIntervalMs;  // lines ahead of the pace
  return static_cast<int>(std::max<std::int64_t>(0, kBurst - ahead));
}

bool SendPacer::take(std::int64_t now) {
  if (waitMs(now) > 0) return false;
  due_ = (started_ ? std::max(due_, now) : now) + kIntervalMs;
  started_ = true;
  return true;
}

IrcSendQueue::IrcSendQueue(IrcClock& clock, Sink sink, Tick tick, LossReport* report)
    : clock_(clock), sink_(std::move(sink)), tick_(std::move(tick)), report_(report != nullptr ? report : &ownReport_) {
  report_->start(clock.nowMs());
}

bool IrcSendQueue::add(const StringEx& line, Kind kind) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stop_) return false;
    const bool full = normal_.size() + automatic_.size() >= kCapacity;
    if (kind == Kind::kAutomatic) {
      if (full || automatic_.size() >= kAutomaticCapacity) {
        report_->count(LossReport::kRepliesDropped);
        return false;
      }
      automatic_.push_back(line);
    } else {
      if (full) {
        if (automatic_.empty()) {
          report_->count(LossReport::kLinesDropped);
          return false;
        }
        automatic_.pop_back();
        report_->count(LossReport::kRepliesDropped);
      }
      const bool whois = kind == Kind::kWhois;
      normal_.push_back({line, whois});
      if (whois) ++whoisQueued_;
    }
  }
  condition_.notify_one();
  return true;
}

void IrcSendQueue::countWithheld() { report_->count(LossReport::kRepliesWithheld); }

size_t IrcSendQueue::queued() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return normal_.size() + automatic_.size();
}

bool IrcSendQueue::readyForWhois(bool urgent) const {
  const std::int64_t now = clock_.nowMs();
  std::lock_guard<std::mutex> guard(mutex_);
  if (whoisQueued_ > 0) return false;
  return urgent || (normal_.empty() && pacer_.room(now) > kUrgentReserve);
}

size_t IrcSendQueue::dropped() const {
  const LossReport::Counts counts = losses();
  return counts[LossReport::kRepliesDropped] + counts[LossReport::kLinesDropped];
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
  queue->finish();
}

void IrcSendQueue::finish() {
  size_t left = 0;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    left = normal_.size() + automatic_.size();
    normal_.clear();
    automatic_.clear();
    whoisQueued_ = 0;
  }
  report_->count(LossReport::kLinesUnsent, left);
  report_->report(clock_.nowMs(), true);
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
    report_->report(clock_.nowMs(), false);
    if (!haveLine) continue;
    std::int64_t wait = 0;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      wait = pacer_.waitMs(clock_.nowMs());
    }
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
      if (!normal_.empty()) {
        line = std::move(normal_.front().line);
        if (normal_.front().whois) --whoisQueued_;
        normal_.pop_front();
      } else if (!automatic_.empty()) {
        line = std::move(automatic_.front());
        automatic_.pop_front();
      } else {
        continue;
      }
      pacer_.take(clock_.nowMs());
    }
    sink_(line);
  }
}
