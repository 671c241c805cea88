// The team balancer: strength reactions over rounds, the bottom and top
// player rules, evening the head counts, team joins, and the Source mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CoreTestFixture.h"
#include "CoreThreading.h"
#include "PlayerManager.h"
#include "TimeManager.h"
#include "Zvtb.h"

namespace {

// Half-Life 1 Counter-Strike numbers.
constexpr int kT = 1;
// Team numbers of the engine: CT 2, spectator 3; 5 is the "auto" answer to the team menu.
constexpr int kCT = 2;
constexpr int kSpectator = 3;
constexpr int kAuto = 5;
constexpr int kAdminLevel = 4;  // default mask of zelvarin_admin
// Slot 32 sits on the spectator team, so addOnTeam can count kills and deaths against it without
// changing any T or CT player's numbers.
constexpr int kDummy = 32;      // a spectator whose kills and deaths feed the others

// After a switch or join the class/model must be one of these lists, chosen by the new team.
const std::vector<int> kTClasses = {2, 3, 4, 8};
const std::vector<int> kCTClasses = {1, 5, 6, 7};

bool contains(const std::vector<int>& values, int v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

// Each test gets its own balancer built with true; SourceMode tests build one with false, which
// reports isHalfLifeMode() false.
class BalancerTest : public CoreTestFixture {
 protected:
  void SetUp() override {
    CoreTestFixture::SetUp();
    {
      zv::CoreLock lock;
      gametype = 1;  // cstrike under the Half-Life 1 plug-in
      maxplayers = kMaxClients;
      pm->setMaxPlayers(kMaxClients);
    }
    // The balancer cvar is on for every test unless a case sets it off.
    eng().setCvar("zelvarin_teambalance", "1");
    tb = std::make_unique<Zvtb>(true);
    eng().join(kDummy, "Dummy", "STEAM_0:0:99", 999);
    eng().setTeam(kDummy, kSpectator);
  }

  void TearDown() override {
    // The balancer is destroyed before the base fixture tears the core down.
    tb.reset();
    CoreTestFixture::TearDown();
  }

  // A player in the game on a team (engine and tracked team, head count),
  // with the given kills and deaths.
  void addOnTeam(int s, int team, int kills = 0, int deaths = 0) {
    eng().join(s, "Player" + std::to_string(s), "STEAM_0:0:" + std::to_string(s), 100 + s);
    eng().setTeam(s, team);
    // The engine team and the slot's tracked team are both set, and the head count is moved from 0
    // (no team) to the team, as a join would.
    slot(s)->team = team;
    tb->adjustTeamCount(0, team);
    // Each kill has the dummy as victim and each death the dummy as killer.
    for (int k = 0; k < kills; ++k) tb->updatePlayerKilled(slot(s), slot(kDummy));
    for (int d = 0; d < deaths; ++d) tb->updatePlayerKilled(slot(kDummy), slot(s));
  }

  // One round end: both teams' running scores, by the names "TERRORIST" and "CT".
  void roundScores(int tScore, int ctScore) {
    tb->updateTeamScore("TERRORIST", tScore);
    tb->updateTeamScore("CT", ctScore);
  }

  // Serves the queued chat lines of the balancer (shown half a second later).
  void serve() {
    // Advancing a full second passes the half-second delay; the queue then runs the due jobs and
    // frame() performs the engine calls they queued.
    eng().advance(1.0f);
    {
      zv::CoreLock lock;
      tmgr->getNextQueue();
    }
    eng().frame();
  }

  // A balancer separate from the core's own, reset in TearDown.
  std::unique_ptr<Zvtb> tb;
};

// ---- Strength reactions over rounds --------------------------------------

struct Round {
  int tScore;
  int ctScore;
  // Team number the balancer reports as needing a change, or 0.
  int expected;  // calculateNeedToBalanceTeam at this round's end
};

struct Sequence {
  const char* what;
  std::vector<std::pair<const char*, const char*>> cvars;
  std::vector<Round> rounds;
};

class ReactionSequenceTest : public BalancerTest, public ::testing::WithParamInterface<Sequence> {};

TEST_P(ReactionSequenceTest, ReactsAtTheFirstAndEveryNthConsecutiveFinding) {
  const Sequence& s = GetParam();
  // Cvars are set before the first round, so every round of the sequence uses them.
  for (const auto& cv : s.cvars) eng().setCvar(cv.first, cv.second);
  int n = 0;
  for (const Round& r : s.rounds) {
    ++n;
    roundScores(r.tScore, r.ctScore);
    EXPECT_EQ(tb->calculateNeedToBalanceTeam(), r.expected)
        << s.what << ", round " << n << " (T " << r.tScore << ", CT " << r.ctScore << ")";
  }
}

// With the defaults a streak or lead must exceed 5 and the reaction comes at the 1st, 3rd, 5th...
// consecutive finding: in "CT win streak" rounds 7, 9 and 11 react, round 8 does not. The later
// cases show out-of-range cvars: win streak 0 or 1 and score differ 1 act as 2, react streak 0 or
// -3 and react score 0 act as 1.
INSTANTIATE_TEST_SUITE_P(
    Rounds, ReactionSequenceTest,
    ::testing::Values(
        // Defaults: streak above 5 and lead above 5, reacting every 2nd finding.
        Sequence{"CT win streak",
                 {},
                 {{4, 0, 0},
                  {4, 1, 0},
                  {4, 2, 0},
                  {4, 3, 0},
                  {4, 4, 0},
                  {4, 5, 0},
                  {4, 6, kCT},  // streak 6: first finding
                  {4, 7, 0},    // second finding: no reaction (lead 3)
                  {4, 8, kCT},  // third
                  {4, 9, 0},
                  {4, 10, kCT},
                  {4, 11, kCT},  // the streak waits; the lead of 7 reacts (first finding)
                  {5, 11, 0},    // T scores: streak over; lead 6 is the second finding
                  {6, 11, 0}}},  // lead 5: nothing
        Sequence{"T score lead without streak",
                 {},
                 {{5, 0, 0},
                  {5, 1, 0},
                  {6, 1, 0},
                  {7, 1, kT},  // lead 6: first finding
                  {8, 1, 0},
                  {9, 1, kT},
                  {9, 2, 0},
                  {9, 3, kT},
                  {9, 4, 0},     // lead 5
                  {10, 4, kT}}},  // 10 against 4: first finding again
        Sequence{"a TeamScore without increase ends the streak",
                 {{"zelvarin_tbscorediffer", "100"}, {"zelvarin_tbreactstreak", "1"}},
                 {{6, 0, kT}, {6, 0, 0}}},
        Sequence{"win streak 0 counts as 2",
                 {{"zelvarin_tbwinstreak", "0"}, {"zelvarin_tbscorediffer", "100"}, {"zelvarin_tbreactstreak", "1"}},
                 {{0, 1, 0}, {0, 2, 0}, {0, 3, kCT}}},
        Sequence{"win streak 1 counts as 2",
                 {{"zelvarin_tbwinstreak", "1"}, {"zelvarin_tbscorediffer", "100"}, {"zelvarin_tbreactstreak", "1"}},
                 {{0, 1, 0}, {0, 2, 0}, {0, 3, kCT}}},
        Sequence{"react streak 0 counts as 1",
                 {{"zelvarin_tbwinstreak", "2"}, {"zelvarin_tbscorediffer", "100"}, {"zelvarin_tbreactstreak", "0"}},
                 {{0, 3, kCT}, {0, 4, kCT}, {0, 5, kCT}}},
        Sequence{"react streak -3 counts as 1",
                 {{"zelvarin_tbwinstreak", "2"}, {"zelvarin_tbscorediffer", "100"}, {"zelvarin_tbreactstreak", "-3"}},
                 {{0, 3, kCT}, {0, 4, kCT}}},
        Sequence{"score differ 1 counts as 2, react score 0 as 1",
                 {{"zelvarin_tbscorediffer", "1"}, {"zelvarin_tbwinstreak", "100"}, {"zelvarin_tbreactscore", "0"}},
                 {{1, 0, 0}, {2, 0, 0}, {3, 0, kT}, {4, 0, kT}}}));

// ---- Bottom and top player -------------------------------------------------

struct BottomCase {
  std::vector<std::pair<int, int>> killsDeaths;  // T players in slots 1, 2, ...
  int expectedSlot;
};

class BottomPlayerTest : public BalancerTest, public ::testing::WithParamInterface<BottomCase> {};

// getBottomPlayer marks its pick, so repeated calls walk through the team and resetEven clears the
// marks.
TEST_P(BottomPlayerTest, WeakestHasFewerKillsAndMoreDeathsThanThePick) {
  const BottomCase& c = GetParam();
  int s = 0;
  for (const auto& kd : c.killsDeaths) addOnTeam(++s, kT, kd.first, kd.second);
  // A CT player with many deaths checks that only the asked team is searched.
  addOnTeam(20, kCT, 0, 9);  // other team: never picked

  player_t* bottom = tb->getBottomPlayer(kT);
  ASSERT_NE(bottom, nullptr);
  EXPECT_EQ(bottom, slot(c.expectedSlot));
  // The pick is marked: the next call finds somebody else, and once everybody
  // is marked nobody.
  for (size_t n = 1; n < c.killsDeaths.size(); ++n) {
    player_t* next = tb->getBottomPlayer(kT);
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, bottom);
  }
  EXPECT_EQ(tb->getBottomPlayer(kT), nullptr);
  tb->resetEven();
  EXPECT_EQ(tb->getBottomPlayer(kT), slot(c.expectedSlot));
}

// Picks go slot by slot, replacing the current pick only by one with fewer kills and more deaths.
// {5,1},{0,6},{3,2}: slot 2 replaces slot 1 (0 < 5, 6 > 1) and slot 3 does not replace slot 2 (3
// kills is not fewer than 0).
INSTANTIATE_TEST_SUITE_P(
    Picks, BottomPlayerTest,
    ::testing::Values(BottomCase{{{5, 1}, {0, 6}, {3, 2}}, 2}, BottomCase{{{2, 2}, {1, 3}, {0, 4}}, 3},
                      BottomCase{{{2, 2}, {1, 2}}, 1},  // not more deaths: the first stays
                      BottomCase{{{2, 2}, {2, 5}}, 1},  // not fewer kills
                      // Deaths are compared with the pick's deaths: 7 is not more
                      // than 9 (it is more than the pick's 5 kills).
                      BottomCase{{{5, 9}, {4, 7}}, 1}));

// Ties on kills keep the lower slot, the spectator team returns the dummy as its only member, and
// a disconnected player is not considered.
TEST_F(BalancerTest, TopPlayerHasTheMostKillsAndTiesKeepTheLowestSlot) {
  addOnTeam(1, kCT, 3, 0);
  addOnTeam(2, kCT, 5, 0);
  addOnTeam(3, kCT, 5, 0);
  addOnTeam(4, kT, 9, 0);
  EXPECT_EQ(tb->getTopPlayer(kCT), slot(2));
  EXPECT_EQ(tb->getTopPlayer(kT), slot(4));
  EXPECT_EQ(tb->getTopPlayer(kSpectator), slot(kDummy));
  eng().disconnect(4);
  EXPECT_EQ(tb->getTopPlayer(kT), nullptr);
}

// ---- Round end ---------------------------------------------------------------

TEST_F(BalancerTest, SevenTAgainstFourCTMovesTheWeakestT) {
  // Slot 3 is the weakest T with 0 kills and 4 deaths; all the others have 2 and 1.
  for (int s = 1; s <= 7; ++s) addOnTeam(s, kT, s == 3 ? 0 : 2, s == 3 ? 4 : 1);
  for (int s = 8; s <= 11; ++s) addOnTeam(s, kCT, 1, 1);
  ASSERT_EQ(tb->getTCount(), 7);
  ASSERT_EQ(tb->getCTCount(), 4);
  eng().clearRecords();

  tb->calculateTeams();  // 4 CT < tbminplayers 5: only the evening pass
  // Serving is needed for the queued chat lines checked below.
  serve();

  const std::vector<TestEngine::Switch> switches = eng().switches();
  ASSERT_EQ(switches.size(), 1u) << eng().dump();
  EXPECT_EQ(switches[0].slot, 3);
  EXPECT_EQ(switches[0].team, kCT);
  EXPECT_TRUE(contains(kCTClasses, switches[0].cls));
  EXPECT_EQ(slot(3)->team, kCT);
  EXPECT_EQ(tb->getTCount(), 6);
  EXPECT_EQ(tb->getCTCount(), 5);
  // The moved player alone is told on his console.
  EXPECT_EQ(eng().consoleOf(3), std::vector<std::string>{"[TEAMBALANCER] Switching you to CTs!\n"});
  EXPECT_EQ(eng().chatToAll(),
            (std::vector<std::string>{"[TEAMBALANCER]: Checking to see if teams are balanced!\n",
                                      "[TEAMBALANCER]: Evening number of players on a team!\n"}));
}

TEST_F(BalancerTest, StrongTeamLosesItsTopKillerThenCountsAreEvened) {
  // Slot 4 is the weakest T (fewer kills and more deaths than slot 1).
  for (int s = 1; s <= 5; ++s) addOnTeam(s, kT, s == 4 ? 1 : 2, s == 4 ? 5 : 2);
  // Slot 8 is CT's top killer with 5 kills against 1.
  for (int s = 6; s <= 10; ++s) addOnTeam(s, kCT, s == 8 ? 5 : 1, 0);
  // A CT score of 6 without a T score is a streak of 6, enough for the strength check to name CT.
  roundScores(0, 6);  // CT streak 6
  eng().clearRecords();

  // No serve(): the switches happen within calculateTeams, not later from the queue.
  tb->calculateTeams();

  const std::vector<TestEngine::Switch> switches = eng().switches();
  ASSERT_EQ(switches.size(), 2u) << eng().dump();
  EXPECT_EQ(switches[0].slot, 8);  // CT's top killer to T: 6 against 4
  EXPECT_EQ(switches[0].team, kT);
  EXPECT_TRUE(contains(kTClasses, switches[0].cls));
  EXPECT_EQ(switches[1].slot, 4);  // then the weakest T to CT
  EXPECT_EQ(switches[1].team, kCT);
  EXPECT_EQ(eng().consoleOf(8), std::vector<std::string>{"[TEAMBALANCER] Switching you to Ts!\n"});
  // After both moves the teams are back at 5 each.
  EXPECT_EQ(tb->getTCount(), 5);
  EXPECT_EQ(tb->getCTCount(), 5);
}

// The strength check runs, and CT's top killer moves, only in the "true" cases: 5 with 5 a side, 1
// with 2 a side, -4 with 2 a side. With 5 and 4, or 1 and 1, nothing moves; the counts are equal,
// so evening has nothing to do either.
TEST_F(BalancerTest, MinimumPlayersGuardsTheStrengthCheckButNotTheEvening) {
  struct Case {
    const char* minPlayers;
    int perTeam;
    bool strengthCheck;
  };
  const std::vector<Case> cases = {{"5", 4, false}, {"5", 5, true}, {"1", 1, false}, {"1", 2, true},
                                   {"-4", 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("tbminplayers ") + c.minPlayers + ", " + std::to_string(c.perTeam) + " a side");
    // A new balancer and disconnecting slots 1 to 20 clear the previous case's counts and players.
    tb = std::make_unique<Zvtb>(true);
    for (int s = 1; s <= 20; ++s) {
      if (players[s].inGame) eng().disconnect(s);
    }
    eng().setCvar("zelvarin_tbminplayers", c.minPlayers);
    for (int s = 1; s <= c.perTeam; ++s) addOnTeam(s, kT);
    // Every CT has 3 kills, so the tie goes to slot 11.
    for (int s = 11; s < 11 + c.perTeam; ++s) addOnTeam(s, kCT, 3, 0);
    roundScores(0, 6);
    eng().clearRecords();

    tb->calculateTeams();

    const std::vector<TestEngine::Switch> switches = eng().switches();
    if (c.strengthCheck) {
      ASSERT_FALSE(switches.empty());
      EXPECT_EQ(switches[0].slot, 11);  // CT's top killer (ties: lowest slot)
      EXPECT_EQ(switches[0].team, kT);
    } else {
      EXPECT_TRUE(switches.empty()) << eng().dump();
    }
  }
}

TEST_F(BalancerTest, RoundEndDoesNothingWhileOffOrChangingMapsOrForOtherGames) {
  struct Case {
    const char* what;
    const char* balance;
    bool changing;
    int game;
  };
  const std::vector<Case> cases = {{"balancer off", "0", false, 1},
                                   {"changing maps", "1", true, 1},
                                   {"day of defeat", "1", false, 2},
                                   {"Source game kind", "1", false, 17}};
  // 7 against 3 would be evened if the round end ran, so an empty switch list shows it did
  // nothing.
  for (int s = 1; s <= 7; ++s) addOnTeam(s, kT);
  for (int s = 8; s <= 10; ++s) addOnTeam(s, kCT);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    eng().setCvar("zelvarin_teambalance", c.balance);
    {
      zv::CoreLock lock;
      changing_maps = c.changing;
      gametype = c.game;
      // spawned is set before and must still be set after, showing the slot was not touched.
      slot(1)->spawned = true;
    }
    tb->calculateTeams();
    EXPECT_TRUE(eng().switches().empty());
    EXPECT_EQ(tmgr->queueSize(), 0u);
    EXPECT_TRUE(slot(1)->spawned);
  }
}

