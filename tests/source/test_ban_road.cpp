// The road of a ban through the loaded plug-in, end to end: an admin's
// in-game zv_ban reaches MariaDB, the engine thread and an authenticated
// link client of the test's own; and the plug-in side of IRC commands: that
// client's kick and ban codes act on the simulated server and are answered
// with the player's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "IndependentLinkClient.h"
#include "SourceTestFixture.h"

namespace {

using source_test::addStaff;
using source_test::countOf;
using source_test::IndependentLinkClient;
using source_test::SourceDbTest;
using Outcome = zvsim::SourceServer::CommandOutcome;

constexpr const char* kLinkIp = "127.0.0.2";
constexpr const char* kKey = "road-key-text";
constexpr const char* kChallenge = "road-challenge";

class BanRoad : public SourceDbTest {
 protected:
  void SetUp() override {
    port = IndependentLinkClient::freePort(kLinkIp);
    SourceDbTest::SetUp();
    if (HasFatalFailure()) return;
    addStaff(db(), 1, "Admin", "STEAM_0:0:1", 16);
    startMap();
    const auto slots = joinAllAndCheck({{"Admin", "STEAM_0:0:1"}, {"bob", "STEAM_0:1:4"}, {"carl", "STEAM_0:1:5"}});
    admin = slots[0];
    bob = slots[1];
    carl = slots[2];
    srv().clearRecords();
    ASSERT_TRUE(link.connect(kLinkIp, port));
    ASSERT_TRUE(link.send(std::string("auth!12!") + IndependentLinkClient::md5Hex(kChallenge)));
    ASSERT_EQ(link.next(), "auth!12!~VALID~") << dump();
  }
  void TearDown() override {
    link.close();
    SourceDbTest::TearDown();
  }

  std::string extraIniText() const override {
    return std::string("[Ircbot]\nEnabled=1\nIp=") + kLinkIp + "\nPort=" + std::to_string(port) + "\nKey=" + kKey +
           "\nChallenge=" + kChallenge + "\n";
  }

  int port = 0;
  int admin = 0;
  int bob = 0;
  int carl = 0;
  IndependentLinkClient link{kKey};
};

TEST_F(BanRoad, InGameBanReachesTheDatabaseTheEngineAndTheLink) {
  const int uid = srv().userId(bob);
  EXPECT_EQ(srv().clientCommand(admin, "zv_ban bob 30 spam"), Outcome::PluginStopped);
  srv().frame();

  EXPECT_EQ(countOf(srv().serverCommandsQueued(), "banid 30 " + std::to_string(uid) + " kick\n"), 1u) << dump();
  EXPECT_FALSE(srv().connected(bob));
  // The rows are written by the plug-in's database worker, a moment later.
  const std::vector<TestDatabase::Row> banned{{"STEAM_0:1:4", "bob", "30", "STEAM_0:0:1", "spam"}};
  EXPECT_EQ(db().awaitRows("SELECT steamid, name, time, admin_steamid, reason FROM banned", banned), banned);
  EXPECT_EQ(db().awaitScalar("SELECT target_steamid FROM logged", "STEAM_0:1:4"), "STEAM_0:1:4");
  EXPECT_EQ(link.next(), "NONE!13!STEAM_0:1:4+30");
}

TEST_F(BanRoad, IrcKickAndBan) {
  ASSERT_TRUE(link.send("#staff!8!bob flooding"));
  EXPECT_EQ(link.next(), "#staff!8!bob");
  ASSERT_TRUE(srv().runUntil([&]() { return !srv().connected(bob); }, 2.0f)) << dump();

  ASSERT_TRUE(link.send("#staff!10!carl cheating"));
  // The ban is relayed to every linked session first, this one included.
  EXPECT_EQ(link.next(), "NONE!13!STEAM_0:1:5+1440");
  EXPECT_EQ(link.next(), "#staff!10!carl");
  ASSERT_TRUE(srv().runUntil([&]() { return !srv().connected(carl); }, 2.0f)) << dump();
  const std::vector<TestDatabase::Row> banned{{"STEAM_0:1:5", "1440", "(Irc Ban) cheating"}};
  EXPECT_EQ(db().awaitRows("SELECT steamid, time, reason FROM banned", banned), banned);
  EXPECT_TRUE(srv().connected(admin));

  // Nobody by that name: the answer says so.
  ASSERT_TRUE(link.send("#staff!8!nobody x"));
  EXPECT_EQ(link.next(), "#staff!8!~PLAYER~");
}

// A kick over the link that is still queued for the engine thread when the
// server unloads the plug-in (no frame ran since) is carried out at the
// unload, on the engine thread, not dropped.
TEST_F(BanRoad, LinkKickQueuedBeforeUnloadReachesTheEngine) {
  const int uid = srv().userId(bob);
  ASSERT_TRUE(link.send("#staff!8!bob flooding"));
  ASSERT_EQ(link.next(), "#staff!8!bob");
  ASSERT_TRUE(srv().serverCommandsQueued().empty()) << "the kick ran before the unload";
  srv().unload(true);
  EXPECT_EQ(srv().serverCommandsQueued(), std::vector<std::string>{"kickid " + std::to_string(uid) + "\n"}) << dump();
  srv().frame();
  EXPECT_FALSE(srv().connected(bob)) << dump();
  EXPECT_TRUE(srv().connected(admin));
}

// zv_resetirc closes the link and opens it again: the old connection ends,
// a new one authenticates.
TEST_F(BanRoad, ResetIrcReopensTheLink) {
  srv().serverCommand("zv_resetirc");
  EXPECT_EQ(link.next(std::chrono::milliseconds(3000)), "<closed>");
  IndependentLinkClient again{kKey};
  ASSERT_TRUE(again.connect(kLinkIp, port));
  EXPECT_TRUE(again.authenticate(kChallenge));
}

// The ban synchronisation's commands reach the engine through the frame's
// queue, which keeps to zelvarin_framebudget, in the order of the rows: with
// the smallest budget (a microsecond) a frame runs one call and then only
// while that microsecond lasts, so the twenty bans spread over many frames
// (a call of the simulated engine takes some hundred nanoseconds: a few may
// fit, never all).
TEST_F(SourceDbTest, SynchronisedBansKeepToTheFrameBudget) {
  srv().setVar("zelvarin_servercount", "2");
  startMap();  // the first synchronisation of the process: the ban file only
  std::vector<std::string> expected;
  for (int i = 1; i <= 20; ++i) {
    const std::string steamId = "STEAM_0:1:" + std::to_string(500 + i);
    db().exec("INSERT INTO banned VALUES (NULL, '" + steamId +
              "', 'p', 1765000000, 0, 20, 2, 0, 'STEAM_0:1:9', 'NA', 'elsewhere', 'NA')");
    expected.push_back("banid 0 " + steamId);
  }
  srv().setVar("zelvarin_framebudget", "0.0001");
  srv().clearRecords();
  srv().changeLevel("de_aztec");
  std::vector<std::string> bans;
  size_t mostInOneFrame = 0;
  ASSERT_TRUE(srv().runUntil(
      [&]() {
        size_t thisFrame = 0;
        for (const std::string& line : srv().serverCommandsRun()) {
          if (line.rfind("banid ", 0) != 0) continue;
          bans.push_back(line);
          ++thisFrame;
        }
        mostInOneFrame = std::max(mostInOneFrame, thisFrame);
        srv().clearRecords();
        return bans.size() >= expected.size();
      },
      10.0f));
  EXPECT_EQ(bans, expected);
  EXPECT_LE(mostInOneFrame, 4u);
}

}  // namespace
