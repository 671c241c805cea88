// The commands on one player or on every player: refusals, log lines, the
// ban and gag minutes limit, cool-downs on the engine clock, bury and
// unbury, forced names, characters, team switch, client commands, reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "TimeManager.h"

namespace {

using command_test::CommandDbTest;
using command_test::CommandTest;
using command_test::kAllRights;

constexpr int kOwnerBit = 32768;
// Every right except the owner bit, for callers whose minutes are capped.
constexpr int kAllButOwner = kAllRights & ~kOwnerBit;

// ---- Ban and gag minutes -----------------------------------------------------------

struct MinutesCase {
  // ban picks zv_ban or zv_gag; owner says whether the caller keeps the owner bit.
  bool ban;
  bool owner;
  const char* tempBanTime;  // zelvarin_tempbantime
  const char* typed;        // after "zv_ban bob " / "zv_gag bob "
  int minutes;              // what the sanction gets
  bool limitLogged;         // the unusable limit is logged
};

class MinutesLimit : public CommandDbTest, public ::testing::WithParamInterface<MinutesCase> {};

TEST_P(MinutesLimit, NonOwnersAreLimited) {
  const MinutesCase& c = GetParam();
  // The cvar sets the cap, and the rights decide whether the cap applies.
  eng().setCvar("zelvarin_tempbantime", c.tempBanTime);
  command_test::setRights(slot(1), c.owner ? kAllRights : kAllButOwner);
  EXPECT_TRUE(type(1, std::string(c.ban ? "zv_ban bob " : "zv_gag bob ") + c.typed));
  const std::string table = c.ban ? "banned" : "gagged";
  // The sanction is stored in the banned or gagged table with the minutes it ended up with and the
  // reason "spam".
  EXPECT_EQ(db().query("SELECT time, reason FROM " + table),
            (std::vector<TestDatabase::Row>{{std::to_string(c.minutes), "spam"}}));
  if (c.ban) {
    // Bob's user ID is 12, which also shows up in the kickid line below.
    EXPECT_EQ(eng().serverCommands(), std::vector<std::string>{"banid " + std::to_string(c.minutes) + " 12 kick\n"});
  } else {
    EXPECT_TRUE(slot(2)->isGagged);
  }
  EXPECT_EQ(eng().countLog(c.ban ? "[ZELVARIN] Admin (STEAM_0:0:1) banned bob (STEAM_0:1:2).\n"
                                 : "[ZELVARIN] Admin (STEAM_0:0:1) gagged bob (STEAM_0:1:2).\n"),
            1u);
  // The line complaining about the cap quotes the cvar's raw text, and should appear only for a
  // cap that cannot be used.
  EXPECT_EQ(eng().containsLog("zelvarin_tempbantime is " + std::string(c.tempBanTime)), c.limitLogged)
      << eng().dump();
}

std::vector<MinutesCase> minutesCases() {
  std::vector<MinutesCase> cases;
  for (bool ban : {true, false}) {
    // With a cap of 10080, a non-owner's 0, 20000 or missing minutes become 10080 and 60 stays 60;
    // an owner's 0 and 20000 pass unchanged. A cap of 30 turns 60 into 30. A cap of 0 or -5 is
    // logged and then acts like 10080 (0 and 20000 give 10080, 60 stays). The same eleven cases
    // run for both ban and gag.
    const std::vector<MinutesCase> one = {
        {ban, false, "10080", "0 spam", 10080, false},     {ban, false, "10080", "20000 spam", 10080, false},
        {ban, false, "10080", "60 spam", 60, false},       {ban, false, "10080", "spam", 10080, false},
        {ban, true, "10080", "0 spam", 0, false},          {ban, true, "10080", "20000 spam", 20000, false},
        {ban, false, "30", "60 spam", 30, false},          {ban, false, "0", "0 spam", 10080, true},
        {ban, false, "0", "60 spam", 60, true},            {ban, false, "-5", "0 spam", 10080, true},
        {ban, false, "-5", "20000 spam", 10080, true},
    };
    cases.insert(cases.end(), one.begin(), one.end());
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, MinutesLimit, ::testing::ValuesIn(minutesCases()));

// ---- Refusals in their order ------------------------------------------------------------

class PlayerCommandTest : public CommandTest {};

TEST_F(PlayerCommandTest, KickRefusalsAndLogLine) {
  // With no target and an empty reason, the reason is refused first, so it is checked before the
  // target.
  EXPECT_FALSE(locked([&] { return fm->zv_kick(slot(1), nullptr, StringEx("")); }));
  EXPECT_FALSE(locked([&] { return fm->zv_kick(slot(1), slot(9), StringEx("x")); }));
  // Slot 3 has no rights; none of the three refusals sends a server command.
  EXPECT_FALSE(locked([&] { return fm->zv_kick(slot(3), slot(2), StringEx("x")); }));
  EXPECT_EQ(console(1), (std::vector<std::string>{"There is no reason given!\n",
                                                  "ServerID/PlayerName is not found or ambiguous.\n"}));
  EXPECT_EQ(console(3), std::vector<std::string>{"So lack the access to run this command!\n"});
  EXPECT_TRUE(eng().serverCommands().empty());

  // A working kick sends kickid with the target's user ID.
  EXPECT_TRUE(type(1, "zv_kick bob wall   hack"));
  EXPECT_EQ(eng().serverCommands(), std::vector<std::string>{"kickid 12\n"});
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] Admin (STEAM_0:0:1) kicked bob (STEAM_0:1:2).\n"));
}

TEST_F(PlayerCommandTest, SlayNeedsTargetAndRight) {
  // An absent target and a caller without rights both fail; only the successful slay sends "kill"
  // to the target.
  EXPECT_FALSE(locked([&] { return fm->zv_slay(slot(1), slot(9)); }));
  EXPECT_FALSE(locked([&] { return fm->zv_slay(slot(3), slot(2)); }));
  EXPECT_TRUE(type(1, "zv_slay bob"));
  EXPECT_EQ(eng().clientCommandsOf(2), std::vector<std::string>{"kill\n"});
  EXPECT_EQ(console(3), std::vector<std::string>{"So lack the access to run this command!\n"});
}

// ---- Slap cool-downs on the engine clock ---------------------------------------------------

struct SlapCase {
  // wait is the cool-down in seconds, and healthAfter is the target's health after the first slap.
  const char* command;
  const char* right;
  float wait;
  const char* coolDownText;
  const char* refusal;
  const char* logLine;
  int healthAfter;
};

class SlapCooldown : public PlayerCommandTest, public ::testing::WithParamInterface<SlapCase> {};

TEST_P(SlapCooldown, OneUsePerPeriodForTheWholeServer) {
  const SlapCase& c = GetParam();
  // Slot 3 gets every right, so the only thing that can refuse its slap is the cool-down.
  command_test::setRights(slot(3), kAllRights);
  EXPECT_TRUE(type(1, std::string(c.command) + " bob"));
  EXPECT_EQ(eng().health(2), c.healthAfter);
  EXPECT_TRUE(eng().containsLog(c.logLine)) << eng().dump();

  // A second admin within the period: both refusal lines, nothing happens.
  eng().clearRecords();
  // One second before the period ends, the second slap still answers true, but prints both lines
  // and leaves the health unchanged.
  eng().runFor(c.wait - 1.0f);
  EXPECT_TRUE(type(3, std::string(c.command) + " bob"));
  EXPECT_EQ(console(3), (std::vector<std::string>{c.coolDownText, c.refusal}));
  EXPECT_EQ(eng().health(2), c.healthAfter);
  EXPECT_TRUE(eng().hudMessages().empty());

  // Once the period is over (and a tick of about once a second has served
  // the job), the next slap goes through.
  eng().runFor(3.0f);
  eng().clearRecords();
  EXPECT_TRUE(type(3, std::string(c.command) + " bob"));
  EXPECT_TRUE(console(3).empty()) << eng().dump();
  EXPECT_LT(eng().health(2), c.healthAfter);
}

// Slap waits 5 seconds and bitchslap 20; each has its own messages and its own health result.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SlapCooldown,
    ::testing::Values(SlapCase{"zv_slap", "zelvarin_slap", 5.0f, "Unable to slap so quickly. Must wait 5 seconds.\n",
                               "Unable to slap another player so quickly. Must wait 5 seconds.\n",
                               "[ZELVARIN] Admin (STEAM_0:0:1) slapped bob.\n", 90},
                      SlapCase{"zv_bitchslap", "zelvarin_bitchslap", 20.0f,
                               "Unable to bitchslap so quickly. Must wait 20 seconds.\n",
                               "Unable to bitchslap another player so quickly. Must wait 20 seconds.\n",
                               "[ZELVARIN] Admin (STEAM_0:0:1) bitchslapped bob.\n", 75}));

