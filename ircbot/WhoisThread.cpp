#include "WhoisThread.h"

#include <algorithm>
#include <chrono>

void WhoisThread::setInterval(int milliseconds) {
  std::lock_guard<std::mutex> guard(lock_);
  intervalMs_ = milliseconds;
}

bool WhoisThread::placeLocked(const StringEx& nick, Priority priority, bool queueWhenAbsent) {
  const bool routine = priority == Priority::kRoutine;
  const auto it = waiting_.find(nick);
  if (it == waiting_.end()) {
    if (!queueWhenAbsent) return false;
    waiting_.emplace(nick, Waiting{priority, routine});
    lanes_[static_cast<int>(priority)].push_back(nick);
    return true;
  }
  // A routine question stays one when the nick moves up for a command.
  it->second.routine = it->second.routine || (routine && queueWhenAbsent);
  if (it->second.lane >= priority) return false;
  std::deque<StringEx>& from = lanes_[static_cast<int>(it->second.lane)];
  from.erase(std::find(from.begin(), from.end(), nick));
  lanes_[static_cast<int>(priority)].push_back(nick);
  it->second.lane = priority;
  return true;
}

int WhoisThread::highestLaneLocked() const {
  int lane = kLanes - 1;
  while (lane >= 0 && lanes_[lane].empty()) --lane;
  return lane;
}

bool WhoisThread::queueNick(const StringEx& nick, Priority priority) {
  if (nick.empty()) return false;
  bool added = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const bool waited = waiting_.count(nick) > 0;
    if (!placeLocked(nick, priority, true)) return false;
    added = !waited;
  }
  changed_.notify_all();
  // One item per nick that waits; a nick moved up has its item already.
  if (added) addItem(StringEx());
  return true;
}

bool WhoisThread::raise(const StringEx& nick, Priority priority) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!placeLocked(nick, priority, false)) return false;
  }
  changed_.notify_all();
  return true;
}

void WhoisThread::signalStop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  IWorkerThread<StringEx>::signalStop();
}

size_t WhoisThread::waiting() const {
  std::lock_guard<std::mutex> guard(lock_);
  return waiting_.size();
}

void WhoisThread::processItem(StringEx) {
  if (whois_ == nullptr) return;
  StringEx nick;
  bool routine = false;
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    if (stopping_) return;
    const int lane = highestLaneLocked();
    if (lane < 0) return;
    // The staff lane does not wait for the interval.
    const bool urgent = lane == static_cast<int>(Priority::kStaff);
    std::int64_t wait = 0;
    if (!urgent && asked_) wait = lastAskedMs_ + intervalMs_ - clock_.nowMs();
    if (wait <= 0) {
      lock.unlock();
      const bool ready = whois_->readyForWhois(urgent);
      lock.lock();
      if (stopping_) return;
      // Only this worker takes nicks out, and nicks only move up: the lane
      // looked at still holds one, and a higher lane's question is ready
      // whenever a lower one's is.
      if (ready) break;
      wait = kReadyPollMs;
    }
    changed_.wait_for(lock, std::chrono::milliseconds(std::min<std::int64_t>(wait, kReadyPollMs)));
  }
  const int lane = highestLaneLocked();
  nick = std::move(lanes_[lane].front());
  lanes_[lane].pop_front();
  // Out of the waiting set before the question goes out: a JOIN that
  // arrives from now on asks again, and must.
  routine = waiting_[nick].routine;
  waiting_.erase(nick);
  lock.unlock();
  if (!whois_->whois(nick, routine)) return;  // of no use: the next nick may go at once
  lock.lock();
  asked_ = true;
  lastAskedMs_ = clock_.nowMs();
}
