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
// dropped. Drops, the automatic replies the client held back by their limits
// and the lines still queued when the queue stops are counted in a
// LossReport, which the queue's thread says on the console in one line a
// minute at most, and once more when the queue stops.
//
// WHOIS lines are marked as such: the WHOIS worker hands over its next one
// only when none of its lines waits here any more (readyForWhois), so that
// its questions never pile up ahead of the answers and of a later, more
// urgent WHOIS. A WHOIS that is not urgent (not for a staff member's
// command) also waits until no other line waits and the pace leaves
// kUrgentReserve lines free besides it: the WHOIS questions of a crowd
// never use the whole pace, and a staff member's WHOIS and its answer
// leave at once.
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
#include "LossReport.h"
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
  // How many lines may leave at once at time now (0 to kBurst).
  int room(std::int64_t now) const;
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
  static constexpr std::int64_t kReportIntervalMs = LossReport::kIntervalMs;
  // Lines of the pace a WHOIS that is not urgent leaves free.
  static constexpr int kUrgentReserve = 2;

  enum class Kind { kNormal, kAutomatic, kWhois };

  using Sink = std::function<void(const StringEx& line)>;
  using Tick = std::function<void()>;

  // The losses are counted in report (which must outlive the queue), or in
  // a report of the queue's own when it is null.
  IrcSendQueue(IrcClock& clock, Sink sink, Tick tick, LossReport* report = nullptr);
  ~IrcSendQueue() override { stop(); }

  // Appends a whole line (its "\r\n" included); false when it was dropped.
  bool add(const StringEx& line, Kind kind = Kind::kNormal);
  // Counts an automatic reply the client did not queue because of its limits.
  void countWithheld();
  size_t queued() const;
  // True when the next WHOIS may be handed over: none waits, and for one
  // that is not urgent, no other line waits and the pace has room for it
  // and kUrgentReserve more.
  bool readyForWhois(bool urgent) const;
  // Everything counted in the report so far.
  LossReport::Counts losses() const { return report_->totals(); }
  // Lines dropped from the full queue.
  size_t dropped() const;

  void signalStop() override;
  bool startQueue() { return start(&IrcSendQueue::ThreadFunc, this); }
  static void ThreadFunc(void* argument);

 private:
  struct Entry {
    StringEx line;
    bool whois;
  };
  void run();
  // After the loop: the lines left are counted, and the final line said.
  void finish();

  IrcClock& clock_;
  Sink sink_;
  Tick tick_;
  LossReport ownReport_;
  LossReport* report_;
  SendPacer pacer_;             // under mutex_
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  std::deque<Entry> normal_;        // under mutex_
  std::deque<StringEx> automatic_;  // under mutex_
  size_t whoisQueued_ = 0;          // under mutex_; WHOIS lines in normal_
  bool stop_ = false;               // under mutex_
};