// ---- Joins -------------------------------------------------------------------

struct JoinCase {
  bool admin;
  int tCount;
  int ctCount;
  int answer;
  // A draw is pushed only when the test expects one; -1 pushes nothing.
  int chance;  // the game's "auto" draw (0..100), -1 when none is drawn
  int expected;
};

class JoinTeamTest : public BalancerTest, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(JoinTeamTest, NonAdminsGoToTheSmallerTeam) {
  const JoinCase c = GetParam();
  // Counts are raised directly, without any player on the teams.
  for (int n = 0; n < c.tCount; ++n) tb->adjustTeamCount(0, kT);
  for (int n = 0; n < c.ctCount; ++n) tb->adjustTeamCount(0, kCT);
  eng().join(20, "Joiner", "STEAM_0:0:20", 120);
  slot(20)->userlevel = c.admin ? kAdminLevel : 0;
  if (c.chance >= 0) eng().pushRandomResults({c.chance});

  tb->updatePlayerJoinedTeam(slot(20), c.answer);

  EXPECT_EQ(slot(20)->team, c.expected);
  // The model is checked against the final team's class list, not the answered team's.
  EXPECT_TRUE(contains(c.expected == kT ? kTClasses : kCTClasses, slot(20)->model)) << slot(20)->model;
  EXPECT_EQ(tb->getTCount(), c.tCount + (c.expected == kT ? 1 : 0));
  EXPECT_EQ(tb->getCTCount(), c.ctCount + (c.expected == kCT ? 1 : 0));
}

