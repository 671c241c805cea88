// The daemon's worker-thread family: start once, stop once, queue order and
// exactly-once delivery, stop latency, and a producer that cannot start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IWorkerThread.h"
#include "LinkTestPeer.h"
#include "ProcessCounts.h"
#include "StringEx.h"

using linktest::WaitUntil;
using zv_test::ThreadBaseline;
using namespace std::chrono_literals;

namespace {

class RecordingWorker : public IWorkerThread<StringEx> {
 public:
  ~RecordingWorker() override { stop(); }
  void processItem(StringEx item) override {
    ++entered;
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (pauseMs > 0) pause(pauseMs);
    std::lock_guard<std::mutex> lock(mutex);
    items.push_back(item);
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return items;
  }
  int delayMs = 0;
  int pauseMs = 0;
  std::atomic<int> entered{0};  // processItem calls begun
  std::mutex mutex;
  std::vector<std::string> items;
};

// A producer/worker pair fed from a queue the test fills.
class FedWorker : public IWorkerWaitOnThread<StringEx> {
 public:
  ~FedWorker() override {
    release();
    stop();
  }
  void feed(const std::string& text) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      source.push_back(text);
    }
    cv.notify_all();
  }
  // Makes a blocked waitForItem return (what the endpoint's socket shutdown does).
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      released = true;
    }
    cv.notify_all();
  }
  void waitForItem(StringEx& item) override {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [this] { return released || !source.empty(); });
    if (!source.empty()) {
      item = source.front();
      source.pop_front();
    }
  }
  void processItem(StringEx item) override {
    std::lock_guard<std::mutex> lock(mutex);
    processed.push_back(item);
  }
  std::vector<std::string> done() {
    std::lock_guard<std::mutex> lock(mutex);
    return processed;
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> source;
  std::vector<std::string> processed;
  bool released = false;
};

class CountingThread : public Thread {
 public:
  ~CountingThread() override { stop(); }
  void signalStop() override {
    ++stops;
    interruptPauses();
  }
  static void Body(void* argument) {
    auto* self = static_cast<CountingThread*>(argument);
    while (self->pause(60000)) {
    }
    self->ended = true;
  }
  std::atomic<int> stops{0};
  std::atomic<bool> ended{false};
};

// Fails every thread creation after the first `allowed` ones.
std::atomic<int> g_allowedCreations{0};
bool LimitedCreator(std::thread& handle, Thread::ThreadFunction function, void* argument, Thread* owner) {
  if (g_allowedCreations.fetch_sub(1) <= 0) return false;
  return Thread::defaultCreateThread(handle, function, argument, owner);
}

struct CreatorGuard {
  explicit CreatorGuard(int allowed) {
    g_allowedCreations = allowed;
    Thread::setThreadCreator(&LimitedCreator);
  }
  ~CreatorGuard() { Thread::setThreadCreator(nullptr); }
};

}  // namespace

TEST(WorkerLifecycle, StartOnceStopOnceNeverRestart) {
  const ThreadBaseline threads;
  CountingThread t;
  EXPECT_FALSE(t.isRunning());
  ASSERT_TRUE(t.start(&CountingThread::Body, &t));
  EXPECT_TRUE(t.isRunning());
  // A thread is listed once its creation returns.
  EXPECT_EQ(threads.started(), 1);
  // A second start on a running thread: true, nothing new.
  EXPECT_TRUE(t.start(&CountingThread::Body, &t));
  EXPECT_EQ(threads.started(), 1);

  EXPECT_TRUE(t.stop());
  EXPECT_TRUE(t.ended);
  EXPECT_FALSE(t.isRunning());
  EXPECT_EQ(t.stops, 1);
  EXPECT_EQ(threads.startedOnceAt(0), 0);
  // Stopped workers are discarded, never started again.
  EXPECT_FALSE(t.start(&CountingThread::Body, &t));
  EXPECT_EQ(threads.started(), 0);
}

TEST(WorkerLifecycle, StopOfANeverStartedWorkerSignalsAndReturnsTrue) {
  CountingThread t;
  EXPECT_TRUE(t.stop());
  EXPECT_EQ(t.stops, 1);
  EXPECT_FALSE(t.isRunning());
}

TEST(WorkerLifecycle, ThreadFunctionsSeeTheirOwnThread) {
  CountingThread t;
  EXPECT_FALSE(t.isOwnThread());
  EXPECT_EQ(Thread::current(), nullptr);
  static std::atomic<Thread*> seen{nullptr};
  ASSERT_TRUE(t.start([](void*) { seen = Thread::current(); }, nullptr));
  EXPECT_TRUE(WaitUntil([&] { return seen.load() == &t; }));
  t.stop();
}

