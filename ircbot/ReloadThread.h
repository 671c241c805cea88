// The daemon's minute clock: a thread that pauses a minute at a time, sends
// the bot's advert to the channel every 60th minute and repairs the IRC link
// when it has dropped (disconnect, pause 5 s, connect; a failed connect is
// tried again a minute later). Whether it has dropped is asked under the
// sequence lock, so a console reload that is still connecting keeps the
// connection it makes.
//
// Its pauses are cut short by the stop request, and after the stop request it
// sends no advert and starts no reconnect: the console's quit can close the
// links without racing it. The reconnect sequence is shared with the console
// reload through IrcReconnector, so the two never overlap.
#pragma once

#include <cstdint>
#include <mutex>

#include "DaemonClock.h"
#include "IDaemonBot.h"
#include "Thread.h"

// The IRC reconnect sequence, one at a time: the console reload and the
// reload thread both run it, and a second caller waits for the first.
class IrcReconnector {
 public:
  IrcReconnector(IDaemonBot& bot, DaemonClock& clock) : bot_(bot), clock_(clock) {}

  // Disconnect, pause 5000 ms, connect; returns connect's result. With a
  // stop signal: nothing when it is raised, and no connect when it cuts the
  // pause short.
  bool reconnect(StopSignal* stop);
  // The same, but only when the link is down, tested under the sequence
  // lock: a link that another sequence has just brought up stays as it is
  // (true, nothing done).
  bool reconnectIfDown(StopSignal& stop);
  // Runs action under the sequence lock unless stop is raised.
  template <class Action>
  void runUnlessStopped(StopSignal& stop, Action action) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stop.raised()) action();
  }
  // Waits for a sequence in progress to end; a caller that raised a stop
  // signal first knows afterwards that no sequence under that signal runs.
  void fence() { std::lock_guard<std::mutex> lock(mutex_); }

 private:
  // The sequence itself; the caller holds mutex_.
  bool runSequence(StopSignal& stop);

  IDaemonBot& bot_;
  DaemonClock& clock_;
  std::mutex mutex_;
  StopSignal neverStops_;
};

class ReloadThread : public Thread {
 public:
  static constexpr int kMinuteMs = 60000;
  static constexpr std::uint32_t kAdvertEveryMinutes = 60;

  ReloadThread(IDaemonBot& bot, IrcReconnector& reconnector, DaemonClock& clock)
      : bot_(bot), reconnector_(reconnector), clock_(clock) {}
  ~ReloadThread() override { stop(); }

  // Ends the minute loop: cuts the pause short; no advert or reconnect follows.
  void signalStop() override;

  bool start() { return Thread::start(&ReloadThread::ThreadFunc, this); }
  // Thread entry; the argument is the ReloadThread.
  static void ThreadFunc(void* argument);

 private:
  void run();

  IDaemonBot& bot_;
  IrcReconnector& reconnector_;
  DaemonClock& clock_;
  StopSignal stop_;
};
