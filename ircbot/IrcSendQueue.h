// The IRC client's outgoing lines: one bounded queue, drained by one thread
// at the pace an IRC server accepts from a client (a burst of kBurst lines,
// then one line per kIntervalMs), so that automatic replies, flood notices
// and help lines can never get the bot disconnected for flooding.
//
// Automatic replies are the one kind of line that anybody in the channel can
// make the bot send, so they never stand in the way of the rest: every other
// line (registration, WHOIS, answers to commands, game-server replies) leaves
// before any automatic reply that waits, automatic replies take at most
// kAutomaticCapacity places, and when the queue is full a new line takes the
// place of the newest automatic reply; only when none waits is the new line
// dropped. Drops (and the automatic replies the client held back by their
// limits) are counted and reported on the console in one line a minute at
// most, and once more when the queue stops.
//
// The same thread runs the client's watch over a quiet link (a tick at least
// every kTickMs), since it is awake for the whole connection anyway.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "IrcClock.h"
#include "StringEx.h"
#include "Thread.h"

// The pace of a line sender: a line may leave when the sender is no more
// than kBurst lines ahead of one line per interval.
class SendPacer {
 public:
  static constexpr int kBurst = 5;
  static constexpr std::int64_t kIntervalMs = 1000;

  // Milliseconds until the next line may leave at time now (0: at once).
  std::int64_t waitMs(std::int64_t now) const;
  // Takes the right to send one line at time now; false when it must wait.
  bool take(std::int64_t now);

 private:
  bool started_ = false;
  std::int64_t due_ = 0;  // when the sender is exactly on pace
};

class IrcSendQueue : public Thread {
 public:
  static constexpr size_t kCapacity = 200;
  static constexpr size_t kAutomaticCapacity = 20;
  static constexpr int kTickMs = 200;
  static constexpr std::int64_t kReportIntervalMs = 60000;

  enum class Kind { kNormal, kAutomatic };

  // What was not sent: automatic replies the client held back by their
  // limits, automatic replies and other lines dropped from the full queue.
  struct Losses {
    size_t withheld = 0;
    size_t droppedAutomatic = 0;
    size_t droppedOther = 0;
    size_t dropped() const { return droppedAutomatic + droppedOther; }
    bool any() const { return withheld + dropped() > 0; }
  };

  using Sink = std::function<void(const StringEx& line)>;
  using Tick = std::function<void()>;

  IrcSendQueue(IrcClock& clock, Sink sink, Tick tick);
  ~IrcSendQueue() override { stop(); }

  // Appends a whole line (its "\r\n" included); false when it was dropped.
  bool add(const StringEx& line, Kind kind = Kind::kNormal);
  // Counts an automatic reply the client did not queue because of its limits.
  void countWithheld();
  size_t queued() const;
  // Since the queue was made.
  Losses losses() const;
  size_t dropped() const { return losses().dropped(); }

  void signalStop() override;
  bool startQueue() { return start(&IrcSendQueue::ThreadFunc, this); }
  static void ThreadFunc(void* argument);

 private:
  void run();
  // The console line about the losses since the last one, when there were
  // any; at most one per kReportIntervalMs unless final.
  void report(bool final);

  IrcClock& clock_;
  Sink sink_;
  Tick tick_;
  SendPacer pacer_;             // the queue's thread only
  std::int64_t lastReportMs_;   // the queue's thread only
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  std::deque<StringEx> normal_;     // under mutex_
  std::deque<StringEx> automatic_;  // under mutex_
  Losses losses_;                   // under mutex_; since the queue was made
  Losses reported_;                 // under mutex_; the part already reported
  bool stop_ = false;               // under mutex_
};
