// The Source bodies of the engine access functions, through the loaded
// plug-in on the simulated server: what the commands and the timed checks
// make the engine do to a player's game entity, the screen shake, the HUD
// text to all, the idle and camper check's reads (position, dead, relay
// spectator) and its reset at a round's start or end, and the last client
// slot.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "SourceTestFixture.h"

namespace {

using source_test::addStaff;
using source_test::AdminAndBobTest;
using source_test::countOf;
using source_test::SourceDbTest;
using Outcome = zvsim::SourceServer::CommandOutcome;

// Kick, gag, slap, character, switch, tsay and csay.
constexpr int kAdminRights = 16 | 64 | 256 | 512 | 1024;

// The entity calls the engine saw for one slot, in order.
std::vector<std::string> entityCallsOf(const zvsim::SourceServer& server, int slot) {
  std::vector<std::string> calls;
  for (const auto& c : server.entityCalls()) {
    if (c.slot == slot) calls.push_back(c.call);
  }
  return calls;
}

// HUD texts (message 5) one slot received: the type byte and the text.
std::vector<std::pair<int, std::string>> hudTextsOf(const zvsim::SourceServer& server, int slot) {
  std::vector<std::pair<int, std::string>> texts;
  for (const auto& t : server.textMessages()) {
    if (t.slot == slot && t.msgType == zvsim::kMsgHudMsg) texts.emplace_back(t.type, t.text);
  }
  return texts;
}

// Centre prints (message 3, type 4) one slot received.
std::vector<std::string> centreOf(const zvsim::SourceServer& server, int slot) {
  std::vector<std::string> texts;
  for (const auto& t : server.textMessages()) {
    if (t.slot == slot && t.msgType == zvsim::kMsgTextMsg && t.type == 4) texts.push_back(t.text);
  }
  return texts;
}

// An admin (slot 1) with the rights the commands below need, and bob (slot 2).
class EngineBodies : public AdminAndBobTest {
 protected:
  int adminRights() const override { return kAdminRights; }

