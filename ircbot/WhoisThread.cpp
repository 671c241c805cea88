#include "WhoisThread.h"

bool WhoisThread::queueNick(const StringEx& nick) {
  if (nick.empty()) return false;
  {
    std::lock_guard<std::mutex> guard(waitingLock_);
    if (!waiting_.insert(nick).second) return false;
  }
  addItem(nick);
  return true;
}

size_t WhoisThread::waiting() const {
  std::lock_guard<std::mutex> guard(waitingLock_);
  return waiting_.size();
}

void WhoisThread::processItem(StringEx nick) {
  {
    // Out of the waiting set before the question goes out: a JOIN that
    // arrives from now on asks again, and must.
    std::lock_guard<std::mutex> guard(waitingLock_);
    waiting_.erase(nick);
  }
  if (stopRequested() || whois_ == nullptr) return;
  whois_->whois(nick);
  pause(intervalMs_);
}
