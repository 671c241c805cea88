// Player votes: refusals, decisions at the last vote and at 20 s, the
// target leaving, the carried actions and their rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CoreTestFixture.h"
#include "CoreThreading.h"
#include "PlayerManager.h"
#include "TimeManager.h"
#include "VoteManager.h"

namespace {

// The rights masks are plain bit values, so the refusal case "starter is an admin" combines them
// as kVoteLevel | kAdminLevel, which is 6.
constexpr int kVoteLevel = 2;   // default mask of zelvarin_vote
constexpr int kAdminLevel = 4;  // default mask of zelvarin_admin
// addPlayer gives the target steam id STEAM_0:0:8 and engine user id 108 (100 + 8), the values
// that kicksOfTarget and the row checks expect.
constexpr int kTarget = 8;

// Exact chat and console lines, line feed included; the tests count them per slot, so any change
// in wording or ending breaks the counts.
const char kCancelled[] = "Voting was cancelled because player has left.\n";
const char kFailed[] = "Vote failed.\n";
const char kDropped[] = "Voter member dropped. Not enough voters to complete the vote.\n";

// Fixture body shared by the plain and the database fixture.
template <class Base>
class VoteFixture : public Base {
 protected:
  // The engine global and the player manager both get the player limit under the core lock before
  // any player joins, so slots up to 9 can be used.
  void SetUp() override {
    Base::SetUp();
    zv::CoreLock lock;
    maxplayers = kMaxClients;
    pm->setMaxPlayers(kMaxClients);
  }

  // For slot 3 this gives "Player3", STEAM_0:0:3 and engine user id 103; the rights are written to
  // the slot after the join.
  void addPlayer(int slot, int level, const std::string& name = "") {
    const std::string n = std::to_string(slot);
    this->eng().join(slot, name.empty() ? "Player" + n : name, "STEAM_0:0:" + n, 100 + slot);
    this->slot(slot)->userlevel = level;
  }

  // Voters in slots 1..n and the target (no rights) in kTarget.
  void voteScene(int voters) {
    // clearRecords drops the joins' output, so later checks see only what the vote produced.
    for (int i = 1; i <= voters; ++i) addPlayer(i, kVoteLevel);
    addPlayer(kTarget, 0, "Target");
    this->eng().clearRecords();
  }

  void start(int starter, int kind, const char* reason = "spam") {
    zv::CoreLock lock;
    // The start time is the engine clock's, so serve() can advance that same clock to reach the 20
    // s decision.
    vm->startVoting(this->slot(starter), this->slot(kTarget), this->eng().time(), kind, reason);
  }

  void vote(int slot, int option) {
    zv::CoreLock lock;
    // Option 1 is yes and 2 is no, as the menu's "1 - Yes" and "2 - No" lines show.
    vm->setPlayerVote(this->slot(slot), option);
  }

  // Advances the engine time and serves the timed jobs then due.
  void serve(float seconds) {
    this->eng().advance(seconds);
    {
      zv::CoreLock lock;
      // getNextQueue runs under the core lock after the clock moves, so only jobs due by the new
      // time run; the frame afterwards lets the engine calls those jobs queued reach
      // serverCommands before the test checks it.
      tmgr->getNextQueue();
    }
    this->eng().frame();
  }

  bool voting() {
    zv::CoreLock lock;
    return vm->isVoting();
  }

  size_t kicksOfTarget() { return countOf(this->eng().serverCommands(), "kickid 108\n"); }
};

using VotesTest = VoteFixture<CoreTestFixture>;
using VotesDbTest = VoteFixture<CoreDbTestFixture>;

// ---- Refusals ------------------------------------------------------------

struct RefusalCase {
  const char* what;
  int voters;          // voters in slots 1..n (slot 1 starts)
  int starterLevel;    // rights of slot 1
  int otherAdminSlot;  // 0: none; else an admin without vote right there
  // Value given to zelvarin_num_mods; with "3", a scene of two voters is refused.
  const char* numMods;
  // 4 is not a vote kind, so the case that uses it gets "Error with voting call.", the only
  // refusal text without a line feed.
  int kind;
  bool voteAlreadyRunning;  // slot 2 started a vote before
  const char* refusal;
};

class VoteRefusalTest : public VotesTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(VoteRefusalTest, StartIsRefusedWithItsText) {
  const RefusalCase c = GetParam();
  eng().setCvar("zelvarin_num_mods", c.numMods);
  voteScene(c.voters);
  slot(1)->userlevel = c.starterLevel;
  if (c.otherAdminSlot != 0) addPlayer(c.otherAdminSlot, kAdminLevel);
  if (c.voteAlreadyRunning) start(2, kVoteKick);
  // Taken after the running vote has started, so that vote's own job is already counted and only a
  // job added by the refused start would raise the size.
  const size_t jobsBefore = tmgr->queueSize();
  // Clears the earlier start's menus and prints, so the empty checks below concern only the
  // refused start.
  eng().clearRecords();

