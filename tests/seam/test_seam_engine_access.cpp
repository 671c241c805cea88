// The engine-neutral engine access functions and the core's side of the
// state-changing ones (as seen through the in-memory engine).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "CoreTestFixture.h"
#include "EngineAccess.h"

namespace {

// Gives each test the in-memory engine and player slots.
class EngineAccessTest : public CoreTestFixture {};

// ---- Server bits ---------------------------------------------------------------

struct ServerValueCase {
  int n;
  int value;
};

class ServerValueTest : public ::testing::TestWithParam<ServerValueCase> {};

// The expected value is bit n-1, e.g. n = 3 gives 4 and n = 31 gives 1 << 30; 0, negatives, 32 and
// above give 0.
TEST_P(ServerValueTest, PowerOfTwoForServerNumbersOneToThirtyOne) {
  EXPECT_EQ(UTIL_ServerValue(GetParam().n), GetParam().value) << "n = " << GetParam().n;
}

INSTANTIATE_TEST_SUITE_P(Seam, ServerValueTest,
                         ::testing::Values(ServerValueCase{-1, 0}, ServerValueCase{0, 0}, ServerValueCase{1, 1},
                                           ServerValueCase{2, 2}, ServerValueCase{3, 4}, ServerValueCase{4, 8},
                                           ServerValueCase{31, 1 << 30}, ServerValueCase{32, 0},
                                           ServerValueCase{100, 0},
                                           ServerValueCase{std::numeric_limits<int>::min(), 0}));

struct MaskCase {
  const char* count;
  int mask;
};

class TopMostTest : public CoreTestFixture, public ::testing::WithParamInterface<MaskCase> {};

// The mask covers servers 1 to count, e.g. "3" gives 7. "2.9" is read as 2 and gives 3, "31" sets
// all 31 bits, and 0, negative counts and 32 or more give 0.
TEST_P(TopMostTest, MaskOfAllServers) {
  eng().setCvar("zelvarin_servercount", GetParam().count);
  EXPECT_EQ(UTIL_TopMostMalue(), GetParam().mask) << "count " << GetParam().count;
}

INSTANTIATE_TEST_SUITE_P(Seam, TopMostTest,
                         ::testing::Values(MaskCase{"3", 7}, MaskCase{"0", 0}, MaskCase{"-2", 0}, MaskCase{"1", 1},
                                           MaskCase{"2.9", 3}, MaskCase{"31", 0x7FFFFFFF}, MaskCase{"32", 0},
                                           MaskCase{"1000", 0}));

// The id is read again on each call: 4 gives 8, then 1 gives 1, with nothing cached between calls.
TEST_F(EngineAccessTest, ThisServerValueReadsTheServerIdAtEveryCall) {
  eng().setCvar("zelvarin_serverid", "4");
  EXPECT_EQ(UTIL_ThisServerValue(), 8);
  eng().setCvar("zelvarin_serverid", "1");
  EXPECT_EQ(UTIL_ThisServerValue(), 1);
}

// ---- Fixed-point fields ----------------------------------------------------------

struct FixedCase {
  float value;
  float scale;
  int unsignedResult;
  int signedResult;
};

class FixedTest : public ::testing::TestWithParam<FixedCase> {};

// value * scale is truncated toward zero, then clamped to 0..65535 for the unsigned form and
// -32768..32767 for the signed form.
TEST_P(FixedTest, ProductTruncatedAndClamped) {
  const FixedCase& tc = GetParam();
  EXPECT_EQ(FixedUnsigned16(tc.value, tc.scale), tc.unsignedResult) << tc.value << " * " << tc.scale;
  EXPECT_EQ(FixedSigned16(tc.value, tc.scale), tc.signedResult) << tc.value << " * " << tc.scale;
}

// Traced: 255.99 * 256 = 65533.44 gives 65533 unsigned but 32767 signed. -1.999 gives 0 and -1.
// NaN gives 0 both ways, and minus infinity gives 0 and -32768.
INSTANTIATE_TEST_SUITE_P(
    Seam, FixedTest,
    ::testing::Values(FixedCase{-0.5f, 256.0f, 0, -128}, FixedCase{300.0f, 256.0f, 65535, 32767},
                      FixedCase{-5.0f, 8192.0f, 0, -32768}, FixedCase{0.25f, 8192.0f, 2048, 2048},
                      FixedCase{1.999f, 1.0f, 1, 1}, FixedCase{-1.999f, 1.0f, 0, -1},
                      FixedCase{255.99f, 256.0f, 65533, 32767}, FixedCase{1e30f, 1e30f, 65535, 32767},
                      FixedCase{std::numeric_limits<float>::quiet_NaN(), 1.0f, 0, 0},
                      FixedCase{-std::numeric_limits<float>::infinity(), 1.0f, 0, -32768}));

// ---- Players ---------------------------------------------------------------------

TEST_F(EngineAccessTest, StateChangesOnPlayersNotInGameReachNothing) {
  eng().mapStart("de_dust");
  eng().connect(2, "Connecting");
  // Three cases: no player, slot 1 with nobody in it, and slot 2 connected but not yet in game. No
  // call may leave a record for any of them.
  for (player_t* p : {static_cast<player_t*>(nullptr), slot(1), slot(2)}) {
    EXPECT_FALSE(UTIL_SetPlayerHealth(p, 50));
    UTIL_ClientPrint(p, kPrintChat, "hello");
    UTIL_ShowMenu(p, 3, 10, "menu");
    UTIL_Shake(p, true);
    UTIL_SwitchPlayer(p, 2, 1);
  }
  EXPECT_TRUE(eng().prints().empty());
  EXPECT_TRUE(eng().menus().empty());
  EXPECT_TRUE(eng().shakes().empty());
  EXPECT_TRUE(eng().switches().empty());
  EXPECT_TRUE(eng().healthSets().empty());
}

TEST_F(EngineAccessTest, PrintsToAllButOneAndToVotersSkipPlayersNotInGame) {
  eng().mapStart("de_dust", 8);
  eng().join(1, "Voter", "STEAM_0:0:1", 11);
  eng().join(2, "Target", "STEAM_0:0:2", 12);
  eng().join(3, "NoRight", "STEAM_0:0:3", 13);
  // Slot 4 holds the vote right but has only connected, which shows that being in game is checked
  // separately from the right.
  eng().connect(4, "Connecting");  // has the right, not in game yet
  // The vote right is the mask in zelvarin_vote; slots 1, 2 and 4 hold it, and slot 2 has an extra
  // bit as well.
  const int voteMask = UTIL_GetCvarInt("zelvarin_vote");
  slot(1)->userlevel = voteMask;
  slot(2)->userlevel = voteMask | 4;
  slot(3)->userlevel = 0;
  slot(4)->userlevel = voteMask;
  eng().clearPrints();

  UTIL_ClientPrintVoters(kPrintChat, "vote now");
  // 12 is the last join value given to slot 2, the player this message leaves out.
  UTIL_ClientPrintAllButOne(kPrintCenter, 12, "vote on Target");

  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE("slot " + std::to_string(i));
    // Chat goes to slots 1 and 2, the voters in game. Centre text goes to slots 1 and 3: slot 2 is
    // left out and slot 4 is not in game.
    EXPECT_EQ(eng().chatTo(i), i <= 2 ? std::vector<std::string>{"vote now"} : std::vector<std::string>{});
    EXPECT_EQ(eng().centreTo(i), i == 1 || i == 3 ? std::vector<std::string>{"vote on Target"}
                                                  : std::vector<std::string>{});
  }
}