// ---- Bury and unbury -----------------------------------------------------------------------

class BuryTest : public PlayerCommandTest {
 protected:
  void SetUp() override {
    PlayerCommandTest::SetUp();
    // Slots 4 to 10 join, giving ten players in game with slots 1 to 3; each gets a name, Steam ID
    // and user ID built from its slot.
    for (int i = 4; i <= 10; ++i) eng().join(i, "p" + std::to_string(i), "STEAM_0:0:" + std::to_string(100 + i), 20 + i);
    eng().connect(11, "loading");  // connected, not in game
    // Bob's known position, against which the bury and unbury moves are measured.
    eng().setPosition(2, Vector(100.0f, 200.0f, 300.0f));
    eng().clearRecords();
  }
};

TEST_F(BuryTest, BurySequence) {
  EXPECT_TRUE(type(1, "zv_bury bob"));
  EXPECT_EQ(console(1), std::vector<std::string>{"Player buried!\n"});
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] Admin (STEAM_0:0:1) buried bob (STEAM_0:1:2).\n"));

  // The sound once for each of the ten players in game; the weapons and the
  // cry for help on the target only.
  const std::string sound = "play ambience/xtal_down1.wav\n";
  // Every player in game except the target gets only the sound; slot 11, who is connected but not
  // in game, gets nothing.
  for (int i = 1; i <= 10; ++i) {
    if (i == 2) continue;
    EXPECT_EQ(eng().clientCommandsOf(i), std::vector<std::string>{sound}) << i;
  }
  EXPECT_TRUE(eng().clientCommandsOf(11).empty());
  // The target hears the sound, then fires and drops what is in slots 1, 2 and 5, then calls for
  // help.
  EXPECT_EQ(eng().clientCommandsOf(2),
            (std::vector<std::string>{sound, "slot1\n", "+attack\n", "-attack\n", "drop\n", "slot2\n", "+attack\n",
                                      "-attack\n", "drop\n", "slot5\n", "+attack\n", "-attack\n", "drop\n",
                                      "say Help! I'm stuck!\n"}));

  const auto teleports = eng().teleports();
  ASSERT_EQ(teleports.size(), 1u);
  EXPECT_EQ(teleports[0].slot, 2);
  // Bury moves the target 40 units down (z 300 to 260) and sets no angles or velocity.
  EXPECT_EQ(teleports[0].to, Vector(100.0f, 200.0f, 260.0f));
  EXPECT_FALSE(teleports[0].anglesGiven);
  EXPECT_FALSE(teleports[0].velocityGiven);

  const auto hud = eng().hudMessages();
  ASSERT_EQ(hud.size(), 1u);
  EXPECT_EQ(hud[0].text, "bob has broke the rules!\n");
  EXPECT_EQ(eng().chatTo(2), std::vector<std::string>{"Please obey our rules!"});
}

