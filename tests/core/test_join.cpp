// Steam-id validation and the join checks: status from the loaded lists,
// reserved slots, the league ban and the restricted tags and addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CoreTestFixture.h"
#include "Database.h"
#include "DbProxy.h"
#include "EngineAccess.h"
#include "PlayerManager.h"
#include "SanctionTestSupport.h"

namespace {

// The rights bit given to staff rows that hold a reserved slot in the ReservedCase tests.
constexpr int kReserved = 8192;

class JoinTest : public CoreDbTestFixture {
 protected:
  void SetUp() override {
    CoreDbTestFixture::SetUp();
    eng().setCvar("zelvarin_serverid", "1");
    eng().setCvar("zelvarin_servercount", "1");
  }

  // Sets both the global maxplayers and the player manager's count under the core lock, so both
  // see the same limit.
  void setMaxPlayers(int n) {
    zv::CoreLock lock;
    maxplayers = n;
    pm->setMaxPlayers(n);
  }

  // A player in the game with the given ping.
  void joinWithPing(int slotNo, const std::string& name, int ping) {
    // Steam id and userid come from the slot: slot 3 gets "STEAM_0:0:3" and userid 103. The tests
    // rebuild kickid and banid lines from 100 + slot.
    eng().join(slotNo, name, "STEAM_0:0:" + std::to_string(slotNo), 100 + slotNo);
    eng().setPingAndLoss(slotNo, ping, 0);
  }
};

TEST_F(JoinTest, StatusFromTheLoadedLists) {
  db().exec("INSERT INTO gagged VALUES (1, 'STEAM_0:0:1', 'n', 0, 0, 20, 1, 0, 'NA', 'NA', 'r', 'NA')");
  // Two reveal rows for one steam id. The expected revealName is "RealName", the first row
  // inserted.
  db().exec("INSERT INTO reveal (steamid, playername) VALUES ('STEAM_0:0:1', 'RealName'), ('STEAM_0:0:1', 'Later')");
  // The lists load before the joins, so gag and reveal status are set when each player joins.
  sanction_test::loadPlayerLists();
  eng().join(1, "Masked", "STEAM_0:0:1", 11);
  eng().join(2, "Plain", "STEAM_0:0:2", 12);

  zv::CoreLock lock;
  EXPECT_TRUE(slot(1)->isGagged);
  EXPECT_EQ(slot(1)->revealName, "RealName");
  EXPECT_FALSE(slot(2)->isGagged);
  // "NONE" marks a player without a reveal row.
  EXPECT_EQ(slot(2)->revealName, "NONE");
  StringEx out("untouched");
  // With no reveal, isReveal returns false and leaves its output string untouched.
  EXPECT_FALSE(pm->isReveal(slot(2), out));
  EXPECT_EQ(out, "untouched");
}

TEST_F(JoinTest, ValidationWaitsForTheSteamIdAndFreesSlotsWithoutClient) {
  eng().connect(1, "Pending");
  eng().putInServer(1);
  // Without validate, the tick leaves slot 1 unresolved with userid -1, and the manager still
  // reports an unresolved id.
  eng().tick();
  {
    zv::CoreLock lock;
    EXPECT_FALSE(slot(1)->resolved);
    EXPECT_EQ(slot(1)->userid, -1);
    EXPECT_TRUE(pm->anyUnresolvedIDs());
    // A slot that waits although its client is gone.
    slot(2)->resolved = false;
    slot(2)->edict = nullptr;
    slot(2)->userid = 55;
  }
  // Validation brings steam id and userid 31. The next tick resolves the slot and logs its level.
  eng().validate(1, "STEAM_0:1:77", 31);
  eng().tick();
  zv::CoreLock lock;
  EXPECT_TRUE(slot(1)->resolved);
  EXPECT_EQ(slot(1)->userid, 31);
  EXPECT_EQ(slot(1)->steamid, "STEAM_0:1:77");
  EXPECT_TRUE(slot(2)->resolved);
  EXPECT_EQ(slot(2)->userid, -1);
  EXPECT_FALSE(pm->anyUnresolvedIDs());
  EXPECT_FALSE(pm->connectedInQueue());
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] Player STEAM_0:1:77 connected with level 0.\n"));
}

