// The plug-in's entry points as Metamod calls them: version negotiation,
// attach and detach with their refusals, the start of the plug-in (log lines,
// variables, server commands) and the server console commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DbProxy.h"
#include "Hl1Fixture.h"

namespace {

using hl1test::Hl1DbTest;
using hl1test::Hl1Test;

std::vector<std::string> metaLines(const hlsim::HlServer& s) {
  std::vector<std::string> out;
  for (const hlsim::MetaLogLine& line : s.metaLog()) out.push_back((line.error ? "E " : "M ") + line.text);
  return out;
}

class EntryPoints : public Hl1Test {
 protected:
  void SetUp() override {
    startMapInSetUp_ = false;
    Hl1Test::SetUp();
    sv().clearRecords();
  }
};

// The version table of Meta_Query: result and the lines Metamod logs.
TEST_F(EntryPoints, VersionNegotiation) {
  const std::string mismatch = "M WARNING: meta-interface version mismatch; requested=%s ours=5:12";
  struct Case {
    std::string requested;
    int result;
    std::vector<std::string> lines;
  };
  auto mismatchFor = [&](const std::string& v) { return "M WARNING: meta-interface version mismatch; requested=" + v + " ours=5:12"; };
  const std::vector<Case> cases = {
      {"5:12", 1, {}},
      {"5:13", 1,
       {mismatchFor("5:13"),
        "M WARNING: metamod version is newer than expected; consider finding a newer version of this plugin"}},
      {"5:11", 0, {mismatchFor("5:11"), "E metamod version is too old for this plugin; update metamod"}},
      {"4:12", 0, {mismatchFor("4:12"), "E metamod version is too old for this plugin; update metamod"}},
      {"6:0", 0,
       {mismatchFor("6:0"),
        "E metamod version is incompatible with this plugin; please find a newer version of this plugin"}},
      {"5:012", 1,
       {mismatchFor("5:012"),
        "E unexpected version comparison; metavers=5:012, mmajor=5, mminor=12; plugvers=5:12, pmajor=5, pminor=12"}},
      {"garbage", 0, {mismatchFor("garbage"), "E metamod version is too old for this plugin; update metamod"}},
  };
  for (const Case& c : cases) {
    sv().clearRecords();
    EXPECT_EQ(sv().query(c.requested), c.result) << c.requested;
    EXPECT_EQ(metaLines(sv()), c.lines) << c.requested;
    EXPECT_TRUE(sv().log().empty()) << c.requested;
  }
  ASSERT_NE(sv().pluginInfo(), nullptr);
  const plugin_info_t& info = *sv().pluginInfo();
  EXPECT_STREQ(info.ifvers, "5:12");
  EXPECT_STREQ(info.name, "ZELVARIN");
  EXPECT_STREQ(info.version, "3.8.0.0");
  EXPECT_STREQ(info.date, "12/26/2005");
  EXPECT_STREQ(info.logtag, "ZELVARIN");
  EXPECT_EQ(info.loadable, PT_ANYPAUSE);
  EXPECT_EQ(info.unloadable, PT_ANYPAUSE);
}

TEST_F(EntryPoints, QueryLogsWithDeveloperAndRefusesWithoutUtilities) {
  sv().setCvar("developer", "1");
  EXPECT_EQ(sv().query("5:12"), 1);
  EXPECT_EQ(sv().log(), std::vector<std::string>{"[ZELVARIN] dev: called: Meta_Query; version=5:12, ours=5:12\n"});
  sv().setCvar("developer", "0");
  sv().clearRecords();
  EXPECT_EQ(sv().query("5:12", false), 0);
  EXPECT_EQ(sv().log(), std::vector<std::string>{"[ZELVARIN] ERROR: Meta_Query called with null pMetaUtilFuncs\n"});
  EXPECT_TRUE(sv().metaLog().empty());
  EXPECT_EQ(sv().query("5:12"), 1);
}

// Refused attaches create nothing: the plug-in stays detached, its hooks are
// not handed out and its server commands do nothing.
TEST_F(EntryPoints, RefusedAttachAndDetach) {
  ASSERT_EQ(sv().detach(PT_ANYTIME, PNL_CMD_FORCED), 1);
  sv().clearRecords();
  struct Case {
    PLUG_LOADTIME now;
    bool globals;
    bool table;
    std::string error;
  };
  for (const Case& c : {Case{static_cast<PLUG_LOADTIME>(5), true, true, "E Can't load plugin right now"},
                        Case{PT_ANYTIME, false, true, "E Meta_Attach called with null pMGlobals"},
                        Case{PT_ANYTIME, true, false, "E Meta_Attach called with null pFunctionTable"}}) {
    sv().clearRecords();
    EXPECT_EQ(sv().attach(c.now, c.globals, c.table), 0);
    EXPECT_EQ(metaLines(sv()), std::vector<std::string>{c.error});
    EXPECT_FALSE(sv().attached());
    sv().console("zv_kick 1 reason");
    EXPECT_TRUE(sv().log().empty()) << "a refused attach made managers";
  }

  ASSERT_EQ(sv().attach(PT_ANYPAUSE), 1);
  sv().clearRecords();
  // Detach is refused only later than any time while paused, and not forced.
  EXPECT_EQ(sv().detach(static_cast<PLUG_LOADTIME>(5), PNL_COMMAND), 0);
  EXPECT_EQ(metaLines(sv()), std::vector<std::string>{"E Can't unload plugin right now"});
  EXPECT_TRUE(sv().attached());
  EXPECT_EQ(sv().detach(PT_ANYPAUSE, PNL_COMMAND), 1);
  ASSERT_EQ(sv().attach(), 1);
  EXPECT_EQ(sv().detach(static_cast<PLUG_LOADTIME>(5), PNL_CMD_FORCED), 1);
  EXPECT_FALSE(sv().attached());
}

TEST_F(EntryPoints, StartLogsFourLines) {
  ASSERT_EQ(sv().detach(), 1);
  sv().clearRecords();
  ASSERT_EQ(sv().attach(), 1);
  const std::vector<std::string> lines = metaLines(sv());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "M ZELVARIN 3.8.0.0, 12/26/2005");
  EXPECT_EQ(lines[1], std::string("M ") + sv().pluginInfo()->author);
  EXPECT_EQ(lines[2], std::string("M ") + sv().pluginInfo()->url);
  EXPECT_EQ(lines[3].rfind("M compiled: ", 0), 0u);
  EXPECT_EQ(lines[3].size(), std::string("M compiled: Mar 22 2006, 07:38:59").size());
}

