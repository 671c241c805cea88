// The daemon's thread base: every thread of the daemon runs inside a Thread.
//
// A Thread owns up to two threads: the first handle (the only thread of a
// one-thread worker, the worker thread of a two-thread worker) and the second
// handle (the producer thread of a two-thread worker). It is started once,
// stopped once and then discarded; an owner that needs the work done again
// creates a fresh object.
//
// Every pause a thread function takes goes through pause(), which the stop
// request cuts short: a stop never waits for a minute-long pause to run out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class Thread {
 public:
  using ThreadFunction = void (*)(void*);

  Thread() = default;
  // The owner stops a Thread before destroying it. Threads still running at
  // destruction (an owner that forgot) are woken from their pauses and waited
  // for, unless destruction runs on one of them.
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Must make the thread functions end (their loops test what it sets).
  virtual void signalStop() = 0;

  bool isRunning() const { return running_.load(); }

  // One thread running function(argument). True at once when running; false
  // when the thread cannot be created.
  bool start(ThreadFunction function, void* argument);
  // The worker thread (first handle) and then the producer thread (second
  // handle). True at once when running. When the producer cannot be created
  // the worker is stopped and waited for, and the result is false.
  bool start(ThreadFunction producer, void* producerArgument, ThreadFunction worker, void* workerArgument);

  // signalStop, then, when running, waits for the producer and then the
  // worker thread and marks the object not running. Returns true. Called on
  // one of the object's own threads it only signals (a thread cannot wait for
  // itself) and returns false.
  bool stop();

  // True when every thread this object created has returned from its
  // function (waiting for it then never blocks).
  bool threadsEnded() const { return live_.load() == 0; }

  // True when the calling thread is one of this object's threads.
  bool isOwnThread() const { return current() == this; }
  // The Thread whose thread function runs on the calling thread, or nullptr.
  static Thread* current();

  // How the threads are created; a test replaces it to make creation fail.
  // The creator returns false when it could not create the thread.
  using ThreadCreator = bool (*)(std::thread& handle, ThreadFunction function, void* argument, Thread* owner);
  static void setThreadCreator(ThreadCreator creator);  // nullptr restores the default
  static bool defaultCreateThread(std::thread& handle, ThreadFunction function, void* argument, Thread* owner);

 private:
  friend struct ThreadLife;

 protected:
  // Pauses the calling thread for the milliseconds or until interruptPauses()
  // (a stop); true when the whole pause went by, false when it was cut short.
  bool pause(int milliseconds);
  // Ends the pauses in progress and every later one; a stop request.
  void interruptPauses();
  // True once interruptPauses() ran.
  bool pausesInterrupted() const;

 private:
  static void joinIfJoinable(std::thread& handle);

  std::atomic<bool> running_{false};
  std::atomic<int> live_{0};  // threads created whose function has not returned
  bool started_ = false;  // a Thread starts once; only start and stop touch it
  std::thread first_;
  std::thread second_;

  mutable std::mutex pauseMutex_;
  std::condition_variable pauseCondition_;
  bool pausesInterrupted_ = false;  // under pauseMutex_
};
