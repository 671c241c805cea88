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

std::int64_t SendPacer::waitMs(std::int64_t now, int keepFree) const {
  if (!started_) return 0;
  const std::int64_t allowedFrom = due_ - (kBurst - 1 - keepFree) * kIntervalMs;
  return std::max<std::int64_t>(0, allowedFrom - now);
}

int SendPacer::room(std::int64_t now) const {
  if (!started_ || due_ <= now) return kBurst;
  const std::int64_t ahead = (due_ - now + kIntervalMs - 1) / kIntervalMs;  // lines ahead of the pace
  return static_cast<int>(std::max<std::int64_t>(0, kBurst - ahead));
}

bool SendPacer::take(std::int64_t now, int keepFree) {
  if (waitMs(now, keepFree) > 0) return false;
  due_ = (started_ ? std::max(due_, now) : now) + kIntervalMs;
  started_ = true;
  return true;
}

IrcSendQueue::IrcSendQueue(IrcClock& clock, Sink sink, Tick tick, LossReport* report)
    : clock_(clock), sink_(std::move(sink)), tick_(std::move(tick)), report_(report != nullptr ? report : &ownReport_) {
  report_->start(clock.nowMs());
}

size_t IrcSendQueue::sizeLocked() const {
  size_t size = 0;
  for (const std::deque<Entry>& lane : lanes_) size += lane.size();
  return size;
}

int IrcSendQueue::firstLaneLocked() const {
  int lane = 0;
  while (lane < kLanes && lanes_[lane].empty()) ++lane;
  return lane;
}

namespace {

// Per lane: the most places its lines take (0: as many as the queue has),
// and how a line of it that is dropped is counted.
const struct {
  size_t share;
  LossReport::Kind lost;
} kLaneRoom[] = {
    {0, LossReport::kLinesDropped},                                      // staff
    {0, LossReport::kLinesDropped},                                      // other WHOIS
    {IrcSendQueue::kMemberCapacity, LossReport::kMemberLinesDropped},    // members
    {IrcSendQueue::kAutomaticCapacity, LossReport::kRepliesDropped},     // automatic replies
};

}  // namespace

IrcSendQueue::Lane IrcSendQueue::laneOf(Kind kind) {
  switch (kind) {
    case Kind::kWhois:
      return kWhoisLane;
    case Kind::kMember:
      return kMemberLane;
    case Kind::kAutomatic:
      return kAutomaticLane;
    default:
      return kStaffLane;
  }
}

void IrcSendQueue::dropNewestLocked(Lane lane) {
  if (lanes_[lane].back().whois) --whoisQueued_;
  lanes_[lane].pop_back();
  report_->count(kLaneRoom[lane].lost);
}

bool IrcSendQueue::add(const StringEx& line, Kind kind) {
  const Lane lane = laneOf(kind);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stop_) return false;
    const size_t share = kLaneRoom[lane].share;
    bool room = share == 0 || lanes_[lane].size() < share;
    if (room && sizeLocked() >= kCapacity) {
      // A line takes the place of the newest one of a lane after its own:
      // an automatic reply, or for a staff line a line to a member.
      if (lane != kAutomaticLane && !lanes_[kAutomaticLane].empty()) {
        dropNewestLocked(kAutomaticLane);
      } else if (lane == kStaffLane && !lanes_[kMemberLane].empty()) {
        dropNewestLocked(kMemberLane);
      } else {
        room = false;
      }
    }
    if (!room) {
      report_->count(kLaneRoom[lane].lost);
      return false;
    }
    const bool whois = kind == Kind::kStaffWhois || kind == Kind::kWhois;
    lanes_[lane].push_back({line, whois});
    if (whois) ++whoisQueued_;
  }
  condition_.notify_one();
  return true;
}

size_t IrcSendQueue::queued() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return sizeLocked();
}

bool IrcSendQueue::readyForWhois(bool urgent) const {
  const std::int64_t now = clock_.nowMs();
  std::lock_guard<std::mutex> guard(mutex_);
  if (whoisQueued_ > 0) return false;
  const int lane = urgent ? kStaffLane : kWhoisLane;
  return firstLaneLocked() > lane && pacer_.waitMs(now, keepFreeFor(lane)) == 0;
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
    left = sizeLocked();
    for (std::deque<Entry>& lane : lanes_) lane.clear();
    whoisQueued_ = 0;
  }
  report_->count(LossReport::kLinesUnsent, left);
  report_->report(clock_.nowMs(), true);
}

void IrcSendQueue::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    condition_.wait_for(lock, std::chrono::milliseconds(kTickMs), [this] { return stop_ || sizeLocked() > 0; });
    if (stop_) return;
    lock.unlock();
    if (tick_) tick_();
    report_->report(clock_.nowMs(), false);
    lock.lock();
    if (stop_) return;
    const int lane = firstLaneLocked();
    if (lane == kLanes) continue;
    const std::int64_t wait = pacer_.waitMs(clock_.nowMs(), keepFreeFor(lane));
    if (wait > 0) {
      // Short steps, so that the tick keeps running and a clock that is moved
      // by hand is seen soon; a new line (a staff line may leave sooner)
      // ends the step.
      condition_.wait_for(lock, std::chrono::milliseconds(std::min<std::int64_t>(wait, kTickMs / 2)));
      continue;
    }
    Entry entry = std::move(lanes_[lane].front());
    lanes_[lane].pop_front();
    if (entry.whois) --whoisQueued_;
    pacer_.take(clock_.nowMs(), keepFreeFor(lane));
    lock.unlock();
    sink_(entry.line);
    lock.lock();
  }
}
