// The WHOIS worker of the IRC client: a queue of nicks drained by one
// thread, which asks the client's IWhois about each in turn and then pauses
// (one WHOIS a second; a stop cuts the pause short). A nick waits in the
// queue at most once: a names list and a JOIN of the same nick give one
// WHOIS, not two.
#pragma once

#include <mutex>
#include <unordered_set>

#include "IWhois.h"
#include "IWorkerThread.h"
#include "StringEx.h"

class WhoisThread : public IWorkerThread<StringEx> {
 public:
  WhoisThread() = default;
  explicit WhoisThread(IWhois* whois) : whois_(whois) {}
  ~WhoisThread() override { stop(); }

  static constexpr int kDefaultIntervalMs = 1000;

  void setWhois(IWhois* whois) { whois_ = whois; }
  // The pause after each WHOIS.
  void setInterval(int milliseconds) { intervalMs_ = milliseconds; }

  // Queues the nick unless it is already waiting; true when queued.
  bool queueNick(const StringEx& nick);
  size_t waiting() const;

  void processItem(StringEx nick) override;

 private:
  IWhois* whois_ = nullptr;
  int intervalMs_ = kDefaultIntervalMs;
  mutable std::mutex waitingLock_;
  std::unordered_set<StringEx, StringHasher> waiting_;
};
