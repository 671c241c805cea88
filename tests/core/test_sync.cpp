// Ban and gag synchronisation across two servers sharing one database.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "CoreTestFixture.h"
#include "Database.h"
#include "EngineAccess.h"
#include "Sync.h"

namespace {

TestDatabase* gHookDb = nullptr;
int gHookCalls = 0;

class SyncTest : public CoreDbTestFixture {
 protected:
  void SetUp() override {
    CoreDbTestFixture::SetUp();
    eng().setCvar("zelvarin_servercount", "2");
    eng().setCvar("zelvarin_firstround", "0");
    eng().setCvar("mp_timelimit", "30");
  }
  void TearDown() override {
    zv::setSyncSelectHookForTests(nullptr);
    gHookDb = nullptr;
    CoreDbTestFixture::TearDown();
  }

  void ban(int id, const std::string& steamId, int time, int status, int server, int action) {
    db().exec("INSERT INTO banned VALUES (" + std::to_string(id) + ", '" + db().escape(steamId) + "', 'name', 0, " +
              std::to_string(time) + ", " + std::to_string(status) + ", " + std::to_string(server) + ", " +
              std::to_string(action) + ", 'NA', 'NA', 'reason', 'NA')");
  }
  void gag(int id, const std::string& steamId, int time, int status, int server) {
    db().exec("INSERT INTO gagged VALUES (" + std::to_string(id) + ", '" + steamId + "', 'name', 0, " +
              std::to_string(time) + ", " + std::to_string(status) + ", " + std::to_string(server) +
              ", 0, 'NA', 'NA', 'reason', 'NA')");
  }

  // One run of the given server; the server commands it gave.
  std::vector<std::string> runAs(int server) {
    eng().setCvar("zelvarin_serverid", std::to_string(server));
    eng().clearServerCommands();
    zv_Reload();
    settle();
    return eng().serverCommands();
  }