// A draw of 51 gives CT and 50 gives T. An admin keeps an answer even toward the larger team (5 T,
// 3 CT, answers CT: stays CT); a non-admin answering T with 4 T and 3 CT goes to CT.
INSTANTIATE_TEST_SUITE_P(
    Decisions, JoinTeamTest,
    ::testing::Values(
        // Admins keep their answer; "auto" is drawn (above 50: CT).
        JoinCase{true, 4, 3, kT, -1, kT}, JoinCase{true, 3, 4, kCT, -1, kCT}, JoinCase{true, 5, 3, kCT, -1, kCT},
        JoinCase{true, 4, 3, kAuto, 70, kCT}, JoinCase{true, 3, 4, kAuto, 30, kT},
        JoinCase{true, 4, 4, kAuto, 51, kCT}, JoinCase{true, 4, 4, kAuto, 50, kT},
        // Others go to the smaller team whatever they answered...
        JoinCase{false, 4, 3, kT, -1, kCT}, JoinCase{false, 4, 3, kAuto, -1, kCT},
        JoinCase{false, 4, 3, kCT, -1, kCT}, JoinCase{false, 3, 4, kCT, -1, kT},
        JoinCase{false, 3, 4, kAuto, -1, kT}, JoinCase{false, 3, 4, kT, -1, kT},
        // ... and keep it when the teams are even.
        JoinCase{false, 4, 4, kT, -1, kT}, JoinCase{false, 4, 4, kCT, -1, kCT},
        JoinCase{false, 4, 4, kAuto, 70, kCT}, JoinCase{false, 4, 4, kAuto, 30, kT}));

