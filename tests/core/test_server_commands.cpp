// Server, vote and information commands: level change and password (with
// the words they put into server commands checked), round restarts, live on
// three on the engine clock, server commands and their log masking, votes,
// the network and alias listings and the idle answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "PositionManager.h"
#include "TimeManager.h"
#include "VoteManager.h"

namespace {

using command_test::CommandTest;

// Empty subclass that only gives these tests their own suite name; the helpers type, console,
// locked and slot are inherited.
class ServerCommandTest : public CommandTest {};

// ---- Round restart ------------------------------------------------------------------

TEST_F(ServerCommandTest, RestartRoundSecondsOneToTen) {
  // Each pair is the typed argument and the seconds expected in mp_restartgame. "0", "11", "-3"
  // and "abc" all fall back to 10, while "7x" gives 7, so only the leading digits are read and
  // anything outside 1..10 becomes 10.
  const std::vector<std::pair<const char*, int>> cases = {{"0", 10},  {"11", 10}, {"abc", 10}, {"3", 3},
                                                          {"-3", 10}, {"10", 10}, {"1", 1},    {"7x", 7}};
  for (const auto& c : cases) {
    // Records are cleared for each case so every assertion sees only that one command's effects.
    eng().clearRecords();
    EXPECT_TRUE(type(1, std::string("zv_restartround ") + c.first));
    EXPECT_EQ(eng().serverCommands(), std::vector<std::string>{"mp_restartgame " + std::to_string(c.second) + "\n"})
        << c.first;
    EXPECT_EQ(console(1), std::vector<std::string>{"Restarting round!\n"});
    // A restart writes no log line, unlike a level change.
    EXPECT_TRUE(eng().logLines().empty());
  }
}

// ---- Map and password: the word goes into a server command ------------------------------

TEST_F(ServerCommandTest, MapChangesTheLevel) {
  // Accepted names: a plain one, one with a dash, dot and digits, and one of 63 characters, the
  // longest allowed since 64 is refused below.
  for (const std::string& map : {std::string("de_dust"), std::string("cs-italy_2.v1"), std::string(63, 'm')}) {
    eng().clearRecords();
    // zv_map is called directly under the lock, so the whole string reaches the name check without
    // first being split up by command parsing.
    EXPECT_TRUE(locked([&] { return fm->zv_map(slot(1), StringEx(map)); }));
    EXPECT_EQ(eng().serverCommands(), std::vector<std::string>{"changelevel " + map + "\n"});
    // The log line names the caller and his id, and a successful change prints nothing to his
    // console.
    EXPECT_EQ(eng().logLines(),
              std::vector<std::string>{"[ZELVARIN] Admin (STEAM_0:0:1) changed the level to " + map + ".\n"});
    EXPECT_TRUE(console(1).empty());
  }
}

TEST_F(ServerCommandTest, MapNamesThatCouldRunOtherCommandsAreRefused) {
  // Refused names: command separators, newline, carriage return, quote, space, a leading dot, a
  // climbing path, 64 characters and the empty name.
  for (const std::string& map :
       {std::string("de_dust;quit"), std::string("de_dust\nquit"), std::string("de_dust\"x"),
        std::string("de dust"), std::string(".hidden"), std::string("../../cfg/x"), std::string(64, 'm'),
        std::string("de_dust\rrcon_password x"), std::string("")}) {
    eng().clearRecords();
    EXPECT_FALSE(locked([&] { return fm->zv_map(slot(1), StringEx(map)); })) << map;
    EXPECT_EQ(console(1), std::vector<std::string>{"Invalid map name.\n"}) << map;
    EXPECT_TRUE(eng().serverCommands().empty()) << map;
    EXPECT_TRUE(eng().logLines().empty()) << map;
  }
  eng().clearRecords();
  // Typed at the console this still reports true, so success is judged only by the recorded server
  // commands being empty.
  EXPECT_TRUE(type(1, "zv_map de_dust;rcon_password owned"));
  EXPECT_TRUE(eng().serverCommands().empty());
}

TEST_F(ServerCommandTest, PasswordSetAndRemoved) {
  // Only the first word becomes the password ("secret more" gives "secret"); "none" in any case
  // removes it, sent as an empty quoted value, and punctuation such as @ : ! passes unquoted.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"zv_pass secret more", "sv_password secret\n"},
      {"zv_pass none", "sv_password \"\"\n"},
      {"zv_pass NONE", "sv_password \"\"\n"},
      {"zv_pass p@ss:w0rd!", "sv_password p@ss:w0rd!\n"}};
  for (const auto& c : cases) {
    eng().clearRecords();
    EXPECT_TRUE(type(1, c.first));
    EXPECT_EQ(eng().serverCommands(), std::vector<std::string>{c.second}) << c.first;
    // The expected console answer follows the expected command: the empty quoted value means
    // "Password removed.", anything else "Password set.".
    EXPECT_EQ(console(1),
              std::vector<std::string>{std::string(c.second) == "sv_password \"\"\n" ? "Password removed.\n"
                                                                                     : "Password set.\n"});
    EXPECT_TRUE(eng().logLines().empty());
  }
}