// The 59 variables exist before any map, registered in their order through
// the engine's pfnCVarRegister (any other slot fails by name), then the frame
// budget; only the version carries flags (server rule list, not from
// clients); six server commands through pfnAddServerCommand. Metamod places
// every record and command in the plug-in's module (its "meta cvars" names
// the plug-in as owner): a record elsewhere would be an engine failure too.
TEST_F(EntryPoints, VariablesAndCommandsRegisteredOnce) {
  const std::vector<std::string> names = sv().registeredCvars();
  const std::vector<std::string> expected = {
      "zelvarin_version", "zelvarin_t7tagstring", "zelvarin_normalstring", "zelvarin_afterstring",
      "zelvarin_t7reserved_slots", "zelvarin_match", "zelvarin_leaguedatabase", "zelvarin_leaguehost",
      "zelvarin_leagueuser", "zelvarin_leaguepass", "zelvarin_czbot_control", "zelvarin_shield",
      "zelvarin_ircbot_bangagtime", "zelvarin_tempbantime", "zelvarin_serverid", "zelvarin_servercount",
      "zelvarin_firstround", "zelvarin_teambalance", "zelvarin_tbminplayers", "zelvarin_tbscorediffer",
      "zelvarin_tbwinstreak", "zelvarin_tbreactscore", "zelvarin_tbreactstreak", "zelvarin_afkcheck",
      "zelvarin_afkkick", "zelvarin_campercheck", "zelvarin_camperdelta", "zelvarin_camperdrain", "zelvarin_flood",
      "zelvarin_csayenable", "zelvarin_csayrepeat", "zelvarin_num_mods", "zelvarin_vote_percent", "zelvarin_vote",
      "zelvarin_admin", "zelvarin_reveal", "zelvarin_name", "zelvarin_kick", "zelvarin_ban", "zelvarin_gag",
      "zelvarin_chat", "zelvarin_lan", "zelvarin_slay", "zelvarin_slap", "zelvarin_bitchslap", "zelvarin_bury",
      "zelvarin_character", "zelvarin_switch", "zelvarin_tsay", "zelvarin_ssay", "zelvarin_csay", "zelvarin_psay",
      "zelvarin_say", "zelvarin_map", "zelvarin_password", "zelvarin_restartround", "zelvarin_reservedslot",
      "zelvarin_execclient", "zelvarin_owner", "zelvarin_framebudget"};
  ASSERT_EQ(expected.size(), 60u);
  EXPECT_EQ(names, expected);
  EXPECT_EQ(sv().cvar("zelvarin_framebudget"), "0.5");
  for (const std::string& name : names) {
    const cvar_t* record = sv().cvarRecord(name);
    ASSERT_NE(record, nullptr) << name;
    EXPECT_EQ(record->flags, name == "zelvarin_version" ? (FCVAR_SERVER | FCVAR_SPONLY) : 0) << name;
    // Metamod found the record in the plug-in's own module.
    EXPECT_EQ(sv().cvarOwner(name), "ZELVARIN") << name;
  }
  EXPECT_EQ(sv().cvar("zelvarin_version"), "3.8.0.0");
  EXPECT_EQ(sv().cvar("zelvarin_t7reserved_slots"), "5");
  EXPECT_EQ(sv().serverCommandNames(),
            (std::vector<std::string>{"zv_gag", "zv_ban", "zv_kick", "zv_reload", "zv_resetirc", "zv_nextmap"}));
  // Attach and detach again: the engine would fail loudly on a second
  // registration.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(sv().detach(), 1);
    ASSERT_EQ(sv().attach(), 1);
  }
  EXPECT_EQ(sv().registeredCvars().size(), 60u);
  EXPECT_TRUE(sv().violations().empty());
}