TEST_F(BalancerTest, JoinMovesTheCountFromTheTrackedTeamAndIgnoresSpectatorAnswers) {
  addOnTeam(1, kT);
  addOnTeam(2, kT);
  addOnTeam(3, kCT);
  // 2 T against 1 CT gives a difference of 1.
  ASSERT_EQ(tb->playerDifference(), 1);

  // A spectator answer changes neither the tracked team nor the count.
  tb->updatePlayerJoinedTeam(slot(1), kSpectator);
  EXPECT_EQ(slot(1)->team, kT);
  EXPECT_EQ(tb->getTCount(), 2);

  // The count comes off the tracked team T (2 to 1) and goes onto CT (1 to 2).
  tb->updatePlayerJoinedTeam(slot(1), kAuto);  // T has one more: to CT
  EXPECT_EQ(slot(1)->team, kCT);
  EXPECT_EQ(tb->getTCount(), 1);
  EXPECT_EQ(tb->getCTCount(), 2);
}

// ---- Counts, menus, connect --------------------------------------------------

TEST_F(BalancerTest, CountsNeverGoBelowZero) {
  // Taking a player off an empty team leaves it at 0. Then: spectator to T makes T 1, 0 to T makes
  // T 2, T to CT makes T 1 and CT 1.
  tb->adjustTeamCount(kT, 0);
  tb->adjustTeamCount(kCT, kSpectator);
  EXPECT_EQ(tb->getTCount(), 0);
  EXPECT_EQ(tb->getCTCount(), 0);
  tb->adjustTeamCount(kSpectator, kT);
  tb->adjustTeamCount(0, kT);
  tb->adjustTeamCount(kT, kCT);
  EXPECT_EQ(tb->getTCount(), 1);
  EXPECT_EQ(tb->getCTCount(), 1);
}

