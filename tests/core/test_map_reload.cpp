// The map-start reload (timed job 19): "zelvarin.cfg", the advertisements,
// the loaders, the ban synchronisation and the exec lines, against the
// private MariaDB server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "CoreTestFixture.h"
#include "FilterManager.h"
#include "PlayerManager.h"
#include "TimeManager.h"

namespace {

constexpr float kT = 500.0f;

long indexOf(const std::vector<std::string>& records, const std::string& text) {
  const auto it = std::find(records.begin(), records.end(), text);
  return it == records.end() ? -1 : static_cast<long>(it - records.begin());
}

class MapReloadTest : public CoreDbTestFixture {
 protected:
  void SetUp() override {
    CoreDbTestFixture::SetUp();
    eng().setTime(kT);
  }

  // Map start at kT; the reload job (due at kT + 0.5) is served by the tick
  // at kT + 1, which is then the reload's "now"; its database work is done
  // and handed to the engine thread.
  void startMapAndReload() {
    eng().mapStart("de_dust");
    eng().setTime(kT + 1.0f);
    eng().tick();
    settle();
  }

  void serveAt(float t) {
    eng().setTime(t);
    tmgr->getNextQueue();
  }

  std::string configFile() { return eng().readGameFile("cfg/zelvarin.cfg"); }

