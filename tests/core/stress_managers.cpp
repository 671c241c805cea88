// The managers deleted while another thread (the timer thread, which is never
// stopped) keeps entering the core: under the core mutex it must find every
// manager or none, never a set of which some are already deleted. A tick that
// found the position manager gone but the time and player managers still
// there would run the position check on a deleted object.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CoreTestFixture.h"
#include "CoreThreading.h"
#include "Lifecycle.h"
#include "ListenServer.h"
#include "PlayerTable.h"
#include "TimeManager.h"

namespace {

class ManagerLifetimeTest : public CoreTestFixture {};

int managersPresent() {
  return (flm != nullptr) + (vm != nullptr) + (posm != nullptr) + (pm != nullptr) + (mc != nullptr) +
         (tmgr != nullptr) + (ls != nullptr) + (fm != nullptr) + (zvtb != nullptr);
}

TEST_F(ManagerLifetimeTest, ATickRacingTheirDeletionFindsAllOfThemOrNone) {
  constexpr int kRounds = 2000;
  std::atomic<bool> stop{false};
  std::atomic<int> halfDeleted{0};
  std::atomic<int> looks{0};

  std::thread timer([&] {
    while (!stop.load()) {
      zv::CoreLock lock;
      const int present = managersPresent();
      if (present != 0 && present != 9) halfDeleted.fetch_add(1);
      looks.fetch_add(1);
      // The timer thread's own work, with a position check due at every tick.
      if (tmgr != nullptr) {
        tmgr->addJob(tmgr->getCurrentTime() - 1.0f, kJobPositionCheck);
        nexttime = 0.0f;
      }
      zv_TimerTick();
    }
  });

  while (looks.load() == 0) std::this_thread::yield();
  for (int round = 0; round < kRounds; ++round) {
    zv_DestroyManagers();
    zv_CreateManagers();
  }
  stop.store(true);
  timer.join();
  zv::clearEngineQueue();

  EXPECT_EQ(halfDeleted.load(), 0);
  EXPECT_EQ(managersPresent(), 9);
}

}  // namespace