// Reconnecting takes slot 1 off the T count (2 to 1) and clears his kills, deaths and both menu
// flags.
TEST_F(BalancerTest, ConnectTakesThePlayerOffHisTeamCountAndClearsHisValues) {
  addOnTeam(1, kT, 3, 2);
  addOnTeam(2, kT);
  tb->setTeamMenuOpen(slot(1), true);
  tb->setClassMenuOpen(slot(1), true);
  EXPECT_TRUE(tb->getTeamMenuOpen(slot(1)));

  tb->playerConnected(slot(1));
  EXPECT_EQ(tb->getTCount(), 1);
  EXPECT_EQ(tb->getKills(1), 0);
  EXPECT_EQ(tb->getDeaths(1), 0);
  EXPECT_FALSE(tb->getTeamMenuOpen(slot(1)));
  EXPECT_FALSE(tb->getClassMenuOpen(slot(1)));
}

// A flag set before the player is in the game is not kept; with balancing off the getters read
// false even for a set flag, and a null player reads false.
TEST_F(BalancerTest, MenuFlagsOnlyForPlayersInGameAndReadOnlyWhileBalancing) {
  eng().connect(5, "Connecting");  // not in the game yet
  tb->setTeamMenuOpen(slot(5), true);
  eng().putInServer(5);
  EXPECT_FALSE(tb->getTeamMenuOpen(slot(5)));

  tb->setClassMenuOpen(slot(5), true);
  EXPECT_TRUE(tb->getClassMenuOpen(slot(5)));
  eng().setCvar("zelvarin_teambalance", "0");
  EXPECT_FALSE(tb->getClassMenuOpen(slot(5)));
  EXPECT_FALSE(tb->getTeamMenuOpen(nullptr));
}

