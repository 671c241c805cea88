/*
 * Runs one link's keep-alive loop: the thread object finds itself, runs the loop on the node, then
 * marks itself ended for hasEnded. The loop pauses tick by tick and ends when the link drops or
 * stop is raised. It closes the link when a keep-alive goes unanswered too long, and sends one
 * every minutesPerKeepAlive minutes.
 */
#include "KeepAliveThread.h"

#include "DaemonConsole.h"
#include "Relay.h"

void KeepAliveThread::ThreadFunc(void* node) {
  auto* self = static_cast<KeepAliveThread*>(Thread::current());
  if (self == nullptr || node == nullptr) return;
  self->run(*static_cast<RelayNode*>(node));
  self->ended_.store(true);
}

void KeepAliveThread::run(RelayNode& node) {
  const KeepAliveSchedule schedule = node.getKeepAliveSchedule();
  DaemonClock& clock = schedule.clock != nullptr ? *schedule.clock : systemClock();
  std::uint64_t tick = 0;
  for (int minutes = 1;; ++minutes) {
    for (int t = 0; t < schedule.ticksPerMinute; ++t) {
      if (!node.isConnected()) return;
      if (!clock.pause(schedule.tickMs, stop_)) return;  // stopped
      ++tick;
      if (node.keepAliveOverdue(tick, schedule.answerTimeoutTicks)) {
        // A half-open connection would look connected for ever: end it; the
        // next request to this server reopens the link.
        ZV_ConsolePrint("Zelvarin IRCBot: %s did not answer the keep-alive; its link is closed.",
                        node.getName().c_str());
        node.abortConnection();
        return;
      }
    }
    if (!node.isConnected()) return;
    // With minutesPerKeepAlive 5, keep-alives go after minutes 5, 10, 15 and so on; zero or less
    // sends none.
    if (schedule.minutesPerKeepAlive > 0 && minutes % schedule.minutesPerKeepAlive == 0) {
      node.noteKeepAliveSent(tick);
      node.sendKeepAlive();
    }
  }
}