  start(1, c.kind);

  const std::vector<std::string> console = eng().consoleOf(1);
  ASSERT_FALSE(console.empty()) << c.what;
  EXPECT_EQ(console.back(), c.refusal) << c.what;
  EXPECT_TRUE(eng().menus().empty()) << c.what;
  EXPECT_TRUE(eng().prints().empty()) << c.what;
  EXPECT_EQ(tmgr->queueSize(), jobsBefore) << c.what << ": no finish job for a refused start";
  EXPECT_EQ(voting(), c.voteAlreadyRunning) << c.what;
  // The refusal must leave the earlier vote and its starter in slot 2 untouched.
  if (c.voteAlreadyRunning) {
    EXPECT_EQ(vm->whoStartedVote(), slot(2));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, VoteRefusalTest,
    ::testing::Values(
        RefusalCase{"vote running", 3, kVoteLevel, 0, "3", kVoteKick, true, "There is a vote already in progress.\n"},
        RefusalCase{"admin in game", 3, kVoteLevel, 5, "3", kVoteKick, false,
                    "There is an admin in the server. Please ask him for the request.\n"},
        RefusalCase{"starter is an admin", 3, kVoteLevel | kAdminLevel, 0, "3", kVoteBan, false,
                    "There is an admin in the server. Please ask him for the request.\n"},
        RefusalCase{"two voters, three needed", 2, kVoteLevel, 0, "3", kVoteGag, false,
                    "There is not enough t7 people to start a vote.\n"},
        RefusalCase{"unknown kind", 3, kVoteLevel, 0, "3", 4, false, "Error with voting call."}));

// ---- Start and decision ----------------------------------------------------

TEST_F(VotesTest, StartShowsTheMenuToVotersAndAnnouncesToAllButTheTarget) {
  voteScene(3);
  // Slot 5 gets no menu because it lacks the vote right, yet it still receives the announcement
  // below.
  addPlayer(5, 0);  // in the game without the vote right
  eng().clearRecords();
  start(1, kVoteKick, "team killing");

  ASSERT_TRUE(voting());
  EXPECT_EQ(vm->getText(), "Kick Target due to team killing");
  const std::vector<TestEngine::Menu> menus = eng().menus();
  ASSERT_EQ(menus.size(), 3u) << eng().dump();
  for (const TestEngine::Menu& m : menus) {
    EXPECT_GE(m.slot, 1);
    EXPECT_LE(m.slot, 3);
    EXPECT_EQ(m.validKeys, 3);
    EXPECT_EQ(m.seconds, 30);
    EXPECT_EQ(m.text, "Kick Target?\nReason: Kick Target due to team killing\n1 - Yes\n2 - No\n");
  }
  const std::string announce = "Vote Initiated.\nKick Target due to team killing\n";
  for (int s : {1, 2, 3, 5}) EXPECT_EQ(countOf(eng().chatTo(s), announce), 1u) << "slot " << s;
  EXPECT_TRUE(eng().chatTo(kTarget).empty());
}

// Players whose steam id is not validated yet all hold user id -1: the
// announcement leaves out the target's slot, not every such player.
TEST_F(VotesTest, AnnouncementReachesUnvalidatedBystandersOfAnUnvalidatedTarget) {
  for (int i = 1; i <= 3; ++i) addPlayer(i, kVoteLevel);
  for (int s : {kTarget, 9}) {
    eng().connect(s, s == kTarget ? "Target" : "Loading");
    eng().putInServer(s);
  }
  // Without validation both slots keep user id -1 after the tick, so the target cannot be told
  // apart by user id.
  eng().tick();
  ASSERT_EQ(slot(kTarget)->userid, -1);
  ASSERT_EQ(slot(9)->userid, -1);
  eng().clearRecords();
  start(1, kVoteKick, "team killing");

  ASSERT_TRUE(voting());
  const std::string announce = "Vote Initiated.\nKick Target due to team killing\n";
  for (int s : {1, 2, 3, 9}) EXPECT_EQ(countOf(eng().chatTo(s), announce), 1u) << "slot " << s;
  EXPECT_TRUE(eng().chatTo(kTarget).empty());
}

TEST_F(VotesTest, TwoOfThreeYesCarriesWhenTheTwentySecondsAreOver) {
  voteScene(3);
  start(1, kVoteKick);
  vote(1, 1);
  vote(2, 1);  // slot 3 does not answer
  // At 19.5 s the two yes votes have not decided anything yet; the extra second below passes 20 s
  // and lets the finish job carry the vote.
  serve(19.5f);
  EXPECT_TRUE(voting());
  EXPECT_EQ(kicksOfTarget(), 0u);

  serve(1.0f);
  EXPECT_FALSE(voting());
  EXPECT_EQ(kicksOfTarget(), 1u) << eng().dump();
  for (int s = 1; s <= 3; ++s) {
    EXPECT_EQ(countOf(eng().chatTo(s), "Sucessful vote! Action: Kick Target due to spam.\n"), 1u) << "slot " << s;
    // Each voter's mark is cleared once the vote ends.
    EXPECT_FALSE(vm->hasPersonVoted(slot(s)));
  }
}

TEST_F(VotesTest, TwoYesTwoNoFailsAtTheFourthVoteAndTheLateJobDoesNothing) {
  voteScene(4);
  start(1, kVoteKick);
  vote(1, 1);
  vote(2, 1);
  vote(3, 2);
  EXPECT_TRUE(voting());
  // The fourth vote is the last voter, so 2 yes and 2 no decide a failure at once, without the
  // finish job.
  vote(4, 2);

  EXPECT_FALSE(voting());
  for (int s = 1; s <= 4; ++s) EXPECT_EQ(countOf(eng().chatTo(s), kFailed), 1u) << "slot " << s;
  settle();  // the vote log's connect attempt on the database worker
  // The plain fixture has no database, so the vote log's connect attempt fails and leaves this log
  // line.
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] Error opening mysql in Vote Logging.\n"));