// A victim not yet in the game, or a null killer, leaves both kills and deaths at 0.
TEST_F(BalancerTest, KillsCountOnlyBetweenPlayersInGame) {
  addOnTeam(1, kT);
  eng().connect(2, "Connecting");
  tb->updatePlayerKilled(slot(1), slot(2));
  tb->updatePlayerKilled(nullptr, slot(1));
  EXPECT_EQ(tb->getKills(1), 0);
  EXPECT_EQ(tb->getDeaths(1), 0);
}

struct SwitchCase {
  const char* balance;
  int team;
  int toTeam;  // 0: no switch
  int tCountAfter;
  // Expected T and CT counts after the switch, starting from 1 on the player's team.
  int ctCountAfter;
};

class SwitchPlayerTest : public BalancerTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchPlayerTest, SwitchMovesCountsOnlyWhileBalancing) {
  const SwitchCase c = GetParam();
  eng().setCvar("zelvarin_teambalance", c.balance);
  addOnTeam(1, c.team);  // counted: T 1 or CT 1
  eng().clearRecords();

  tb->switchPlayer(slot(1));

  const std::vector<TestEngine::Switch> switches = eng().switches();
  if (c.toTeam == 0) {
    EXPECT_TRUE(switches.empty());
    EXPECT_TRUE(eng().consoleOf(1).empty());
  } else {
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].team, c.toTeam);
    EXPECT_TRUE(contains(c.toTeam == kT ? kTClasses : kCTClasses, switches[0].cls));
    EXPECT_EQ(eng().consoleOf(1).size(), 1u);
  }
  EXPECT_EQ(tb->getTCount(), c.tCountAfter);
  EXPECT_EQ(tb->getCTCount(), c.ctCountAfter);
}

