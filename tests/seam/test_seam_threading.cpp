// The threading model: engine calls made off the engine thread are queued
// and run in order at the next frame; calls aimed at a player are dropped
// when his slot changed hands; the engine refuses calls off its thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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

TEST_F(ThreadingTest, FrameWithNothingQueuedDoesNotWaitForTheCoreMutex) {
  // Another thread holds the core mutex for a long time (the timer thread in
  // the map-start reload's database work); the engine's frames go on.
  ASSERT_EQ(zv::pendingEngineCalls(), 0u);
  std::mutex m;
  std::condition_variable changed;
  bool holding = false;
  bool release = false;
  std::thread busy([&]() {
    zv::CoreLock lock;
    std::unique_lock<std::mutex> guard(m);
    holding = true;
    changed.notify_all();
    changed.wait_for(guard, std::chrono::seconds(10), [&]() { return release; });
    holding = false;
  });
  {
    std::unique_lock<std::mutex> guard(m);
    changed.wait(guard, [&]() { return holding; });
  }
  eng().frame();
  bool returnedWhileHeld = false;
  {
    std::lock_guard<std::mutex> guard(m);
    returnedWhileHeld = holding;
    release = true;
  }
  changed.notify_all();
  busy.join();
  EXPECT_TRUE(returnedWhileHeld);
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