TEST_F(ServerCommandTest, PasswordsThatCouldRunOtherCommandsAreRefused) {
  // Refused words: semicolon, quote, newline, carriage return, a control byte, the DEL byte and
  // the empty word.
  for (const std::string& word : {std::string("a;quit"), std::string("a\"b"), std::string("a\nquit"),
                                  std::string("a\rb"), std::string("x\x01y"), std::string("\x7f"), std::string("")}) {
    eng().clearRecords();
    EXPECT_FALSE(locked([&] { return fm->zv_pass(slot(1), StringEx(word)); }));
    EXPECT_EQ(console(1), std::vector<std::string>{"Not a valid password!\n"});
    EXPECT_TRUE(eng().serverCommands().empty());
  }
}

// ---- Server commands and their log line ---------------------------------------------------

TEST(MaskSecrets, ValuesOfPasswordSettingsAreHidden) {
  // A value after rcon_password or sv_password becomes *** up to the next semicolon or newline, a
  // quoted value is masked whole even if it holds a semicolon, the keyword matches in any case and
  // its spacing is kept, and a bare keyword or one with an empty value is left as is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"echo hi", "echo hi"},
      {"rcon_password secret", "rcon_password ***"},
      {"sv_password  \"my pass\"; echo hi", "sv_password  ***; echo hi"},
      {"RCON_PASSWORD x;SV_Password y", "RCON_PASSWORD ***;SV_Password ***"},
      {"sv_password \"a;b\";status", "sv_password ***;status"},
      {"sv_password", "sv_password"},
      {"sv_password ;status", "sv_password ;status"},
      {"mp_timelimit 30; rcon_password abc\nstatus", "mp_timelimit 30; rcon_password ***\nstatus"},
  };
  // maskSecrets is static, so it is tested without the fixture or the lock.
  for (const auto& c : cases) EXPECT_EQ(std::string(FunctionManager::maskSecrets(StringEx(c.first))), c.second);
}

TEST_F(ServerCommandTest, RconRunsTheTextAndLogsItMasked) {
  EXPECT_TRUE(type(1, "zv_rcon rcon_password newsecret; sv_password  x"));
  // The server runs the text exactly as typed plus a newline; only the log line is masked.
  EXPECT_EQ(eng().serverCommands(), std::vector<std::string>{"rcon_password newsecret; sv_password  x\n"});
  EXPECT_EQ(eng().logLines(), std::vector<std::string>{
                                  "[ZELVARIN] Admin (STEAM_0:0:1) rcon'ed rcon_password ***; sv_password  ***.\n"});
  EXPECT_EQ(console(1), std::vector<std::string>{"Command executed!\n"});
  // No log line contains the new secret anywhere.
  EXPECT_EQ(eng().countLog("newsecret"), 0u);

  // Only the owner right runs server commands.
  command_test::setRights(slot(1), command_test::kAllRights & ~32768);
  eng().clearRecords();
  EXPECT_FALSE(type(1, "zv_rcon quit"));
  // These direct calls skip the typed path; together with the typed one they leave two console
  // lines.
  EXPECT_FALSE(locked([&] { return fm->zv_rcon(slot(1), StringEx("quit")); }));
  EXPECT_FALSE(locked([&] { return fm->zv_rcon(slot(1), StringEx("")); }));
  // The empty text gets its own message instead of the access message, so it is rejected before
  // rights are looked at.
  EXPECT_EQ(console(1), (std::vector<std::string>{"So lack the access to run this command!\n",
                                                  "No client command is give!\n"}));
  EXPECT_TRUE(eng().serverCommands().empty());
}

