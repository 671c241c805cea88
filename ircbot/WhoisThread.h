// The WHOIS worker of the IRC client: nicks waiting to be asked about,
// drained by one thread, which asks the client's IWhois about each in turn
// and then pauses (one WHOIS a second; a stop cuts the pause short). A nick
// waits at most once: a names list and a JOIN of the same nick give one
// WHOIS, not two.
//
// Nicks wait in three lanes: WHOIS for a command of a nick whose last known
// account is a staff member's, then WHOIS for any other command, then the
// routine ones (names list, JOIN, mode changes). A command never waits behind
// the names list of a full channel, and a staff member's command never waits
// behind commands that strangers send to make the bot ask. A nick queued
// again in a higher lane moves up.
//
// The next nick is chosen only when its question can go out: the worker
// waits until the IWhois is ready (its last WHOIS line has left the queue of
// outgoing lines and, for a nick not in the staff lane, the pace has room to
// spare), then takes the first nick of the highest lane. So at most one
// WHOIS waits among the outgoing lines, it never holds back the answers
// queued behind it, and a nick queued in a higher lane meanwhile is the
// next one asked about. A nick queued in the staff lane also ends the pause
// after the last question: a staff member's WHOIS goes out at once, within
// the pace of the send queue, not one WHOIS interval later.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "IWhois.h"
#include "IWorkerThread.h"
#include "StringEx.h"

class WhoisThread : public IWorkerThread<StringEx> {
 public:
  // Lowest first.
  enum class Priority { kRoutine = 0, kCommand = 1, kStaff = 2 };

  WhoisThread() = default;
  explicit WhoisThread(IWhois* whois) : whois_(whois) {}
  ~WhoisThread() override { stop(); }

  static constexpr int kDefaultIntervalMs = 1000;
  // How often the worker looks whether the IWhois is ready again.
  static constexpr int kReadyPollMs = 20;

  void setWhois(IWhois* whois) { whois_ = whois; }
  // The pause after each WHOIS.
  void setInterval(int milliseconds) { intervalMs_ = milliseconds; }

  // Queues the nick in the lane unless it already waits there or higher
  // (it moves up from a lower lane); true when queued or moved up.
  bool queueNick(const StringEx& nick, Priority priority = Priority::kRoutine);
  // Moves the nick up to the lane when it waits in a lower one; true when
  // moved. A nick that does not wait is not queued.
  bool raise(const StringEx& nick, Priority priority);
  size_t waiting() const;

  // Ends the worker; a pause after a question ends at once.
  void signalStop() override;

  // Once the IWhois is ready, asks about the first nick of the highest lane
  // that holds one (every queued nick adds one item, so each item finds a
  // nick).
  void processItem(StringEx ignored) override;

 private:
  static constexpr int kLanes = 3;

  // Under waitingLock_: queues the nick, or moves it up from a lower lane;
  // true when it did either. A nick that does not wait is queued only when
  // asked to.
  bool placeLocked(const StringEx& nick, Priority priority, bool queueWhenAbsent);

  // The pause after a question: the interval, ended early by the stop or a
  // nick in the staff lane.
  void pauseAfterQuestion();

  IWhois* whois_ = nullptr;
  int intervalMs_ = kDefaultIntervalMs;
  mutable std::mutex waitingLock_;
  std::condition_variable staffQueued_;  // with waitingLock_
  bool stopping_ = false;                // under waitingLock_
  std::deque<StringEx> lanes_[kLanes];                             // under waitingLock_
  std::unordered_map<StringEx, Priority, StringHasher> waiting_;  // under waitingLock_
};
