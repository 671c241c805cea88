// The keep-alive of one game-server link: every few minutes it queues the
// keep-alive packet on the node, and it takes the link as lost when the
// plug-in has not answered a keep-alive in time. It ends by itself about one
// tick after the link goes down, and at once when stopped.
#pragma once

#include <atomic>

#include "DaemonClock.h"
#include "Thread.h"

class RelayNode;

// The keep-alive's clock, in ticks of tickMs milliseconds; tests run it fast
// or hand it a clock of their own.
struct KeepAliveSchedule {
  int tickMs = 1000;
  int ticksPerMinute = 60;
  int minutesPerKeepAlive = 5;
  // Ticks a keep-alive may go unanswered before the link counts as lost.
  int answerTimeoutTicks = 30;
  // What the ticks are paused on; null: the real clock.
  DaemonClock* clock = nullptr;
};

class KeepAliveThread : public Thread {
 public:
  KeepAliveThread() = default;
  ~KeepAliveThread() override { stop(); }

  // Ends the loop and cuts its pause short.
  void signalStop() override { stop_.raise(); }
  // Thread entry; the argument is the node. Runs on a KeepAliveThread.
  static void ThreadFunc(void* node);

  // True once the loop has ended.
  bool hasEnded() const { return ended_.load(); }

 private:
  void run(RelayNode& node);
  std::atomic<bool> ended_{false};
  StopSignal stop_;
};