  // One staff member with every right on this server, a filter row and an
  // active permanent ban: what the reload loads besides the file.
  void fillLists() {
    db().exec(
        "INSERT INTO usergroups (id, userlevel) VALUES (1, 2147483647);"
        "INSERT INTO staff (id, playername, ircauth) VALUES (1, 'Admin', 'admin');"
        "INSERT INTO steamids (staffid, steamid) VALUES (1, 'STEAM_0:1:42');"
        "INSERT INTO servers (staffid, usergroupid, servervalue) VALUES (1, 1, 1);"
        "INSERT INTO filterreplace (id, regexp_filter, text_replace) VALUES (1, 'badword', 'NONE');"
        "INSERT INTO restrictedtag (regexp_tag) VALUES ('\\\\[evil\\\\]');"
        "INSERT INTO banned VALUES (NULL, 'STEAM_0:0:7', 'Cheater', 0, 0, 20, 1, 0, 'NA', 'NA', "
        "'aimbot', 'NA')");
  }
};

TEST_F(MapReloadTest, FirstConfigurationIsWrittenAndAdsOfBothAreTaken) {
  db().exec(
      "INSERT INTO configurations (id, server, config) VALUES (1, 1, 'sv_gravity 800'), (2, 3, 'sv_gravity 400'), "
      "(3, 2, 'sv_other 1');"
      "INSERT INTO ads (configuration_id, advertisement) VALUES (1, 'Visit our forum'), (2, 'Be nice'), "
      "(3, 'Not for this server')");
  startMapAndReload();

  EXPECT_EQ(configFile(), "echo zelvarin.cfg loaded\nsv_gravity 800\n");
  const std::set<std::string> ads(tmgr->getAds().begin(), tmgr->getAds().end());
  EXPECT_EQ(ads, (std::set<std::string>{"Visit our forum", "Be nice"}));
}

TEST_F(MapReloadTest, MultiLineConfigurationIsWrittenUnchanged) {
  db().exec("INSERT INTO configurations (id, server, config) VALUES (1, 1, 'sv_gravity 800\\nmp_friendlyfire 1\\n')");
  startMapAndReload();
  EXPECT_EQ(configFile(), "echo zelvarin.cfg loaded\nsv_gravity 800\nmp_friendlyfire 1\n\n");
}

TEST_F(MapReloadTest, WithoutConfigurationRowOnlyTheEchoLineIsWritten) {
  startMapAndReload();
  EXPECT_EQ(configFile(), "echo zelvarin.cfg loaded\n");
  EXPECT_TRUE(tmgr->getAds().empty());
}

TEST_F(MapReloadTest, BanFileIsExecutedBeforeTheConfigurationFile) {
  fillLists();
  startMapAndReload();
  const auto commands = eng().serverCommands();
  const long banFile = indexOf(commands, "exec zvbanned.cfg\n");
  const long config = indexOf(commands, "exec zelvarin.cfg\n");
  ASSERT_GE(banFile, 0) << eng().dump();
  ASSERT_GE(config, 0) << eng().dump();
  EXPECT_LT(banFile, config);
  EXPECT_EQ(countOf(commands, "exec zelvarin.cfg\n"), 1u);
  EXPECT_EQ(eng().readGameFile("cfg/zvbanned.cfg"), "banid 0 STEAM_0:0:7\n");
}

TEST_F(MapReloadTest, ReloadLoadsEveryListAndQueuesTheMapsJobs) {
  fillLists();
  db().exec("INSERT INTO animals VALUES (1, 'Cow', 1, 'Moo', 'NONE', 'NONE')");
  startMapAndReload();
  EXPECT_NE(pm->findUser("STEAM_0:1:42"), nullptr);
  EXPECT_EQ(flm->filterCount(), 1u);
  EXPECT_EQ(flm->getAnimalList().size(), 2u);  // the built-in drunk and the cow
  EXPECT_FLOAT_EQ(tmgr->getMapEnd(), kT + 1.0f + 30.0f * 60.0f - 15.0f);
  // Map end, intermission, the position check and the first advertisement.
  EXPECT_EQ(tmgr->queueSize(), 4u);

  // Map end empties the lists again.
  eng().mapEnd();
  EXPECT_EQ(pm->findUser("STEAM_0:1:42"), nullptr);
  EXPECT_EQ(flm->filterCount(), 0u);
  EXPECT_TRUE(flm->getAnimalList().empty());
  EXPECT_EQ(tmgr->queueSize(), 0u);
  EXPECT_TRUE(tmgr->getAds().empty());
}

struct AdPeriodCase {
  const char* enable;
  const char* repeat;
  float period;  // 0: no advertisement
};

class AdPeriodTest : public MapReloadTest, public ::testing::WithParamInterface<AdPeriodCase> {};

TEST_P(AdPeriodTest, AdvertisementComesEveryPeriodOfAtLeast120Seconds) {
  const AdPeriodCase& c = GetParam();
  eng().setCvar("zelvarin_csayenable", c.enable);
  eng().setCvar("zelvarin_csayrepeat", c.repeat);
  db().exec(
      "INSERT INTO configurations (id, server, config) VALUES (1, 1, 'sv_gravity 800');"
      "INSERT INTO ads (configuration_id, advertisement) VALUES (1, 'Visit our forum')");
  startMapAndReload();
  const float reload = kT + 1.0f;

  if (c.period == 0.0f) {
    serveAt(reload + 1000.0f);
    EXPECT_TRUE(eng().hudMessages().empty());
    return;
  }
  serveAt(reload + c.period);  // due exactly now: not yet
  EXPECT_TRUE(eng().hudMessages().empty());
  serveAt(reload + c.period + 0.5f);
  ASSERT_EQ(eng().hudMessages().size(), 1u);
  EXPECT_EQ(eng().hudMessages()[0].text, "Visit our forum");
  // The chain renews itself with the same period.
  serveAt(reload + 2.0f * c.period + 0.4f);
  EXPECT_EQ(eng().hudMessages().size(), 1u);
  serveAt(reload + 2.0f * c.period + 1.0f);
  EXPECT_EQ(eng().hudMessages().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Periods, AdPeriodTest,
                         ::testing::Values(AdPeriodCase{"1", "30", 120.0f}, AdPeriodCase{"1", "119", 120.0f},
                                           AdPeriodCase{"1", "120", 120.0f}, AdPeriodCase{"1", "300", 300.0f},
                                           AdPeriodCase{"1", "-5", 120.0f}, AdPeriodCase{"0", "300", 0.0f}));

// Without the database only its steps are skipped: the map still ends, the
// positions are still checked, the advertisement chain still runs (with
// nothing to show), and the last configuration file is executed again.
TEST_F(MapReloadTest, DatabaseDownSkipsOnlyTheDatabaseSteps) {
  eng().writeGameFile("addons/zelvarin/zelvarin.ini", "[Mysql]\nUsername=" + TestDatabase::user() +
                                                          "\nPassword=" + TestDatabase::password() +
                                                          "\nIp=127.0.0.1\nDatabase=zv_no_such_database\n");
  eng().writeGameFile("mapcycle.txt", "de_dust\nde_aztec\n");
  eng().setCvar("mp_timelimit", "30");
  eng().setCvar("zelvarin_csayenable", "1");
  startMapAndReload();
  EXPECT_EQ(eng().countLog("[ZELVARIN] Error opening mysql in zv_Reload.\n"), 1u);  // the sync did not run
  EXPECT_FLOAT_EQ(tmgr->getMapEnd(), kT + 1.0f + 1785.0f);
  // Intermission, map end, the next position check and the advertisement.
  EXPECT_EQ(tmgr->queueSize(), 4u);
  EXPECT_TRUE(flm->getAnimalList().empty());
  EXPECT_EQ(countOf(eng().serverCommands(), "exec zelvarin.cfg\n"), 1u);
  EXPECT_FALSE(eng().gameFileExists("cfg/zelvarin.cfg"));

  serveAt(kT + 1.0f + 1785.5f);
  eng().frame();
  ASSERT_EQ(eng().levelChanges().size(), 1u) << eng().dump();
  EXPECT_EQ(eng().levelChanges()[0].map, "de_aztec");
}

TEST_F(MapReloadTest, UnwritableConfigurationFileDoesNotStopTheReload) {
  fillLists();
  db().exec("INSERT INTO configurations (id, server, config) VALUES (1, 1, 'sv_gravity 800')");
  // The configuration directory is a plain file: nothing can be written there.
  const std::filesystem::path cfg = std::filesystem::path(eng().gameDir()) / "cfg";
  std::filesystem::remove_all(cfg);
  eng().writeGameFile("cfg", "not a directory");

  startMapAndReload();
  EXPECT_GE(eng().countLog("[ZELVARIN] ERROR: Couldnt Write to File!\n"), 1u);
  EXPECT_NE(pm->findUser("STEAM_0:1:42"), nullptr);
  EXPECT_EQ(flm->filterCount(), 1u);
  EXPECT_GT(tmgr->getMapEnd(), 0.0f);
  EXPECT_EQ(std::stof(eng().cvar("zelvarin_firstround")), 1.0f);  // the ban synchronisation ran
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] zv_Reload LEAVE.\n"));
  EXPECT_EQ(countOf(eng().serverCommands(), "exec zelvarin.cfg\n"), 1u);
}

TEST_F(MapReloadTest, MapEndQueuedInThePastByTheReloadIsServedOnce) {
  eng().writeGameFile("mapcycle.txt", "de_dust\nde_aztec\n");
  eng().setCvar("mp_timelimit", "0.1");
  startMapAndReload();  // the reload queues map end and intermission long due
  eng().frame();
  ASSERT_EQ(eng().levelChanges().size(), 1u) << eng().dump();
  EXPECT_EQ(eng().levelChanges()[0].map, "de_aztec");
  EXPECT_EQ(countOf(eng().serverCommands(), "exec zelvarin.cfg\n"), 1u);
  EXPECT_TRUE(changing_maps);

  // Nothing of the map end or the reload is left to serve again.
  serveAt(kT + 1.0f);
  eng().frame();
  EXPECT_EQ(eng().levelChanges().size(), 1u);
  EXPECT_EQ(countOf(eng().serverCommands(), "exec zelvarin.cfg\n"), 1u);
}

// Choices a planted fault slipped past: the advertisement is picked at random
// among all of them, a failed configuration query keeps the old
// "zelvarin.cfg", and the first staff row of a steam id wins.

TEST_F(MapReloadTest, AdvertisementIsPickedAtRandomAmongAllOfThem) {
  eng().setCvar("zelvarin_csayenable", "1");
  eng().setCvar("zelvarin_csayrepeat", "120");
  db().exec(
      "INSERT INTO configurations (id, server, config) VALUES (1, 1, 'sv_gravity 800');"
      "INSERT INTO ads (configuration_id, advertisement) VALUES (1, 'Visit our forum'), (1, 'Be nice'), "
      "(1, 'Vote for the next map')");
  // The random draws of the three advertisements, within 0 to count - 1: a
  // draw over another range is clamped and shows one text twice.
  eng().pushRandomResults({2, 0, 1});
  startMapAndReload();
  const float reload = kT + 1.0f;
  // Each advertisement queues the next one 120 s after it was shown.
  for (int k = 1; k <= 3; ++k) serveAt(reload + 121.0f * static_cast<float>(k));

  std::vector<std::string> shown;
  for (const auto& message : eng().hudMessages()) shown.push_back(message.text);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()),
            (std::set<std::string>{"Visit our forum", "Be nice", "Vote for the next map"}));
}