// ---- Live on three ------------------------------------------------------------------------

class Lo3Test : public ServerCommandTest {
 protected:
  void SetUp() override {
    ServerCommandTest::SetUp();
    // Both league files are written so that their exec commands have a target; ugs.cfg is left out
    // on purpose.
    eng().writeGameFile("cfg/cal.cfg", "mp_friendlyfire 1\n");
    eng().writeGameFile("cfg/calot.cfg", "mp_friendlyfire 1\n");
  }
};

TEST_F(Lo3Test, RestartsOnTheClockAndRunsTheLeagueConfig) {
  // "CAL" runs cal.cfg, so the league name is matched in any case; the first restart and the exec
  // happen at once, the other two restarts come from the timer.
  EXPECT_TRUE(type(1, "zv_lo3 CAL"));
  EXPECT_EQ(eng().serverCommands(), (std::vector<std::string>{"mp_restartgame 1\n", "exec cal.cfg\n"}));
  // The timer serves jobs about once a second: nothing before 1.5 s, the
  // second restart of 5 seconds not before 3 s.
  eng().runFor(1.0f);
  // After 1 s only the immediate commands exist; by 2.9 s at most one more; by 4.5 s all four are
  // there.
  EXPECT_EQ(eng().serverCommands().size(), 2u);
  eng().runFor(1.9f);
  EXPECT_LE(eng().serverCommands().size(), 3u);
  eng().runFor(1.6f);
  EXPECT_EQ(eng().serverCommands(), (std::vector<std::string>{"mp_restartgame 1\n", "exec cal.cfg\n",
                                                              "mp_restartgame 1\n", "mp_restartgame 5\n"}));

  // A second one before the nine seconds are over.
  eng().clearRecords();
  // Within the nine seconds a second lo3 prints two refusals and runs nothing, though the command
  // still reports true.
  EXPECT_TRUE(type(1, "zv_lo3 calot"));
  EXPECT_EQ(console(1), (std::vector<std::string>{"Unable to lo3 so quickly. Must wait until previous lo3 finishes.\n",
                                                  "There is a Lo3 command already running!\n"}));
  EXPECT_TRUE(eng().serverCommands().empty());

  // At 10.5 s after the first lo3 the allowance is free again.
  eng().runFor(6.0f);
  eng().clearRecords();
  EXPECT_TRUE(type(1, "zv_lo3 calot"));
  EXPECT_EQ(eng().serverCommands(), (std::vector<std::string>{"mp_restartgame 1\n", "exec calot.cfg\n"}));
}

TEST_F(Lo3Test, UnknownLeagueAndMissingFileAreRefusedBeforeTheAllowance) {
  // esl is no known league and ugs is known but has no file; neither uses the allowance, as cal
  // runs right after.
  EXPECT_TRUE(type(1, "zv_lo3 esl"));
  EXPECT_TRUE(type(1, "zv_lo3 ugs"));
  EXPECT_EQ(console(1),
            (std::vector<std::string>{
                "Unknown league config! Valid configs: cal.cfg and ugs.cfg.\n",
                "League config file does not exist. Please place it in your cstrike directory\n"}));
  EXPECT_TRUE(eng().serverCommands().empty());
  EXPECT_TRUE(type(1, "zv_lo3 cal"));
  EXPECT_EQ(eng().serverCommands(), (std::vector<std::string>{"mp_restartgame 1\n", "exec cal.cfg\n"}));
}

// ---- Votes ----------------------------------------------------------------------------------

class VoteCommandTest : public ServerCommandTest {
 protected:
  void SetUp() override {
    ServerCommandTest::SetUp();
    // Three voters, no admin.
    for (int i = 1; i <= 3; ++i) command_test::setRights(slot(i), 2);
    // Records from joining and setting rights are dropped so each test sees only its own output.
    eng().clearRecords();
  }
  bool voting() {
    // Vote state is read under the core lock, as every other core access here.
    return locked([] { return vm->isVoting(); });
  }
};