  serve(21.0f);  // the finish job of the decided vote
  settle();
  // The later finish job must neither announce again nor log a second time, and it must not kick.
  for (int s = 1; s <= 4; ++s) EXPECT_EQ(countOf(eng().chatTo(s), kFailed), 1u) << "slot " << s;
  EXPECT_EQ(eng().countLog("Vote Logging"), 1u);
  EXPECT_EQ(kicksOfTarget(), 0u);

  // A new vote can start at once.
  start(2, kVoteKick);
  EXPECT_TRUE(voting());
}

TEST_F(VotesTest, VotesOfPlayersWithoutTheRightOrWithoutAVoteAreIgnored) {
  voteScene(3);
  addPlayer(5, 0);
  vote(1, 1);  // no vote runs
  EXPECT_FALSE(vm->hasPersonVoted(slot(1)));

  start(1, kVoteKick);
  vote(5, 1);  // no vote right
  EXPECT_FALSE(vm->hasPersonVoted(slot(5)));
  vote(1, 1);
  vote(2, 1);
  vote(3, 1);
  // The third yes from the three voters carries at once; slot 5's ignored vote is not counted.
  EXPECT_EQ(kicksOfTarget(), 1u);
}

struct CarriedCase {
  int kind;
  // Text compared with the server commands of the carried action.
  std::string serverCommand;  // "" when the action runs none
  bool gagged;
  int targetHealth;
};

class CarriedVoteTest : public VotesTest, public ::testing::WithParamInterface<CarriedCase> {};

TEST_P(CarriedVoteTest, EveryVoterYesCarriesAtTheLastVote) {
  const CarriedCase c = GetParam();
  voteScene(3);
  start(1, c.kind);
  vote(1, 1);
  vote(2, 1);
  vote(3, 1);
  eng().frame();

  EXPECT_FALSE(voting());
  const std::vector<std::string> commands = eng().serverCommands();
  if (!c.serverCommand.empty()) {
    EXPECT_EQ(countOf(commands, c.serverCommand), 1u) << eng().dump();
  } else {
    EXPECT_TRUE(commands.empty()) << eng().dump();
  }
  EXPECT_EQ(slot(kTarget)->isGagged, c.gagged);
  EXPECT_EQ(eng().health(kTarget), c.targetHealth);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CarriedVoteTest,
                         ::testing::Values(CarriedCase{kVoteBan, "banid 1440 108 kick\n", false, 100},
                                           CarriedCase{kVoteGag, "", true, 100},
                                           CarriedCase{kVoteKick, "kickid 108\n", false, 100},
                                           CarriedCase{kVoteSlap, "", false, 90}));

// ---- Leaving -----------------------------------------------------------------

TEST_F(VotesTest, TargetLeavingCancelsTheVote) {
  voteScene(3);
  start(1, kVoteKick);
  vote(1, 1);
  // Slot 1's vote is already in when the target leaves, yet the vote is still cancelled.
  eng().disconnect(kTarget);

  EXPECT_FALSE(voting());
  for (int s = 1; s <= 3; ++s) EXPECT_EQ(countOf(eng().chatTo(s), kCancelled), 1u) << "slot " << s;
  // The finish job that comes due later must not act on the cancelled vote.
  serve(21.0f);
  EXPECT_EQ(kicksOfTarget(), 0u);
}

TEST_F(VotesTest, AnotherUnvalidatedPlayerLeavingDoesNotCancelAVoteOnAnUnvalidatedTarget) {
  for (int i = 1; i <= 3; ++i) addPlayer(i, kVoteLevel);
  // Target and bystander are in the game, their steam ids not validated yet:
  // both slots hold user id -1.
  for (int s : {kTarget, 9}) {
    eng().connect(s, "Pending" + std::to_string(s));
    eng().putInServer(s);
  }
  ASSERT_EQ(slot(kTarget)->userid, -1);
  ASSERT_EQ(slot(9)->userid, -1);
  start(1, kVoteKick);
  ASSERT_TRUE(voting());

  // Leaving slot 9 also has user id -1, so matching the target by user id would cancel here; the
  // vote must go on.
  eng().disconnect(9);
  EXPECT_TRUE(voting());
  EXPECT_EQ(countOf(eng().chatTo(1), kCancelled), 0u);

  eng().disconnect(kTarget);
  EXPECT_FALSE(voting());
  EXPECT_EQ(countOf(eng().chatTo(1), kCancelled), 1u);
}

TEST_F(VotesTest, VotersLeavingBelowTheMinimumEndsWithoutDecision) {
  voteScene(3);
  start(1, kVoteKick);
  vote(1, 1);
  vote(2, 1);
  // With slot 3 gone, two voters remain below the minimum, so the finish job ends the vote without
  // a decision even though both said yes.
  eng().disconnect(3);
  serve(21.0f);

  EXPECT_FALSE(voting());
  EXPECT_EQ(countOf(eng().chatTo(1), kDropped), 1u) << eng().dump();
  EXPECT_EQ(eng().countLog("Vote Logging"), 0u);  // nothing is logged
  EXPECT_EQ(kicksOfTarget(), 0u);
}

TEST_F(VotesTest, AVoteWithoutAnyVoterFails) {
  // Nobody holds the vote right, and no minimum stops the start: 0 of 0 must
  // not count as a share of yes votes, not even with a percentage of 0.
  eng().setCvar("zelvarin_num_mods", "0");
  eng().setCvar("zelvarin_vote_percent", "0");
  addPlayer(1, 0);
  addPlayer(kTarget, 0, "Target");
  // The starter has no vote right, yet the start is accepted because the minimum is 0.
  start(1, kVoteGag);
  ASSERT_TRUE(voting());

  serve(21.0f);
  EXPECT_FALSE(voting());
  EXPECT_FALSE(slot(kTarget)->isGagged);
  settle();
  EXPECT_TRUE(eng().containsLog("Vote Logging")) << "the vote is decided (and logged)";
}

TEST_F(VotesTest, StarterWhoLeftIsNotTheStarterOfTheNextClientInHisSlot) {
  voteScene(3);
  addPlayer(4, kVoteLevel);
  start(4, kVoteKick);
  // The vote keeps running after its starter leaves, but no longer names a starter.
  eng().disconnect(4);
  EXPECT_TRUE(voting());
  EXPECT_EQ(vm->whoStartedVote(), nullptr);

  // The newcomer reuses slot 4 and must not be taken for the starter of the running vote.
  addPlayer(4, kVoteLevel, "Newcomer");
  EXPECT_NE(vm->whoStartedVote(), slot(4));
  // Four voters now hold the right, and all four yes votes carry the kick.
  for (int s = 1; s <= 4; ++s) vote(s, 1);
  EXPECT_EQ(kicksOfTarget(), 1u);
}

TEST_F(VotesTest, MapEndDropsARunningVote) {
  voteScene(3);
  start(1, kVoteKick);
  vote(1, 1);
  ASSERT_TRUE(voting());

  eng().mapEnd();
  EXPECT_FALSE(voting());
  EXPECT_FALSE(vm->hasPersonVoted(slot(1)));
  // The map end also drops the running vote's finish job, so the job cannot decide a vote on the
  // next map.
  EXPECT_EQ(tmgr->queueSize(), 0u);

  // The next vote can start and is decided by its own finish job.
  eng().mapStart("de_dust2");
  // After the map start the players must be put in the server again before the next vote can
  // start.
  for (int s : {1, 2, 3, kTarget}) eng().putInServer(s);
  start(2, kVoteKick);
  EXPECT_TRUE(voting());
  serve(21.0f);
  EXPECT_FALSE(voting());
}

// ---- Rows --------------------------------------------------------------------

TEST_F(VotesDbTest, CarriedGagLastsADayWithTheVoteTextAsReasonAndIsLogged) {
  // A fixed wall clock makes the votelog time column exactly 1700000000.
  setWallClock(1700000000);
  voteScene(3);
  // The quotes in the reason must reach both rows unchanged.
  start(1, kVoteGag, "spamming 'quotes'");
  vote(1, 1);
  vote(2, 1);
  serve(21.0f);

  ASSERT_FALSE(voting());
  EXPECT_TRUE(slot(kTarget)->isGagged);
  const std::string text = "Gag Target due to spamming 'quotes'";

  auto gags = db().query("SELECT * FROM gagged");
  ASSERT_EQ(gags.size(), 1u);
  EXPECT_EQ(gags[0][1], "STEAM_0:0:8");
  EXPECT_EQ(gags[0][4], "1440");
  // The row names the vote's starter in slot 1 as the acting admin, not one of the voters.
  EXPECT_EQ(gags[0][8], "STEAM_0:0:1");  // the starter acts
  EXPECT_EQ(gags[0][10], text);

  auto votes = db().query("SELECT * FROM votelog");
  ASSERT_EQ(votes.size(), 1u);
  // Column 0 is taken from the row as it is. "2" marks the carried vote; slot 3 never voted, yet
  // it appears in the last list next to the yes list of slots 1 and 2.
  const TestDatabase::Row expected = {votes[0][0], "2", "1700000000", "STEAM_0:0:1", "Player1", "STEAM_0:0:8",
                                      "Target", "STEAM_0:0:1,STEAM_0:0:2", "STEAM_0:0:3", text};
  EXPECT_EQ(votes[0], expected);
}

TEST_F(VotesDbTest, FailedVoteIsLoggedWithNoneForAnEmptyList) {
  setWallClock(1700000100);
  voteScene(3);
  start(2, kVoteBan);
  vote(1, 2);
  vote(2, 2);
  // The third no vote is the last voter, so the failure is decided and logged without a serve.
  vote(3, 2);

  EXPECT_FALSE(voting());
  auto votes = db().query("SELECT * FROM votelog");
  ASSERT_EQ(votes.size(), 1u);
  EXPECT_EQ(votes[0][1], "1");
  EXPECT_EQ(votes[0][3], "STEAM_0:0:2");
  // An empty yes list is written as "NONE", not as an empty string.
  EXPECT_EQ(votes[0][7], "NONE");
  EXPECT_EQ(votes[0][8], "STEAM_0:0:1,STEAM_0:0:2,STEAM_0:0:3");
  EXPECT_EQ(db().rowCount("banned"), 0);
}

}  // namespace
