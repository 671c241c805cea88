/*
 * Runs IRC reconnects one at a time under one mutex: each sequence disconnects, pauses five
 * seconds, cut short by a stop signal, and then connects. The reload thread wakes every minute,
 * sends an advert every kAdvertEveryMinutes minutes, and reconnects IRC when it is down.
 */
#include "ReloadThread.h"

namespace {
constexpr int kReconnectPauseMs = 5000;
}

bool IrcReconnector::reconnect(StopSignal* stop) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Without a stop signal, neverStops_ is used, so the pause always runs to its end.
  return runSequence(stop != nullptr ? *stop : neverStops_);
}

bool IrcReconnector::reconnectIfDown(StopSignal& stop) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stop.raised()) return false;
  if (bot_.ircConnected()) return true;
  return runSequence(stop);
}

bool IrcReconnector::runSequence(StopSignal& stop) {
  if (stop.raised()) return false;
  bot_.disconnectIrc();
  if (!clock_.pause(kReconnectPauseMs, stop)) return false;
  return bot_.connectIrc();
}

void ReloadThread::signalStop() { stop_.raise(); }

void ReloadThread::ThreadFunc(void* argument) { static_cast<ReloadThread*>(argument)->run(); }

void ReloadThread::run() {
  std::uint32_t minutes = 0;
  for (;;) {
    ++minutes;
    if (!clock_.pause(kMinuteMs, stop_)) return;
    if (minutes % kAdvertEveryMinutes == 0) reconnector_.runUnlessStopped(stop_, [this] { bot_.sendAdvert(); });
    if (stop_.raised()) return;
    reconnector_.reconnectIfDown(stop_);
  }
}
