// The timed-job queue, the server-wide cool-downs, lo3, the map end and the
// "timeleft"/"nextmap" answers, driven by the in-memory engine's clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "CoreTestFixture.h"
#include "MapCycle.h"
#include "TimeManager.h"

namespace {

constexpr float kT = 1000.0f;

class TimedJobsTest : public CoreTestFixture {
 protected:
  void SetUp() override {
    CoreTestFixture::SetUp();
    eng().setTime(kT);
  }

  // Moves the engine clock to t and serves the queue once, like a tick.
  void serveAt(float t) {
    eng().setTime(t);
    tmgr->getNextQueue();
  }

  // Reads a map cycle and starts a map of it: the next map is computed.
  void playCycle(const std::string& file, const char* current) {
    eng().writeGameFile("mapcycle.txt", file);
    mc->readInMapCycle();
    mc->setCurrentMap(current);
    mc->calNextMap();
  }

  // A player in the game on slot 1 and one on slot 2.
  void twoPlayers() {
    eng().connect(1, "Alice");
    eng().putInServer(1);
    eng().connect(2, "Bob");
    eng().putInServer(2);
  }
};

TEST_F(TimedJobsTest, EmptyQueueAndJobDueExactlyNow) {
  serveAt(kT);  // nothing queued: nothing happens
  EXPECT_TRUE(eng().serverCommands().empty());
  EXPECT_FALSE(eng().containsLog("[ZELVARIN]"));

  ASSERT_TRUE(tmgr->addJob(kT + 2.0f, kJobServerCommand, nullptr, StringEx("echo due\n")));
  serveAt(kT + 2.0f);  // due exactly now: waits for the next tick
  EXPECT_TRUE(eng().serverCommands().empty());
  EXPECT_EQ(tmgr->queueSize(), 1u);

  serveAt(kT + 2.5f);
  EXPECT_EQ(eng().serverCommands(), std::vector<std::string>{"echo due\n"});
  EXPECT_EQ(tmgr->queueSize(), 0u);
}

TEST_F(TimedJobsTest, TimeThatIsNotFiniteNeverEntersTheQueue) {
  EXPECT_FALSE(tmgr->addJob(std::nanf(""), kJobServerCommand, nullptr, StringEx("echo nan\n")));
  EXPECT_FALSE(tmgr->addJob(INFINITY, kJobServerCommand, nullptr, StringEx("echo inf\n")));
  EXPECT_FALSE(tmgr->addJob(-INFINITY, kJobServerCommand, nullptr, StringEx("echo -inf\n")));
  EXPECT_EQ(tmgr->queueSize(), 0u);
  EXPECT_EQ(eng().countLog("is not a number of seconds"), 3u);
  serveAt(kT + 100.0f);
  EXPECT_TRUE(eng().serverCommands().empty());
}

TEST_F(TimedJobsTest, CodesThatAreNotServedHereLogTheUnknownCodeLine) {
  for (int code : {3, 0, 20, -1}) {
    ASSERT_TRUE(tmgr->addJob(kT + 1.0f, code));
  }
  serveAt(kT + 1.5f);
  for (int code : {3, 0, 20, -1}) {
    EXPECT_EQ(eng().countLog("[ZELVARIN] Unknown COMMAND CODE: " + std::to_string(code) + "!\n"), 1u) << code;
  }
  EXPECT_EQ(tmgr->queueSize(), 0u);
}

struct CoolDownCase {
  const char* name;
  bool (TimeManager::*use)(player_t*);
  float delay;
  const char* refusal;
};

class CoolDownTest : public TimedJobsTest, public ::testing::WithParamInterface<CoolDownCase> {};

TEST_P(CoolDownTest, ServerWideFlagComesBackOnlyAfterItsDelay) {
  const CoolDownCase& c = GetParam();
  twoPlayers();

  EXPECT_TRUE((tmgr->*c.use)(slot(1)));
  // Another player, one second later: refused, the answer on his console.
  eng().setTime(kT + 1.0f);
  EXPECT_FALSE((tmgr->*c.use)(slot(2)));
  EXPECT_EQ(eng().consoleOf(2), std::vector<std::string>{c.refusal});
  EXPECT_TRUE(eng().consoleOf(1).empty());

  serveAt(kT + c.delay);  // the re-enabling job is due exactly now: not yet
  EXPECT_FALSE((tmgr->*c.use)(slot(2)));

  serveAt(kT + c.delay + 0.5f);
  EXPECT_TRUE((tmgr->*c.use)(slot(2)));
  EXPECT_EQ(eng().consoleOf(2).size(), 2u);
}

TEST_P(CoolDownTest, MapEndAllowsEveryCoolDownAgain) {
  const CoolDownCase& c = GetParam();
  twoPlayers();
  EXPECT_TRUE((tmgr->*c.use)(slot(1)));
  tmgr->resetVectorsAndQueues();
  EXPECT_EQ(tmgr->queueSize(), 0u);
  EXPECT_TRUE((tmgr->*c.use)(slot(2)));
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, CoolDownTest,
    ::testing::Values(
        CoolDownCase{"report", &TimeManager::doReport, 30.0f, "Unable to report so quickly. Must wait 30 seconds.\n"},
        CoolDownCase{"slap", &TimeManager::doSlap, 5.0f, "Unable to slap so quickly. Must wait 5 seconds.\n"},
        CoolDownCase{"bitchslap", &TimeManager::doBitchslap, 20.0f,
                     "Unable to bitchslap so quickly. Must wait 20 seconds.\n"},
        CoolDownCase{"bury", &TimeManager::doBury, 15.0f, "Unable to bury so quickly. Must wait 15 seconds.\n"},
        CoolDownCase{"vote", &TimeManager::doVote, 60.0f, "Unable to vote so quickly. Must wait 60 seconds.\n"},
        CoolDownCase{"timeleft", &TimeManager::doTimeleft, 20.0f,
                     "Unable to say timeleft so quickly. Must wait 20 seconds.\n"}),
    [](const ::testing::TestParamInfo<CoolDownCase>& param) { return std::string(param.param.name); });

TEST_F(TimedJobsTest, Lo3RestartsThreeTimesAndIsRefusedUntilNineSecondsLater) {
  twoPlayers();
  ASSERT_TRUE(tmgr->doLo3(slot(1)));
  EXPECT_EQ(eng().serverCommands(), std::vector<std::string>{"mp_restartgame 1\n"});

  serveAt(kT + 1.5f);  // exactly due: next tick
  EXPECT_EQ(eng().serverCommands().size(), 1u);
  serveAt(kT + 1.6f);
  serveAt(kT + 3.1f);
  EXPECT_EQ(eng().serverCommands(),
            (std::vector<std::string>{"mp_restartgame 1\n", "mp_restartgame 1\n", "mp_restartgame 5\n"}));

  serveAt(kT + 8.9f);
  EXPECT_FALSE(tmgr->doLo3(slot(2)));
  EXPECT_EQ(eng().consoleOf(2),
            std::vector<std::string>{"Unable to lo3 so quickly. Must wait until previous lo3 finishes.\n"});
  EXPECT_EQ(eng().serverCommands().size(), 3u);

  serveAt(kT + 9.1f);
  EXPECT_TRUE(tmgr->doLo3(slot(2)));
  EXPECT_EQ(eng().serverCommands().size(), 4u);
}

TEST_F(TimedJobsTest, DelayedChatLineAndVoteEndWithoutVote) {
  tmgr->addPrintAll("Teams are balanced.\n");
  tmgr->votingFinishTime();  // no vote running: nothing queued
  EXPECT_EQ(tmgr->queueSize(), 1u);
  serveAt(kT + 0.4f);
  EXPECT_TRUE(eng().chatToAll().empty());
  serveAt(kT + 0.6f);
  EXPECT_EQ(eng().chatToAll(), std::vector<std::string>{"Teams are balanced.\n"});
}

struct TimeLimitCase {
  const char* timelimit;
  float expectedLength;  // seconds from the reload to the map end; NAN: no map end
};

class MapEndTest : public TimedJobsTest, public ::testing::WithParamInterface<TimeLimitCase> {};

TEST_P(MapEndTest, TimeLimitGivesMapEndAndTwoJobs) {
  const TimeLimitCase& c = GetParam();
  eng().setCvar("mp_timelimit", c.timelimit);
  tmgr->accurateNextMap();
  if (std::isnan(c.expectedLength)) {
    EXPECT_EQ(tmgr->queueSize(), 0u);
    EXPECT_TRUE(eng().containsLog("is not a number of seconds"));
    return;
  }
  EXPECT_FLOAT_EQ(tmgr->getMapEnd(), kT + c.expectedLength);
  EXPECT_EQ(tmgr->queueSize(), 2u);
}

INSTANTIATE_TEST_SUITE_P(TimeLimits, MapEndTest,
                         ::testing::Values(TimeLimitCase{"30", 1785.0f}, TimeLimitCase{"0", 86385.0f},
                                           TimeLimitCase{"nan", 86385.0f}, TimeLimitCase{"inf", 86385.0f},
                                           // A negative limit counts as none; a limit under 15 s still ends the map at once.
                                           TimeLimitCase{"-1", 86385.0f}, TimeLimitCase{"-30", 86385.0f},
                                           TimeLimitCase{"0.1", -9.0f}, TimeLimitCase{"1e38", NAN}));

TEST_F(TimedJobsTest, MapEndChangesLevelToTheNextMapReadWhenServed) {
  playCycle("de_dust\nde_aztec\ncs_office\n", "de_dust");
  eng().setCvar("mp_timelimit", "1");
  tmgr->accurateNextMap();  // intermission at T+41, map end at T+45
  mc->setCurrentMap("de_aztec");
  mc->calNextMap();  // honoured: the job reads the next map when served

  // Served on the timer thread: the level change waits for the engine thread.
  eng().setTime(kT + 46.0f);
  eng().runOnTimerThread([] { tmgr->getNextQueue(); });
  EXPECT_TRUE(changing_maps);
  EXPECT_TRUE(eng().levelChanges().empty());
  eng().frame();
  ASSERT_EQ(eng().levelChanges().size(), 1u);
  EXPECT_EQ(eng().levelChanges()[0].map, "cs_office");
  EXPECT_EQ(eng().levelChanges()[0].landmark, "");
  EXPECT_EQ(tmgr->queueSize(), 0u);
}

TEST_F(TimedJobsTest, MapEndInThePastIsServedInTheSameCall) {
  playCycle("de_dust\nde_aztec\n", "de_dust");
  eng().setCvar("mp_timelimit", "0.1");  // 6 s: the map end is 9 s past
  tmgr->accurateNextMap();
  serveAt(kT);
  ASSERT_EQ(eng().levelChanges().size(), 1u);
  EXPECT_EQ(eng().levelChanges()[0].map, "de_aztec");
  EXPECT_EQ(tmgr->queueSize(), 0u);
}

TEST_F(TimedJobsTest, NoLevelChangeInMatchModeOrWithoutNextMap) {
  eng().setCvar("mp_timelimit", "0.1");
  tmgr->accurateNextMap();  // no map cycle read: next map "NONE"
  serveAt(kT);
  EXPECT_TRUE(eng().levelChanges().empty());
  EXPECT_FALSE(changing_maps);

  playCycle("de_dust\nde_aztec\n", "de_dust");
  eng().setCvar("zelvarin_match", "1");
  tmgr->accurateNextMap();
  serveAt(kT);
  EXPECT_TRUE(eng().levelChanges().empty());
  EXPECT_FALSE(changing_maps);
}

TEST_F(TimedJobsTest, TimeleftAnswersEverybodyOnce) {
  twoPlayers();
  eng().setCvar("mp_timelimit", "30");
  tmgr->accurateNextMap();  // map end at T + 1785
  eng().setTime(kT + 125.0f);  // 1660 s left: 27 whole minutes
  EXPECT_TRUE(tmgr->doTimeleft(slot(1)));
  EXPECT_EQ(eng().chatToAll(), std::vector<std::string>{"The timeleft is: 27 min.\n"});
  EXPECT_FALSE(tmgr->doTimeleft(slot(2)));
  EXPECT_EQ(eng().chatToAll().size(), 1u);
  EXPECT_EQ(countOf(eng().consoleOf(2), "Unable to say timeleft so quickly. Must wait 20 seconds.\n"), 1u);

  eng().setCvar("zelvarin_match", "1");
  serveAt(kT + 200.0f);
  EXPECT_FALSE(tmgr->doTimeleft(slot(2)));
  EXPECT_EQ(eng().chatToAll().size(), 1u);
  EXPECT_EQ(eng().consoleOf(2).size(), 1u);  // match mode answers nothing
}

TEST_F(TimedJobsTest, NextmapAnswersEverybodyOnceAndRefusesWithoutNextMap) {
  twoPlayers();
  EXPECT_FALSE(tmgr->doNextMap(slot(1)));  // next map "NONE": refused
  EXPECT_EQ(eng().consoleOf(1), std::vector<std::string>{"Unable to say nextmap so quickly. Must wait 20 seconds.\n"});

  playCycle("de_dust\nde_aztec\n", "de_dust");
  EXPECT_TRUE(tmgr->doNextMap(slot(1)));
  EXPECT_EQ(eng().chatToAll(), std::vector<std::string>{"The next map is: de_aztec\n"});
  EXPECT_FALSE(tmgr->doNextMap(slot(2)));
  EXPECT_EQ(eng().consoleOf(2).size(), 1u);

  serveAt(kT + 20.5f);
  EXPECT_TRUE(tmgr->doNextMap(slot(2)));
  EXPECT_EQ(eng().chatToAll().size(), 2u);

  eng().setCvar("zelvarin_match", "1");
  tmgr->resetVectorsAndQueues();
  EXPECT_FALSE(tmgr->doNextMap(slot(2)));
  EXPECT_EQ(eng().chatToAll().size(), 2u);
  EXPECT_EQ(eng().consoleOf(2).size(), 1u);
}

}  // namespace