// After a detach the engine still calls the plug-in's server commands: they
// do nothing. Frames and hooks no longer reach it.
TEST_F(EntryPoints, DetachedPluginIgnoresItsCommands) {
  sv().activate("de_dust");
  sv().join(1, "Alice", "STEAM_0:1:1");
  sv().runFor(1.0f);
  ASSERT_EQ(sv().detach(), 1);
  sv().clearRecords();
  for (const char* command : {"zv_kick 1 bye", "zv_ban 1 10 bye", "zv_gag 1 10 bye", "zv_reload", "zv_resetirc",
                              "zv_nextmap"}) {
    sv().console(command);
  }
  sv().runFor(2.0f);
  EXPECT_TRUE(sv().log().empty());
  EXPECT_EQ(sv().serverCommands(), std::vector<std::string>{});
  EXPECT_TRUE(sv().client(1).connected);
}

// Too few words: nothing, not even a log line; words that do not parse are
// logged for ban and kick.
TEST_F(Hl1Test, ServerCommandWordCounts) {
  sv().join(1, "Alice", "STEAM_0:1:1");
  sv().runFor(1.5f);
  sv().clearRecords();
  for (const char* command : {"zv_kick", "zv_ban", "zv_ban 1", "zv_gag 1", "zv_gag"}) {
    sv().console(command);
    EXPECT_TRUE(sv().log().empty()) << command;
  }
  sv().console("zv_ban nobody 10 spam");
  sv().console("zv_ban Alice 10");
  EXPECT_EQ(countLog("[ZELVARIN] Rcon ban failed due to invalid parameters.\n"), 2u);
  sv().console("zv_kick nobody");
  EXPECT_EQ(countLog("[ZELVARIN] Rcon kick failed due to invalid parameters.\n"), 1u);
  sv().clearRecords();
  sv().console("zv_gag nobody 10 spam");
  EXPECT_TRUE(sv().log().empty());
  EXPECT_TRUE(sv().client(1).connected);
}

