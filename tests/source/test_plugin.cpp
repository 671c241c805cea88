// The plug-in object through the simulated server: interfaces at Load, what
// it registers, the game kind, the timer thread, and loading it again.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DbProxy.h"
#include "ForkedChild.h"
#include "SourceTestFixture.h"

namespace {

using source_test::SourceDbTest;
using source_test::SourceTest;
using source_test::ThreadBaseline;
using Registration = zvsim::SourceServer::Registration;

std::map<std::string, Registration> registrationsByName(const zvsim::SourceServer& server) {
  std::map<std::string, Registration> out;
  for (const Registration& r : server.registrations()) out[r.name] = r;
  return out;
}

class MandatoryInterface : public SourceTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MandatoryInterface, MissingOneMakesLoadFail) {
  srv().withhold(GetParam());
  std::string why;
  EXPECT_FALSE(srv().load(ZV_PLUGIN_PATH, &why));
  EXPECT_FALSE(srv().loaded());
  // Nothing of the plug-in stays registered with the console.
  for (const std::string& name : srv().commandNames()) EXPECT_EQ(name.rfind("zelvarin_", 0), std::string::npos) << name;
  // The server goes on without it.
  srv().changeLevel("de_dust");
  srv().frame();
}

INSTANTIATE_TEST_SUITE_P(Interfaces, MandatoryInterface,
                         ::testing::Values("VEngineServer021", "GAMEEVENTSMANAGER001", "GAMEEVENTSMANAGER002",
                                           "VFileSystem012", "ISERVERPLUGINHELPERS001", "EngineTraceServer003",
                                           "VEngineRandom001", "VEngineCvar002"));

struct OptionalCase {
  const char* name;
  const char* warning;
};

class OptionalInterface : public SourceTest, public ::testing::WithParamInterface<OptionalCase> {};

