// The road of an in-game ban through the core, end to end: a staff member
// loaded from the database with the ban right types "zv_ban bob 30 spam";
// the server log, the engine's ban command, the banned and logged rows, and
// the ban relayed to an authenticated link session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "LinkTestFixture.h"
#include "SanctionTestSupport.h"

namespace {

class InGameBanRoad : public LinkFixture<CoreDbTestFixture> {
 protected:
  void SetUp() override {
    LinkFixture<CoreDbTestFixture>::SetUp();
    if (HasFatalFailure()) return;
    eng().setCvar("zelvarin_serverid", "1");
    setWallClock(kNow);
    // The staff member holds the ban right (default mask 16) on this server
    // and nothing else.
    sanction_test::addStaff(db(), 1, "Admin", {"STEAM_0:0:1"}, {{1, 16}});
    sanction_test::loadPlayerLists();
    eng().join(1, "Admin", "STEAM_0:0:1", 11);
    eng().join(2, "bob", "STEAM_0:1:2", 12);
    eng().clearRecords();
  }

  static constexpr std::time_t kNow = 1700000000;
};

TEST_F(InGameBanRoad, BanFromTheConsoleToEveryLinkedServer) {
  ASSERT_EQ(slot(1)->userlevel, 16);
  auto daemon = connectClient(true);

  EXPECT_TRUE(command_test::typeAs(slot(1), "zv_ban bob 30 spam"));
  eng().frame();

  EXPECT_EQ(eng().countLog("[ZELVARIN] Admin (STEAM_0:0:1) banned bob (STEAM_0:1:2).\n"), 1u) << eng().dump();
  EXPECT_EQ(eng().serverCommands(), std::vector<std::string>{"banid 30 12 kick\n"});
  EXPECT_TRUE(eng().consoleOf(1).empty());

  const auto banned = db().query("SELECT steamid, name, created, time, status, server, admin_steamid, reason FROM banned");
  EXPECT_EQ(banned, (std::vector<TestDatabase::Row>{
                        {"STEAM_0:1:2", "bob", std::to_string(kNow), "30", "12", "1", "STEAM_0:0:1", "spam"}}));
  const auto logged = db().query("SELECT action, time, admin_steamid, admin_name, target_steamid, target_name, text "
                                 "FROM logged");
  EXPECT_EQ(logged, (std::vector<TestDatabase::Row>{
                        {"1", std::to_string(kNow), "STEAM_0:0:1", "Admin", "STEAM_0:1:2", "bob",
                         "Admin (STEAM_0:0:1) requested banned (ingame) on bob (STEAM_0:1:2) because spam"}}));

  EXPECT_EQ(daemon->next(), "NONE!13!STEAM_0:1:2+30");
  EXPECT_EQ(errorLog(), "");
}

// Without the ban right the command is the engine's: no answer, no ban, no
// row, nothing on the link.
TEST_F(InGameBanRoad, PlayerWithoutTheRight) {
  auto daemon = connectClient(true);
  EXPECT_FALSE(command_test::typeAs(slot(2), "zv_ban Admin 30 spam"));
  eng().frame();
  EXPECT_TRUE(eng().serverCommands().empty());
  EXPECT_TRUE(eng().consolePrints().empty());
  EXPECT_EQ(db().rowCount("banned"), 0);
  EXPECT_EQ(daemon->next(std::chrono::milliseconds(300)), "<nothing>");
}

}  // namespace