// ---- Reserved slots -----------------------------------------------------------------

struct ReservedCase {
  // Becomes the test name once blanks are turned into underscores by the name generator below.
  const char* what;
  std::vector<int> pings;         // of slots 1..n, already in the game
  std::vector<bool> reservedOld;  // whether each of them holds a reserved slot
  bool joinerReserved;
  int victim;  // slot kicked; 0: nobody
  bool joinerGoesOn;
};

class ReservedSlotTest : public JoinTest, public ::testing::WithParamInterface<ReservedCase> {};

TEST_P(ReservedSlotTest, FullServer) {
  const ReservedCase& c = GetParam();
  // The joiner takes the slot after the players already in. Three pings put him in slot 4, and
  // setMaxPlayers(4) makes his join fill the server.
  const int joiner = static_cast<int>(c.pings.size()) + 1;
  for (size_t i = 0; i < c.pings.size(); ++i) {
    if (c.reservedOld[i]) {
      const int id = static_cast<int>(i) + 1;
      sanction_test::addStaff(db(), id, "Staff" + std::to_string(id), {"STEAM_0:0:" + std::to_string(id)},
                              {{1, kReserved}});
    }
  }
  if (c.joinerReserved) {
    sanction_test::addStaff(db(), joiner, "Joiner", {"STEAM_0:0:" + std::to_string(joiner)}, {{1, kReserved}});
  }
  // A tag that the joiner's name matches: it shows whether his checks go on.
  db().exec("INSERT INTO restrictedtag (regexp_tag) VALUES ('^Joiner$')");
  // Loaded after the staff rows and the tag, before anyone joins, so reserved rights and the tag
  // are known at join time.
  sanction_test::loadPlayerLists();
  setMaxPlayers(joiner);
  for (size_t i = 0; i < c.pings.size(); ++i) {
    const int id = static_cast<int>(i) + 1;
    joinWithPing(id, "Old" + std::to_string(id), c.pings[i]);
  }
  // Drops the earlier joins' records, so commands, console and log hold only the joiner's effects.
  eng().clearRecords();

  eng().join(joiner, "Joiner", "STEAM_0:0:" + std::to_string(joiner), 100 + joiner);

  const std::vector<std::string> commands = eng().serverCommands();
  const std::string notice =
      "[ADMIN] The Server Admin has enabled reserved slots. You have been kicked due to another player taking a "
      "reserved slot\n";
  if (c.joinerReserved) {
    ASSERT_NE(c.victim, 0);
    EXPECT_EQ(eng().consoleOf(c.victim), std::vector<std::string>{notice}) << eng().dump();
    // The victim is kicked by userid, 100 + slot, exactly once.
    EXPECT_EQ(countOf(commands, "kickid " + std::to_string(100 + c.victim) + "\n"), 1u) << eng().dump();
    EXPECT_TRUE(
        eng().containsLog("[ZELVARIN] STEAM_0:0:" + std::to_string(c.victim) + " kicked due to reserved slots\n"));
  } else {
    EXPECT_TRUE(eng().containsLog("[ZELVARIN] Kick2 STEAM_0:0:" + std::to_string(joiner) + " - reserved slots!\n"));
    EXPECT_EQ(eng().consoleOf(joiner),
              std::vector<std::string>{"You have been kicked because you do not have a reserved slot.\n"});
    EXPECT_EQ(countOf(commands, "kickid " + std::to_string(100 + joiner) + "\n"), 1u);
    zv::CoreLock lock;
    // A joiner without the right loses his slot: no edict, userid -1.
    EXPECT_EQ(slot(joiner)->edict, nullptr);
    EXPECT_EQ(slot(joiner)->userid, -1);
  }
  // The tag check bans the joiner exactly when his checks went on.
  const std::string ban = "banid 0 " + std::to_string(100 + joiner) + " kick\n";
  EXPECT_EQ(countOf(commands, ban), c.joinerGoesOn ? 1u : 0u) << eng().dump();
  // In no case does the joiner reach the "connected with level" log line.
  EXPECT_FALSE(eng().containsLog("connected with level"));
}