TEST(WorkerQueue, ItemsQueuedBeforeTheWorkerRunsAreProcessed) {
  RecordingWorker w;
  for (const char* s : {"a", "b", "c"}) w.addItem(s);
  ASSERT_TRUE(w.startWorker());
  EXPECT_TRUE(WaitUntil([&] { return w.seen().size() == 3; }));
  EXPECT_EQ(w.seen(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(WorkerQueue, ThreeProducersEachInOrderAndExactlyOnce) {
  RecordingWorker w;
  ASSERT_TRUE(w.startWorker());
  constexpr int kPerProducer = 2000;
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p) {
    producers.emplace_back([&w, p] {
      for (int i = 0; i < kPerProducer; ++i) w.addItem(std::to_string(p) + ":" + std::to_string(i));
    });
  }
  for (auto& t : producers) t.join();
  ASSERT_TRUE(WaitUntil([&] { return w.seen().size() >= 3 * kPerProducer; }));
  std::this_thread::sleep_for(20ms);
  const auto seen = w.seen();
  ASSERT_EQ(seen.size(), 3u * kPerProducer);
  std::map<int, int> next;
  for (const std::string& s : seen) {
    const int p = std::stoi(s.substr(0, 1));
    const int i = std::stoi(s.substr(2));
    EXPECT_EQ(i, next[p]) << "producer " << p << " out of order";
    next[p] = i + 1;
  }
  w.stop();
}

// A stop wakes a worker that waits for items (it would wait for ever) and
// cuts its pauses short (it would wait the whole minute). The bound only
// tells those apart from a busy machine's scheduling.
constexpr auto kStopBound = 10s;

TEST(WorkerQueue, StopWhileIdleEndsPromptly) {
  RecordingWorker w;
  ASSERT_TRUE(w.startWorker());
  std::this_thread::sleep_for(20ms);
  const auto t0 = std::chrono::steady_clock::now();
  w.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, kStopBound);
  EXPECT_FALSE(w.isRunning());
}

TEST(WorkerQueue, StopDuringADrainFinishesTheQueue) {
  RecordingWorker w;
  w.delayMs = 5;
  for (int i = 0; i < 20; ++i) w.addItem(std::to_string(i));
  ASSERT_TRUE(w.startWorker());
  ASSERT_TRUE(WaitUntil([&] { return !w.seen().empty(); }));
  w.stop();
  EXPECT_EQ(w.seen().size(), 20u);
}

TEST(WorkerQueue, StopCutsAPauseInProcessItemShort) {
  RecordingWorker w;
  w.pauseMs = 60000;
  w.addItem("x");
  ASSERT_TRUE(w.startWorker());
  // The item is taken (a stop before that would drop it), then a moment for
  // its pause to begin.
  ASSERT_TRUE(WaitUntil([&] { return w.entered == 1; }));
  std::this_thread::sleep_for(20ms);
  const auto t0 = std::chrono::steady_clock::now();
  w.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, kStopBound);
  EXPECT_EQ(w.seen().size(), 1u);
}

TEST(WorkerWaitOn, ProducerFeedsTheWorkerInOrderAndStopsWhenReleased) {
  const ThreadBaseline threads;
  FedWorker w;
  ASSERT_TRUE(w.startWorkers());
  EXPECT_EQ(threads.started(), 2);
  for (const char* s : {"one", "two", "three"}) w.feed(s);
  ASSERT_TRUE(WaitUntil([&] { return w.done().size() == 3; }));
  EXPECT_EQ(w.done(), (std::vector<std::string>{"one", "two", "three"}));
  // The owner makes the source return, then stops: the last item is dropped.
  w.signalStop();
  w.release();
  EXPECT_TRUE(w.stop());
  EXPECT_EQ(w.done().size(), 3u);
  EXPECT_EQ(threads.startedOnceAt(0), 0);
}

TEST(WorkerWaitOn, AProducerThatCannotStartLeavesNoWorkerRunning) {
  const ThreadBaseline threads;
  FedWorker w;
  {
    CreatorGuard onlyOne(1);  // the worker starts, the producer does not
    EXPECT_FALSE(w.startWorkers());
  }
  EXPECT_FALSE(w.isRunning());
  // The worker was stopped and waited for.
  EXPECT_TRUE(w.threadsEnded());
  EXPECT_EQ(threads.startedOnceAt(0), 0);
}

TEST(WorkerWaitOn, AWorkerThatCannotStartStartsNothing) {
  const ThreadBaseline threads;
  FedWorker w;
  {
    CreatorGuard none(0);
    EXPECT_FALSE(w.startWorkers());
  }
  EXPECT_FALSE(w.isRunning());
  EXPECT_EQ(threads.startedOnceAt(0), 0);
}
