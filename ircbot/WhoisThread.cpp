#include "WhoisThread.h"

#include <algorithm>

bool WhoisThread::queueNick(const StringEx& nick, Priority priority) {
  if (nick.empty()) return false;
  {
    std::lock_guard<std::mutex> guard(waitingLock_);
    const auto it = waiting_.find(nick);
    if (it != waiting_.end()) {
      if (it->second >= priority) return false;
      std::deque<StringEx>& from = lanes_[static_cast<int>(it->second)];
      from.erase(std::find(from.begin(), from.end(), nick));
      lanes_[static_cast<int>(priority)].push_back(nick);
      it->second = priority;
      return true;
    }
    waiting_.emplace(nick, priority);
    lanes_[static_cast<int>(priority)].push_back(nick);
  }
  addItem(StringEx());
  return true;
}

size_t WhoisThread::waiting() const {
  std::lock_guard<std::mutex> guard(waitingLock_);
  return waiting_.size();
}

void WhoisThread::processItem(StringEx) {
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
  if (stopRequested() || whois_ == nullptr) return;
  whois_->whois(nick);
  pause(intervalMs_);
}