// Expected victims: ping 150 at slot 2; slot 2 of two equal 120s; slot 3 when reserved slot 2 has
// the highest ping; the joiner himself (slot 3) when everyone else is reserved; nobody when the
// joiner lacks the right.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReservedSlotTest,
    ::testing::Values(ReservedCase{"highest ping kicked", {80, 150, 120}, {false, false, false}, true, 2, true},
                      ReservedCase{
                          "equal pings keep the lower slot", {80, 120, 120}, {false, false, false}, true, 2, true},
                      ReservedCase{"reserved players are spared", {80, 300, 120}, {false, true, false}, true, 3, true},
                      ReservedCase{"nobody else can go", {80, 120}, {true, true}, true, 3, false},
                      ReservedCase{"joiner without the right", {80, 120}, {false, false}, false, 0, false}),
    [](const ::testing::TestParamInfo<ReservedCase>& param) {
      std::string name = param.param.what;
      // gtest test names may hold only letters, digits and underscores.
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

TEST_F(JoinTest, ServerWithRoomLetsEveryoneIn) {
  setMaxPlayers(4);
  joinWithPing(1, "One", 50);
  joinWithPing(2, "Two", 60);
  // Two players with a limit of four trigger no kick.
  EXPECT_TRUE(eng().serverCommands().empty()) << eng().dump();
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] Player STEAM_0:0:2 connected with level 0.\n"));
}

TEST_F(JoinTest, TwoJoinersInOneTickOnlyTheSecondMeetsTheRule) {
  setMaxPlayers(3);
  joinWithPing(1, "One", 50);
  // Both joiners connect and validate before one tick, so the checks for slots 2 and 3 run in the
  // same tick.
  for (int s : {2, 3}) {
    eng().connect(s, "New" + std::to_string(s));
    eng().putInServer(s);
    eng().validate(s, "STEAM_0:0:" + std::to_string(s), 100 + s);
  }
  eng().tick();
  // Only one reserved-slot kick: the server counts as full only when the second joiner is checked.
  EXPECT_EQ(eng().countLog("- reserved slots!\n"), 1u) << eng().dump();
  EXPECT_EQ(eng().countLog("connected with level"), 2u);  // the first player and the first joiner
}

// ---- League ban -------------------------------------------------------------------------

class LeagueTest : public JoinTest {
 protected:
  void SetUp() override {
    JoinTest::SetUp();
    // A separate database plays the league. configureLeague points the league cvars at it.
    league_ = std::make_unique<TestDatabase>();
  }
  void TearDown() override {
    // The league database is dropped before the base fixture's teardown.
    league_.reset();
    JoinTest::TearDown();
  }
  // Sets host, user, password and database name together. The password is a parameter so one test
  // can give a wrong one.
  void configureLeague(const std::string& password) {
    eng().setCvar("zelvarin_leaguehost", "127.0.0.1");
    eng().setCvar("zelvarin_leagueuser", TestDatabase::user());
    eng().setCvar("zelvarin_leaguepass", password);
    eng().setCvar("zelvarin_leaguedatabase", league_->name());
  }
  std::unique_ptr<TestDatabase> league_;
};

