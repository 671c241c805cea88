// The Source plug-in's timer thread.
//
// The engine gives a server plug-in no periodic callback, so the once-a-
// second tick of the core (zv_TimerTick: timed jobs, steam-id validation,
// join checks) runs on a thread of its own that polls every 500 ms. Each
// tick takes the core mutex itself (inside zv_TimerTick); engine calls made
// there are queued for the engine thread's next frame.
//
// The thread starts at the first map start after a Load (a start the system
// refuses is tried again at the next map start) and stops at
// Unload (or when the library goes away): stop() wakes it at once and joins
// it, so it never runs into unloaded code. Never call stop() holding the core
// mutex: the tick it waits for takes it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class TimerThread {
 public:
  TimerThread() = default;
  ~TimerThread() { stop(); }
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;

  // Starts the thread unless it runs already (engine thread). False (with
  // the system's reason in why) when the system cannot start a thread.
  bool start(std::string* why = nullptr);
  // Wakes the thread and waits for it to end; nothing when it is not running.
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  void run();

  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopRequested_ = false;
};