TEST_P(OptionalInterface, MissingOneOnlyWarns) {
  srv().withhold(GetParam().name);
  ASSERT_TRUE(load());
  EXPECT_EQ(srv().countLog(GetParam().warning), 1u) << dump();
  // A map with a client and his chat runs without incident.
  srv().changeLevel("de_dust");
  const int slot = srv().join("Bob", "STEAM_0:0:5");
  srv().clientCommand(slot, "say hello");
  srv().runFor(1.5f);
  EXPECT_EQ(srv().chat().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Interfaces, OptionalInterface,
                         ::testing::Values(OptionalCase{"PlayerInfoManager002", "Unable to load playerinfomanager, ignoring\n"},
                                           OptionalCase{"BotManager001", "Unable to load botcontroller, ignoring\n"}));

// Without the player-info manager every player reads as missing: nobody's
// steam id validates, so nobody reaches the join checks.
TEST_F(SourceTest, WithoutPlayerInfoNobodyValidates) {
  srv().withhold("PlayerInfoManager002");
  ASSERT_TRUE(load());
  srv().changeLevel("de_dust");
  srv().join("Bob", "STEAM_0:0:5");
  srv().runFor(2.5f);
  EXPECT_FALSE(srv().containsLog("connected with level")) << dump();
}

// The console variables in their registration order with their defaults:
// the 55 every Source server of the network knows, then the frame budget.
const std::vector<std::pair<std::string, std::string>> kVariables = {
    {"zelvarin_version", "3.8.0.0"}, {"zelvarin_match", "0"}, {"zelvarin_leaguehost", "localhost"},
    {"zelvarin_leaguedatabase", "zelvarin"}, {"zelvarin_leagueuser", "user"}, {"zelvarin_leaguepass", "wrby"},
    {"zelvarin_czbot_control", "0"}, {"zelvarin_shield", "1"}, {"zelvarin_ircbot_bangagtime", "1440"},
    {"zelvarin_tempbantime", "10080"}, {"zelvarin_serverid", "1"}, {"zelvarin_servercount", "1"},
    {"zelvarin_firstround", "0"}, {"zelvarin_teambalance", "0"}, {"zelvarin_tbminplayers", "5"},
    {"zelvarin_tbscorediffer", "5"}, {"zelvarin_tbwinstreak", "5"}, {"zelvarin_tbreactscore", "2"},
    {"zelvarin_tbreactstreak", "2"}, {"zelvarin_afkcheck", "1"}, {"zelvarin_afkkick", "4"},
    {"zelvarin_campercheck", "1"}, {"zelvarin_camperdelta", "100"}, {"zelvarin_camperdrain", "3"},
    {"zelvarin_flood", "1"}, {"zelvarin_csayenable", "1"}, {"zelvarin_csayrepeat", "600"},
    {"zelvarin_num_mods", "3"}, {"zelvarin_vote_percent", "0.51"}, {"zelvarin_vote", "2"}, {"zelvarin_admin", "4"},
    {"zelvarin_reveal", "8"}, {"zelvarin_name", "16"}, {"zelvarin_kick", "16"}, {"zelvarin_ban", "16"},
    {"zelvarin_gag", "16"}, {"zelvarin_say", "16"}, {"zelvarin_chat", "16"}, {"zelvarin_lan", "16"},
    {"zelvarin_slay", "32"}, {"zelvarin_slap", "64"}, {"zelvarin_bitchslap", "64"}, {"zelvarin_bury", "128"},
    {"zelvarin_character", "256"}, {"zelvarin_switch", "512"}, {"zelvarin_tsay", "1024"}, {"zelvarin_ssay", "1024"},
    {"zelvarin_psay", "1024"}, {"zelvarin_csay", "1024"}, {"zelvarin_map", "2048"}, {"zelvarin_password", "4096"},
    {"zelvarin_restartround", "4096"}, {"zelvarin_reservedslot", "8192"}, {"zelvarin_execclient", "16384"},
    {"zelvarin_owner", "32768"},
    {"zelvarin_framebudget", "0.5"}};

TEST_F(SourceTest, RegistersVariablesCommandsAndHooks) {
  ASSERT_TRUE(load());
  EXPECT_EQ(srv().pluginDescription(), "Zelvarin CS:Source");
  const auto all = srv().registrations();
  const auto byName = registrationsByName(srv());

  std::vector<std::pair<std::string, std::string>> vars;
  for (const Registration& r : all) {
    if (r.command) continue;
    vars.emplace_back(r.name, r.help);
    EXPECT_EQ(r.flags, 96 | 262144) << r.name;
    // The value after load is the default.
    EXPECT_EQ(srv().var(r.name), r.help) << r.name;
  }
  // Each variable's help text is its default.
  EXPECT_EQ(vars, kVariables);

  const std::vector<std::pair<std::string, std::string>> commands = {
      {"zv_reload", "reloads the settings for the plugin"}, {"zv_ban", "bans a player"},
      {"zv_kick", "kicks a player"},  {"zv_gag", "gags a player"},
      {"zv_resetirc", "resets irc"},  {"zv_nextmap", "changes to the next map"},
      {"zv_test", "print debug"}};
  for (const auto& c : commands) {
    ASSERT_EQ(byName.count(c.first), 1u) << c.first;
    EXPECT_TRUE(byName.at(c.first).command);
    EXPECT_EQ(byName.at(c.first).help, c.second);
    EXPECT_EQ(byName.at(c.first).flags, 262144) << c.first;
  }
  const std::vector<std::pair<std::string, std::string>> hooks = {{"say", "say hook"},
                                                                  {"say_team", "team say hook"},
                                                                  {"+voicerecord", "plus mic hook"},
                                                                  {"-voicerecord", "minus mic hook"}};
  for (const auto& h : hooks) {
    ASSERT_EQ(byName.count(h.first), 1u) << h.first;
    EXPECT_EQ(byName.at(h.first).help, h.second);
    EXPECT_EQ(byName.at(h.first).flags, 4 | 262144) << h.first;
  }
  EXPECT_EQ(all.size(), kVariables.size() + commands.size() + hooks.size());
  // Each hook found the engine's own command it passes lines on to.
  EXPECT_FALSE(srv().containsLog("The engine has no command")) << dump();
}

// An engine without one of the hooked commands: the hook says so once, at
// registration, and passes nothing on.
TEST_F(SourceTest, HookWithoutItsEngineCommand) {
  srv().removeEngineCommand("say_team");
  ASSERT_TRUE(load());
  EXPECT_EQ(srv().countLog("[ZELVARIN] The engine has no command say_team: it is not passed on.\n"), 1u) << dump();
  srv().changeLevel("de_dust");
  const int slot = srv().join("Bob", "STEAM_0:0:5");
  EXPECT_EQ(srv().clientCommand(slot, "say_team hello"), zvsim::SourceServer::CommandOutcome::Hooked);
  srv().clientCommand(slot, "say hello");
  ASSERT_EQ(srv().chat().size(), 1u);
  EXPECT_FALSE(srv().chat()[0].team);
  EXPECT_EQ(srv().countLog("has no command"), 1u);
}

// A variable set at the console takes effect at the next read.
TEST_F(SourceTest, ConsoleAssignmentSetsAVariable) {
  ASSERT_TRUE(load());
  srv().serverCommand("zelvarin_shield 0");
  EXPECT_EQ(srv().var("zelvarin_shield"), "0");
}

struct GameKindCase {
  const char* firstDir;
  int listenersFirst;
  const char* laterDir;
  int listenersLater;
};

class GameKind : public SourceTest, public ::testing::WithParamInterface<GameKindCase> {
 protected:
  std::string gameName() const override { return GetParam().firstDir; }
};

// The game events are listened to on Counter-Strike (17) only; a kind once
// found is kept, an unknown one (0) is looked for again at the next map.
TEST_P(GameKind, FromTheGameDirectory) {
  ASSERT_TRUE(load());
  srv().changeLevel("map1");
  EXPECT_EQ(srv().listenerCount(), GetParam().listenersFirst);
  srv().setGameDirectory(GetParam().laterDir);
  srv().changeLevel("map2");
  srv().changeLevel("map3");
  EXPECT_EQ(srv().listenerCount(), GetParam().listenersLater);
}

INSTANTIATE_TEST_SUITE_P(Directories, GameKind,
                         ::testing::Values(GameKindCase{"CSTRIKE", 3, "cstrike", 3},  // once per load
                                           GameKindCase{"dod", 0, "cstrike", 0},      // 19 is kept
                                           GameKindCase{"hl2mp", 0, "cstrike", 3},    // 0 is looked at again
                                           GameKindCase{"hl2mp", 0, "hl2mp", 0}));

// Besides the timer thread, the database worker runs once the map-start
// reload has come due (half an engine second after the map start, at a tick:
// on a busy machine the timer thread's tick can come that late). The reload
// finds no database here and says so.
TEST_F(SourceTest, OneTimerThreadForAllMaps) {
  ASSERT_TRUE(load());
  const ThreadBaseline threads;
  auto timerAndWorker = [this] { return srv().containsLog("[ZELVARIN] Error ini user.") ? 2 : 1; };
  auto expected = [&](int n) { return n == timerAndWorker(); };
  srv().changeLevel("map1");
  srv().runFor(1.0f);
  EXPECT_EQ(threads.startedOnce(expected), timerAndWorker()) << dump();
  srv().changeLevel("map2");
  srv().runFor(1.0f);
  srv().changeLevel("map3");
  EXPECT_EQ(threads.startedOnce(expected), timerAndWorker()) << dump();
}

// The system cannot start the timer thread at the first map start: the
// plug-in says so in the log and the server goes on (a thread that escaped
// ServerActivate would end the server); the next map start starts it and
// the timed work runs.
TEST_F(SourceTest, TimerThreadThatCannotStartIsTriedAgainAtTheNextMap) {
  if (child_process::kSanitized) GTEST_SKIP() << "a sanitizer's runtime cannot run under the memory limit";
  const std::string complaint = child_process::inChild([this]() -> std::string {
    std::vector<std::string> failures;
    srv().setFailureCallback([&failures](const std::string& what) { failures.push_back(what); });
    std::string why;
    if (!srv().load(ZV_PLUGIN_PATH, &why)) return "load: " + why;
    std::optional<ThreadBaseline> threads;
    {
      child_process::NoRoomForAThread limit;
      if (!limit.set()) return "setrlimit failed";
      threads.emplace();  // the threads the limit parks among them
      srv().changeLevel("map1");
    }
    if (srv().countLog("[ZELVARIN] The timer thread could not be started (") != 1) return "no log line:\n" + dump();
    if (threads->started() != 0) return "a thread was started";
    // Without the timer nothing timed runs: the map-start reload waits.
    srv().runFor(1.5f);
    if (srv().containsLog("[ZELVARIN] Error ini user.")) return "the reload ran without the timer:\n" + dump();
    srv().changeLevel("map2");
    if (threads->startedOnceAt(1) != 1) return "no timer thread at the next map";
    if (!srv().runUntil([&]() { return srv().containsLog("[ZELVARIN] Error ini user."); }, 3.0f)) {
      return "the reload did not run at the next map:\n" + dump();
    }
    if (srv().countLog("could not be started") != 1) return "logged again:\n" + dump();
    srv().unload(true);
    if (!failures.empty()) return "engine: " + failures.front();
    return std::string();
  });
  EXPECT_EQ(complaint, "");
}

// The tick follows the engine time: while it stands still the map-start
// reload waits, however long the timer thread runs.
TEST_F(SourceTest, NoTickWhileTheEngineTimeStandsStill) {
  ASSERT_TRUE(load());
  srv().changeLevel("map1");
  for (int i = 0; i < 12; ++i) {
    srv().frame(0.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(srv().containsLog("[ZELVARIN] Error ini user.")) << dump();
  // Once it moves, the reload runs (and finds no database here).
  EXPECT_TRUE(srv().runUntil([&]() { return srv().containsLog("[ZELVARIN] Error ini user."); }, 3.0f)) << dump();
}

TEST_F(SourceTest, RandomStreamSeededOncePerLoad) {
  ASSERT_TRUE(load());
  srv().changeLevel("map1");
  srv().runFor(1.0f);
  srv().changeLevel("map2");
  EXPECT_EQ(srv().randomSeeds(), 1);
}

// Whether the plug-in library is mapped into the process.
bool pluginMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("zelvarin_source") != std::string::npos) return true;
  }
  return false;
}

