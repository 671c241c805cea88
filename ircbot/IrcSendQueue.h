// The IRC client's outgoing lines: one bounded queue, drained by one thread
// at the pace an IRC server accepts from a client (a burst of kBurst lines,
// then one line per kIntervalMs), so that automatic replies, flood notices
// and help lines can never get the bot disconnected for flooding. When the
// queue is full, further lines are dropped (and counted) until it drains.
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
  static constexpr int kTickMs = 200;

  using Sink = std::function<void(const StringEx& line)>;
  using Tick = std::function<void()>;

  IrcSendQueue(IrcClock& clock, Sink sink, Tick tick);
  ~IrcSendQueue() override { stop(); }

  // Appends a whole line (its "\r\n" included); false when it was dropped.
  bool add(const StringEx& line);
  size_t queued() const;
  size_t dropped() const;

  void signalStop() override;
  bool startQueue() { return start(&IrcSendQueue::ThreadFunc, this); }
  static void ThreadFunc(void* argument);

 private:
  void run();

  IrcClock& clock_;
  Sink sink_;
  Tick tick_;
  SendPacer pacer_;  // the queue's thread only
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  std::deque<StringEx> lines_;  // under mutex_
  size_t dropped_ = 0;          // under mutex_
  bool stop_ = false;           // under mutex_
};
