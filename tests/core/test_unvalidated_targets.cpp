// Kicks, bans and gags of players whose steam id names nobody for good: one
// still waiting for validation ("STEAM_ID_PENDING", slot user id -1) and one
// the engine reports as "STEAM_ID_LAN". Every road (in-game command, server
// console, link command, reserved slot) reaches the engine by the engine's
// own user id, writes no ban or gag row, relays nothing and answers as the
// player was removed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Actions.h"
#include "CommandTestSupport.h"
#include "LinkTestFixture.h"
#include "SanctionTestSupport.h"

namespace {

enum class Road { InGame, Console, Link };
enum class Act { Kick, Ban, Gag };

struct Target {
  int slot;
  const char* name;
  const char* steamId;  // as the engine reports it
  int engineUserId;
};

const Target kPending{2, "Pending", "STEAM_ID_PENDING", 7};
const Target kLan{3, "Lanner", "STEAM_ID_LAN", 8};

class UnvalidatedTargetTest : public LinkFixture<CoreDbTestFixture> {
 protected:
  void SetUp() override {
    LinkFixture<CoreDbTestFixture>::SetUp();
    if (HasFatalFailure()) return;
    eng().setCvar("zelvarin_serverid", "1");
    eng().setCvar("zelvarin_servercount", "1");
    eng().setCvar("zelvarin_ircbot_bangagtime", "30");
    eng().join(1, "Admin", "STEAM_0:0:1", 11);
    command_test::setRights(slot(1), command_test::kAllRights);
    for (const Target& t : {kPending, kLan}) {
      eng().connect(t.slot, t.name);
      eng().putInServer(t.slot);
      eng().validate(t.slot, t.steamId, t.engineUserId);
    }
    eng().tick();
    {
      zv::CoreLock lock;
      ASSERT_TRUE(slot(kPending.slot)->inGame);
      ASSERT_FALSE(slot(kPending.slot)->resolved);
      ASSERT_EQ(slot(kPending.slot)->userid, -1);
      ASSERT_EQ(slot(kLan.slot)->steamid, "STEAM_ID_LAN");
    }
    eng().clearRecords();
  }

  // Nothing but the answer to a keep-alive reaches the daemon: no relayed ban.
  static void expectNoRelay(linktest::Peer& daemon) {
    daemon.send("NONE!1!sync");
    EXPECT_EQ(daemon.next(), "NONE!2!sync");
  }
};

struct RoadCase {
  std::string what;
  Road road;
  Act act;
  Target target;
};

class RoadTest : public UnvalidatedTargetTest, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(RoadTest, RemovesWithoutRowsOrRelay) {
  const RoadCase& c = GetParam();
  const Target& t = c.target;
  const std::string who = t.name;
  auto daemon = connectClient();
  auto observer = connectClient();

  switch (c.road) {
    case Road::InGame: {
      const char* command = c.act == Act::Kick ? "zv_kick " : c.act == Act::Ban ? "zv_ban " : "zv_gag ";
      const std::string minutes = c.act == Act::Kick ? "" : "30 ";
      EXPECT_TRUE(command_test::typeAs(slot(1), command + who + " " + minutes + "spam"));
      break;
    }
    case Road::Console: {
      zv::CoreLock lock;
      player_t* target = pm->returnMostLikely(who);
      ASSERT_EQ(target, slot(t.slot));
      if (c.act == Act::Kick) zv_doKick(nullptr, target, "spam");
      if (c.act == Act::Ban) zv_doBan(nullptr, target, 30, "spam");
      if (c.act == Act::Gag) zv_doGag(nullptr, target, 30, "spam");
      break;
    }
    case Road::Link: {
      const std::string code = c.act == Act::Kick ? "8" : c.act == Act::Ban ? "10" : "9";
      daemon->send("#chan!" + code + "!" + who + " spam");
      EXPECT_EQ(daemon->next(), "#chan!" + code + "!" + who);
      break;
    }
  }
  eng().frame();

  // The engine removes the player by the user id it gave his client.
  const std::vector<std::string> kick{"kickid " + std::to_string(t.engineUserId) + "\n"};
  EXPECT_EQ(eng().serverCommands(), c.act == Act::Gag ? std::vector<std::string>{} : kick) << eng().dump();

  EXPECT_EQ(db().rowCount("banned"), 0);
  EXPECT_EQ(db().rowCount("gagged"), 0);
  const auto logged = db().query("SELECT target_steamid FROM logged");
  if (c.act == Act::Kick) {
    EXPECT_EQ(logged, (std::vector<TestDatabase::Row>{{"NA"}}));
  } else {
    EXPECT_TRUE(logged.empty());
    const std::string kind = c.act == Act::Ban ? "Ban" : "Gag";
    EXPECT_EQ(eng().countLog("[ZELVARIN] " + kind + " of " + who + " could not be stored: steam id " + t.steamId +
                             " is not validated.\n"),
              1u)
        << eng().dump();
  }
  expectNoRelay(*daemon);
  expectNoRelay(*observer);

  zv::CoreLock lock;
  // A gag holds for this connection only: nothing enters the gagged set.
  EXPECT_EQ(slot(t.slot)->isGagged, c.act == Act::Gag);
  EXPECT_FALSE(pm->isGagged(slot(t.slot)));
  EXPECT_FALSE(eng().containsLog("Error during message handling"));
}

std::vector<RoadCase> allRoads() {
  std::vector<RoadCase> cases;
  const std::pair<Road, const char*> roads[] = {
      {Road::InGame, "InGame"}, {Road::Console, "Console"}, {Road::Link, "Link"}};
  const std::pair<Act, const char*> acts[] = {{Act::Kick, "Kick"}, {Act::Ban, "Ban"}, {Act::Gag, "Gag"}};
  for (const auto& road : roads) {
    for (const auto& act : acts) {
      for (const Target& t : {kPending, kLan}) {
        cases.push_back(RoadCase{std::string(road.second) + act.second + t.name, road.first, act.first, t});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Roads, RoadTest, ::testing::ValuesIn(allRoads()),
                         [](const ::testing::TestParamInfo<RoadCase>& param) { return param.param.what; });

// A reserved slot is made by kicking the pending player through the
// engine's user id of his client, not the slot's -1.
TEST_F(UnvalidatedTargetTest, ReservedSlotKicksThePendingPlayerByEngineUserId) {
  constexpr int kReserved = 8192;
  sanction_test::addStaff(db(), 4, "Joiner", {"STEAM_0:0:4"}, {{1, kReserved}});
  sanction_test::loadPlayerLists();
  {
    zv::CoreLock lock;
    maxplayers = 4;
    pm->setMaxPlayers(4);
  }
  eng().setPingAndLoss(1, 20, 0);
  eng().setPingAndLoss(kLan.slot, 40, 0);
  eng().setPingAndLoss(kPending.slot, 300, 0);
  eng().clearRecords();

  eng().join(4, "Joiner", "STEAM_0:0:4", 14);

  EXPECT_EQ(eng().serverCommands(), std::vector<std::string>{"kickid 7\n"}) << eng().dump();
  EXPECT_EQ(eng().consoleOf(kPending.slot).size(), 1u);
  EXPECT_EQ(eng().countLog("kicked due to reserved slots"), 1u);
  EXPECT_EQ(db().rowCount("banned"), 0);
}

}  // namespace