// Load, play, unload, close; load again, in one process: no thread of the
// plug-in is left behind, the library really goes away (a new build of it
// would be loaded), and under ASan nothing leaks or is used freed.
TEST_F(SourceTest, LoadUnloadCloseAndLoadAgain) {
  const ThreadBaseline threads;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(load());
    srv().changeLevel("de_dust");
    const int a = srv().join("Alice", "STEAM_0:0:1");
    srv().join("Bob", "STEAM_0:0:2");
    srv().clientCommand(a, "say hi");
    srv().runFor(1.0f);
    srv().disconnect(a);
    srv().unload(true);
    EXPECT_EQ(threads.startedOnceAt(0), 0) << "round " << round;
    EXPECT_FALSE(pluginMapped()) << "round " << round;
    // The engine keeps a listener until the plug-in removes it: an event
    // now would fail the test.
    EXPECT_EQ(srv().listenerCount(), 0);
    srv().fireEvent("round_start", {});
    srv().shutdownLevel();
  }
}

// Unload without closing the library, then Load again: the plug-in starts
// over (a new timer thread at the next map, listeners again).
TEST_F(SourceTest, UnloadAndLoadAgainWithoutClosing) {
  const ThreadBaseline threads;
  ASSERT_TRUE(load());
  srv().changeLevel("de_dust");
  srv().runFor(0.5f);
  srv().unload(false);
  EXPECT_EQ(threads.startedOnceAt(0), 0);
  srv().shutdownLevel();
  ASSERT_TRUE(load());
  srv().changeLevel("de_dust");
  EXPECT_EQ(srv().listenerCount(), 3);
  EXPECT_EQ(threads.startedOnceAt(1), 1);
  const int slot = srv().join("Bob", "STEAM_0:0:2");
  srv().clientCommand(slot, "say hi");
  EXPECT_EQ(srv().chat().size(), 1u);
}

