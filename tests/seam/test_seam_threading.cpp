// The threading model: engine calls made off the engine thread are queued
// and run in order at the next frame; calls aimed at a player are dropped
// when his slot changed hands; the engine refuses calls off its thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoreTestFixture.h"
#include "CoreThreading.h"
#include "EngineAccess.h"
#include "FunctionManager.h"
#include "Lifecycle.h"
#include "TimeManager.h"

namespace {

class ThreadingTest : public CoreTestFixture {
 protected:
  void SetUp() override {
    CoreTestFixture::SetUp();
    eng().mapStart("de_dust", 8);
    eng().join(1, "Alice", "STEAM_0:0:1", 11);
    eng().join(2, "Bob", "STEAM_0:0:2", 12);
    eng().frame();
    settle();  // the map-start reload's database work is done
    eng().clearRecords();
  }
};

TEST_F(ThreadingTest, OffThreadCallsWaitForTheFrameAndRunInOrder) {
  eng().runOnTimerThread([this]() {
    UTIL_LogPrintf("[ZELVARIN] %s\n", "first");
    UTIL_RunServerCmd("mp_restartgame 1\n");
    System_Response("second\n", nullptr);
    UTIL_ClientPrint(slot(1), kPrintChat, "to Alice");
    UTIL_RunClientCmd(slot(2), "slot2\n");
    System_Response("console of Bob\n", slot(2)->edict);
    UTIL_RunServerCmd("mp_restartgame 5\n");
    UTIL_LogPrintf("[ZELVARIN] %s\n", "third");
  });
  EXPECT_EQ(zv::pendingEngineCalls(), 8u);
  EXPECT_TRUE(eng().logLines().empty());
  EXPECT_TRUE(eng().serverCommands().empty());
  EXPECT_TRUE(eng().prints().empty());

  eng().frame();
  EXPECT_EQ(zv::pendingEngineCalls(), 0u);
  EXPECT_EQ(eng().logLines(), (std::vector<std::string>{"[ZELVARIN] first\n", "second\n", "[ZELVARIN] third\n"}));
  EXPECT_EQ(eng().serverCommands(), (std::vector<std::string>{"mp_restartgame 1\n", "mp_restartgame 5\n"}));
  EXPECT_EQ(eng().chatTo(1), std::vector<std::string>{"to Alice"});
  EXPECT_EQ(eng().clientCommandsOf(2), std::vector<std::string>{"slot2\n"});
  EXPECT_EQ(eng().consoleOf(2), std::vector<std::string>{"console of Bob\n"});
  EXPECT_TRUE(eng().violations().empty());
}

// What happens to a slot between queueing and the frame.
enum class Between { kNothing, kLeft, kLeftAndTaken, kMapChanged };

struct DropCase {
  const char* name;
  Between between;
  bool printDelivered;    // needs the player in game
  bool commandDelivered;  // needs the same client only
};

class QueuedPlayerCallTest : public ThreadingTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(QueuedPlayerCallTest, DeliveredOnlyToTheClientItWasMeantFor) {
  const DropCase& tc = GetParam();
  edict_t* edict = slot(1)->edict;
  eng().runOnTimerThread([this, edict]() {
    UTIL_ClientPrint(slot(1), kPrintChat, "for Alice");
    UTIL_Shake(slot(1), true);
    UTIL_RunClientCmd(slot(1), "drop\n");
    System_Response("console for Alice\n", edict);
  });
  switch (tc.between) {
    case Between::kNothing:
      break;
    case Between::kLeft:
      eng().disconnect(1);
      break;
    case Between::kLeftAndTaken:
      eng().disconnect(1);
      eng().join(1, "Mallory", "STEAM_0:0:99", 99);
      break;
    case Between::kMapChanged:
      eng().mapEnd();
      eng().mapStart("de_aztec", 8);
      break;
  }
  eng().clearRecords();
  eng().frame();
  EXPECT_EQ(eng().chatTo(1).size(), tc.printDelivered ? 1u : 0u);
  EXPECT_EQ(eng().shakes().size(), tc.printDelivered ? 1u : 0u);
  EXPECT_EQ(eng().clientCommandsOf(1).size(), tc.commandDelivered ? 1u : 0u);
  EXPECT_EQ(eng().consoleOf(1).size(), tc.commandDelivered ? 1u : 0u);
  EXPECT_TRUE(eng().violations().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Seam, QueuedPlayerCallTest,
    ::testing::Values(DropCase{"SameClient", Between::kNothing, true, true},
                      DropCase{"ClientLeft", Between::kLeft, false, false},
                      DropCase{"SlotTakenByAnother", Between::kLeftAndTaken, false, false},
                      DropCase{"SameClientNotInGameAfterMapChange", Between::kMapChanged, false, true}),
    [](const ::testing::TestParamInfo<DropCase>& param) { return std::string(param.param.name); });

TEST_F(ThreadingTest, TimerThreadTickQueuesItsEngineWork) {
  tmgr->addPrintAll("balanced");  // due half a second from now
  eng().advance(1.5f);              // past the job and past nexttime
  eng().runOnTimerThread([]() { zv_TimerTick(); });
  EXPECT_TRUE(eng().chatToAll().empty());
  eng().frame();
  EXPECT_EQ(eng().chatToAll(), std::vector<std::string>{"balanced"});
  EXPECT_TRUE(eng().violations().empty());
}

// Another thread holds the core mutex (as the timer thread does in a
// map-start reload's work) from construction until release().
class CoreMutexHeldElsewhere {
 public:
  CoreMutexHeldElsewhere()
      : thread_([this]() {
          zv::CoreLock lock;
          std::unique_lock<std::mutex> guard(m_);
          holding_ = true;
          changed_.notify_all();
          changed_.wait_for(guard, std::chrono::seconds(10), [this]() { return released_; });
          holding_ = false;
        }) {
    std::unique_lock<std::mutex> guard(m_);
    changed_.wait(guard, [this]() { return holding_; });
  }
  ~CoreMutexHeldElsewhere() {
    release();
    thread_.join();
  }
  // True while the other thread still holds the core mutex.
  bool holding() {
    std::lock_guard<std::mutex> guard(m_);
    return holding_;
  }
  void release() {
    {
      std::lock_guard<std::mutex> guard(m_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
  std::thread thread_;
};

// The plug-ins' frame keeps to the frame budget (zelvarin_framebudget,
// milliseconds): queued calls that take longer than the budget run one per
// frame, in the order they were queued; a frame always runs at least one.
class FrameBudgetTest : public ThreadingTest {
 protected:
  // Queues calls (off the engine thread) that each take `each` of the
  // engine thread's time and then note their number.
  void queueSlowCalls(int first, int count, std::chrono::microseconds each) {
    eng().runOnTimerThread([this, first, count, each]() {
      for (int i = first; i < first + count; ++i) {
        zv::runOnEngineThread([this, i, each]() {
          const auto until = std::chrono::steady_clock::now() + each;
          while (std::chrono::steady_clock::now() < until) {
          }
          ran_.push_back(i);
        });
      }
    });
  }

  std::vector<int> ran_;  // engine thread only
};

struct BudgetCase {
  const char* name;
  const char* budget;         // value of zelvarin_framebudget; null: the default
  std::vector<size_t> perFrame;  // calls run by each frame
};

class FrameBudgetCaseTest : public FrameBudgetTest, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(FrameBudgetCaseTest, SlowCallsSpreadOverFrames) {
  const BudgetCase& tc = GetParam();
  if (tc.budget != nullptr) eng().setCvar("zelvarin_framebudget", tc.budget);
  queueSlowCalls(1, 4, std::chrono::milliseconds(2));
  std::vector<size_t> perFrame;
  while (zv::pendingEngineCalls() != 0 && perFrame.size() < 10) perFrame.push_back(zv::drainEngineQueue());
  EXPECT_EQ(perFrame, tc.perFrame);
  EXPECT_EQ(ran_, (std::vector<int>{1, 2, 3, 4}));
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, FrameBudgetCaseTest,
    ::testing::Values(BudgetCase{"DefaultHalfAMillisecond", nullptr, {1, 1, 1, 1}},
                      BudgetCase{"OneMillisecond", "1", {1, 1, 1, 1}},
                      // Below a microsecond: still at least one call a frame.
                      BudgetCase{"Tiny", "0.0001", {1, 1, 1, 1}},
                      // A budget is for the frame's calls together: a second
                      // has room for all four.
                      BudgetCase{"OneSecond", "1000", {4}},
                      BudgetCase{"NoLimit", "0", {4}}, BudgetCase{"NegativeIsNoLimit", "-1", {4}}),
    [](const auto& param) { return std::string(param.param.name); });

// What a frame leaves runs first, at the next frame, before calls queued
// while it ran; a frame takes no call queued after it began.
TEST_F(FrameBudgetTest, LeftoverCallsStayAheadOfLaterOnes) {
  eng().setCvar("zelvarin_framebudget", "1");
  // Queues a call from another thread while the calling one runs: it notes
  // its number and, when given, queues the next one the same way.
  std::function<void(int, int)> queueFromElsewhere = [&](int number, int then) {
    std::thread other([&, number, then]() {
      zv::runOnEngineThread([&, number, then]() {
        ran_.push_back(number);
        if (then != 0) queueFromElsewhere(then, 0);
      });
    });
    other.join();
  };
  eng().runOnTimerThread([&]() {
    zv::runOnEngineThread([&]() {
      queueFromElsewhere(4, 6);
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
      while (std::chrono::steady_clock::now() < until) {
      }
      ran_.push_back(1);
    });
    zv::runOnEngineThread([&]() {
      queueFromElsewhere(5, 0);
      ran_.push_back(2);
    });
    zv::runOnEngineThread([this]() { ran_.push_back(3); });
  });
  EXPECT_EQ(zv::drainEngineQueue(), 1u);
  EXPECT_EQ(ran_, std::vector<int>{1});
  eng().setCvar("zelvarin_framebudget", "0");
  // What the first frame left.
  EXPECT_EQ(zv::drainEngineQueue(), 2u);
  EXPECT_EQ(ran_, (std::vector<int>{1, 2, 3}));
  // What was queued meanwhile, in order; 4 queues 6, which waits.
  EXPECT_EQ(zv::drainEngineQueue(), 2u);
  EXPECT_EQ(ran_, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(zv::pendingEngineCalls(), 1u);
  EXPECT_EQ(zv::drainEngineQueue(), 1u);
  EXPECT_EQ(ran_, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

// The budget counts the frame's wait for the core mutex: a frame that waited
// longer than its budget runs one call, and no more.
TEST_F(FrameBudgetTest, FrameThatWaitedForTheCoreMutexStillRunsOneCall) {
  eng().setCvar("zelvarin_framebudget", "1");
  queueSlowCalls(1, 3, std::chrono::microseconds(0));
  CoreMutexHeldElsewhere held;
  std::thread releaser([&held]() {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    held.release();
  });
  EXPECT_EQ(zv::drainEngineQueue(), 1u);
  releaser.join();
  EXPECT_EQ(ran_, std::vector<int>{1});
}

TEST_F(ThreadingTest, FrameWithNothingQueuedDoesNotWaitForTheCoreMutex) {
  // Another thread holds the core mutex for a long time (the timer thread in
  // the map-start reload's database work); the engine's frames go on.
  ASSERT_EQ(zv::pendingEngineCalls(), 0u);
  CoreMutexHeldElsewhere held;
  zv::drainEngineQueue();
  EXPECT_TRUE(held.holding());
}

// The core functions an adapter's callback hands over to take the core
// mutex themselves: while another thread holds it they wait.
struct EntryCase {
  const char* name;
  void (*call)();
  bool (*done)();  // the call's effect, once it ran
};

class EntryPointTest : public ThreadingTest, public ::testing::WithParamInterface<EntryCase> {
 protected:
  void SetUp() override {
    ThreadingTest::SetUp();
    eng().connect(3, "Carol", "10.0.0.3:27005");  // connected, not yet in game
    eng().clearRecords();
  }
};

TEST_P(EntryPointTest, WaitsWhileAnotherThreadHoldsTheCoreMutex) {
  const EntryCase& tc = GetParam();
  std::atomic<bool> returned{false};
  std::thread adapter;
  {
    zv::CoreLock held;  // e.g. the timer thread in the middle of a tick
    adapter = std::thread([&]() {
      tc.call();
      returned.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(returned.load()) << "ran while another thread held the core mutex";
  }
  adapter.join();
  EXPECT_TRUE(tc.done());
  eng().frame();
}

INSTANTIATE_TEST_SUITE_P(
    Seam, EntryPointTest,
    ::testing::Values(
        EntryCase{"ClientConnect",
                  []() { zv_SlotConnect(&players[4], TestEngine::current().edictOf(4), 4, "10.0.0.4:27005"); },
                  []() { return players[4].edict != nullptr; }},
        EntryCase{"ClientPutInServer", []() { zv_SlotPutInServer(&players[3]); }, []() { return players[3].inGame; }},
        EntryCase{"ClientDisconnect", []() { UTIL_Disconnect(&players[2]); },
                  []() { return players[2].edict == nullptr; }},
        EntryCase{"ClientCommand", []() { fm->dispatchClientCommand(&players[1], "zv_help", 1, ""); },
                  []() { return zv::pendingEngineCalls() > 0; }}),
    [](const ::testing::TestParamInfo<EntryCase>& param) { return std::string(param.param.name); });

// Harness self-check: the in-memory engine itself reports state changes made
// off its thread (the product's queueing is tested above; this shows the
// harness would catch a product call that skipped it).
TEST_F(ThreadingTest, HarnessSelfCheckEngineRefusesStateChangesOffItsThread) {
  std::vector<std::string> seen;
  eng().setFailureCallback([&seen](const std::string& what) { seen.push_back(what); });
  edict_t* edict = slot(2)->edict;
  std::thread other([edict]() {
    engine->ServerCommand("quit\n");
    engine->ClientPrintf(edict, "x\n");
    ENG_ClientPrintTotal(kPrintChat, "x");
    edict->GetUnknown()->GetBaseEntity()->SetAbsVelocity(Vector(1, 2, 3));
    // Reads are allowed anywhere.
    (void)engine->Time();
    (void)edict->GetUnknown()->GetBaseEntity()->GetAbsOrigin();
  });
  other.join();
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(eng().violations(), seen);
  eng().setFailureCallback(nullptr);
  eng().clearViolations();
}

}  // namespace