TEST_F(BuryTest, UnburySharesTheBuryCooldown) {
  EXPECT_TRUE(type(1, "zv_bury bob"));
  eng().clearRecords();
  // Ten seconds into bury's 15-second cool-down, unbury is refused with bury's own wording, so the
  // two commands share one cool-down.
  eng().runFor(10.0f);
  EXPECT_TRUE(type(1, "zv_unbury bob"));
  EXPECT_EQ(console(1), (std::vector<std::string>{"Unable to bury so quickly. Must wait 15 seconds.\n",
                                                  "Unable to unbury another player so quickly. Must wait 15 seconds.\n"}));
  EXPECT_TRUE(eng().teleports().empty());

  // 17 seconds in all is past the cool-down. A new position shows that unbury moves up 40 from
  // wherever the target is (z 3 to 43).
  eng().runFor(7.0f);
  eng().setPosition(2, Vector(1.0f, 2.0f, 3.0f));
  eng().clearRecords();
  EXPECT_TRUE(type(1, "zv_unbury bob"));
  EXPECT_EQ(console(1), std::vector<std::string>{"Player unburied!\n"});
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] Admin (STEAM_0:0:1) unburied bob (STEAM_0:1:2).\n"));
  const auto teleports = eng().teleports();
  ASSERT_EQ(teleports.size(), 1u);
  EXPECT_EQ(teleports[0].to, Vector(1.0f, 2.0f, 43.0f));
  EXPECT_EQ(eng().chatTo(2), std::vector<std::string>{"You have been given a second chance!\n"});
}