  // The admin types a zv_ command; the frame runs what it queued.
  void adminTypes(const std::string& line) {
    EXPECT_EQ(srv().clientCommand(admin, line), Outcome::PluginStopped) << line;
    srv().frame();
  }
};

// A slap takes 10 health (never below 1): the entity is told that its
// networked state changes before the health is written, and nothing is
// written when the health stays; then the push (a change of velocity,
// announced the same way).
TEST_F(EngineBodies, SlapWritesHealthAfterTheStateChangedNotice) {
  struct Case {
    int before;
    int after;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {100, 90, {"NetworkStateChanged", "SetHealth 90", "NetworkStateChanged"}},
      {15, 5, {"NetworkStateChanged", "SetHealth 5", "NetworkStateChanged"}},
      {10, 1, {"NetworkStateChanged", "SetHealth 1", "NetworkStateChanged"}},
      {1, 1, {"NetworkStateChanged"}},
  };
  // Engine time runs ten times faster than the wall clock: the slap's
  // cool-down of 5 s (served by a tick of the timer thread, which polls
  // every half second of real time) passes in a second.
  srv().setPace(0.1f);
  for (const Case& c : cases) {
    SCOPED_TRACE("health " + std::to_string(c.before));
    srv().setHealth(bob, c.before);
    srv().clearRecords();
    adminTypes("zv_slap bob");
    EXPECT_EQ(srv().health(bob), c.after) << dump();
    EXPECT_EQ(entityCallsOf(srv(), bob), c.calls) << dump();
    srv().runFor(10.0f);
  }
}

// The switch moves a Counter-Strike player to the other team on his game
// entity; the Source plug-in gives no class, so the model stays.
TEST_F(EngineBodies, SwitchSetsTheTeamAndLeavesTheModel) {
  srv().setTeam(bob, 3);  // counter-terrorists
  srv().setEngineModel(bob, 7);
  adminTypes("zv_switch bob");
  EXPECT_EQ(entityCallsOf(srv(), bob), std::vector<std::string>{"SetTeamNumber 2"}) << dump();
  EXPECT_EQ(srv().engineTeam(bob), 2);
  EXPECT_EQ(srv().engineModel(bob), 7);
  EXPECT_EQ(centreOf(srv(), bob), std::vector<std::string>{"You have been switched to the 2 team.\n"});
  EXPECT_EQ(countOf(srv().consoleOf(bob), "[TEAMBALANCER] Switching you to Ts!\n"), 1u);
  EXPECT_EQ(countOf(srv().consoleOf(admin), "Player switched!\n"), 1u);

  // A spectator is on neither team: nothing is switched.
  srv().setTeam(bob, 1);
  srv().clearRecords();
  adminTypes("zv_switch bob");
  EXPECT_TRUE(entityCallsOf(srv(), bob).empty()) << dump();
}

// The drunk shakes: a strong shake at once, and again every 10 s of engine
// time while he stays drunk.
TEST_F(EngineBodies, DrunkPlayerIsShaken) {
  adminTypes("zv_xis bob");
  const auto shakes = srv().shakes();
  ASSERT_EQ(shakes.size(), 1u) << dump();
  EXPECT_EQ(shakes[0].slot, bob);
  EXPECT_TRUE(shakes[0].start);
  EXPECT_EQ(shakes[0].amplitude, 60000.0f);
  EXPECT_EQ(shakes[0].frequency, 200.0f);
  EXPECT_EQ(shakes[0].duration, 65000.0f);
  srv().setPace(0.2f);
  EXPECT_TRUE(srv().runUntil([&]() { return srv().shakes().size() == 2; }, 15.0f)) << dump();
  EXPECT_EQ(srv().shakes().back().slot, bob);
}

// A HUD text to all: every player in the game gets the text with type 4
// (the HUD parameters are not sent); "\n" typed as two characters becomes a
// line break; 80 characters are shown whole, 81 are refused.
TEST_F(EngineBodies, HudTextToEveryPlayer) {
  const std::string typed = "first line\\nsecond line " + std::string(80 - 24, 'x');
  ASSERT_EQ(typed.size(), 80u);
  const std::string shown = "first line\nsecond line " + std::string(80 - 24, 'x');
  adminTypes("zv_tsay " + typed);
  for (int slot : {admin, bob}) {
    EXPECT_EQ(hudTextsOf(srv(), slot), (std::vector<std::pair<int, std::string>>{{4, shown}})) << slot << dump();
  }
  srv().clearRecords();
  adminTypes("zv_tsay " + typed + "y");
  EXPECT_TRUE(hudTextsOf(srv(), bob).empty());
  EXPECT_EQ(countOf(srv().consoleOf(admin), "Max Tsay Length is 80!\n"), 1u) << dump();
}

// The idle and camper check, every 15 s of engine time, with the camper
// limit at 2 (the first check that finds a player where he was warns him,
// the next drains him). Players: the admin moves all the time; bob stands
// still; carl stands still but is dead; the relay spectator stands still.
class CamperCheck : public EngineBodies {
 protected:
  void SetUp() override {
    EngineBodies::SetUp();
    if (HasFatalFailure()) return;
    srv().setVar("zelvarin_camperdrain", "2");
    carl = joinAndCheck("carl", "STEAM_0:1:5");
    relay = joinAndCheck("SourceTV", "STEAM_0:1:6");
    srv().setDead(carl, true);
    srv().setHLTV(relay, true);
    srv().clearRecords();
    // Fifteen engine seconds pass in three quarters of a second.
    srv().setPace(0.05f);
  }

  // Frames until pred holds, the admin walking on 100 units per engine
  // second, so that no two checks find him in the same place.
  bool walkUntil(const std::function<bool()>& pred, float engineSeconds) {
    return srv().runUntil(
        [&]() {
          srv().setPosition(admin, srv().time() * 100.0f, 0.0f, 0.0f);
          return pred();
        },
        engineSeconds);
  }