// With balancing off the player still switches but the counts stay at T 1, CT 0; spectator, team 4
// and team 600 do not switch.
INSTANTIATE_TEST_SUITE_P(Switches, SwitchPlayerTest,
                         ::testing::Values(SwitchCase{"1", kT, kCT, 0, 1}, SwitchCase{"1", kCT, kT, 1, 0},
                                           SwitchCase{"0", kT, kCT, 1, 0},  // not counted while off
                                           SwitchCase{"1", kSpectator, 0, 0, 0}, SwitchCase{"1", 4, 0, 0, 0},
                                           SwitchCase{"1", 600, 0, 0, 0}));

// ---- Source mode ---------------------------------------------------------------

TEST_F(BalancerTest, SourceModeSwitchesBetweenTwoAndThreeWithoutCounts) {
  {
    zv::CoreLock lock;
    // Game type 17 is the one Source-mode switching acts on; under 1 below it does nothing.
    gametype = 17;
  }
  Zvtb source(false);
  EXPECT_FALSE(source.isHalfLifeMode());
  eng().join(1, "Ct", "STEAM_0:0:1", 101);
  // In Source mode team 3 goes to 2 and 2 to 3 with class 0, team 1 is left alone, and the counts
  // stay 0.
  eng().setTeam(1, 3);
  eng().join(2, "Terror", "STEAM_0:0:2", 102);
  eng().setTeam(2, 2);
  eng().join(3, "Watcher", "STEAM_0:0:3", 103);
  eng().setTeam(3, 1);
  eng().clearRecords();

  source.switchPlayer(slot(1));
  source.switchPlayer(slot(2));
  source.switchPlayer(slot(3));

  const std::vector<TestEngine::Switch> switches = eng().switches();
  ASSERT_EQ(switches.size(), 2u) << eng().dump();
  EXPECT_EQ(switches[0].slot, 1);
  EXPECT_EQ(switches[0].team, 2);
  EXPECT_EQ(switches[0].cls, 0);
  EXPECT_EQ(switches[1].slot, 2);
  EXPECT_EQ(switches[1].team, 3);
  EXPECT_EQ(eng().consoleOf(1), std::vector<std::string>{"[TEAMBALANCER] Switching you to Ts!\n"});
  EXPECT_EQ(eng().consoleOf(2), std::vector<std::string>{"[TEAMBALANCER] Switching you to CTs!\n"});
  EXPECT_EQ(source.getTCount(), 0);
  EXPECT_EQ(source.getCTCount(), 0);

  // Not a Source Counter-Strike game: nothing.
  {
    zv::CoreLock lock;
    gametype = 1;
  }
  eng().clearRecords();
  source.switchPlayer(slot(1));
  EXPECT_TRUE(eng().switches().empty());
}

