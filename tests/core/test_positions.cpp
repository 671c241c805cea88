// Idle (AFK) and camper checks: the two rules of the 15-second position
// check, the camper drain and the resets, on the in-memory engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CoreTestFixture.h"
#include "CoreThreading.h"
#include "PlayerManager.h"
#include "PositionManager.h"
#include "TimeManager.h"

namespace {

const char kIdleWarning[] = "You are AFK, please move now or be kicked!";
const char kSpectatorWarning[] = "You are AFK. To continue to stay in spectator, run zv_present in the console.";
const char kLastCamperWarning[] = "Last camper warning, please move now!";
const char kDraining[] = "You are camping, please move now!";
const char kSlain[] = "You were camping too much!";

constexpr int kAdminLevel = 4;  // default mask of zelvarin_admin

Vector placeOf(int slot) { return Vector(1000.0f * slot, 2000.0f, 64.0f); }

class PositionsTest : public CoreTestFixture {
 protected:
  void SetUp() override {
    CoreTestFixture::SetUp();
    setSlots(24);
  }

  void setSlots(int slots) {
    zv::CoreLock lock;
    maxplayers = slots;
    pm->setMaxPlayers(slots);
  }

  // Players 1..count fully in the game, each standing at his own place.
  void fill(int count) {
    for (int i = 1; i <= count; ++i) {
      eng().join(i, "Player" + std::to_string(i), "STEAM_0:0:" + std::to_string(i), 100 + i);
      eng().setPosition(i, placeOf(i));
    }
    eng().clearRecords();
  }

  // One position check 15 s of engine time after the previous one, on the
  // engine thread, then the engine's next frame.
  void check() {
    eng().advance(15.0f);
    {
      zv::CoreLock lock;
      posm->checkPositions();
    }
    eng().frame();
  }

  // Serves the timed jobs that fall due within the next `seconds`.
  void serveJobs(float seconds) {
    eng().advance(seconds);
    {
      zv::CoreLock lock;
      tmgr->getNextQueue();
    }
    eng().frame();
  }

  void move(int slot, float dx, float dy, float dz) {
    Vector at = eng().position(slot);
    eng().setPosition(slot, Vector(at.x + dx, at.y + dy, at.z + dz));
  }

  size_t kicksOf(int userId) {
    return countOf(eng().serverCommands(), "kickid " + std::to_string(userId) + "\n");
  }
};

// ---- Idle rule -----------------------------------------------------------

struct FullnessCase {
  int slots;
  int playersIn;
  bool applies;
};

class IdleFullnessTest : public PositionsTest, public ::testing::WithParamInterface<FullnessCase> {};

TEST_P(IdleFullnessTest, IdleRuleOnlyOnANearlyFullServer) {
  const FullnessCase c = GetParam();
  setSlots(c.slots);
  fill(c.playersIn);
  check();                 // stores every position
  posm->setAfkWarn(1, 1);  // a value the rule must keep when it does not apply
  check();                 // player 1 has not moved

  EXPECT_EQ(posm->getAfkWarn(1), c.applies ? 2 : 1) << c.playersIn << " players of " << c.slots;
}

INSTANTIATE_TEST_SUITE_P(Slots, IdleFullnessTest,
                         ::testing::Values(FullnessCase{24, 20, true},    // 20 > 19
                                           FullnessCase{24, 19, false},   // 19 is not more than 19
                                           FullnessCase{32, 20, false},   // 20 is not more than 25
                                           FullnessCase{32, 26, true}));  // 26 > 25

struct KickLimitCase {
  const char* afkkick;
  int warnAt;  // idle check (counted from the first one) with the warning
  int kickAt;  // idle check with the first kick
};

class IdleKickTest : public PositionsTest, public ::testing::WithParamInterface<KickLimitCase> {};

TEST_P(IdleKickTest, WarnsOneCheckBeforeTheLimitAndKicksAtIt) {
  const KickLimitCase c = GetParam();
  eng().setCvar("zelvarin_afkkick", c.afkkick);
  eng().setCvar("zelvarin_campercheck", "0");
  fill(20);
  check();  // stores every position: nobody is idle yet
  for (int n = 1; n <= c.kickAt + 1; ++n) {
    for (int i = 2; i <= 20; ++i) move(i, 500, 0, 0);  // everybody else moves
    check();
    const size_t warnings = countOf(eng().centreTo(1), kIdleWarning);
    EXPECT_EQ(warnings, n >= c.warnAt ? 1u : 0u) << "after idle check " << n;
    // The counter is not reset by the kick: the next check kicks again.
    EXPECT_EQ(kicksOf(101), n >= c.kickAt ? static_cast<size_t>(n - c.kickAt + 1) : 0u)
        << "after idle check " << n;
  }
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] Player1 kicked for being afk.\n")) << eng().dump();
  // Only the idle player is touched.
  EXPECT_EQ(kicksOf(102), 0u);
  EXPECT_TRUE(eng().centreTo(2).empty());
}

