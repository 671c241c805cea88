// The road of a ban through the loaded plug-in: a staff member's "zv_ban"
// writes the rows, the engine thread runs the ban and kick, the player leaves
// the server, and an independent link client (OpenSSL and its own sockets)
// receives the ban as code 13. Link commands run on the link's threads and
// their engine effects reach the engine at the next frame.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Hl1Fixture.h"
#include "LinkOracle.h"
#include "LinkTestPeer.h"

namespace {

constexpr const char* kKey = "linkkey-7f3a";
constexpr const char* kChallenge = "challenge-19c2";

class BanRoad : public hl1test::Hl1DbTest {
 protected:
  std::string extraIni() const override {
    return "[Ircbot]\nEnabled = 1\nIp = localhost\nPort = " + std::to_string(port_) + "\nKey = " + kKey +
           "\nChallenge = " + kChallenge + "\n";
  }
  void prepare() override {
    port_ = linktest::FreePort();
    hl1test::Hl1DbTest::prepare();
    // Ban right (default mask 16) on this server.
    hl1test::addStaff(db(), 1, "Admin", "STEAM_0:0:1", 16);
  }
  void SetUp() override {
    hl1test::Hl1DbTest::SetUp();
    if (HasFatalFailure()) return;
    sv().join(1, "Admin", "STEAM_0:0:1");
    sv().join(2, "bob", "STEAM_0:1:2");
    sv().runFor(2.0f);
    sv().clearRecords();
  }

  std::unique_ptr<linktest::Peer> daemon() {
    auto peer = std::make_unique<linktest::Peer>(kKey);
    EXPECT_TRUE(peer->connect(port_));
    peer->send("1!12!" + linktest::Md5Hex(kChallenge));
    EXPECT_EQ(peer->next(), "1!12!~VALID~");
    return peer;
  }

  // A tick now (the next is a second away), then a kick of bob over the
  // link, answered: it is carried out on the link's thread. Bob's user id.
  int kickBobOverTheLink(linktest::Peer& link) {
    sv().frame(1.0f);
    const int bobUid = sv().userId(2);
    link.send("#chan!8!" + std::to_string(bobUid) + " spamming");
    EXPECT_EQ(link.next(), "#chan!8!bob");
    return bobUid;
  }

  int port_ = 0;
};

TEST_F(BanRoad, InGameBanReachesTheEngineTheDatabaseAndTheLink) {
  auto link = daemon();
  const int bobUid = sv().userId(2);
  sv().clientCommand(1, "zv_ban bob 30 spam");
  EXPECT_EQ(sv().lastResult(), MRES_SUPERCEDE);
  sv().frame();
  EXPECT_EQ(sv().serverCommands(), std::vector<std::string>{"banid 30 #" + std::to_string(bobUid) + " kick\n"});
  EXPECT_EQ(sv().bans(), std::vector<std::string>{"30 #" + std::to_string(bobUid)});
  EXPECT_FALSE(sv().client(2).connected);
  EXPECT_TRUE(sv().logged("[ZELVARIN] Admin (STEAM_0:0:1) banned bob (STEAM_0:1:2).\n"));
  // The rows are written by the plug-in's database worker, a moment later.
  const std::vector<TestDatabase::Row> banned{{"STEAM_0:1:2", "bob", "30", "12", "1", "STEAM_0:0:1", "spam"}};
  EXPECT_EQ(db().awaitRows("SELECT steamid, name, time, status, server, admin_steamid, reason FROM banned", banned),
            banned);
  EXPECT_EQ(db().awaitScalar("SELECT COUNT(*) FROM logged", "1"), "1");
  EXPECT_EQ(link->next(), "NONE!13!STEAM_0:1:2+30");
}

// Rows reach the database in the order they were queued: once a row queued
// later is there, a row queued earlier would be too.
void awaitMarkerGag(TestDatabase& db, const std::string& steamId, const std::string& reason) {
  const std::vector<TestDatabase::Row> marker{{steamId, reason}};
  ASSERT_EQ(db.awaitRows("SELECT steamid, reason FROM gagged", marker), marker) << "the marker row never came";
}

TEST_F(BanRoad, PlayerWithoutTheRightGetsNothing) {
  auto link = daemon();
  sv().clientCommand(2, "zv_ban Admin 30 spam");
  EXPECT_EQ(sv().lastResult(), MRES_IGNORED);
  sv().frame();
  EXPECT_TRUE(sv().serverCommands().empty());
  EXPECT_TRUE(sv().client(1).connected);
  EXPECT_EQ(link->next(std::chrono::milliseconds(300)), "<nothing>");
  sv().console("zv_gag bob 10 marker");
  awaitMarkerGag(db(), "STEAM_0:1:2", "marker");
  EXPECT_EQ(db().rowCount("banned"), 0);
}

// A kick over the link: carried out on the link's thread, the engine's kick
// runs at the very next frame (not at the next once-a-second tick).
TEST_F(BanRoad, LinkKickReachesTheEngineAtTheNextFrame) {
  auto link = daemon();
  const int bobUid = kickBobOverTheLink(*link);
  sv().frame(0.01f);
  EXPECT_EQ(sv().serverCommands(), std::vector<std::string>{"kick #" + std::to_string(bobUid) + "\n"});
  EXPECT_FALSE(sv().client(2).connected);
}

// A kick over the link that is still queued for the engine thread when
// Metamod detaches the plug-in (no frame ran since) is carried out at the
// detach, on the engine thread, not dropped.
TEST_F(BanRoad, LinkKickQueuedBeforeDetachReachesTheEngine) {
  auto link = daemon();
  const int bobUid = kickBobOverTheLink(*link);
  ASSERT_TRUE(sv().serverCommands().empty()) << "the kick ran before the detach";
  ASSERT_EQ(sv().detach(PT_ANYTIME, PNL_CMD_FORCED), 1);
  EXPECT_EQ(sv().serverCommands(), std::vector<std::string>{"kick #" + std::to_string(bobUid) + "\n"});
  sv().frame();
  EXPECT_FALSE(sv().client(2).connected);
}

// A ban another server relayed: the engine's ban by steam id, no row.
TEST_F(BanRoad, RelayedBan) {
  auto link = daemon();
  link->send("NONE!13!STEAM_0:1:2+60");
  for (int i = 0; i < 200 && sv().serverCommands().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sv().frame(0.001f);
  }
  EXPECT_EQ(sv().serverCommands(), std::vector<std::string>{"banid 60 STEAM_0:1:2 kick\n"});
  EXPECT_FALSE(sv().client(2).connected);
  // The link's commands run one after the other: the gag's row is queued
  // after anything the relayed ban could have queued.
  link->send("#chan!9!Admin marker");
  EXPECT_EQ(link->next(), "#chan!9!Admin");
  awaitMarkerGag(db(), "STEAM_0:0:1", "(Irc Gag) marker");
  EXPECT_EQ(db().rowCount("banned"), 0);
}

}  // namespace