TEST_F(MapReloadTest, FailedConfigurationQueryKeepsTheOldFile) {
  eng().writeGameFile("cfg/zelvarin.cfg", "echo zelvarin.cfg loaded\nsv_gravity 600\n");
  db().exec("INSERT INTO configurations (id, server, config) VALUES (1, 1, 'sv_gravity 800')");
  // The query names a column that is no longer there: it fails.
  db().exec("ALTER TABLE configurations CHANGE config config_moved TEXT NOT NULL");
  startMapAndReload();

  EXPECT_EQ(eng().readGameFile("cfg/zelvarin.cfg"), "echo zelvarin.cfg loaded\nsv_gravity 600\n");
  // The reload goes on and the old file is executed again.
  EXPECT_EQ(countOf(eng().serverCommands(), "exec zelvarin.cfg\n"), 1u);
}

TEST_F(MapReloadTest, FirstStaffRowOfASteamIdWins) {
  eng().setCvar("zelvarin_serverid", "1");
  // Two staff members listed with the same steam id on this server, with
  // different rights.
  db().exec(
      "INSERT INTO usergroups (id, userlevel) VALUES (1, 32), (2, 4096);"
      "INSERT INTO staff (id, playername, ircauth) VALUES (1, 'Dan', 'dan'), (2, 'Eve', 'eve');"
      "INSERT INTO steamids (staffid, steamid) VALUES (1, 'STEAM_0:0:9'), (2, 'STEAM_0:0:9');"
      "INSERT INTO servers (staffid, usergroupid, servervalue) VALUES (1, 1, 1), (2, 2, 1)");
  // The order the server hands the rows out in, by the loader's own join.
  const auto order = db().query(
      "SELECT t1.playername, t4.userlevel FROM staff AS t1, steamids AS t2, servers AS t3, usergroups AS t4 "
      "WHERE t1.id = t2.staffid AND t1.id = t3.staffid AND t3.usergroupid = t4.id AND t3.servervalue = 1");
  ASSERT_EQ(order.size(), 2u);
  startMapAndReload();

  zv::CoreLock lock;
  User* user = pm->findUser("STEAM_0:0:9");
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->getUsername(), order[0][0]);
  EXPECT_EQ(std::to_string(user->getUserlevel()), order[0][1]);
}

