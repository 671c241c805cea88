#include "WhoisThread.h"

#include <algorithm>
#include <chrono>

bool WhoisThread::placeLocked(const StringEx& nick, Priority priority, bool queueWhenAbsent) {
  const auto it = waiting_.find(nick);
  if (it == waiting_.end()) {
    if (!queueWhenAbsent) return false;
    waiting_.emplace(nick, priority);
    lanes_[static_cast<int>(priority)].push_back(nick);
    return true;
  }
  if (it->second >= priority) return false;
  std::deque<StringEx>& from = lanes_[static_cast<int>(it->second)];
  from.erase(std::find(from.begin(), from.end(), nick));
  lanes_[static_cast<int>(priority)].push_back(nick);
  it->second = priority;
  return true;
}

bool WhoisThread::queueNick(const StringEx& nick, Priority priority) {
  if (nick.empty()) return false;
  bool added = false;
  {
    std::lock_guard<std::mutex> guard(waitingLock_);
    const bool waited = waiting_.count(nick) > 0;
    if (!placeLocked(nick, priority, true)) return false;
    added = !waited;
  }
  if (priority == Priority::kStaff) staffQueued_.notify_all();
  // One item per nick that waits; a nick moved up has its item already.
  if (added) addItem(StringEx());
  return true;
}

bool WhoisThread::raise(const StringEx& nick, Priority priority) {
  bool raised = false;
  {
    std::lock_guard<std::mutex> guard(waitingLock_);
    raised = placeLocked(nick, priority, false);
  }
  if (raised && priority == Priority::kStaff) staffQueued_.notify_all();
  return raised;
}

void WhoisThread::signalStop() {
  {
    std::lock_guard<std::mutex> guard(waitingLock_);
    stopping_ = true;
  }
  staffQueued_.notify_all();
  IWorkerThread<StringEx>::signalStop();
}

void WhoisThread::pauseAfterQuestion() {
  std::unique_lock<std::mutex> lock(waitingLock_);
  staffQueued_.wait_for(lock, std::chrono::milliseconds(intervalMs_), [this] {
    return stopping_ || !lanes_[static_cast<int>(Priority::kStaff)].empty();
  });
}

size_t WhoisThread::waiting() const {
  std::lock_guard<std::mutex> guard(waitingLock_);
  return waiting_.size();
}

void WhoisThread::processItem(StringEx) {
  if (whois_ == nullptr) return;
  // The next nick is chosen only when its question may go out; a staff
  // member's may go out sooner than the others'.
  for (;;) {
    bool urgent = false;
    {
      std::lock_guard<std::mutex> guard(waitingLock_);
      urgent = !lanes_[static_cast<int>(Priority::kStaff)].empty();
    }
    if (whois_->readyForWhois(urgent)) break;
    if (stopRequested() || !pause(kReadyPollMs)) return;
  }
  StringEx nick;
  {
    // Out of the waiting set before the question goes out: a JOIN that
    // arrives from now on asks again, and must.
    std::lock_guard<std::mutex> guard(waitingLock_);
    for (int lane = kLanes - 1; lane >= 0 && nick.empty(); --lane) {
      if (lanes_[lane].empty()) continue;
      nick = std::move(lanes_[lane].front());
      lanes_[lane].pop_front();
    }
    if (nick.empty()) return;
    waiting_.erase(nick);
  }
  if (stopRequested()) return;
  whois_->whois(nick);
  pauseAfterQuestion();
}