TEST_F(EngineAccessTest, StateChangesReachTheEngine) {
  eng().mapStart("de_dust");
  eng().join(6, "Carl", "STEAM_0:1:6", 16);
  eng().clearRecords();

  UTIL_RunServerCmd("kickid 16\n");
  // An empty server command and an empty client command leave no record, and neither does a client
  // command with no player.
  UTIL_RunServerCmd("");
  UTIL_RunClientCmd(slot(6), StringEx("slot1\n"));
  UTIL_RunClientCmd(slot(6), "");
  UTIL_RunClientCmd(nullptr, "kill\n");
  EXPECT_TRUE(UTIL_SetPlayerHealth(slot(6), 40));
  UTIL_SwitchPlayer(slot(6), 3, 2);
  UTIL_ShowMenu(slot(6), 0x3FF, 15, StringEx("1. yes\n2. no"));
  UTIL_Shake(slot(6), true);
  hudtextparms_t params;
  params.channel = 4;
  UTIL_HudMessageAll(params, "hud");
  UTIL_ClientPrintTotal(kPrintChat, "to all");

  // Only the non-empty commands were recorded, one for the server and one for slot 6.
  EXPECT_EQ(eng().serverCommands(), std::vector<std::string>{"kickid 16\n"});
  EXPECT_EQ(eng().clientCommandsOf(6), std::vector<std::string>{"slot1\n"});
  EXPECT_EQ(eng().health(6), 40);
  EXPECT_EQ(slot(6)->team, 3);
  EXPECT_EQ(slot(6)->model, 2);
  ASSERT_EQ(eng().menus().size(), 1u);
  EXPECT_EQ(eng().menus()[0].text, "1. yes\n2. no");
  EXPECT_EQ(eng().menus()[0].validKeys, 0x3FF);
  EXPECT_EQ(eng().shakes().size(), 1u);
  ASSERT_EQ(eng().hudMessages().size(), 1u);
  EXPECT_EQ(eng().hudMessages()[0].params.channel, 4);
  EXPECT_EQ(eng().chatToAll(), std::vector<std::string>{"to all"});

  // No team switch while the map changes.
  changing_maps = true;
  UTIL_SwitchPlayer(slot(6), 2, 0);
  EXPECT_EQ(slot(6)->team, 3);
  EXPECT_EQ(eng().switches().size(), 1u);
}

