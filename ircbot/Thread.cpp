#include "Thread.h"

#include <chrono>
#include <system_error>

namespace {

thread_local Thread* tl_current = nullptr;

std::atomic<Thread::ThreadCreator> g_creator{&Thread::defaultCreateThread};

}  // namespace

Thread::~Thread() {
  if (isOwnThread()) {
    // Destroyed by its own thread: nothing can be waited for; let the
    // threads go so that the process is not aborted by a joinable handle.
    if (first_.joinable()) first_.detach();
    if (second_.joinable()) second_.detach();
    return;
  }
  interruptPauses();
  joinIfJoinable(second_);
  joinIfJoinable(first_);
}

Thread* Thread::current() { return tl_current; }

void Thread::setThreadCreator(ThreadCreator creator) {
  g_creator.store(creator != nullptr ? creator : &Thread::defaultCreateThread);
}

// Counts the threads of a Thread that are still inside their function.
struct ThreadLife {
  static void begin(Thread* owner) {
    if (owner != nullptr) owner->live_.fetch_add(1);
  }
  static void end(Thread* owner) {
    if (owner != nullptr) owner->live_.fetch_sub(1);
  }
};

bool Thread::defaultCreateThread(std::thread& handle, ThreadFunction function, void* argument, Thread* owner) {
  ThreadLife::begin(owner);
  try {
    handle = std::thread([function, argument, owner] {
      tl_current = owner;
      function(argument);
      ThreadLife::end(owner);  // the last touch of the owner on this thread
    });
  } catch (const std::system_error&) {
    ThreadLife::end(owner);
    return false;
  }
  return true;
}

bool Thread::start(ThreadFunction function, void* argument) {
  if (running_.load()) return true;
  if (started_) return false;  // started and stopped before: a Thread is never restarted
  if (!g_creator.load()(first_, function, argument, this)) return false;
  started_ = true;
  running_.store(true);
  return true;
}

bool Thread::start(ThreadFunction producer, void* producerArgument, ThreadFunction worker, void* workerArgument) {
  if (running_.load()) return true;
  if (started_) return false;
  if (!g_creator.load()(first_, worker, workerArgument, this)) return false;
  started_ = true;
  if (!g_creator.load()(second_, producer, producerArgument, this)) {
    // A worker without its producer would wait for ever: stop it now.
    signalStop();
    joinIfJoinable(first_);
    return false;
  }
  running_.store(true);
  return true;
}

bool Thread::stop() {
  signalStop();
  if (isOwnThread()) return false;
  joinIfJoinable(second_);
  joinIfJoinable(first_);
  running_.store(false);
  return true;
}

void Thread::joinIfJoinable(std::thread& handle) {
  if (handle.joinable()) handle.join();
}

bool Thread::pause(int milliseconds) {
  std::unique_lock<std::mutex> lock(pauseMutex_);
  return !pauseCondition_.wait_for(lock, std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0),
                                   [this] { return pausesInterrupted_; });
}

void Thread::interruptPauses() {
  {
    std::lock_guard<std::mutex> lock(pauseMutex_);
    pausesInterrupted_ = true;
  }
  pauseCondition_.notify_all();
}

bool Thread::pausesInterrupted() const {
  std::lock_guard<std::mutex> lock(pauseMutex_);
  return pausesInterrupted_;
}