  // "id:time:status:action" of every banned row, in id order.
  std::string bans() {
    std::string out;
    for (const auto& row : db().query("SELECT id, time, status, action FROM banned ORDER BY id")) {
      out += row[0] + ":" + row[1] + ":" + row[2] + ":" + row[3] + " ";
    }
    return out;
  }
  std::string gags() {
    std::string out;
    for (const auto& row : db().query("SELECT id, time, status FROM gagged ORDER BY id")) {
      out += row[0] + ":" + row[1] + ":" + row[2] + " ";
    }
    return out;
  }
};

// One process plays both servers by switching zelvarin_serverid between runs.
TEST_F(SyncTest, TwoServerScenario) {
  ban(1, "STEAM_0:0:1", 0, 20, 2, 0);                   // permanent, server 2
  ban(2, "STEAM_0:0:2", 45, 12, 1, 0);                  // temporary, server 1
  ban(3, "STEAM_0:0:3", 100, 12, 2, 0);                 // temporary, server 2
  ban(4, "STEAM_0:0:4", 0, 32, 2, 1);                   // finished, server 1 has lifted it
  ban(5, "STEAM_0:0:5;quit", 0, 20, 2, 0);              // malicious steam id
  ban(6, "STEAM_0:0:6\nrcon_password x", 0, 32, 2, 0);  // malicious and finished
  gag(1, "STEAM_0:0:7", 45, 12, 1);
  gag(2, "STEAM_0:0:8", 0, 32, 2);

  struct Step {
    const char* what;
    int server;
    const char* timelimit;
    std::vector<std::string> commands;
    std::string bansAfter;
    std::string gagsAfter;
  };
  const std::vector<Step> steps = {
      {"first run: only the file; the unusable finished row is refused and marked",
       1,
       "30",
       {"exec zvbanned.cfg\n"},
       "1:0:20:0 2:45:12:0 3:100:12:0 4:0:32:1 5:0:20:0 6:0:32:1 ",
       "1:45:12 "},
      {"server 1 ages its own and applies every active ban",
       1,
       "30",
       {"banid 0 STEAM_0:0:1\n", "banid 15 STEAM_0:0:2\n", "banid 100 STEAM_0:0:3\n"},
       "1:0:20:1 2:15:12:1 3:100:12:1 4:0:32:1 5:0:20:1 6:0:32:1 ",
       "1:15:12 "},
      {"server 2 ages its own, applies and lifts what it has not",
       2,
       "30",
       {"banid 0 STEAM_0:0:1\n", "banid 15 STEAM_0:0:2\n", "banid 70 STEAM_0:0:3\n", "removeid STEAM_0:0:4\n"},
       "1:0:20:3 2:15:12:3 3:70:12:3 5:0:20:3 ",
       "1:15:12 "},
      {"server 1 finishes its ban; applied everywhere, so it is deleted",
       1,
       "30",
       {},
       "1:0:20:3 3:70:12:3 5:0:20:3 ",
       ""},
      {"a time limit of 0 ages nothing", 2, "0", {}, "1:0:20:3 3:70:12:3 5:0:20:3 ", ""},
      {"a negative time limit ages nothing", 2, "-10", {}, "1:0:20:3 3:70:12:3 5:0:20:3 ", ""},
      {"server 2 ages again", 2, "50", {}, "1:0:20:3 3:20:12:3 5:0:20:3 ", ""},
      {"and finishes; both applied it, so it goes", 2, "50", {}, "1:0:20:3 5:0:20:3 ", ""},
  };
  for (const Step& step : steps) {
    eng().setCvar("mp_timelimit", step.timelimit);
    EXPECT_EQ(runAs(step.server), step.commands) << step.what;
    EXPECT_EQ(bans(), step.bansAfter) << step.what;
    EXPECT_EQ(gags(), step.gagsAfter) << step.what;
    EXPECT_EQ(UTIL_GetCvarInt("zelvarin_firstround"), 1) << step.what;
    if (&step == &steps.front()) {
      EXPECT_EQ(eng().readGameFile("cfg/zvbanned.cfg"),
                "banid 0 STEAM_0:0:1\nbanid 45 STEAM_0:0:2\nbanid 100 STEAM_0:0:3\n");
    } else {
      EXPECT_FALSE(eng().gameFileExists("cfg/zvbanned.cfg")) << step.what;
    }
  }
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] zv_Reload ENTER.\n"));
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] zv_Reload LEAVE.\n"));
  // The malicious rows were refused once by each server and in the file.
  EXPECT_EQ(eng().countLog("[ZELVARIN] Skipped banned row 5: unusable steam id.\n"), 3u);
  EXPECT_EQ(eng().countLog("[ZELVARIN] Skipped banned row 6: unusable steam id.\n"), 2u);
}

// Rows holding the engine's stand-ins for an unknown steam id never reach
// the engine: banning "STEAM_ID_PENDING" would ban every joining player.
TEST_F(SyncTest, StandInSteamIdsAreNeverHandedToTheEngine) {
  ban(1, "STEAM_ID_PENDING", 0, 20, 2, 0);
  ban(2, "steam_id_lan", 30, 12, 2, 0);
  ban(3, "UNKNOWN", 0, 32, 2, 0);
  ban(4, "STEAM_0:0:4", 0, 20, 2, 0);
  EXPECT_EQ(runAs(1), std::vector<std::string>{"exec zvbanned.cfg\n"});
  EXPECT_EQ(eng().readGameFile("cfg/zvbanned.cfg"), "banid 0 STEAM_0:0:4\n");
  EXPECT_EQ(runAs(1), (std::vector<std::string>{"banid 0 STEAM_0:0:4\n"}));
  // Rows 1 and 2 in the file and in the second run, row 3 when it is lifted.
  EXPECT_EQ(eng().countLog("unusable steam id"), 5u) << eng().dump();
}