// ---- Texts -------------------------------------------------------------------------

TEST_F(EngineAccessTest, LogLinesAreCutTo511Characters) {
  const std::string longText(700, 'x');
  // The second call's % sequences come in as arguments and must be printed as they are, not
  // expanded.
  UTIL_LogPrintf("[ZELVARIN] %s\n", longText.c_str());
  UTIL_LogPrintf("[ZELVARIN] %s said %s\n", "%n%s", "%x");
  ASSERT_EQ(eng().logLines().size(), 2u);
  // A line is at most 511 characters: 510 characters of text, then the line end that is kept.
  EXPECT_EQ(eng().logLines()[0], ("[ZELVARIN] " + longText).substr(0, 510) + "\n");  // keeps its line end
  EXPECT_EQ(eng().logLines()[1], "[ZELVARIN] %n%s said %x\n");
}

TEST_F(EngineAccessTest, SystemResponseWithoutClientLogsTheTextVerbatim) {
  eng().connect(2, "Dan");
  // With no client, the text goes to the engine log as it is, % sequences included; with a client
  // it goes to that client's console.
  System_Response("100%s done %n\n", nullptr);
  System_Response(StringEx("to Dan\n"), eng().edictOf(2));
  EXPECT_EQ(eng().logLines(), std::vector<std::string>{"100%s done %n\n"});
  EXPECT_EQ(eng().consoleOf(2), std::vector<std::string>{"to Dan\n"});
}

TEST_F(EngineAccessTest, ClientTextLosesCommandSeparators) {
  // Quotes, semicolons, CR and LF are removed and everything else is kept, so "say "hi";
  // quit\r\nkill" becomes "say hi quitkill" and a Latin-1 byte survives.
  EXPECT_EQ(zv_SanitizeClientText(StringEx("say \"hi\"; quit\r\nkill")), "say hi quitkill");
  EXPECT_EQ(zv_SanitizeClientText(StringEx("plain caf\xE9")), "plain caf\xE9");
  EXPECT_EQ(zv_SanitizeClientText(StringEx(";;\"\"")), "");
}

TEST_F(EngineAccessTest, ConfigDirectoryIsTheGameDirectoryCfg) {
  StringEx dir;
  UTIL_GetZelvarinCFGDir(dir);
  EXPECT_EQ(dir, eng().gameDir() + "/cfg");
}

// ---- Console variables ---------------------------------------------------------------

TEST_F(EngineAccessTest, VariablesAreReadByNameAtEveryUse) {
  // These read the harness defaults; after setCvar the same name reads the new value.
  EXPECT_EQ(UTIL_GetCvarInt("zelvarin_tempbantime"), 10080);
  EXPECT_FLOAT_EQ(UTIL_GetCvarFloat(StringEx("zelvarin_vote_percent")), 0.51f);
  StringEx text;
  UTIL_GetCvarString("mapcyclefile", text);
  EXPECT_EQ(text, "mapcycle.txt");
  EXPECT_EQ(UTIL_GetCvarInt("mp_timelimit"), 30);
  eng().setCvar("zelvarin_tempbantime", "60");
  EXPECT_EQ(UTIL_GetCvarInt(StringEx("zelvarin_tempbantime")), 60);

  // The set is read back as 1 and appears once among the recorded sets.
  UTIL_SetCvarFloat("zelvarin_firstround", 1.0f);
  EXPECT_EQ(UTIL_GetCvarInt("zelvarin_firstround"), 1);
  ASSERT_EQ(eng().cvarSets().size(), 1u);
  EXPECT_EQ(eng().cvarSets()[0].name, "zelvarin_firstround");
}