// Detach, attach again and a console ban works with the new managers; the
// map starts again after the attach.
class ReattachBan : public Hl1DbTest {};

TEST_F(ReattachBan, ConsoleBanAfterReattach) {
  ASSERT_EQ(sv().detach(), 1);
  ASSERT_EQ(sv().attach(), 1);
  startMap();
  sv().join(1, "Alice", "STEAM_0:1:1");
  sv().join(2, "Bob", "STEAM_0:1:2");
  sv().runFor(1.5f);
  sv().clearRecords();
  const int bobUid = sv().userId(2);
  sv().console("zv_ban Bob 30 cheating");
  sv().frame();
  EXPECT_EQ(sv().serverCommands(), std::vector<std::string>{"banid 30 #" + std::to_string(bobUid) + " kick\n"});
  EXPECT_FALSE(sv().client(2).connected);
  EXPECT_TRUE(sv().client(1).connected);
  const std::vector<TestDatabase::Row> banned{{"STEAM_0:1:2", "Bob", "30", "cheating"}};
  EXPECT_EQ(db().awaitRows("SELECT steamid, name, time, reason FROM banned", banned), banned);
}

// The next map of the map cycle, read again by the map-start reload.
TEST_F(ReattachBan, NextMapRunsChangelevel) {
  std::FILE* cycle = std::fopen((hl1test::gameDir() + "/mapcycle.txt").c_str(), "w");
  ASSERT_NE(cycle, nullptr);
  std::fputs("de_dust\nde_aztec\ncs_office\n", cycle);
  std::fclose(cycle);
  sv().deactivate();
  startMap("de_dust");
  sv().console("zv_nextmap");
  EXPECT_EQ(sv().serverCommands(), std::vector<std::string>{"changelevel de_aztec\n"});
  EXPECT_EQ(sv().levelChanges(), std::vector<std::string>{"de_aztec"});
}

}  // namespace

namespace {

// "zv_nextmap" changes the level only to a plain map name of the map cycle:
// without a map cycle ("NONE") or with a name that would carry more than a
// map into the server command, the level stays and the console is told.
TEST_F(Hl1Test, NextMapOnlyToAPlainMapName) {
  struct Case {
    const char* cycle;
    std::string command;  // "" for none
  };
  for (const Case& c : {Case{"de_dust\nde_aztec\ncs_office\n", "changelevel de_aztec\n"},
                        Case{"", ""},
                        Case{"de_dust\nde_aztec;quit\n", ""},
                        Case{"de_dust\n../../de_aztec\n", ""},
                        Case{"de_dust\nde aztec\n", ""}}) {
    std::FILE* cycle = std::fopen((hl1test::gameDir() + "/mapcycle.txt").c_str(), "w");
    ASSERT_NE(cycle, nullptr);
    std::fputs(c.cycle, cycle);
    std::fclose(cycle);
    sv().deactivate();
    startMap("de_dust");
    sv().console("zv_nextmap");
    sv().frame();
    if (c.command.empty()) {
      EXPECT_EQ(sv().log(), std::vector<std::string>{"[ZELVARIN] zv_nextmap: no valid next map.\n"}) << c.cycle;
      EXPECT_EQ(sv().serverCommands(), std::vector<std::string>{}) << c.cycle;
      EXPECT_EQ(sv().levelChanges(), std::vector<std::string>{}) << c.cycle;
    } else {
      EXPECT_EQ(sv().serverCommands(), std::vector<std::string>{c.command}) << c.cycle;
      EXPECT_EQ(sv().levelChanges(), std::vector<std::string>{"de_aztec"}) << c.cycle;
    }
  }
  std::remove((hl1test::gameDir() + "/mapcycle.txt").c_str());
}

}  // namespace

