// Client commands and server console commands through the loaded plug-in:
// the zv_ dispatch, vote keys, shield purchases, and the console's zv_
// commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SourceTestFixture.h"

namespace {

using source_test::addStaff;
using source_test::countOf;
using source_test::SourceDbTest;
using Outcome = zvsim::SourceServer::CommandOutcome;

// An admin with the kick, ban, gag and vote rights (slot 1), two voters
// (slots 2 and 3) and bob (slot 4, user id 5).
class CommandTest : public SourceDbTest {
 protected:
  void SetUp() override {
    SourceDbTest::SetUp();
    if (HasFatalFailure()) return;
    addStaff(db(), 1, "Admin", "STEAM_0:0:1", 16 | 2);
    addStaff(db(), 2, "voter2", "STEAM_0:0:2", 2);
    addStaff(db(), 3, "voter3", "STEAM_0:0:3", 2);
    db().exec("INSERT INTO filterreplace (regexp_filter, text_replace) VALUES ('darn', 'NONE')");
    srv().writeGameFile("mapcycle.txt", "de_dust\nde_aztec\ncs_office\n");
    startMap();
    const auto slots = joinAllAndCheck(
        {{"Admin", "STEAM_0:0:1"}, {"voter2", "STEAM_0:0:2"}, {"voter3", "STEAM_0:0:3"}, {"bob", "STEAM_0:1:4"}});
    admin = slots[0];
    bob = slots[3];
    srv().runFor(0.2f);
    srv().clearRecords();
  }

  // Starts a kick vote on bob and clears the records.
  void startVote() {
    ASSERT_EQ(srv().clientCommand(admin, "zv_vote_kick bob spamming"), Outcome::PluginStopped);
    srv().frame();
    ASSERT_EQ(srv().menus().size(), 3u) << dump();
    srv().clearRecords();
  }