TEST_F(SyncTest, AnotherServersBanIsAppliedExactlyOnce) {
  eng().setCvar("zelvarin_firstround", "1");
  ban(10, "STEAM_0:1:10", 60, 12, 2, 0);
  EXPECT_EQ(runAs(1), (std::vector<std::string>{"banid 60 STEAM_0:1:10\n"}));
  EXPECT_EQ(runAs(1), (std::vector<std::string>{}));
  EXPECT_EQ(bans(), "10:60:12:1 ");

  // Many new bans at once: each applied once, all marked.
  std::string sql = "INSERT INTO banned VALUES ";
  for (int id = 100; id < 1301; ++id) {
    if (id != 100) sql += ',';
    sql += "(" + std::to_string(id) + ", 'STEAM_0:0:" + std::to_string(id) +
           "', 'n', 0, 0, 20, 2, 0, 'NA', 'NA', 'r', 'NA')";
  }
  db().exec(sql);
  const std::vector<std::string> commands = runAs(1);
  ASSERT_EQ(commands.size(), 1201u);
  EXPECT_EQ(commands[0], "banid 0 STEAM_0:0:100\n");
  EXPECT_EQ(commands[1200], "banid 0 STEAM_0:0:1300\n");
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM banned WHERE action = 1"), "1202");
  EXPECT_EQ(runAs(1), (std::vector<std::string>{}));
}

// A temporary ban whose minutes ran down to exactly 0 (it had one map length
// left) is not handed to the engine as "banid 0", which would ban for good;
// the next run finishes it and nobody needs to lift it.
TEST_F(SyncTest, TemporaryBanWithNoMinutesLeftIsNotMadePermanent) {
  ban(1, "STEAM_0:1:1", 30, 12, 1, 0);  // this server's, exactly one map left
  ban(2, "STEAM_0:1:2", 0, 12, 2, 0);   // another server's, already at 0
  EXPECT_EQ(runAs(1), (std::vector<std::string>{"exec zvbanned.cfg\n"}));
  EXPECT_EQ(eng().readGameFile("cfg/zvbanned.cfg"), "banid 30 STEAM_0:1:1\n");
  EXPECT_EQ(runAs(1), (std::vector<std::string>{}));
  EXPECT_EQ(bans(), "1:0:12:1 2:0:12:1 ");
  EXPECT_EQ(runAs(1), (std::vector<std::string>{}));
  EXPECT_EQ(bans(), "1:0:32:1 2:0:12:1 ");
}

// A ban (and a lifted ban) written by another server between this server's
// select and its marking update reaches this server at its next run.
TEST_F(SyncTest, RowsWrittenBetweenSelectAndMarkingAreNotLost) {
  eng().setCvar("zelvarin_firstround", "1");
  ban(1, "STEAM_0:1:1", 0, 20, 2, 0);
  ban(2, "STEAM_0:1:2", 0, 32, 2, 0);
  gHookDb = &db();
  gHookCalls = 0;
  zv::setSyncSelectHookForTests([] {
    ++gHookCalls;
    if (gHookCalls == 1) {
      // After the selection of active bans: server 2 bans another player and
      // finishes the ban just applied here.
      gHookDb->exec("INSERT INTO banned VALUES (3, 'STEAM_0:1:3', 'n', 0, 0, 20, 2, 0, 'NA', 'NA', 'r', 'NA')");
      gHookDb->exec("UPDATE banned SET status = 32 WHERE id = 1");
    } else if (gHookCalls == 2) {
      // After the selection of finished bans: server 2 finishes another one.
      gHookDb->exec("INSERT INTO banned VALUES (4, 'STEAM_0:1:4', 'n', 0, 0, 32, 2, 0, 'NA', 'NA', 'r', 'NA')");
    }
  });
  EXPECT_EQ(runAs(1), (std::vector<std::string>{"banid 0 STEAM_0:1:1\n", "removeid STEAM_0:1:1\n",
                                                "removeid STEAM_0:1:2\n"}));
  EXPECT_EQ(gHookCalls, 2);
  // Ban 1 was applied while active and lifted once finished; bans 3 and 4
  // were never seen here and stay unmarked.
  EXPECT_EQ(bans(), "1:0:32:1 2:0:32:1 3:0:20:0 4:0:32:0 ");
  zv::setSyncSelectHookForTests(nullptr);
  EXPECT_EQ(runAs(1),
            (std::vector<std::string>{"banid 0 STEAM_0:1:3\n", "removeid STEAM_0:1:4\n"}));
  EXPECT_EQ(bans(), "1:0:32:1 2:0:32:1 3:0:20:1 4:0:32:1 ");
}