namespace {

// Metamod may load the plug-in while a map runs ("meta load"): the players
// already on the server are taken in as if they had just connected and
// entered, so that every hook knows them at once.
class MidMapAttach : public Hl1DbTest {
 protected:
  void prepare() override {
    Hl1DbTest::prepare();
    db().exec("INSERT INTO filterreplace (regexp_filter, text_replace) VALUES ('darn', 'NONE')");
  }
};

TEST_F(MidMapAttach, PlayersAlreadyOnTheServerAreTakenIn) {
  ASSERT_EQ(sv().detach(), 1);
  // While nothing is attached: Alice and Bob enter, Carol is still connecting.
  sv().join(1, "Alice", "STEAM_0:1:1");
  sv().join(2, "Bob", "STEAM_0:1:2");
  ASSERT_TRUE(sv().connect(3, "Carol"));
  sv().validate(3, "STEAM_0:1:3");
  sv().runFor(1.0f);
  ASSERT_EQ(sv().attach(), 1);
  sv().clearRecords();
  // The next frames: the clients are taken in, validated and checked, and
  // the map's lists are loaded.
  ASSERT_TRUE(awaitReload());
  EXPECT_EQ(countLog("[ZELVARIN] Player STEAM_0:1:1 connected with level 0.\n"), 1u);
  EXPECT_EQ(countLog("[ZELVARIN] Player STEAM_0:1:2 connected with level 0.\n"), 1u);
  EXPECT_EQ(countLog("[ZELVARIN] Player STEAM_0:1:3 connected with level 0.\n"), 1u);
  sv().clearRecords();

  sv().clientCommand(1, "fullupdate");
  EXPECT_EQ(sv().lastResult(), MRES_SUPERCEDE);
  EXPECT_EQ(sv().log(), std::vector<std::string>{"Alice is attempting to use the command fullupdate. BLOCK IT!\n"});
  sv().clientCommand(2, "shield");
  EXPECT_EQ(sv().lastResult(), MRES_SUPERCEDE);
  EXPECT_EQ(sv().clientCommandsOf(2), std::vector<std::string>{"primammo\n"});
  // The filter drops Alice's line.
  sv().clientCommand(1, "say darn this map");
  EXPECT_EQ(sv().lastResult(), MRES_SUPERCEDE);
  EXPECT_TRUE(sv().gameChat().empty());
  // Carol enters now: her own put-in-server.
  sv().putInServer(3);
  sv().clientCommand(3, "fullupdate");
  EXPECT_EQ(sv().lastResult(), MRES_SUPERCEDE);
  // The console finds Bob by name and kicks him by his engine user id.
  consoleKick(2, "Bob");
  // Alice floods: the eighth line within three seconds is swallowed and
  // kicks her (her line above is out of the window by then).
  sv().runFor(3.5f);
  sv().clearRecords();
  for (int line = 1; line <= 8; ++line) {
    sv().clientCommand(1, "say hello again and again");
    EXPECT_EQ(sv().lastResult(), line <= 7 ? MRES_IGNORED : MRES_SUPERCEDE) << line;
  }
  EXPECT_EQ(sv().gameChat().size(), 7u);
  EXPECT_EQ(countLog("[ZELVARIN] Alice has been warned for flooding the server.\n"), 2u);
  EXPECT_EQ(countLog("[ZELVARIN] Alice was kicked for flooding the server.\n"), 1u);
  sv().frame();
  EXPECT_FALSE(sv().client(1).connected);
}

// On a full server the client in the last slot is taken in like the others:
// his join checks run and the console finds him. Slot 1 holds a bot, which
// the reserved-slot rule does not count, so the rule turns nobody away.
TEST_F(MidMapAttach, FullServerLastSlotIsTakenIn) {
  ASSERT_EQ(sv().detach(), 1);
  const int slots = sv().globals().maxClients;
  sv().addBot(1, "Bot");
  for (int slot = 2; slot <= slots; ++slot) {
    sv().join(slot, slot == slots ? "Zed" : "Player" + std::to_string(slot), "STEAM_0:1:" + std::to_string(slot));
  }
  ASSERT_EQ(sv().attach(), 1);
  sv().clearRecords();
  ASSERT_TRUE(awaitReload());
  sv().runFor(1.1f);
  for (int slot = 2; slot <= slots; ++slot) {
    EXPECT_EQ(countLog("[ZELVARIN] Player STEAM_0:1:" + std::to_string(slot) + " connected with level 0.\n"), 1u)
        << slot;
  }
  EXPECT_EQ(countLog("reserved slots"), 0u);
  consoleKick(slots, "Zed");
}

// Shots count for the living players taken in: they have spawned this round
// as far as anybody knows; a dead one waits for his next spawn.
TEST_F(MidMapAttach, LivingPlayersTakenInMayShoot) {
  ASSERT_EQ(sv().detach(), 1);
  sv().join(1, "Alice", "STEAM_0:1:1");
  sv().join(2, "Bob", "STEAM_0:1:2");
  sv().join(3, "Carol", "STEAM_0:1:3");
  sv().setOrigin(1, 0, 0, 0);
  sv().setOrigin(2, 100, 0, 0);
  sv().setOrigin(3, 0, 100, 0);
  sv().setDead(3, true);
  ASSERT_EQ(sv().attach(), 1);
  sv().frames(2);
  EXPECT_EQ(sv().shoot(1, 2), 2);
  EXPECT_EQ(sv().lastResult(), MRES_IGNORED);
  sv().setDead(3, false);
  EXPECT_EQ(sv().shoot(3, 2), 0);
  EXPECT_EQ(sv().lastResult(), MRES_SUPERCEDE);
}

}  // namespace