// Across four uses the unknown name reads 0 or an empty text (which overwrites "stale"), the set
// creates nothing, and the name is logged only once.
TEST_F(EngineAccessTest, UnknownVariableReadsEmptyAndIsLoggedOnce) {
  const char* name = "zelvarin_no_such_variable";
  StringEx text("stale");
  EXPECT_EQ(UTIL_GetCvarInt(name), 0);
  EXPECT_EQ(UTIL_GetCvarFloat(name), 0.0f);
  UTIL_GetCvarString(name, text);
  EXPECT_EQ(text, "");
  UTIL_SetCvarFloat(name, 3.0f);
  EXPECT_FALSE(eng().hasCvar(name));
  EXPECT_EQ(eng().countLog(name), 1u) << eng().dump();
}

// ---- Harness self-checks -------------------------------------------------------------
// The in-memory engine's own bodies of the functions that read engine state
// (the plug-ins bring the real ones, tested through the simulated servers).
// These check only that the harness answers as an engine does, so that the
// product tests built on it mean something.

using HarnessSelfCheck = EngineAccessTest;

// Without a player the answers are "NONE" and "STEAM_ID_PENDING". A connected player has a name
// but stays pending until validate gives an id.
TEST_F(HarnessSelfCheck, NamesAndSteamIdsOfMissingPlayers) {
  StringEx out("x");
  UTIL_GetName(nullptr, out);
  EXPECT_EQ(out, "NONE");
  UTIL_GetSteamID(nullptr, out);
  EXPECT_EQ(out, "STEAM_ID_PENDING");
  UTIL_GetName(slot(4), out);  // free slot
  EXPECT_EQ(out, "NONE");

  eng().connect(4, "Bob");
  UTIL_GetName(slot(4), out);
  EXPECT_EQ(out, "Bob");
  UTIL_GetSteamID(slot(4), out);
  EXPECT_EQ(out, "STEAM_ID_PENDING");
  eng().validate(4, "STEAM_0:0:4", 7);
  UTIL_GetSteamID(slot(4), out);
  EXPECT_EQ(out, "STEAM_0:0:4");
}

TEST_F(HarnessSelfCheck, ReadsOfPlayersNotInGameAnswerMissingValues) {
  eng().mapStart("de_dust");
  eng().connect(2, "Connecting");
  for (player_t* p : {static_cast<player_t*>(nullptr), slot(1), slot(2)}) {
    // The values start non-zero so the checks prove that a read of a missing player sets them:
    // position 0, ping 500, loss 100.
    int x = 1, y = 1, z = 1, ping = 0, loss = 0;
    EXPECT_FALSE(UTIL_GetPlayerPosition(p, x, y, z));
    EXPECT_EQ(x + y + z, 0);
    EXPECT_EQ(UTIL_GetPlayerHealth(p), 0);
    EXPECT_FALSE(UTIL_IsPlayerDead(p));
    EXPECT_FALSE(UTIL_IsPlayerHLTV(p));
    UTIL_GetPlayerConnectionInfo(p, ping, loss);
    EXPECT_EQ(ping, 500);
    EXPECT_EQ(loss, 100);
  }
}

TEST_F(HarnessSelfCheck, MenuMessageHolds511Characters) {
  eng().mapStart("de_dust");
  eng().join(6, "Carl", "STEAM_0:1:6", 16);
  // A 600-character menu is cut to 511 characters.
  UTIL_ShowMenu(slot(6), 0x3FF, 15, StringEx(std::string(600, 'm')));
  ASSERT_EQ(eng().menus().size(), 1u);
  EXPECT_EQ(eng().menus()[0].text, std::string(511, 'm'));
}

TEST_F(HarnessSelfCheck, IntegerReadOfAFractionTruncates) {
  // "0.51" read as an integer truncates to 0.
  EXPECT_EQ(UTIL_GetCvarInt("zelvarin_vote_percent"), 0);
}

}  // namespace