TEST_F(LeagueTest, BannedInTheLeagueDatabase) {
  struct Case {
    std::string steamId;
    int leagueMinutes;  // -1: no league row
  };
  const std::vector<Case> cases = {{"STEAM_0:0:10", 0}, {"STEAM_0:0:11", 60}, {"STEAM_0:0:12", -1}};
  configureLeague(TestDatabase::password());
  for (const Case& c : cases) {
    if (c.leagueMinutes >= 0) {
      // The league rows use the same layout as the main banned table; the fifth value is the
      // minutes.
      league_->exec("INSERT INTO banned VALUES (0, '" + c.steamId + "', 'n', 0, " + std::to_string(c.leagueMinutes) +
                    ", 20, 1, 0, 'NA', 'NA', 'league', 'NA')");
    }
  }
  int slotNo = 0;
  for (const Case& c : cases) {
    ++slotNo;
    eng().clearRecords();
    const std::string name = "Leaguer" + std::to_string(slotNo);
    eng().join(slotNo, name, c.steamId, 200 + slotNo);
    // The league database is asked on the database worker; the checks run
    // when its answer reaches the engine thread.
    settle();
    EXPECT_TRUE(eng().containsLog("[ZELVARIN] league DB active!\n"));
    const std::vector<std::string> commands = eng().serverCommands();
    // The steam id with no league row is let in with no server commands.
    if (c.leagueMinutes < 0) {
      EXPECT_TRUE(commands.empty()) << eng().dump();
      continue;
    }
    const std::string text =
        name + " has been banned from the league database for " + std::to_string(c.leagueMinutes) + " minutes.\n";
    EXPECT_EQ(eng().chatToAll(), std::vector<std::string>{text});
    EXPECT_EQ(countOf(commands,
                      "banid " + std::to_string(c.leagueMinutes) + " " + std::to_string(200 + slotNo) + " kick\n"),
              1u)
        << eng().dump();
    const auto rows = db().query("SELECT status, time FROM banned WHERE steamid = '" + c.steamId + "'");
    ASSERT_EQ(rows.size(), 1u);
    // A league ban of 0 minutes is stored with status 20, one of 60 minutes with status 12.
    EXPECT_EQ(rows[0][0], c.leagueMinutes == 0 ? "20" : "12");
    const auto logged = db().query("SELECT COUNT(*) FROM logged WHERE action = 1");
    // Each league ban adds one action-1 logged row: 1 after the first case, 2 after the second.
    // The third case continues before this check.
    EXPECT_EQ(logged[0][0], std::to_string(slotNo));
  }
}

TEST_F(LeagueTest, DefaultsAndPartlyChangedSettingsOpenNothing) {
  eng().join(1, "One", "STEAM_0:0:1", 11);
  // Only the user is changed. With the password left at its default, no league connection is tried
  // and nothing about the league DB is logged.
  eng().setCvar("zelvarin_leagueuser", TestDatabase::user());  // the password stays at its default
  eng().join(2, "Two", "STEAM_0:0:2", 12);
  settle();
  EXPECT_FALSE(eng().containsLog("league DB"));
}

TEST_F(LeagueTest, UnreachableLeagueLetsPlayersInAndSparesTheMainDatabase) {
  configureLeague("wrong-password");
  // Seven failed league connects, one per join, each log "league DB unavailable" and let the
  // player in.
  for (int s = 1; s <= 7; ++s) {
    eng().join(s, "P" + std::to_string(s), "STEAM_0:0:" + std::to_string(s), 300 + s);
    settle();
  }
  EXPECT_EQ(eng().countLog("league DB unavailable"), 7u);
  EXPECT_TRUE(eng().serverCommands().empty()) << eng().dump();
  // The league failures do not disable the main database, and a fresh connection to it still
  // opens.
  EXPECT_FALSE(zv::sqlDisabled());
  // The main database still works.
  zv::CoreLock lock;
  MYSQL* connection = nullptr;
  EXPECT_TRUE(UTIL_OpenSQL(connection));
  mysql_close(connection);
}