namespace {

// A player who enters wearing a restricted clan tag or coming from a
// restricted address is removed as he enters, before the join checks of his
// validated steam id at the next tick (until then his id is not the
// plug-in's to store: the ban only kicks).
class RestrictedOnEntry : public Hl1DbTest {
 protected:
  void prepare() override {
    Hl1DbTest::prepare();
    db().exec("INSERT INTO restrictedtag (regexp_tag) VALUES ('^\\\\[BAD\\\\]')");
    db().exec("INSERT INTO restrictedip (regexp_ip) VALUES ('^10\\\\.9\\\\.')");
  }
};

TEST_F(RestrictedOnEntry, TagAndAddressCheckedAsThePlayerEnters) {
  struct Case {
    int slot;
    const char* name;
    const char* address;
    const char* log;  // null: let in
  };
  for (const Case& c : {Case{3, "[BAD]Mallory", "10.0.0.3:27005",
                             "[ZELVARIN] [BAD]Mallory was banned for using a restricted tag (^\\[BAD\\]).\n"},
                        Case{4, "Trent", "10.9.0.4:27005",
                             "[ZELVARIN] Trent was banned for using a restricted ip (10.9.0.4:27005).\n"},
                        Case{5, "Peggy [GOOD]", "10.0.0.5:27005", nullptr}}) {
    sv().clearRecords();
    sv().join(c.slot, c.name, "STEAM_0:1:" + std::to_string(c.slot), c.address);
    const int uid = sv().userId(c.slot);
    if (c.log != nullptr) {
      EXPECT_EQ(sv().serverCommands(), std::vector<std::string>{"kick #" + std::to_string(uid) + "\n"}) << c.name;
      EXPECT_EQ(countLog(c.log), 1u) << c.name;
    } else {
      EXPECT_EQ(sv().serverCommands(), std::vector<std::string>{}) << c.name;
    }
    sv().frame();
    EXPECT_EQ(sv().client(c.slot).connected, c.log == nullptr) << c.name;
  }
}

// "zv_reload" at the console runs the ban synchronisation: a ban another
// server wrote is applied here and marked as applied by this server.
class ConsoleReload : public Hl1DbTest {};

TEST_F(ConsoleReload, AppliesAnotherServersBan) {
  db().exec(
      "INSERT INTO banned (steamid, name, created, time, status, server, action, admin_steamid, reason) "
      "VALUES ('STEAM_0:1:77', 'Mallory', UNIX_TIMESTAMP(), 0, 20, 2, 2, 'STEAM_0:0:9', 'cheating')");
  sv().clearRecords();
  sv().console("zv_reload");
  ASSERT_TRUE(runUntil([&] { return sv().logged("[ZELVARIN] zv_Reload LEAVE."); }))
      << "the synchronisation did not end";
  // A later run bans by command; only the first run of the process writes
  // and executes the ban file.
  EXPECT_EQ(sv().serverCommands(), (std::vector<std::string>{"banid 0 STEAM_0:1:77\n"}));
  EXPECT_EQ(db().awaitScalar("SELECT action FROM banned WHERE steamid = 'STEAM_0:1:77'", "3"), "3");
}

}  // namespace

