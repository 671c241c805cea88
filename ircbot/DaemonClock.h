// The daemon's clock: the wall-clock seconds its flood limits and staff
// records use, and the pauses of its start-up, reload and reconnect steps.
// The daemon takes one clock; tests give it a clock they move by hand, so an
// hour of reload-thread minutes passes in a moment.
//
// Every pause can be cut short by a StopSignal: a thread that is told to
// stop never sits out the rest of a minute.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class StopSignal {
 public:
  // Raises the signal and ends every pause that waits on it, now and later.
  void raise();
  bool raised() const;
  // Waits the milliseconds or until the signal is raised; true when the
  // whole time went by.
  bool waitFor(int milliseconds);

 private:
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  bool raised_ = false;
};

class DaemonClock {
 public:
  virtual ~DaemonClock() = default;
  // Seconds since 1970-01-01 00:00 UTC.
  virtual std::int64_t now() = 0;
  // Pauses the calling thread; false when the stop signal cut it short.
  virtual bool pause(int milliseconds, StopSignal& stop) = 0;
};

// The real clock of the running daemon.
DaemonClock& systemClock();