// A server that ends after an unload without closing still closes the
// library: the next server loads a fresh copy of the plug-in.
TEST(SourceServerEnd, ClosesTheLibraryAnUnloadLeftOpen) {
  {
    zvsim::SourceServer server;
    std::string why;
    ASSERT_TRUE(server.load(ZV_PLUGIN_PATH, &why)) << why;
    server.unload(false);
    ASSERT_TRUE(pluginMapped());
  }
  EXPECT_FALSE(pluginMapped());
}

// Unload while the database worker waits for a database that does not
// answer (its connect hangs until the client library's timeout), with rows
// queued and the timer's next tick due (the map-start reload of a new map):
// the timer thread stops first, so no timed work starts meanwhile and none
// is turned away for coming after the unload; what the worker logs while
// Unload waits for it is in the server's log when Unload returns.
TEST_F(SourceDbTest, UnloadWhileTheDatabaseWorkerWaits) {
  DbProxy proxy;
  srv().writeGameFile("addons/zelvarin/zelvarin.ini", proxy.pluginIni(db().name()));
  startMap();
  joinAllAndCheck({{"bob", "STEAM_0:1:4"}, {"carl", "STEAM_0:1:5"}});
  proxy.silent();
  srv().changeLevel("de_aztec");
  srv().serverCommand("zv_kick bob bye");
  srv().serverCommand("zv_kick carl bye");
  srv().frame(1.0f);  // the tick is due, and the reload with it
  srv().unload(true);
  // The first row's connect failed during the unload; both rows went to
  // the error log.
  EXPECT_EQ(srv().countLog("[ZELVARIN] Error opening mysql in zv_doKick.\n"), 1u) << dump();
  EXPECT_EQ(srv().countLog("[ZELVARIN] 2 database rows could not be written before unload; they are in the error "
                           "log.\n"),
            1u)
      << dump();
  EXPECT_FALSE(srv().containsLog("the plug-in is unloading")) << dump();
}

}  // namespace
