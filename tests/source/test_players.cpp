// Players on the simulated server with the plug-in and the database: the
// map-start reload, join checks, renames, the high client slots, the
// connection figures behind the reserved-slot rule, and a menu longer than
// one user message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SourceTestFixture.h"

namespace {

using source_test::addStaff;
using source_test::countOf;
using source_test::indexOf;
using source_test::SourceDbTest;

TEST_F(SourceDbTest, MapStartReloadWithinOneAndAHalfSeconds) {
  // Half speed: the timer thread polls twice per engine second even on a
  // slow (sanitizer) build.
  srv().setPace(2.0f);
  const float start = srv().time();
  srv().changeLevel("de_dust");
  ASSERT_TRUE(runUntilRun("exec zelvarin.cfg", 4.0f)) << dump();
  // Served by the second tick of the map: at most 1.5 s after the map start,
  // plus the timer's poll step and the frame that runs the queued command.
  // (Half a second of slack: on a loaded sanitizer build the timer thread's
  // poll may come late.)
  const float reloadedAt = srv().queuedAt("exec zelvarin.cfg\n");
  EXPECT_GT(reloadedAt, start + 0.5f);
  EXPECT_LE(reloadedAt, start + 1.5f + 0.5f);
  EXPECT_TRUE(srv().gameFileExists("cfg/zelvarin.cfg"));
  EXPECT_TRUE(srv().gameFileExists("cfg/zvbanned.cfg"));
  const auto queued = srv().serverCommandsQueued();
  const long banFile = indexOf(queued, "exec zvbanned.cfg\n");
  const long config = indexOf(queued, "exec zelvarin.cfg\n");
  ASSERT_GE(banFile, 0) << dump();
  EXPECT_LT(banFile, config);
  EXPECT_EQ(countOf(queued, "exec zelvarin.cfg\n"), 1u);
  EXPECT_EQ(srv().var("zelvarin_firstround").substr(0, 1), "1");
}

TEST_F(SourceDbTest, ClientPassesTheJoinChecks) {
  startMap();
  const int slot = joinAndCheck("Bob", "STEAM_0:0:5");
  EXPECT_TRUE(srv().connected(slot));
  EXPECT_TRUE(srv().removals().empty());
}

TEST_F(SourceDbTest, RestrictedTagIsBannedWithItsRows) {
  db().exec("INSERT INTO restrictedtag (regexp_tag) VALUES ('\\\\[BAD\\\\]')");
  startMap();
  const int slot = srv().join("[BAD]Joe", "STEAM_0:1:77");
  ASSERT_TRUE(srv().runUntil([&]() { return !srv().connected(slot); }, 3.0f)) << dump();
  EXPECT_EQ(srv().bans().size(), 1u);
  EXPECT_EQ(db().awaitScalar("SELECT steamid FROM banned", "STEAM_0:1:77"), "STEAM_0:1:77");
  EXPECT_EQ(db().awaitScalar("SELECT target_steamid FROM logged", "STEAM_0:1:77"), "STEAM_0:1:77");
  EXPECT_TRUE(srv().containsLog("[ZELVARIN] [BAD]Joe was banned for using a restricted tag")) << dump();
}

// Clients above 32: a Linux Source server takes 64, and the last of them
// passes the join checks like the first.
TEST_F(SourceDbTest, ClientsUpToSixtyFour) {
  startMap("de_dust", 64);
  int last = 0;
  for (int i = 1; i <= 64; ++i) last = srv().join("p" + std::to_string(i), "STEAM_0:0:" + std::to_string(1000 + i));
  ASSERT_EQ(last, 64);
  EXPECT_TRUE(srv().runUntil([&]() { return srv().containsLog("Player STEAM_0:0:1064 connected"); }, 4.0f)) << dump();
}

struct RenameCase {
  const char* label;
  const char* newName;
  bool banned;
  bool logged;  // "Name has changed" written
};

class Rename : public SourceDbTest, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(Rename, NewName) {
  startMap();
  // Two more maps: the listener is still added once.
  startMap("de_aztec");
  const int slot = joinAndCheck("Bob", "STEAM_0:0:9");
  srv().clearRecords();
  srv().rename(slot, GetParam().newName);
  srv().runFor(0.2f);
  EXPECT_EQ(srv().countLog("[ZELVARIN] Name has changed."), GetParam().logged ? 1u : 0u) << dump();
  const std::string bans = GetParam().banned ? "1" : "0";
  EXPECT_EQ(db().awaitScalar("SELECT COUNT(*) FROM banned", bans), bans);
  EXPECT_EQ(srv().connected(slot), !GetParam().banned);
  if (GetParam().banned) {
    EXPECT_EQ(srv().countLog(std::string("[ZELVARIN] ") + GetParam().newName + " was banned for using ip in name.\n"),
              1u);
    EXPECT_EQ(db().scalar("SELECT reason FROM banned"),
              std::string("Banned for using IP Addy in name: ") + GetParam().newName + ".");
    EXPECT_EQ(db().scalar("SELECT time FROM banned"), "0");
    EXPECT_EQ(db().awaitScalar("SELECT COUNT(*) FROM logged", "1"), "1");
  }
}

INSTANTIATE_TEST_SUITE_P(Names, Rename,
                         ::testing::Values(RenameCase{"LetterCase", "BOB", false, false},
                                           RenameCase{"AddressInside", "x1.2.3.4", true, true},
                                           RenameCase{"AddressFirst", "10.0.0.1 fan", true, true},
                                           RenameCase{"ThreeNumbers", "1.2.3", false, true},
                                           RenameCase{"Quote", "it's 1.2.3.4", true, true}),
                         [](const auto& param) { return std::string(param.param.label); });

// The reserved-slot rule removes the player with the highest ping, so its
// choice shows the ping the plug-in computes: a bot counts 0 whatever its
// channel says, and a client's "cl_cmdrate" of 0 or junk counts as 1.
struct PingCase {
  const char* label;
  bool firstIsBot;
  float firstLatency;
  const char* firstCmdRate;
  float secondLatency;
  int removed;  // 1 or 2
};

class ReservedSlotPing : public SourceDbTest, public ::testing::WithParamInterface<PingCase> {};

TEST_P(ReservedSlotPing, HighestPingMakesRoom) {
  addStaff(db(), 1, "Owner", "STEAM_0:0:1", 8192);
  startMap("de_dust", 3);
  const PingCase& c = GetParam();
  int first = 0;
  if (c.firstIsBot) {
    first = srv().connect("Bot01", "loopback", true);
    srv().putInServer(first);
  } else {
    first = joinAndCheck("first", "STEAM_0:0:11");
  }
  srv().setNetwork(first, c.firstLatency, 0.0f);
  srv().setClientConVar(first, "cl_cmdrate", c.firstCmdRate);
  const int second = joinAndCheck("second", "STEAM_0:0:12");
  srv().setNetwork(second, c.secondLatency, 0.0f);
  srv().join("Owner", "STEAM_0:0:1");
  ASSERT_TRUE(srv().runUntil([&]() { return !srv().removals().empty(); }, 3.0f)) << dump();
  EXPECT_EQ(srv().removals()[0].slot, c.removed == 1 ? first : second);
}

INSTANTIATE_TEST_SUITE_P(Figures, ReservedSlotPing,
                         ::testing::Values(
                             // A bot with a slow channel still counts 0: the client goes.
                             PingCase{"Bot", true, 1.0f, "30", 0.1f, 2},
                             // 600 - 500 - 22.5 = 77 ms against 100 - 16.7 - 22.5 = 60 ms.
                             PingCase{"CmdRateZero", false, 0.6f, "0", 0.1f, 1},
                             PingCase{"CmdRateJunk", false, 0.6f, "fast", 0.1f, 1},
                             PingCase{"CmdRateThirty", false, 0.6f, "30", 0.7f, 2}),
                         [](const auto& param) { return std::string(param.param.label); });

// A vote menu with a long reason: the menu reaches each voter cut to 511
// characters, in pieces that each fit one user message (the server fails
// the test on a larger one), all but the last saying more is to come; the
// chat announcement is cut to one message.
TEST_F(SourceDbTest, LongMenuInPieces) {
  for (int i = 1; i <= 3; ++i) addStaff(db(), i, "voter" + std::to_string(i), "STEAM_0:0:" + std::to_string(i), 2);
  startMap();
  const int voter = joinAllAndCheck({{"voter1", "STEAM_0:0:1"},
                                     {"voter2", "STEAM_0:0:2"},
                                     {"voter3", "STEAM_0:0:3"},
                                     {"target", "STEAM_0:0:4"}})[0];
  srv().clearRecords();
  const std::string reason(600, 'r');
  srv().clientCommand(voter, "zv_vote_kick target " + reason);
  srv().frame();

  const auto menus = srv().menus();
  ASSERT_EQ(menus.size(), 3u) << dump();
  for (const auto& m : menus) {
    EXPECT_EQ(m.text.size(), 511u);
    EXPECT_EQ(m.keys, 3);
    EXPECT_EQ(m.seconds, 30);
  }
  const auto pieces = srv().menuMessages();
  ASSERT_EQ(pieces.size(), 9u);
  for (size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(pieces[i].more, i % 3 != 2) << i;
  for (const auto& t : srv().textMessages()) EXPECT_LE(t.text.size(), 252u);
  EXPECT_TRUE(srv().violations().empty());
}

}  // namespace