// Off the engine thread the move waits for the engine's next frame, and is
// dropped when the slot was given to another client meanwhile.
TEST_F(BuryTest, MoveRunsOnTheEngineThread) {
  eng().runOnTimerThread([&] { fm->zv_unbury(slot(1), slot(2)); });
  EXPECT_TRUE(eng().teleports().empty());
  // The move queued from the timer thread happens on this frame, 40 up from z 300 (340).
  eng().frame();
  ASSERT_EQ(eng().teleports().size(), 1u);
  EXPECT_EQ(eng().teleports()[0].to, Vector(100.0f, 200.0f, 340.0f));

  // Waiting 17 seconds clears the cool-down so the bury below is not refused.
  eng().runFor(17.0f);
  eng().clearRecords();
  eng().runOnTimerThread([&] { fm->zv_bury(slot(1), slot(2)); });
  // Slot 2 goes to a new client before the frame runs the queued move, so the move must be
  // dropped.
  eng().disconnect(2);
  eng().join(2, "other", "STEAM_0:0:77", 77);
  eng().frame();
  EXPECT_TRUE(eng().teleports().empty()) << eng().dump();
}

// ---- Name, characters, switch ---------------------------------------------------------------

TEST_F(PlayerCommandTest, NameUsesTheEntityIndex) {
  eng().join(7, "seven", "STEAM_0:0:7", 42);
  eng().clearRecords();
  // 42 is the entity index given to slot 7; the forced name carries the slot number, and nothing
  // is printed or logged.
  EXPECT_TRUE(type(1, "zv_name 42"));
  EXPECT_EQ(eng().clientCommandsOf(7), std::vector<std::string>{"name PickANewName (7)"});
  EXPECT_TRUE(console(1).empty());
  EXPECT_TRUE(eng().logLines().empty());
}

TEST_F(PlayerCommandTest, CharactersBeforeTheyAreLoaded) {
  // Before the characters are loaded, both commands answer true but refuse on the console, with no
  // shake and nothing queued.
  EXPECT_TRUE(type(1, "zv_xis bob"));
  EXPECT_TRUE(type(1, "zv_char bob 0"));
  EXPECT_EQ(console(1), (std::vector<std::string>{"You did not give a valid Animal ID. Try Again!\n",
                                                  "You did not give a valid Animal ID. Try Again!\n"}));
  EXPECT_TRUE(eng().shakes().empty());
  EXPECT_EQ(locked([] { return tmgr->queueSize(); }), 0u);
}

class CharacterTest : public CommandDbTest {
 protected:
  void SetUp() override {
    CommandDbTest::SetUp();
    // One animal, ID 5, named "Cow", is stored and then loaded.
    db().exec("INSERT INTO animals (id, animal, count, say1, say2, say3) VALUES (5, 'Cow', 1, 'Moo', '', '')");
    command_test::loadCharacters();
  }
};

TEST_F(CharacterTest, XisMakesTheDrunkAndStartsTheShake) {
  // xis renames the target "Drunk", shakes him once and queues one timer job.
  EXPECT_TRUE(locked([&] { return fm->zv_xis(slot(1), slot(2)); }));
  EXPECT_EQ(console(1), std::vector<std::string>{"He has been transformed!\n"});
  EXPECT_EQ(eng().clientCommandsOf(2), std::vector<std::string>{"name \"Drunk\"\n"});
  ASSERT_EQ(eng().shakes().size(), 1u);
  EXPECT_EQ(eng().shakes()[0].slot, 2);
  EXPECT_EQ(locked([] { return tmgr->queueSize(); }), 1u);  // the next shake in 10 s
}

TEST_F(CharacterTest, CharChangesWithoutShake) {
  // Once characters are loaded, ID 0 gives "Drunk" and ID 6 is unknown; zv_char never shakes.
  EXPECT_TRUE(type(1, "zv_char bob 5"));
  EXPECT_TRUE(type(1, "zv_char bob 0"));
  EXPECT_TRUE(type(1, "zv_char bob 6"));
  EXPECT_EQ(console(1), (std::vector<std::string>{"He has been transformed!\n", "He has been transformed!\n",
                                                  "You did not give a valid Animal ID. Try Again!\n"}));
  EXPECT_TRUE(eng().shakes().empty());
  EXPECT_EQ(eng().clientCommandsOf(2), (std::vector<std::string>{"name \"Cow\"\n", "name \"Drunk\"\n"}));
}