INSTANTIATE_TEST_SUITE_P(Limits, IdleKickTest,
                         ::testing::Values(KickLimitCase{"4", 3, 4}, KickLimitCase{"2", 1, 2},
                                           KickLimitCase{"1", 1, 2},  // counts as 2
                                           KickLimitCase{"0", 1, 2}));

TEST_F(PositionsTest, IdleKickUsesTheEnginesUserIdOfAPlayerNotValidatedYet) {
  eng().setCvar("zelvarin_afkkick", "2");
  fill(20);
  // Slot 21 is in the game and the engine knows his user id, but the core
  // has not picked it up yet: his slot still holds -1.
  eng().connect(21, "Fresh");
  eng().putInServer(21);
  eng().validate(21, "STEAM_0:1:21", 77);
  eng().setPosition(21, placeOf(21));
  ASSERT_EQ(slot(21)->userid, -1);
  eng().clearRecords();

  check();
  check();
  check();

  EXPECT_EQ(kicksOf(77), 1u) << eng().dump();
  EXPECT_EQ(kicksOf(-1), 0u);
}

struct PlayerStateCase {
  const char* what;
  int team;
  bool dead;
  bool moving;
  int userlevel;
  bool hltv;
  int afkAfterTwo;
  int camperAfterTwo;
  bool positionStored;
};

class PlayerStateTest : public PositionsTest, public ::testing::WithParamInterface<PlayerStateCase> {};

TEST_P(PlayerStateTest, WhoCountsAsIdleAndWhoAsCamping) {
  const PlayerStateCase c = GetParam();
  fill(20);
  slot(1)->userlevel = c.userlevel;
  eng().setTeam(1, c.team);
  eng().setDead(1, c.dead);
  eng().setHLTV(1, c.hltv);

  check();
  if (c.moving) move(1, 500, 500, 0);
  check();

  EXPECT_EQ(posm->getAfkWarn(1), c.afkAfterTwo) << c.what;
  EXPECT_EQ(posm->getCamperWarn(1), c.camperAfterTwo) << c.what;
  int x = -1, y = -1, z = -1;
  posm->getPlayerPositionOld(slot(1), x, y, z);
  const Vector expected = c.positionStored ? eng().position(1) : Vector();
  EXPECT_EQ(x, static_cast<int>(expected.x)) << c.what;
  EXPECT_EQ(y, static_cast<int>(expected.y)) << c.what;
  EXPECT_EQ(z, static_cast<int>(expected.z)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    States, PlayerStateTest,
    ::testing::Values(
        // Source team numbers: 2 T, 1 spectator, 600 relay.
        PlayerStateCase{"living player standing still", 2, false, false, 0, false, 1, 1, true},
        PlayerStateCase{"living player moving", 2, false, true, 0, false, 0, 0, true},
        PlayerStateCase{"spectator whose view moves", 1, false, true, 0, false, 2, 0, true},
        PlayerStateCase{"dead player lying still", 2, true, false, 0, false, 0, 0, true},
        PlayerStateCase{"dead spectator", 1, true, false, 0, false, 2, 0, true},
        PlayerStateCase{"admin standing still can camp", 2, false, false, kAdminLevel, false, 0, 1, true},
        PlayerStateCase{"relay (HLTV) client", 2, false, false, 0, true, 0, 0, false},
        PlayerStateCase{"relay team number", 600, false, false, 0, false, 0, 0, false}));

TEST_F(PositionsTest, SpectatorGetsTheSpectatorWarningAndZvPresentClearsHisCount) {
  eng().setCvar("zelvarin_afkkick", "3");
  fill(20);
  eng().setTeam(1, 1);
  check();
  check();  // second idle check: k - 1 = 2
  EXPECT_EQ(countOf(eng().centreTo(1), kSpectatorWarning), 1u) << eng().dump();
  EXPECT_EQ(countOf(eng().centreTo(1), kIdleWarning), 0u);

  posm->playerHereResetAfkOnly(slot(1));
  EXPECT_EQ(posm->getAfkWarn(1), 0);
  check();
  EXPECT_EQ(kicksOf(101), 0u);
}

// ---- Camper rule ---------------------------------------------------------

struct DeltaCase {
  float dx, dy, dz;
  bool camping;
};

class CamperDeltaTest : public PositionsTest, public ::testing::WithParamInterface<DeltaCase> {};

TEST_P(CamperDeltaTest, MovementOfExactlyTheDeltaStillCountsAsCamping) {
  const DeltaCase c = GetParam();
  eng().setCvar("zelvarin_camperdelta", "100");
  fill(1);
  check();
  move(1, c.dx, c.dy, c.dz);
  check();
  EXPECT_EQ(posm->getCamperWarn(1), c.camping ? 1 : 0) << c.dx << "," << c.dy << "," << c.dz;

  // deltaCheck (the drain's test) uses the same box around the stored place.
  posm->setPlayerPositionOld(1, 0, 0, 0);
  eng().setPosition(1, Vector(c.dx, c.dy, c.dz));
  EXPECT_EQ(posm->deltaCheck(slot(1)), c.camping);
}

INSTANTIATE_TEST_SUITE_P(Deltas, CamperDeltaTest,
                         ::testing::Values(DeltaCase{100, 0, 0, true}, DeltaCase{0, -100, 0, true},
                                           DeltaCase{0, 0, 100, true}, DeltaCase{-100, 100, -100, true},
                                           DeltaCase{101, 0, 0, false}, DeltaCase{0, 101, 0, false},
                                           DeltaCase{0, 0, -101, false}));

TEST_F(PositionsTest, CamperIsWarnedThenDrainedUntilHeMoves) {
  eng().setCvar("zelvarin_camperdrain", "3");
  fill(1);
  check();  // stores the place
  check();  // camping 1
  EXPECT_TRUE(eng().centreTo(1).empty());
  check();  // camping 2 = limit - 1
  EXPECT_EQ(eng().centreTo(1), std::vector<std::string>{kLastCamperWarning});
  EXPECT_EQ(eng().health(1), 100);

  check();  // camping 3 = limit: 15 at once, then the first drain step
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] Start Draining Player Player1 CAMPING!!\n"));
  EXPECT_EQ(eng().health(1), 83);
  EXPECT_EQ(countOf(eng().centreTo(1), kDraining), 1u);

  serveJobs(2.5f);  // drain step 2 s later
  EXPECT_EQ(eng().health(1), 81);
  serveJobs(2.5f);
  EXPECT_EQ(eng().health(1), 79);

  check();  // camping 4, above the limit: no second cut, no second chain
  EXPECT_EQ(eng().health(1), 79);
  serveJobs(0.5f);  // the pending drain step
  EXPECT_EQ(eng().health(1), 77);

  move(1, 0, 150, 0);  // out of the box: the chain ends
  serveJobs(2.5f);
  serveJobs(2.5f);
  EXPECT_EQ(eng().health(1), 77);
  EXPECT_EQ(countOf(eng().centreTo(1), kDraining), 4u);
  EXPECT_EQ(tmgr->queueSize(), 0u);
}