// command is typed, action is what getAction must return, verb appears in the log line and
// kindName starts the vote text.
struct VoteKind {
  const char* command;
  int action;
  const char* verb;
  const char* kindName;
};

class VoteKinds : public VoteCommandTest, public ::testing::WithParamInterface<VoteKind> {};

TEST_P(VoteKinds, StartsTheVote) {
  const VoteKind& k = GetParam();
  // The extra spaces in the reason collapse in getText, which joins kind, target and reason with
  // "due to".
  EXPECT_TRUE(type(1, std::string(k.command) + " bob being   rude"));
  EXPECT_TRUE(voting());
  EXPECT_EQ(locked([] { return vm->getAction(); }), k.action);
  EXPECT_EQ(locked([] { return vm->whoStartedVote(); }), slot(1));
  EXPECT_EQ(locked([] { return std::string(vm->getText()); }), std::string(k.kindName) + " bob due to being rude");
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] Admin (STEAM_0:0:1) started a vote to " + std::string(k.verb) +
                                " bob (STEAM_0:1:2).\n"))
      << eng().dump();
  // One menu is recorded for each of the three voters set up.
  EXPECT_EQ(eng().menus().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, VoteKinds,
                         ::testing::Values(VoteKind{"zv_vote_ban", 1, "ban", "Ban"}, VoteKind{"zv_vote_gag", 2, "gag", "Gag"},
                                           VoteKind{"zv_vote_kick", 3, "kick", "Kick"},
                                           VoteKind{"zv_vote_slap", 5, "bitchslap", "Slap"}));

// The allowance is shared by all callers: after slot 1's vote, slot 3 is refused at 30 s and
// allowed at 62 s.
TEST_F(VoteCommandTest, OneVoteAllowancePerMinute) {
  EXPECT_TRUE(type(1, "zv_vote_kick bob rude"));
  locked([] {
    vm->stopVoting();
    return 0;
  });
  eng().runFor(30.0f);
  EXPECT_TRUE(type(3, "zv_vote_ban bob rude"));
  EXPECT_EQ(console(3), (std::vector<std::string>{"Unable to vote so quickly. Must wait 60 seconds.\n",
                                                  "Unable to run another vote so quickly.\n"}));
  EXPECT_FALSE(voting());
  eng().runFor(32.0f);
  EXPECT_TRUE(type(3, "zv_vote_ban bob rude"));
  EXPECT_TRUE(voting());
}

// A vote command while a vote runs takes the free allowance and says nothing.
TEST_F(VoteCommandTest, VoteWhileAnotherRunsTakesTheAllowance) {
  locked([&] {
    // Started directly on the vote manager, so the command allowance is still unused.
    vm->startVoting(slot(1), slot(2), 0.0f, kVoteKick, StringEx("x"));
    return 0;
  });
  ASSERT_TRUE(voting());
  eng().clearRecords();
  // The gag command while the kick vote runs prints nothing and keeps the running action, yet
  // spends the allowance, so the repeat is refused.
  EXPECT_TRUE(type(3, "zv_vote_gag bob spam"));
  EXPECT_TRUE(console(3).empty());
  EXPECT_EQ(locked([] { return vm->getAction(); }), kVoteKick);
  EXPECT_TRUE(type(3, "zv_vote_gag bob spam"));
  EXPECT_EQ(console(3), (std::vector<std::string>{"Unable to vote so quickly. Must wait 60 seconds.\n",
                                                  "Unable to run another vote so quickly.\n"}));
}

TEST_F(VoteCommandTest, VoteRefusalsBeforeTheAllowance) {
  // An empty reason, an unknown target and a caller without rights are each refused before the
  // allowance is taken, as the vote at the end still starts.
  EXPECT_FALSE(locked([&] { return fm->zv_vote_ban(slot(1), slot(2), StringEx("")); }));
  EXPECT_FALSE(locked([&] { return fm->zv_vote_ban(slot(1), slot(9), StringEx("x")); }));
  command_test::setRights(slot(3), 0);
  EXPECT_FALSE(locked([&] { return fm->zv_vote_ban(slot(3), slot(2), StringEx("x")); }));
  EXPECT_EQ(console(1), (std::vector<std::string>{"There is no reason given!\n",
                                                  "ServerID/PlayerName is not found or ambiguous.\n"}));
  EXPECT_EQ(console(3), std::vector<std::string>{"So lack the access to run this command!\n"});
  // The allowance is still free.
  command_test::setRights(slot(3), 2);
  EXPECT_TRUE(type(1, "zv_vote_ban bob x"));
  EXPECT_TRUE(voting());
}