namespace {

// A detach closes the link and waits for its threads before the managers
// go; the connection of the daemon ends, and the next attach and map open
// the link again.
TEST_F(BanRoad, DetachClosesTheLinkAndAttachOpensItAgain) {
  auto link = daemon();
  ASSERT_EQ(sv().detach(), 1);
  EXPECT_TRUE(link->waitClosed());
  ASSERT_EQ(sv().attach(), 1);
  // The next map: the clients connect and enter again.
  sv().changeLevel("de_aztec");
  sv().runFor(2.0f);
  auto again = daemon();
  again->send("#chan!8!" + std::to_string(sv().userId(2)) + " spamming");
  EXPECT_EQ(again->next(), "#chan!8!bob");
}

}  // namespace

namespace {

// The last slot of a full-size server (32 of 32) is a slot like any other:
// a gag reaches its chat, voice and row, a kick its engine user id.
TEST_F(BanRoad, LastSlotIsGaggedAndKicked) {
  ASSERT_EQ(sv().globals().maxClients, 32);
  sv().join(32, "Zed", "STEAM_0:1:32");
  sv().runFor(2.0f);
  sv().clearRecords();
  sv().console("zv_gag Zed 10 shouting");
  const std::vector<TestDatabase::Row> gagged{{"STEAM_0:1:32", "Zed", "10", "shouting"}};
  EXPECT_EQ(db().awaitRows("SELECT steamid, name, time, reason FROM gagged", gagged), gagged);
  sv().clientCommand(32, "say let me talk please");
  EXPECT_EQ(sv().lastResult(), MRES_SUPERCEDE);
  EXPECT_TRUE(sv().gameChat().empty());
  sv().voice(1, 32, true);
  EXPECT_EQ(sv().lastResult(), MRES_SUPERCEDE);
  EXPECT_FALSE(sv().hears(1, 32));

  const int zedUid = sv().userId(32);
  sv().clearRecords();
  sv().console("zv_kick Zed bye");
  EXPECT_EQ(sv().serverCommands(), std::vector<std::string>{"kick #" + std::to_string(zedUid) + "\n"});
  EXPECT_FALSE(sv().client(32).connected);
  EXPECT_TRUE(sv().client(1).connected);
}

}  // namespace

namespace {

// "zv_resetirc" at the console closes the link and opens it again: the
// daemon's connection ends and a new one is served.
TEST_F(BanRoad, ResetIrcOpensTheLinkAgain) {
  auto link = daemon();
  sv().console("zv_resetirc");
  EXPECT_TRUE(link->waitClosed());
  auto again = daemon();
  again->send("#chan!8!" + std::to_string(sv().userId(2)) + " spamming");
  EXPECT_EQ(again->next(), "#chan!8!bob");
}

}  // namespace