// A league database that accepts connections and never answers holds
// neither the tick nor the engine: the join checks of the players it was
// asked about run once its connect timed out (a restricted tag still bans),
// and a player who left meanwhile is not checked.
TEST_F(LeagueTest, SilentLeagueDatabaseHoldsNothing) {
  // A one-second connect timeout for this test; it is reset to 0 at the end.
  zv::setSqlTimeoutForTests(1);
  DbProxy league;
  // The proxy accepts connections and never answers, so each league connect waits for the timeout.
  league.silent();
  configureLeague(TestDatabase::password());
  eng().setCvar("zelvarin_leaguehost", league.address());
  // In SQL the string becomes \[BAD\], a pattern for the literal text "[BAD]".
  db().exec("INSERT INTO restrictedtag (regexp_tag) VALUES ('\\\\[BAD\\\\]')");
  sanction_test::loadPlayerLists();

  const auto start = std::chrono::steady_clock::now();
  eng().join(1, "[BAD]Stays", "STEAM_0:0:21", 121);
  eng().join(2, "[BAD]Leaves", "STEAM_0:0:22", 122);
  const double tookMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Far below the one-second connect timeout the checks wait for.
  EXPECT_LT(tookMs, 500.0);
  EXPECT_TRUE(eng().serverCommands().empty()) << eng().dump();
  // Slot 2 leaves before the timeouts end. Its check is skipped: no ban for userid 122, while slot
  // 1 (121) is banned by the tag.
  eng().disconnect(2);

  settle();
  EXPECT_EQ(eng().countLog("league DB unavailable"), 2u) << eng().dump();
  const std::vector<std::string> commands = eng().serverCommands();
  EXPECT_EQ(countOf(commands, "banid 0 121 kick\n"), 1u) << eng().dump();
  EXPECT_EQ(countOf(commands, "banid 0 122 kick\n"), 0u) << eng().dump();
  EXPECT_FALSE(zv::sqlDisabled());
  zv::setSqlTimeoutForTests(0);
}

// ---- Restricted tags and addresses ------------------------------------------------------

TEST_F(JoinTest, RestrictedTagsAndAddresses) {
  // '(' and '[' do not compile, giving the two "does not compile" lines. '^(a+)+$' compiles, and
  // the case of many a's ending in '!' expects it to ban nobody.
  db().exec("INSERT INTO restrictedtag (regexp_tag) VALUES ('\\\\[BAD\\\\]'), ('('), ('^(a+)+$'), ('evil')");
  db().exec("INSERT INTO restrictedip (regexp_ip) VALUES ('^10\\\\.9\\\\.'), ('[')");
  sanction_test::loadPlayerLists();
  EXPECT_EQ(eng().countLog("does not compile"), 2u) << eng().dump();

  struct Case {
    std::string name;
    std::string address;
    std::vector<std::string> reasons;  // in ban order
  };
  const std::vector<Case> cases = {
      {"[bad]Joe", "10.0.0.5:27005", {"Using a flagged user/clan tag (\\[BAD\\])."}},
      {"Clean", "10.9.1.2:27005", {"Using a flagged ip address (10.9.1.2:27005)."}},
      {"EvilTwin",
       "10.9.3.4:27005",
       {"Using a flagged user/clan tag (evil).", "Using a flagged ip address (10.9.3.4:27005)."}},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!", "10.0.0.6:27005", {}},
      {"(", "[", {}},
  };
  int slotNo = 0;
  for (const Case& c : cases) {
    ++slotNo;
    // Commands and banned rows are cleared per player, so counts and reasons belong to one join.
    eng().clearServerCommands();
    db().exec("DELETE FROM banned");
    // Steam id STEAM_0:1:<slot>, userid 400 + slot, and the case's address.
    eng().join(slotNo, c.name, "STEAM_0:1:" + std::to_string(slotNo), 400 + slotNo, c.address);
    const std::string ban = "banid 0 " + std::to_string(400 + slotNo) + " kick\n";
    EXPECT_EQ(countOf(eng().serverCommands(), ban), c.reasons.size()) << c.name << "\n" << eng().dump();
    // Ordered by id, the rows follow ban order: for "EvilTwin" the tag ban comes before the
    // address ban. "[bad]Joe" and "EvilTwin" show tags matching regardless of letter case.
    const auto rows = db().query("SELECT reason FROM banned ORDER BY id");
    std::vector<std::string> reasons;
    for (const auto& row : rows) reasons.push_back(row[0]);
    EXPECT_EQ(reasons, c.reasons) << c.name;
  }
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] [bad]Joe was banned for using a restricted tag (\\[BAD\\]).\n"));
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] EvilTwin was banned for using a restricted ip (10.9.3.4:27005).\n"));
}

}  // namespace