namespace {

// A detach finishes the work under way before it returns: the database
// worker's last work, and the engine calls it hands back (which may need the
// managers), run while the engine and the managers are there.

// The database behind a proxy that can stop answering.
class DetachWithTheDatabaseAway : public Hl1DbTest {
 protected:
  void prepare() override {
    Hl1DbTest::prepare();
    proxy_ = std::make_unique<DbProxy>();
    std::ofstream ini(hl1test::gameDir() + "/addons/zelvarin/zelvarin.ini", std::ios::trunc);
    ini << proxy_->pluginIni(db().name());
  }
  void TearDown() override {
    Hl1DbTest::TearDown();
    proxy_.reset();
  }

  std::unique_ptr<DbProxy> proxy_;
};

// The database stops answering (a connect hangs until the client library's
// timeout) with rows queued: what the worker logs while the detach waits for
// it is in the server's log when Meta_Detach returns.
TEST_F(DetachWithTheDatabaseAway, WorkerLinesAreInTheLogWhenDetachReturns) {
  sv().join(1, "bob", "STEAM_0:1:2");
  sv().join(2, "carl", "STEAM_0:1:3");
  proxy_->silent();
  sv().clearRecords();
  sv().console("zv_kick bob bye");
  sv().console("zv_kick carl bye");
  ASSERT_EQ(sv().detach(PT_ANYTIME, PNL_CMD_FORCED), 1);
  // The first row's connect failed during the detach; both rows went to the
  // error log.
  EXPECT_EQ(countLog("[ZELVARIN] Error opening mysql in zv_doKick.\n"), 1u);
  EXPECT_EQ(countLog("[ZELVARIN] 2 database rows could not be written before unload; they are in the error log.\n"),
            1u);
}

// The league database (a second test database) bans a player; its answer
// comes back to the engine thread as a call that needs the player manager.
class LeagueCheckAtDetach : public Hl1DbTest {
 protected:
  void prepare() override {
    Hl1DbTest::prepare();
    league_ = std::make_unique<TestDatabase>();
    league_->exec("INSERT INTO banned (steamid, time, reason) VALUES ('STEAM_0:1:66', 45, 'league')");
    sv().setCvar("zelvarin_leaguehost", TestDatabase::host());
    sv().setCvar("zelvarin_leaguedatabase", league_->name());
    sv().setCvar("zelvarin_leagueuser", TestDatabase::user());
    sv().setCvar("zelvarin_leaguepass", TestDatabase::password());
  }
  void TearDown() override {
    Hl1DbTest::TearDown();
    league_.reset();
  }

  std::unique_ptr<TestDatabase> league_;
};

// The tick sends a new player's join check to the league database; Metamod
// detaches the plug-in before the next frame: the league's ban is carried
// out at the detach.
TEST_F(LeagueCheckAtDetach, LeagueBanUnderWayAtDetachKicks) {
  sv().join(3, "Mallory", "STEAM_0:1:66");
  const int uid = sv().userId(3);
  sv().clearRecords();
  sv().frame(1.1f);  // the tick
  ASSERT_TRUE(sv().serverCommands().empty()) << "the join check ran before the detach";
  ASSERT_EQ(sv().detach(PT_ANYTIME, PNL_CMD_FORCED), 1);
  EXPECT_TRUE(sv().logged("[ZELVARIN] league DB active!"));
  EXPECT_EQ(sv().serverCommands(), std::vector<std::string>{"banid 45 #" + std::to_string(uid) + " kick\n"});
  sv().frame();
  EXPECT_FALSE(sv().client(3).connected);
}

}  // namespace