TEST_F(VoteCommandTest, OnlyTheStarterStopsTheVote) {
  // With no vote running the caller gets both the no-vote line and the starter-only hint.
  EXPECT_TRUE(type(1, "zv_stop_vote"));
  EXPECT_EQ(console(1), (std::vector<std::string>{"zv_stop_vote: The is currently no vote in progress.\n",
                                                  "zv_stop_vote allows only the vote starter to stop the vote.\n"}));
  EXPECT_TRUE(type(1, "zv_vote_kick bob rude"));
  eng().clearRecords();
  // A voter who did not start the vote cannot stop it; it keeps running.
  EXPECT_TRUE(type(3, "zv_stop_vote"));
  EXPECT_EQ(console(3), std::vector<std::string>{"You can not stop a vote you didn't start.\n"});
  EXPECT_TRUE(voting());

  EXPECT_TRUE(type(1, "zv_stop_vote"));
  EXPECT_FALSE(voting());
  for (int i = 1; i <= 3; ++i) {
    // Cancelling tells each voter in chat and logs who cancelled.
    EXPECT_EQ(eng().chatTo(i), std::vector<std::string>{"The vote was cancelled by originator.\n"}) << i;
  }
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] Admin (STEAM_0:0:1) cancelled the vote.\n"));
}

// A starter who left holds the freed slot's -1, as does an unvalidated
// caller: that is no match.
TEST_F(VoteCommandTest, StarterWhoLeftCannotBeImpersonated) {
  eng().join(4, "Dave", "STEAM_0:0:4", 14);
  command_test::setRights(slot(4), 2);
  EXPECT_TRUE(type(4, "zv_vote_kick bob rude"));
  ASSERT_TRUE(voting());
  eng().disconnect(4);
  // Slot 6 is never validated, so its user id stays -1, the same value the departed starter's slot
  // now holds.
  eng().connect(6, "newcomer");  // not validated: user id -1
  eng().putInServer(6);
  command_test::setRights(slot(6), 2);
  ASSERT_EQ(slot(6)->userid, -1);
  eng().clearRecords();
  // Equal -1 ids must not count as the starter, so the vote survives.
  EXPECT_TRUE(type(6, "zv_stop_vote"));
  EXPECT_EQ(console(6), std::vector<std::string>{"You can not stop a vote you didn't start.\n"});
  EXPECT_TRUE(voting());
}

// ---- Listings -------------------------------------------------------------------------------

class ListingTest : public CoreTestFixture {
 protected:
  // Calls any listing member through a pointer under the core lock for the caller's slot.
  bool run(bool (FunctionManager::*op)(player_t*), int caller) {
    zv::CoreLock lock;
    return (fm->*op)(slot(caller));
  }
  // The dashed separator every listing prints under its heading.
  const std::string rule = std::string(48, '-') + "\n";
};

TEST_F(ListingTest, LanPairsPlayersOfOneNetwork) {
  // A and B differ only in the last number of the address and are paired; C differs in the third
  // number and loopback is not an address, so neither appears.
  eng().join(1, "A", "STEAM_0:0:1", 11, "10.0.0.5:27005");
  eng().join(2, "B", "STEAM_0:0:2", 12, "10.0.0.9:27005");
  eng().join(3, "C", "STEAM_0:0:3", 13, "10.0.1.5:27005");
  eng().join(4, "D", "STEAM_0:0:4", 14, "loopback");
  command_test::setRights(slot(1), 16);
  eng().clearRecords();
  EXPECT_TRUE(run(&FunctionManager::zv_lan, 1));
  // The pair is shown with the first player's address.
  EXPECT_EQ(eng().consoleOf(1), (std::vector<std::string>{"zv_lan list:\n", rule, "A and B (10.0.0.5:27005)\n"}));
}