TEST_F(BalancerTest, SourceModeEventOperationsDoNothing) {
  {
    zv::CoreLock lock;
    gametype = 17;
  }
  Zvtb source(false);
  eng().join(1, "One", "STEAM_0:0:1", 101);
  eng().join(2, "Two", "STEAM_0:0:2", 102);
  eng().setTeam(1, 2);
  // adjustTeamCount still counts here: moving to team 1 raises the T count to 1.
  source.adjustTeamCount(0, 1);
  eng().clearRecords();

  source.updatePlayerKilled(slot(1), slot(2));
  source.updatePlayerJoinedTeam(slot(2), kAuto);
  source.playerConnected(slot(1));
  // Eight CT rounds in a row would be a streak under Half-Life mode, yet the result below is still
  // 0.
  for (int r = 1; r <= 8; ++r) source.updateTeamScore("CT", r);
  source.calculateTeams();

  EXPECT_EQ(source.getKills(1), 0);
  EXPECT_EQ(source.getDeaths(2), 0);
  EXPECT_EQ(slot(2)->team, 0);
  EXPECT_EQ(source.getTCount(), 1);  // playerConnected took nobody off
  EXPECT_EQ(source.calculateNeedToBalanceTeam(), 0);
  EXPECT_EQ(tmgr->queueSize(), 0u);
  EXPECT_TRUE(eng().switches().empty());
}

TEST_F(BalancerTest, ResetClearsScoresCountsAndPlayerValues) {
  addOnTeam(1, kT, 3, 1);
  addOnTeam(2, kCT);
  roundScores(0, 7);
  tb->setTeamMenuOpen(slot(1), true);

  // reset clears counts, kills, deaths, menu flags and the round scores, so the earlier CT streak
  // of 7 no longer yields a team.
  tb->reset();
  EXPECT_EQ(tb->getTCount(), 0);
  EXPECT_EQ(tb->getCTCount(), 0);
  EXPECT_EQ(tb->getKills(1), 0);
  EXPECT_EQ(tb->getDeaths(1), 0);
  EXPECT_FALSE(tb->getTeamMenuOpen(slot(1)));
  EXPECT_EQ(tb->calculateNeedToBalanceTeam(), 0);
}

}  // namespace
