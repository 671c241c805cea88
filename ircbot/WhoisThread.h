// The WHOIS worker of the IRC client: nicks waiting to be asked about,
// drained by one thread, which asks the client's IWhois about each in turn,
// one WHOIS per interval (a second). A nick waits at most once: a names list
// and a JOIN of the same nick give one WHOIS, not two.
//
// Nicks wait in three lanes: WHOIS for a command that may be a staff
// member's (the nick was last seen logged in to a staff account, or it is a
// staff member's account name), then WHOIS for any other command, then the
// routine ones (names list, JOIN, mode changes). A command never waits
// behind the names list of a full channel, and a staff member's command
// never waits behind commands that others send to make the bot ask. A nick
// queued again in a higher lane moves up; one queued as routine once stays
// a routine question too.
//
// The next nick is chosen only when its question would leave the queue of
// outgoing lines at once (the IWhois is ready), and the interval since the
// last question has passed; a nick in the staff lane does not wait for the
// interval. Then the first nick of the highest lane is taken, and the IWhois
// asks about it unless nobody needs the answer any more (the nick left, or
// no command of it waits and it is no routine question): such a nick costs
// no interval. So at most one WHOIS waits among the outgoing lines, and
// whether a question is of use is decided when it goes out.
//
// The interval runs on the IrcClock (tests move it by hand); the worker
// looks at the clock and the readiness every kReadyPollMs and at once when a
// nick is queued or the worker stops.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "IWhois.h"
#include "IWorkerThread.h"
#include "IrcClock.h"
#include "StringEx.h"

class WhoisThread : public IWorkerThread<StringEx> {
 public:
  // Lowest first.
  enum class Priority { kRoutine = 0, kCommand = 1, kStaff = 2 };

  explicit WhoisThread(IWhois* whois, IrcClock& clock = IrcClock::system()) : whois_(whois), clock_(clock) {}
  ~WhoisThread() override { stop(); }

  static constexpr int kDefaultIntervalMs = 1000;
  // How often the worker looks at the clock and the IWhois's readiness.
  static constexpr int kReadyPollMs = 20;

  // The least time between two questions (none for the staff lane).
  void setInterval(int milliseconds);

  // Queues the nick in the lane unless it already waits there or higher
  // (it moves up from a lower lane); true when queued or moved up.
  bool queueNick(const StringEx& nick, Priority priority = Priority::kRoutine);
  // Moves the nick up to the lane when it waits in a lower one; true when
  // moved. A nick that does not wait is not queued.
  bool raise(const StringEx& nick, Priority priority);
  size_t waiting() const;

  // Ends the worker; nicks still waiting are dropped.
  void signalStop() override;

  // Takes the next nick when its question may go out (every queued nick
  // adds one item, so each item finds a nick) and asks about it.
  void processItem(StringEx ignored) override;

 private:
  static constexpr int kLanes = 3;
  struct Waiting {
    Priority lane;
    bool routine;
  };

  // Under lock_: queues the nick, or moves it up from a lower lane; true
  // when it did either. A nick that does not wait is queued only when asked
  // to.
  bool placeLocked(const StringEx& nick, Priority priority, bool queueWhenAbsent);
  // Under lock_: the highest lane that holds a nick, -1 when none does.
  int highestLaneLocked() const;

  IWhois* whois_;
  IrcClock& clock_;
  mutable std::mutex lock_;
  std::condition_variable changed_;  // with lock_: a nick queued or moved up, the stop
  int intervalMs_ = kDefaultIntervalMs;  // under lock_
  bool asked_ = false;                   // under lock_; a question went out
  std::int64_t lastAskedMs_ = 0;         // under lock_; when the last one went out
  bool stopping_ = false;                // under lock_
  std::deque<StringEx> lanes_[kLanes];                           // under lock_
  std::unordered_map<StringEx, Waiting, StringHasher> waiting_;  // under lock_
};