// Clients validated at a map start before the reload's lists arrive pass
// their join checks against empty lists (the reload job comes half a second
// after the map start, and its lists arrive from the database worker later
// still; a plug-in attached mid-map takes in its clients the same way). When
// the lists arrive, the staff member gets his rights and the restricted clan
// tag is banned.
TEST_F(MapReloadTest, PlayersCheckedBeforeTheListsArriveAreCheckedAgainWhenTheyDo) {
  fillLists();
  eng().mapStart("de_dust");
  eng().join(1, "Admin", "STEAM_0:1:42", 11);
  eng().join(2, "[evil]Bob", "STEAM_0:0:12", 12);
  ASSERT_TRUE(slot(1)->resolved);
  ASSERT_TRUE(slot(2)->resolved);
  ASSERT_EQ(slot(1)->userlevel, 0) << "the join checks ran after the lists had arrived";
  ASSERT_EQ(countOf(eng().serverCommands(), "banid 0 12 kick\n"), 0u);

  eng().setTime(kT + 1.0f);
  eng().tick();
  settle();
  ASSERT_NE(pm->findUser("STEAM_0:1:42"), nullptr);
  EXPECT_EQ(slot(1)->userlevel, 2147483647);
  EXPECT_EQ(countOf(eng().serverCommands(), "banid 0 12 kick\n"), 1u) << eng().dump();
}

}  // namespace