struct SlayCase {
  int healthAtLimit;
  int drainStepsBeforeSlay;  // drain steps that only take 2 health
};

class CamperSlayTest : public PositionsTest, public ::testing::WithParamInterface<SlayCase> {};

TEST_P(CamperSlayTest, SlainWhenADrainStepFindsTwoHealthOrLess) {
  const SlayCase c = GetParam();
  eng().setCvar("zelvarin_camperdrain", "2");
  fill(1);
  eng().setHealth(1, c.healthAtLimit);
  check();
  check();  // camping 1: last warning
  check();  // camping 2: the limit
  for (int n = 0; n < c.drainStepsBeforeSlay; ++n) serveJobs(2.5f);

  EXPECT_EQ(countOf(eng().centreTo(1), kSlain), 1u) << eng().dump();
  EXPECT_EQ(countOf(eng().clientCommandsOf(1), "kill\n"), 1u);
  EXPECT_EQ(countOf(eng().centreTo(1), kDraining), static_cast<size_t>(c.drainStepsBeforeSlay));
  EXPECT_EQ(tmgr->queueSize(), 0u);  // no further drain step
}

INSTANTIATE_TEST_SUITE_P(Health, CamperSlayTest,
                         ::testing::Values(SlayCase{17, 0},  // 17 - 15 = 2: slain by the first step
                                           SlayCase{10, 0},  // below zero after the cut
                                           SlayCase{18, 1},  // 3, then 1 at the next step
                                           SlayCase{21, 2}));  // 6, 4, 2

TEST_F(PositionsTest, CheckOnTheTimerThreadDrainsFromTheHealthItSet) {
  // Off the engine thread the health changes wait for the engine's frame;
  // the first drain step must still start from the health after the cut.
  eng().setCvar("zelvarin_camperdrain", "2");
  fill(1);
  auto checkOnTimer = [this] {
    eng().advance(15.0f);
    eng().runOnTimerThread([] { posm->checkPositions(); });
    eng().frame();
  };
  checkOnTimer();
  checkOnTimer();
  checkOnTimer();
  EXPECT_EQ(eng().health(1), 83) << eng().dump();
}