  int admin = 0;
  int bob = 0;
};

TEST_F(CommandTest, UpperCaseCommandIsDispatched) {
  EXPECT_EQ(srv().userId(bob), 5);
  EXPECT_EQ(srv().clientCommand(admin, "ZV_KICK 5 spam"), Outcome::PluginStopped);
  srv().frame();
  EXPECT_FALSE(srv().connected(bob)) << dump();
  EXPECT_EQ(db().awaitScalar("SELECT COUNT(*) FROM logged", "1"), "1");
}

struct PassCase {
  const char* label;
  const char* line;
};

class LeftToTheGame : public CommandTest, public ::testing::WithParamInterface<PassCase> {};

// Not a command of the set, or a command of the set the player may not use:
// the game gets it (and reports it unknown), nothing else happens.
TEST_P(LeftToTheGame, Line) {
  EXPECT_EQ(srv().clientCommand(bob, GetParam().line), Outcome::ToGame);
  srv().frame();
  EXPECT_EQ(srv().gameCommands(), std::vector<std::string>{GetParam().line});
  EXPECT_TRUE(srv().consoleOf(bob).empty());
  EXPECT_TRUE(srv().removals().empty());
}

INSTANTIATE_TEST_SUITE_P(Lines, LeftToTheGame,
                         ::testing::Values(PassCase{"PrefixAlone", "zv_"}, PassCase{"UnknownFourthLetter", "zv_zap"},
                                           PassCase{"NoRight", "zv_kick Admin spam"},
                                           PassCase{"VoteKeyWithoutVote", "menuselect 1"},
                                           PassCase{"AutobuyWithoutShield", "cl_setautobuy m4a1 ak47"},
                                           PassCase{"OtherCommand", "buy ak47"}),
                         [](const auto& param) { return std::string(param.param.label); });

TEST_F(CommandTest, VoteKeys) {
  startVote();
  const std::string voted = "Admin voted for option #1\n";
  // Another key from a voter: swallowed, nothing recorded.
  EXPECT_EQ(srv().clientCommand(admin, "menuselect 3"), Outcome::PluginStopped);
  srv().frame();
  EXPECT_TRUE(srv().textMessages().empty());
  // Without the key the game's menus get it.
  EXPECT_EQ(srv().clientCommand(admin, "menuselect"), Outcome::ToGame);
  // A vote, told to the voters.
  EXPECT_EQ(srv().clientCommand(admin, "menuselect 1"), Outcome::PluginStopped);
  srv().frame();
  EXPECT_EQ(countOf(srv().chatTo(2), voted), 1u) << dump();
  EXPECT_EQ(countOf(srv().chatTo(bob), voted), 0u);
  // A second vote of the same voter: swallowed, not counted again.
  EXPECT_EQ(srv().clientCommand(admin, "menuselect 2"), Outcome::PluginStopped);
  srv().frame();
  EXPECT_EQ(srv().chatTo(2).size(), 1u);
  // A player without the vote right: the game's.
  EXPECT_EQ(srv().clientCommand(bob, "menuselect 1"), Outcome::ToGame);
}

struct ShieldCase {
  const char* label;
  const char* line;
  const char* clientCommand;  // what the client is made to run
};

class ShieldRefused : public CommandTest, public ::testing::WithParamInterface<ShieldCase> {};

TEST_P(ShieldRefused, Line) {
  EXPECT_EQ(srv().clientCommand(bob, GetParam().line), Outcome::PluginStopped);
  srv().frame();
  EXPECT_EQ(srv().consoleOf(bob), std::vector<std::string>{"Unable to buy the shield. Shield is disabled.\n"});
  EXPECT_EQ(srv().chatTo(bob), std::vector<std::string>{"Unable to buy the shield. Shield is disabled."});
  EXPECT_EQ(srv().clientCommandsOf(bob), std::vector<std::string>{GetParam().clientCommand});
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ShieldRefused,
    ::testing::Values(ShieldCase{"Shield", "shield", "primammo\n"}, ShieldCase{"ShieldGun", "shieldgun", "primammo\n"},
                      ShieldCase{"UpperCase", "SHIELD", "primammo\n"},
                      ShieldCase{"AutobuyList", "cl_setautobuy m4a1 shield ak47", "cl_setautobuy \"m4a1  ak47\"\n"},
                      // Removed in any letter case: sent back unchanged, the
                      // client would send it again, for ever.
                      ShieldCase{"AutobuyUpperCase", "cl_setautobuy m4a1 SHIELD ak47", "cl_setautobuy \"m4a1  ak47\"\n"},
                      ShieldCase{"AutobuyShieldAlone", "cl_setautobuy shield", "primammo\n"},
                      // The client's text cannot end the command or add one.
                      ShieldCase{"AutobuyHostile", "cl_setautobuy m4a1\";quit;\"shield", "cl_setautobuy \"m4a1quit\"\n"}),
    [](const auto& param) { return std::string(param.param.label); });

TEST_F(CommandTest, ShieldAllowed) {
  srv().serverCommand("zelvarin_shield 0");
  for (const char* line : {"shield", "cl_setautobuy m4a1 shield"}) {
    EXPECT_EQ(srv().clientCommand(bob, line), Outcome::ToGame) << line;
  }
  EXPECT_TRUE(srv().clientCommandsRun().empty());
}

struct ConsoleCase {
  const char* label;
  const char* line;
  const char* log;  // "" for none
};

class ConsoleRefusal : public CommandTest, public ::testing::WithParamInterface<ConsoleCase> {};

// Too few words do nothing at all; words that do not parse write the
// command's log line (the gag writes none) and change nothing.
TEST_P(ConsoleRefusal, Line) {
  srv().serverCommand(GetParam().line);
  srv().frame();
  if (GetParam().log[0] == '\0') {
    EXPECT_FALSE(srv().containsLog("[ZELVARIN]")) << dump();
  } else {
    EXPECT_EQ(srv().log(), std::vector<std::string>{GetParam().log});
  }
  EXPECT_TRUE(srv().removals().empty());
  // The plug-in writes its rows in order: once a later kick's row is there,
  // a row of the refused line would be there too.
  srv().serverCommand("zv_kick voter2 marker");
  EXPECT_EQ(db().awaitScalar("SELECT COUNT(*) FROM logged", "1"), "1") << dump();
  EXPECT_EQ(db().query("SELECT target_steamid FROM logged"), std::vector<TestDatabase::Row>{{"STEAM_0:0:2"}});
  EXPECT_EQ(db().rowCount("banned") + db().rowCount("gagged"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ConsoleRefusal,
    ::testing::Values(ConsoleCase{"BanAlone", "zv_ban", ""}, ConsoleCase{"BanTargetOnly", "zv_ban bob", ""},
                      ConsoleCase{"KickAlone", "zv_kick", ""}, ConsoleCase{"GagAlone", "zv_gag", ""},
                      ConsoleCase{"BanNobody", "zv_ban nobody 30 spam",
                                  "[ZELVARIN] Rcon ban failed due to invalid parameters.\n"},
                      ConsoleCase{"KickNobody", "zv_kick nobody spam",
                                  "[ZELVARIN] Rcon kick failed due to invalid parameters.\n"},
                      ConsoleCase{"GagNobody", "zv_gag nobody 30 spam", ""}),
    [](const auto& param) { return std::string(param.param.label); });

TEST_F(CommandTest, ConsoleBanKickAndGag) {
  srv().serverCommand("zv_gag bob 10 shouting");
  EXPECT_EQ(db().awaitScalar("SELECT reason FROM gagged", "shouting"), "shouting");
  srv().serverCommand("zv_ban voter3 0 cheating");
  srv().frame();
  EXPECT_FALSE(srv().connected(3));
  EXPECT_EQ(db().awaitScalar("SELECT steamid FROM banned", "STEAM_0:0:3"), "STEAM_0:0:3");
  srv().serverCommand("zv_kick bob go away");
  srv().frame();
  EXPECT_FALSE(srv().connected(bob));
}

TEST_F(CommandTest, ConsoleNextMapChangesTheLevel) {
  srv().serverCommand("zv_nextmap");
  srv().frame();
  EXPECT_EQ(countOf(srv().serverCommandsRun(), "changelevel de_aztec"), 1u) << dump();
  EXPECT_EQ(srv().mapName(), "de_aztec");
}

// Without a map cycle there is no next map: the level stays.
TEST_F(CommandTest, ConsoleNextMapWithoutMapCycle) {
  srv().writeGameFile("mapcycle.txt", "");
  srv().changeLevel("de_dust");
  srv().clearRecords();
  srv().serverCommand("zv_nextmap");
  srv().frame();
  EXPECT_EQ(srv().log(), std::vector<std::string>{"[ZELVARIN] zv_nextmap: no valid next map.\n"});
  EXPECT_EQ(srv().mapName(), "de_dust");
  EXPECT_TRUE(srv().levelChanges().empty());
}

TEST_F(CommandTest, ConsoleReloadAndTest) {
  srv().serverCommand("zv_test");
  EXPECT_TRUE(srv().log().empty());
  srv().serverCommand("zv_reload");
  // The reload reads the database on the plug-in's database worker.
  EXPECT_TRUE(srv().runUntil([&]() { return srv().containsLog("[ZELVARIN] zv_Reload ENTER."); }, 3.0f)) << dump();
}

}  // namespace
