#include "ReloadThread.h"

namespace {
constexpr int kReconnectPauseMs = 5000;
}

bool IrcReconnector::reconnect(StopSignal* stop) {
  std::lock_guard<std::mutex> lock(mutex_);
  StopSignal& signal = stop != nullptr ? *stop : neverStops_;
  if (signal.raised()) return false;
  bot_.disconnectIrc();
  if (!clock_.pause(kReconnectPauseMs, signal)) return false;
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
    if (!bot_.ircConnected()) reconnector_.reconnect(&stop_);
  }
}
