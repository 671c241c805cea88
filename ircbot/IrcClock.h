// The IRC client's clock: milliseconds for the send pacing, the quiet-link
// watch and the pauses of the registration. Tests hand the client a clock
// they move by hand.
#pragma once

#include <cstdint>

class IrcClock {
 public:
  virtual ~IrcClock() = default;
  // A monotonic time in milliseconds.
  virtual std::int64_t nowMs() const;
  // Pauses the calling thread (the registration's waits).
  virtual void sleepMs(int milliseconds);

  // The process's steady clock.
  static IrcClock& system();
};