TEST_F(SyncTest, DeletionNeedsEveryServersBit) {
  eng().setCvar("zelvarin_firstround", "1");
  ban(1, "STEAM_0:1:1", 0, 32, 2, 3);  // done everywhere
  ban(2, "STEAM_0:1:2", 0, 32, 2, 1);  // server 2 still has to lift it
  EXPECT_EQ(runAs(1), (std::vector<std::string>{}));
  EXPECT_EQ(bans(), "2:0:32:1 ");
  EXPECT_EQ(runAs(2), (std::vector<std::string>{"removeid STEAM_0:1:2\n"}));
  EXPECT_EQ(bans(), "");
  // With no server count every finished ban goes at once.
  eng().setCvar("zelvarin_servercount", "0");
  ban(3, "STEAM_0:1:3", 0, 32, 2, 0);
  runAs(1);
  EXPECT_EQ(bans(), "");
}

// The engine is told to execute the ban file only by the run that wrote it:
// a later run removes the file and bans by command, and an exec of the
// missing file would only put "couldn't exec" on the server console.
TEST_F(SyncTest, OnlyTheRunThatWroteTheBanFileExecutesIt) {
  ban(1, "STEAM_0:1:1", 0, 20, 2, 0);
  for (int run = 1; run <= 3; ++run) {
    if (run == 3) ban(2, "STEAM_0:1:2", 0, 20, 2, 0);
    const std::vector<std::string> commands = runAs(1);
    const bool execs = std::find(commands.begin(), commands.end(), "exec zvbanned.cfg\n") != commands.end();
    EXPECT_EQ(execs, run == 1) << "run " << run;
    EXPECT_EQ(eng().gameFileExists("cfg/zvbanned.cfg"), run == 1) << "run " << run;
  }
  EXPECT_EQ(eng().serverCommands(), std::vector<std::string>{"banid 0 STEAM_0:1:2\n"});
}

TEST_F(SyncTest, FailedConnectionChangesNothing) {
  eng().writeGameFile("addons/zelvarin/zelvarin.ini", "[Mysql]\nUsername=nobody\n");
  ban(1, "STEAM_0:1:1", 0, 20, 2, 0);
  EXPECT_TRUE(runAs(1).empty());
  EXPECT_EQ(UTIL_GetCvarInt("zelvarin_firstround"), 0);
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] Error opening mysql in zv_Reload.\n"));
  EXPECT_FALSE(eng().gameFileExists("cfg/zvbanned.cfg"));
}

TEST_F(SyncTest, UnwritableBanFileStillEndsTheFirstRun) {
  ban(1, "STEAM_0:1:1", 0, 20, 2, 0);
  // A directory in the file's place cannot be opened for writing; there is
  // no file to execute.
  std::filesystem::create_directories(eng().gameDir() + "/cfg/zvbanned.cfg");
  EXPECT_EQ(runAs(1), (std::vector<std::string>{}));
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] ERROR: Couldnt Write to File!\n"));
  EXPECT_EQ(UTIL_GetCvarInt("zelvarin_firstround"), 1);
  EXPECT_EQ(bans(), "1:0:20:0 ");
}

}  // namespace