TEST_F(PositionsTest, RoundResetStopsADrain) {
  eng().setCvar("zelvarin_camperdrain", "2");
  fill(1);
  check();
  check();
  check();  // drain started
  ASSERT_EQ(eng().health(1), 83);

  posm->reset();  // round start or end
  EXPECT_EQ(posm->getCamperWarn(1), 0);
  serveJobs(2.5f);
  EXPECT_EQ(eng().health(1), 83);
  EXPECT_EQ(tmgr->queueSize(), 0u);
}

TEST_F(PositionsTest, DrainEndsWhenTheCamperLeavesAndSparesTheNextClientOfHisSlot) {
  eng().setCvar("zelvarin_camperdrain", "2");
  fill(1);
  check();
  check();
  check();  // drain started, its next step queued for slot 1
  ASSERT_EQ(eng().health(1), 83);

  // The camper leaves before that step; another client takes the slot and
  // stands at the origin, which is where the freed entry's stored position is.
  eng().disconnect(1);
  eng().join(1, "Newcomer", "STEAM_0:0:77", 177);
  eng().setPosition(1, Vector(0.0f, 0.0f, 0.0f));
  eng().clearRecords();
  serveJobs(2.5f);
  serveJobs(2.5f);

  EXPECT_EQ(eng().health(1), 100) << eng().dump();
  EXPECT_TRUE(eng().centreTo(1).empty());
  EXPECT_EQ(tmgr->queueSize(), 0u);
}

// ---- The chain and its guards --------------------------------------------

TEST_F(PositionsTest, ChangingMapsStopsTheCheckWithoutMovingTheNextCheck) {
  eng().setCvar("zelvarin_afkkick", "9");
  fill(20);
  check();
  {
    zv::CoreLock lock;
    changing_maps = true;
  }
  check();
  EXPECT_EQ(posm->getAfkWarn(1), 0);
  EXPECT_EQ(posm->getCamperWarn(1), 0);
  {
    zv::CoreLock lock;
    changing_maps = false;
    // Same engine time as the skipped check: it runs, since the skipped one
    // did not move the time of the next allowed check.
    posm->checkPositions();
  }
  EXPECT_EQ(posm->getAfkWarn(1), 1);
}

TEST_F(PositionsTest, ASecondTriggerWithinFifteenSecondsDoesNothing) {
  fill(20);
  check();
  check();
  ASSERT_EQ(posm->getAfkWarn(1), 1);
  eng().advance(14.0f);
  {
    zv::CoreLock lock;
    posm->checkPositions();
  }
  EXPECT_EQ(posm->getAfkWarn(1), 1);
  eng().advance(1.5f);
  {
    zv::CoreLock lock;
    posm->checkPositions();
  }
  EXPECT_EQ(posm->getAfkWarn(1), 2);
}

TEST_F(PositionsTest, PositionJobRenewsItselfEveryFifteenSeconds) {
  eng().setCvar("zelvarin_afkkick", "9");
  eng().setCvar("zelvarin_camperdrain", "9");
  fill(20);
  {
    zv::CoreLock lock;
    tmgr->checkPlayerPositions();  // what the map-start reload does
  }
  EXPECT_EQ(tmgr->queueSize(), 1u);
  serveJobs(15.5f);
  serveJobs(15.5f);
  EXPECT_EQ(posm->getAfkWarn(1), 2);
  EXPECT_EQ(posm->getCamperWarn(1), 2);
  EXPECT_EQ(tmgr->queueSize(), 1u);
}

TEST_F(PositionsTest, JoiningAndResetClearTheEntry) {
  fill(20);
  check();
  check();
  ASSERT_EQ(posm->getAfkWarn(1), 1);
  ASSERT_EQ(posm->getCamperWarn(1), 1);
  ASSERT_EQ(posm->getAfkWarn(2), 1);

  eng().disconnect(1);  // leaving clears the slot's entry
  EXPECT_EQ(posm->getAfkWarn(1), 0);
  EXPECT_EQ(posm->getCamperWarn(1), 0);
  EXPECT_EQ(posm->getAfkWarn(2), 1);

  posm->reset();
  EXPECT_EQ(posm->getAfkWarn(2), 0);
  int x = -1, y = -1, z = -1;
  posm->getPlayerPositionOld(slot(2), x, y, z);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(z, 0);
}

TEST_F(PositionsTest, DisabledRulesCountNothing) {
  eng().setCvar("zelvarin_afkcheck", "0");
  eng().setCvar("zelvarin_campercheck", "0");
  fill(20);
  for (int n = 0; n < 6; ++n) check();
  EXPECT_EQ(posm->getAfkWarn(1), 0);
  EXPECT_EQ(posm->getCamperWarn(1), 0);
  EXPECT_TRUE(eng().serverCommands().empty());
  EXPECT_EQ(eng().health(1), 100);
}

}  // namespace