TEST_F(PlayerCommandTest, SwitchOnlyOnCounterStrike) {
  // Checked before anything else, even the target.
  EXPECT_FALSE(locked([&] { return fm->zv_switch(slot(1), nullptr); }));
  EXPECT_EQ(console(1), std::vector<std::string>{"This command works for Counter-Strike and CZ only!\n"});
  EXPECT_TRUE(eng().switches().empty());

  eng().clearRecords();
  // The global is set under the lock; with gametype 17 the command runs.
  locked([] { return gametype = 17; });
  eng().setTeam(2, 2);
  EXPECT_TRUE(type(1, "zv_switch bob"));
  EXPECT_EQ(eng().switches().size(), 1u);
  // The team is set to 2 and the centre message then names team 3.
  EXPECT_EQ(eng().centreTo(2), std::vector<std::string>{"You have been switched to the 3 team.\n"});
  EXPECT_EQ(console(1), std::vector<std::string>{"Player switched!\n"});
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] Admin (STEAM_0:0:1) switched bob (STEAM_0:1:2).\n"));
}

// ---- Client commands -----------------------------------------------------------------------

TEST_F(PlayerCommandTest, ExecClientRunsOnTheTargetOnly) {
  EXPECT_TRUE(type(1, "zv_execclient bob say hi"));
  EXPECT_EQ(console(1), std::vector<std::string>{"Command executed!\n"});
  // Exactly one client command is sent, to the target, with a line end added.
  EXPECT_EQ(eng().clientCommands().size(), 1u);
  EXPECT_EQ(eng().clientCommandsOf(2), std::vector<std::string>{"say hi\n"});
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] Admin (STEAM_0:0:1) execclient bob (STEAM_0:1:2) with say hi.\n"));

  EXPECT_FALSE(locked([&] { return fm->zv_execclient(slot(1), slot(2), StringEx("")); }));
  // With an empty command the call fails and only prints this answer.
  EXPECT_EQ(console(1).back(), "No client command is give!\n");
}

// The command text is the staff member's own: several commands stay several.
TEST_F(PlayerCommandTest, ExecAllRunsOnEveryPlayerInGame) {
  eng().connect(6, "loading");
  eng().clearRecords();
  // The whole text goes to each player in game as one command with a line end added; slot 6, who
  // is not in game, gets nothing.
  EXPECT_TRUE(type(1, "zv_execall say hi; echo x"));
  EXPECT_EQ(console(1), std::vector<std::string>{"Command executed on all players!\n"});
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(eng().clientCommandsOf(i), std::vector<std::string>{"say hi; echo x\n"});
  EXPECT_TRUE(eng().clientCommandsOf(6).empty());
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] Admin (STEAM_0:0:1) execall with say hi; echo x.\n"));
}

// ---- Reports -------------------------------------------------------------------------------

class ReportTest : public CommandDbTest {};

TEST_F(ReportTest, AnyPlayerOncePerThirtySeconds) {
  // Bob has no rights and can still report. The reason is joined with single blanks, and both
  // Steam IDs are stored.
  EXPECT_TRUE(type(2, "zv_report carol aim   bot"));
  EXPECT_EQ(console(2), std::vector<std::string>{"This player has been reported to the server admins.\n"});
  EXPECT_EQ(db().query("SELECT reporter_steamid, reported_steamid, reason FROM report"),
            (std::vector<TestDatabase::Row>{{"STEAM_0:1:2", "STEAM_0:0:3", "aim bot"}}));

  // The 30-second allowance is shared by the whole server: a different caller 10 seconds later is
  // refused, and 32 seconds in all lets him through, giving the second row.
  eng().runFor(10.0f);
  EXPECT_TRUE(type(3, "zv_report bob spam"));
  EXPECT_EQ(console(3), (std::vector<std::string>{"Unable to report so quickly. Must wait 30 seconds.\n",
                                                  "Unable to report another player so quickly. Must wait 30 seconds.\n"}));
  eng().runFor(22.0f);
  EXPECT_TRUE(type(3, "zv_report bob spam"));
  EXPECT_EQ(db().rowCount("report"), 2);
}

// A caller who is not in game cannot file a report, and does not take the
// server-wide allowance from the others.
TEST_F(ReportTest, CallerOutsideTheGame) {
  eng().connect(5, "loading");
  EXPECT_FALSE(locked([&] { return fm->zv_report(slot(5), slot(2), StringEx("x")); }));
  EXPECT_FALSE(locked([&] { return fm->zv_report(&players[0], slot(2), StringEx("x")); }));
  EXPECT_FALSE(locked([&] { return fm->zv_report(nullptr, slot(2), StringEx("x")); }));
  // Three refused callers leave the allowance free, so slot 3's report goes through at once and is
  // the only row.
  EXPECT_TRUE(type(3, "zv_report bob spam"));
  EXPECT_EQ(db().rowCount("report"), 1);
}

}  // namespace