TEST_F(ListingTest, LanPairsTheFirstOfANetworkWithEachOther) {
  eng().join(1, "A", "STEAM_0:0:1", 11, "10.1.2.3:1");
  eng().join(2, "B", "STEAM_0:0:2", 12, "10.1.2.4:1");
  eng().join(3, "C", "STEAM_0:0:3", 13, "10.1.2.5:1");
  eng().connect(4, "E", "10.1.2.6:1");  // not in game
  command_test::setRights(slot(2), 16);
  eng().clearRecords();
  EXPECT_TRUE(run(&FunctionManager::zv_lan, 2));
  // The first player of a network is paired with each later one, but B and C are not paired with
  // each other; E only connected and is skipped.
  EXPECT_EQ(eng().consoleOf(2), (std::vector<std::string>{"zv_lan list:\n", rule, "A and B (10.1.2.3:1)\n",
                                                          "A and C (10.1.2.3:1)\n"}));
}

TEST_F(ListingTest, LanWithNobodyOnOneNetwork) {
  eng().join(1, "A", "STEAM_0:0:1", 11, "10.0.0.5:1");
  eng().join(2, "B", "STEAM_0:0:2", 12, "10.0.1.5:1");
  command_test::setRights(slot(1), 16);
  eng().clearRecords();
  EXPECT_TRUE(run(&FunctionManager::zv_lan, 1));
  EXPECT_EQ(eng().consoleOf(1), (std::vector<std::string>{"zv_lan list:\n", rule, "There is no one on lan.\n"}));
}

TEST_F(ListingTest, RevealListsHiddenPlayersOnOneLine) {
  eng().join(1, "Admin", "STEAM_0:0:1", 11);
  eng().join(2, "bob", "STEAM_0:0:2", 12);
  eng().join(3, "Carol", "STEAM_0:0:3", 13);
  eng().join(4, "dave", "STEAM_0:0:4", 14);
  command_test::setRights(slot(1), 8);
  {
    zv::CoreLock lock;
    slot(2)->revealName = "RealBob";
    slot(3)->revealName = "RealCarol";
    // A reveal name of "none", in any case, means not hidden, so bob alone with RealBob and Carol
    // with RealCarol are listed.
    slot(4)->revealName = "none";
  }
  eng().clearRecords();
  EXPECT_TRUE(run(&FunctionManager::zv_reveal, 1));
  EXPECT_EQ(eng().consoleOf(1),
            (std::vector<std::string>{"zv_reveal list:\n", rule, "bob -> RealBob", "Carol -> RealCarol"}));

  {
    zv::CoreLock lock;
    slot(2)->revealName = "NONE";
    slot(3)->revealName = "NONE";
  }
  eng().clearRecords();
  EXPECT_TRUE(run(&FunctionManager::zv_reveal, 1));
  EXPECT_EQ(eng().consoleOf(1), (std::vector<std::string>{"zv_reveal list:\n", rule, "No hidden players found.\n"}));
}

// ---- The idle answer ---------------------------------------------------------------------------

TEST_F(ServerCommandTest, PresentClearsTheIdleCounterOfSpectatorsOnly) {
  // Slot 2 becomes a spectator (team 1) and slot 3 a living-team player (team 2), both with the
  // idle count set to 3.
  eng().setTeam(2, 1);
  eng().setTeam(3, 2);
  locked([] {
    posm->setAfkWarn(2, 3);
    posm->setAfkWarn(3, 3);
    return 0;
  });
  EXPECT_TRUE(type(2, "zv_present"));
  EXPECT_TRUE(type(3, "zv_present"));
  // Only the spectator's count is cleared, and neither call prints anything.
  EXPECT_EQ(locked([] { return posm->getAfkWarn(2); }), 0);
  EXPECT_EQ(locked([] { return posm->getAfkWarn(3); }), 3);
  EXPECT_TRUE(eng().consolePrints().empty());
  // The return value tells the two apart: false for the non-spectator, true for the spectator.
  EXPECT_FALSE(locked([&] { return fm->zv_present(slot(3)); }));
  EXPECT_TRUE(locked([&] { return fm->zv_present(slot(2)); }));
}

}  // namespace