  bool warned(int slot, size_t times) {
    return countOf(centreOf(srv(), slot), "Last camper warning, please move now!") >= times;
  }
  bool drained() { return srv().containsLog("[ZELVARIN] Start Draining Player bob CAMPING!!\n"); }

  int carl = 0;
  int relay = 0;
};

// Only bob, alive and where he was, is warned; a round's start and a round's
// end each clear his warnings, so that he is warned again instead of
// drained; the check after that drains him.
TEST_F(CamperCheck, OnlyTheLivingPlayerWhoStaysIsWarnedAndRoundsClearTheWarnings) {
  size_t warnings = 0;
  for (const char* event : {"round_start", "round_end"}) {
    SCOPED_TRACE(event);
    ++warnings;
    ASSERT_TRUE(walkUntil([&]() { return warned(bob, warnings) || drained(); }, 40.0f)) << dump();
    ASSERT_FALSE(drained()) << dump();
    srv().fireEvent(event, {});
  }
  ASSERT_TRUE(walkUntil([&]() { return warned(bob, warnings + 1) || drained(); }, 40.0f)) << dump();
  EXPECT_FALSE(drained()) << dump();
  ASSERT_TRUE(walkUntil([&]() { return drained(); }, 40.0f)) << dump();
  EXPECT_LT(srv().health(bob), 100);
  for (int slot : {admin, carl, relay}) {
    EXPECT_TRUE(centreOf(srv(), slot).empty()) << slot << dump();
    EXPECT_TRUE(entityCallsOf(srv(), slot).empty()) << slot;
  }
}

// The last client slot of a 64-player server: a gag and a kick reach the
// player there, with their rows.
TEST_F(SourceDbTest, GagAndKickOnTheLastSlot) {
  addStaff(db(), 1, "Admin", "STEAM_0:0:1", kAdminRights);
  startMap("de_dust", 64);
  std::vector<std::pair<std::string, std::string>> everyone = {{"Admin", "STEAM_0:0:1"}};
  for (int i = 2; i <= 64; ++i) everyone.emplace_back("p" + std::to_string(i), "STEAM_0:1:" + std::to_string(1000 + i));
  for (size_t i = 0; i < everyone.size(); ++i) ASSERT_EQ(srv().join(everyone[i].first, everyone[i].second), int(i) + 1);
  ASSERT_TRUE(srv().runUntil([&]() { return srv().containsLog("Player STEAM_0:1:1064 connected with level 0."); }, 8.0f))
      << dump();
  const int admin = 1;
  srv().clearRecords();

  EXPECT_EQ(srv().clientCommand(admin, "zv_gag p64 10 shouting"), Outcome::PluginStopped);
  srv().frame();
  EXPECT_EQ(db().awaitScalar("SELECT steamid FROM gagged", "STEAM_0:1:1064"), "STEAM_0:1:1064");
  srv().clientCommand(64, "say still there?");
  srv().clientCommand(63, "say hello");
  ASSERT_EQ(srv().chat().size(), 1u) << dump();
  EXPECT_EQ(srv().chat()[0].slot, 63);

  const int uid = srv().userId(64);
  EXPECT_EQ(srv().clientCommand(admin, "zv_kick p64 bye"), Outcome::PluginStopped);
  srv().frame();
  EXPECT_EQ(countOf(srv().serverCommandsRun(), "kickid " + std::to_string(uid)), 1u) << dump();
  EXPECT_FALSE(srv().connected(64));
  const std::vector<TestDatabase::Row> logged{{"2", "STEAM_0:1:1064"}, {"3", "STEAM_0:1:1064"}};
  EXPECT_EQ(db().awaitRows("SELECT action, target_steamid FROM logged ORDER BY id", logged), logged);
}

}  // namespace
