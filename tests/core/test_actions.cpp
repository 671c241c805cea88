// Sanction actions and the rows that record them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Actions.h"
#include "CoreTestFixture.h"
#include "EngineAccess.h"
#include "PlayerManager.h"
#include "SanctionTestSupport.h"

namespace {

// The clock is pinned to this value, so every time column in the banned, gagged, logged, report
// and votelog rows is expected to read exactly std::to_string(kNow).
constexpr std::time_t kNow = 1700000000;

// Database-backed fixture. Slot 1 is the admin with user id 11 and slot 2 the target with user id
// 12. The user id, not the slot or the steam id, is what later appears in the banid and kickid
// server commands.
class ActionRowsTest : public CoreDbTestFixture {
 protected:
  void SetUp() override {
    CoreDbTestFixture::SetUp();
    // The server id set here is the "2" expected in column 6 of every banned and gagged row.
    eng().setCvar("zelvarin_serverid", "2");
    setWallClock(kNow);
    eng().join(1, "Admin", "STEAM_0:0:1", 11);
    eng().join(2, "Target", "STEAM_0:1:2", 12);
    // Clearing after the joins keeps join traffic out of the command and console lists that the
    // tests compare whole.
    eng().clearRecords();
  }
};

// A ban length in minutes and the status text the banned row is expected to carry for it.
struct BanCase {
  int minutes;
  const char* status;
};

class BanRowsTest : public ActionRowsTest, public ::testing::WithParamInterface<BanCase> {};

// Exact banned and logged rows, with hostile names and reasons.
TEST_P(BanRowsTest, BanWritesExactRowsWithHostileTexts) {
  const BanCase& c = GetParam();
  const std::string now = std::to_string(kNow);
  for (const std::string& hostile : sanction_test::hostileTexts()) {
    // Both tables are emptied on each pass, so the size checks of exactly 1 and the index [0]
    // refer to this hostile text's rows only.
    db().exec("DELETE FROM banned; DELETE FROM logged");
    eng().clearRecords();
    // The hostile text goes into both names and the reason, so each of them must come back
    // unchanged in its column and inside the composed log line.
    eng().setName(2, "T " + hostile);
    eng().setName(1, "A " + hostile);
    {
      zv::CoreLock lock;
      zv_doBan(slot(1), slot(2), c.minutes, "R " + hostile);
    }
    const auto banned = rows("banned");
    ASSERT_EQ(banned.size(), 1u) << hostile << "\n" << errorLog();
    // Column 0 is the automatic row id, so it is copied from the row itself. The rest, in order:
    // target id, name, time, minutes, status, server id, "0", admin id, "NA", reason, "NA".
    EXPECT_EQ(banned[0], (TestDatabase::Row{banned[0][0], "STEAM_0:1:2", "T " + hostile, now, std::to_string(c.minutes),
                                            c.status, "2", "0", "STEAM_0:0:1", "NA", "R " + hostile, "NA"}))
        << hostile;
    const auto logged = rows("logged");
    ASSERT_EQ(logged.size(), 1u) << hostile;
    // The log line is built from admin name and id, target name and id, and the reason, with the
    // fixed words "requested banned (ingame)" and "because" between them.
    const std::string line = "A " + hostile + " (STEAM_0:0:1) requested banned (ingame) on T " + hostile +
                             " (STEAM_0:1:2) because R " + hostile;
    // Column 1 of a logged row is "1" for a ban; GagAndKickRows expects "2" for a gag and "3" for
    // a kick.
    EXPECT_EQ(logged[0], (TestDatabase::Row{logged[0][0], "1", now, "STEAM_0:0:1", "A " + hostile, "STEAM_0:1:2",
                                            "T " + hostile, line}))
        << hostile;
    // The minutes pass through as given, so the -5 case expects "banid -5 12 kick\n".
    EXPECT_EQ(eng().serverCommands(), std::vector<std::string>{"banid " + std::to_string(c.minutes) + " 12 kick\n"});
  }
  // Every table is still there and nothing else was written.
  EXPECT_EQ(db().rowCount("gagged"), 0);
  // An empty error log means none of the hostile texts made a statement fail.
  EXPECT_EQ(errorLog(), "");
}

// 0 minutes gives status "20"; both 1440 and -5 give "12", so a negative length is written like
// any other non-zero one.
INSTANTIATE_TEST_SUITE_P(Minutes, BanRowsTest,
                         ::testing::Values(BanCase{0, "20"}, BanCase{1440, "12"}, BanCase{-5, "12"}));

// A null admin and an admin slot that never joined end up the same: "NA" as the admin id in
// banned, and "NA" with the name "NONE" in logged.
TEST_F(ActionRowsTest, BanWithoutAdminInTheGame) {
  {
    zv::CoreLock lock;
    zv_doBan(nullptr, slot(2), 30, "auto");
    zv_doBan(slot(3), slot(2), 30, "left");  // an admin slot nobody uses
  }
  const auto banned = rows("banned");
  ASSERT_EQ(banned.size(), 2u);
  EXPECT_EQ(banned[0][8], "NA");
  EXPECT_EQ(banned[1][8], "NA");
  const auto logged = rows("logged");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0][3], "NA");
  EXPECT_EQ(logged[0][4], "NONE");
  EXPECT_EQ(logged[0][7], "NONE (NA) requested banned (ingame) on Target (STEAM_0:1:2) because auto");
}

TEST_F(ActionRowsTest, GagAndKickRows) {
  const std::string now = std::to_string(kNow);
  // Quotes, a backslash and an SQL fragment in the target's name; the gagged row count of 2
  // afterwards shows the fragment was stored as text and deleted nothing.
  const std::string hostile = "it's a \\ 'test'); DELETE FROM gagged; --";
  eng().setName(2, hostile);
  {
    zv::CoreLock lock;
    // A 0-minute gag is expected to give status "20" in column 5, as a 0-minute ban does.
    EXPECT_TRUE(zv_doGag(slot(1), slot(2), 0, "spam " + hostile));
    EXPECT_TRUE(slot(2)->isGagged);
    EXPECT_TRUE(pm->isGagged(slot(2)));
    // Already gagged: false, rows written all the same.
    EXPECT_FALSE(zv_doGag(nullptr, slot(2), 60, "again"));
    zv_doKick(slot(1), slot(2), "bye " + hostile);
    // Targets not in the game: nothing.
    EXPECT_FALSE(zv_doGag(slot(1), slot(5), 60, "nobody"));
    zv_doKick(slot(1), slot(5), "nobody");
    zv_doBan(slot(1), nullptr, 5, "nobody");
  }
  const auto gagged = rows("gagged");
  ASSERT_EQ(gagged.size(), 2u);
  EXPECT_EQ(gagged[0], (TestDatabase::Row{gagged[0][0], "STEAM_0:1:2", hostile, now, "0", "20", "2", "0", "STEAM_0:0:1",
                                          "NA", "spam " + hostile, "NA"}));
  // The 60-minute second gag gets status "12", and its null admin gives "NA" in column 8.
  EXPECT_EQ(gagged[1][5], "12");
  EXPECT_EQ(gagged[1][8], "NA");
  const auto logged = rows("logged");
  // Three log rows: the two gags, then the kick; the calls on targets not in the game add none.
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0][1], "2");
  EXPECT_EQ(logged[1][1], "2");
  EXPECT_EQ(logged[2], (TestDatabase::Row{logged[2][0], "3", now, "STEAM_0:0:1", "Admin", "STEAM_0:1:2", hostile,
                                          "Admin (STEAM_0:0:1) requested banned (ingame) on " + hostile +
                                              " (STEAM_0:1:2) because " + hostile + " was kicked for bye " + hostile}));
  // Only the kick reaches the engine; the gags send no server command and the null-target ban
  // sends no banid.
  EXPECT_EQ(eng().serverCommands(), std::vector<std::string>{"kickid 12\n"});
  EXPECT_EQ(db().rowCount("banned"), 0);
}

TEST_F(ActionRowsTest, ReportAndVoteLogRows) {
  const std::string now = std::to_string(kNow);
  for (const std::string& hostile : sanction_test::hostileTexts()) {
    db().exec("DELETE FROM report; DELETE FROM votelog");
    eng().setName(1, "Rep " + hostile);
    eng().setName(2, "Bad " + hostile);
    {
      zv::CoreLock lock;
      zv_doReport(slot(1), slot(2), "why " + hostile);
      // Slot 7 never joined, so this report writes no row and the report table holds one row per
      // pass.
      zv_doReport(slot(1), slot(7), "not in game");
      // zv_doVoteLog takes an already open connection, so the test opens it here and closes it
      // after both calls.
      MYSQL* connection = nullptr;
      ASSERT_TRUE(UTIL_OpenSQL(connection));
      zv_doVoteLog(connection, slot(1), slot(2), 3, "STEAM_0:0:1", "NONE", "vote " + hostile);
      // Slot 9 never joined: its votelog row is expected to have "0" as the voter id and "NONE" as
      // the name, with the given id lists stored as passed.
      zv_doVoteLog(connection, slot(9), slot(2), 4, "NONE", "STEAM_0:0:1,STEAM_0:1:2", hostile);
      mysql_close(connection);
    }
    const auto report = rows("report");
    ASSERT_EQ(report.size(), 1u) << hostile;
    // Report columns: reporter id, target id, reporter name, target name, time, "0", reason.
    EXPECT_EQ(report[0], (TestDatabase::Row{report[0][0], "STEAM_0:0:1", "STEAM_0:1:2", "Rep " + hostile,
                                            "Bad " + hostile, now, "0", "why " + hostile}));
    const auto votelog = rows("votelog");
    ASSERT_EQ(votelog.size(), 2u) << hostile;
    EXPECT_EQ(votelog[0], (TestDatabase::Row{votelog[0][0], "3", now, "STEAM_0:0:1", "Rep " + hostile, "STEAM_0:1:2",
                                             "Bad " + hostile, "STEAM_0:0:1", "NONE", "vote " + hostile}));
    EXPECT_EQ(votelog[1], (TestDatabase::Row{votelog[1][0], "4", now, "0", "NONE", "STEAM_0:1:2", "Bad " + hostile,
                                             "NONE", "STEAM_0:0:1,STEAM_0:1:2", hostile}));
  }
  EXPECT_EQ(errorLog(), "");
}

// ---- Without a database ------------------------------------------------------------

class ActionsNoDbTest : public CoreTestFixture {
 protected:
  // No database fixture here, so every attempt to open the database fails and only the engine side
  // of each action can be checked.
  void SetUp() override {
    CoreTestFixture::SetUp();
    eng().join(1, "Admin", "STEAM_0:0:1", 11);
    eng().join(2, "Target", "STEAM_0:1:2", 12);
    eng().clearRecords();
  }
};

TEST_F(ActionsNoDbTest, EngineWorkHappensWhenTheDatabaseCannotBeOpened) {
  {
    zv::CoreLock lock;
    zv_doBan(slot(1), slot(2), 0, "r");
    zv_doKick(slot(1), slot(2), "r");
    EXPECT_TRUE(zv_doGag(slot(1), slot(2), 10, "r"));
    zv_doReport(slot(1), slot(2), "r");
  }
  // The engine commands are already there before settle(), so the ban and kick do not wait for
  // their database rows.
  EXPECT_EQ(eng().serverCommands(), (std::vector<std::string>{"banid 0 12 kick\n", "kickid 12\n"}));
  settle();  // the rows' connect attempts on the database worker
  // One error line each for ban, kick and gag; each names the function that tried to connect.
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] Error opening mysql in zv_doBan.\n"));
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] Error opening mysql in zv_doKick.\n"));
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] Error opening mysql in zv_doGag.\n"));
  EXPECT_EQ(eng().countLog("Error opening mysql"), 3u);  // the report logs nothing
  // The gag flag is set on the slot even though its row could not be written.
  EXPECT_TRUE(slot(2)->isGagged);
}

// Called off the engine thread, the ban and slap are held back until the next frame instead of
// reaching the engine directly.
TEST_F(ActionsNoDbTest, ActionsOffTheEngineThreadAreQueued) {
  eng().runOnTimerThread([this] {
    zv_doBan(nullptr, slot(2), 0, "r");
    zv_doSlap(nullptr, slot(2));
  });
  EXPECT_TRUE(eng().serverCommands().empty());
  EXPECT_TRUE(eng().velocityChanges().empty());
  eng().frame();
  EXPECT_EQ(eng().serverCommands(), std::vector<std::string>{"banid 0 12 kick\n"});
  EXPECT_EQ(eng().velocityChanges().size(), 1u);
  // No thread rule recorded by the test engine was broken by the queued calls.
  EXPECT_TRUE(eng().violations().empty());
}

// ---- HUD messages ---------------------------------------------------------------------

TEST_F(ActionsNoDbTest, CsayAndTsay) {
  // One CSAY or TSAY call: the text, whether a player is passed, the HUD text expected, and the
  // console line expected on slot 1.
  struct Case {
    void (*say)(player_t*, StringEx);
    std::string text;
    bool withPlayer;
    std::string shown;    // "" when nothing is shown
    std::string refusal;  // to the player's console
  };
  // 80 characters is the longest text shown; 81 is refused.
  const std::string s80(80, 'a');
  const std::string s81(81, 'a');
  // An over-long text is refused on the player's console, but with a null player it is dropped
  // without a message. The escaped "\\n" pairs in the CSAY text come out as real line breaks, and
  // an empty text shows nothing.
  const std::vector<Case> cases = {
      {&zv_doTsay, s80, true, s80, ""},
      {&zv_doTsay, s81, true, "", "Max Tsay Length is 80!\n"},
      {&zv_doTsay, s81, false, "", ""},
      {&zv_doCsay, s81, true, "", "Max Csay Length is 80!\n"},
      {&zv_doCsay, "one\\ntwo\\n", true, "one\ntwo\n", ""},
      {&zv_doCsay, "", true, "", ""},
  };
  for (const Case& c : cases) {
    eng().clearRecords();
    {
      zv::CoreLock lock;
      c.say(c.withPlayer ? slot(1) : nullptr, c.text);
    }
    const auto hud = eng().hudMessages();
    if (c.shown.empty()) {
      EXPECT_TRUE(hud.empty()) << c.text;
    } else {
      ASSERT_EQ(hud.size(), 1u) << c.text;
      EXPECT_EQ(hud[0].text, c.shown);
    }
    EXPECT_EQ(eng().consoleOf(1), c.refusal.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.refusal});
  }
  // Null-player calls show their text, which lets the HUD parameters of each kind be checked;
  // hud[0] is the CSAY since it was called first.
  eng().clearRecords();
  {
    zv::CoreLock lock;
    zv_doCsay(nullptr, "c");
    zv_doTsay(nullptr, "t");
  }
  const auto hud = eng().hudMessages();
  ASSERT_EQ(hud.size(), 2u);
  const hudtextparms_t& csay = hud[0].params;
  EXPECT_FLOAT_EQ(csay.x, -1.0f);
  EXPECT_FLOAT_EQ(csay.y, 0.25f);
  EXPECT_FLOAT_EQ(csay.fadeinTime, 0.0f);
  EXPECT_FLOAT_EQ(csay.fxTime, 10.0f);
  const hudtextparms_t& tsay = hud[1].params;
  EXPECT_FLOAT_EQ(tsay.x, 0.05f);
  EXPECT_FLOAT_EQ(tsay.y, 0.65f);
  EXPECT_FLOAT_EQ(tsay.fadeinTime, 0.02f);
  EXPECT_FLOAT_EQ(tsay.fxTime, 0.06f);
  // Effect, colours, hold time, fade-out and channel are the same for both kinds.
  for (const hudtextparms_t* p : {&csay, &tsay}) {
    EXPECT_EQ(p->effect, 2);
    EXPECT_EQ(p->g1, 255);
    EXPECT_EQ(p->r1, 0);
    EXPECT_EQ(p->a1, 0);
    EXPECT_EQ(p->g2, 255);
    EXPECT_FLOAT_EQ(p->holdTime, 20.0f);
    EXPECT_FLOAT_EQ(p->fadeoutTime, 0.0f);
    EXPECT_EQ(p->channel, 1);
  }
}

// ---- Slay and slaps -------------------------------------------------------------------

TEST_F(ActionsNoDbTest, SlapsTakeHealthAndPush) {
  // A slap case: hard (MegaBitch) or normal, the health before, and the health expected after.
  struct Case {
    bool hard;
    int health;
    int left;
  };
  // A normal slap takes 10 health and a hard one 25, but neither goes below 1: 15 becomes 5, 11
  // and 10 become 1; 27 becomes 2, 26 and 25 become 1.
  const std::vector<Case> cases = {{false, 15, 5}, {false, 11, 1}, {false, 10, 1}, {false, 100, 90},
                                   {true, 26, 1},  {true, 27, 2},  {true, 25, 1},  {true, 100, 75}};
  for (const Case& c : cases) {
    eng().clearRecords();
    eng().setHealth(2, c.health);
    eng().setVelocity(2, Vector(10, 20, 30));
    // The three random draws are added to the velocity (10, 20, 30) to give (110, -180, 280).
    eng().pushRandomResults({100, -200, 250});
    {
      zv::CoreLock lock;
      (c.hard ? zv_doBitchSlap : zv_doSlap)(slot(1), slot(2));
    }
    EXPECT_EQ(eng().health(2), c.left) << c.health;
    EXPECT_EQ(eng().velocity(2), Vector(110, -180, 280));
    ASSERT_EQ(eng().hudMessages().size(), 1u);
    EXPECT_EQ(eng().hudMessages()[0].text, c.hard ? "Target needs a MegaBitch Slap!" : "Target needs a Slap!");
    const auto sounds = eng().clientCommands();
    // A hard slap plays its sound twice; a normal slap sends no client command.
    EXPECT_EQ(sounds.size(), c.hard ? 2u : 0u);
    for (const auto& s : sounds) EXPECT_EQ(s.text, "play misc/megabitchslap.wav\n");
  }
  // The push ranges.
  eng().setVelocity(2, Vector(0, 0, 0));
  for (int i = 0; i < 50; ++i) {
    zv::CoreLock lock;
    const Vector before = eng().velocity(2);
    zv_doBitchSlap(nullptr, slot(2));
    const Vector push = eng().velocity(2) - before;
    EXPECT_LE(std::abs(push.x), 1600.0f);
    EXPECT_LE(std::abs(push.y), 1600.0f);
    EXPECT_GE(push.z, 200.0f);
    EXPECT_LE(push.z, 400.0f);
  }
}

// A slap queued for slot 2 must not push the new occupant who took the slot before the frame ran.
TEST_F(ActionsNoDbTest, QueuedPushIsDroppedWhenTheSlotChangedHands) {
  eng().runOnTimerThread([this] { zv_doSlap(nullptr, slot(2)); });
  eng().disconnect(2);
  eng().join(2, "Newcomer", "STEAM_0:0:9", 19);
  eng().frame();
  EXPECT_TRUE(eng().velocityChanges().empty());
  EXPECT_TRUE(eng().violations().empty());
}

// A slay sends "kill" to the target, logs the admin's name and id, and shows a HUD line.
TEST_F(ActionsNoDbTest, SlayAndTargetsNotInTheGame) {
  {
    zv::CoreLock lock;
    zv_doSlay(slot(1), slot(2));
  }
  EXPECT_EQ(eng().clientCommandsOf(2), std::vector<std::string>{"kill\n"});
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] Admin (STEAM_0:0:1) slayed Target.\n"));
  ASSERT_EQ(eng().hudMessages().size(), 1u);
  EXPECT_EQ(eng().hudMessages()[0].text, "Target has been been very bad!");

  eng().clearRecords();
  {
    zv::CoreLock lock;
    // Slot 6 never joined. Only the calls with slot 1 as admin print "Player is not ingame." to
    // it, giving two lines; the null-admin call and the fully null call print nothing there.
    zv_doSlay(slot(1), slot(6));
    zv_doSlap(slot(1), slot(6));
    zv_doBitchSlap(nullptr, slot(6));
    zv_doSlay(nullptr, nullptr);
  }
  EXPECT_EQ(eng().consoleOf(1), (std::vector<std::string>{"Player is not ingame.\n", "Player is not ingame.\n"}));
  EXPECT_TRUE(eng().clientCommands().empty());
  EXPECT_TRUE(eng().hudMessages().empty());
}

// 63 characters are accepted and 64 rejected, as is the empty string; a space, semicolon, newline,
// double quote, plus, slash or a byte outside ASCII makes an id unsafe.
TEST(SafeSteamId, Shapes) {
  struct Case {
    std::string id;
    bool safe;
  };
  const std::vector<Case> cases = {
      {"STEAM_0:1:12345", true},
      {"BOT", true},
      {"STEAM_ID_LAN", true},
      {std::string(63, 'a'), true},
      {std::string(64, 'a'), false},
      {"", false},
      {"STEAM_0:1:1;quit", false},
      {"STEAM_0:1:1\n", false},
      {"a b", false},
      {"a\"b", false},
      {"a+b", false},
      {"\xe9t\xe9", false},
      {"a/b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(zv_IsSafeSteamId(c.id), c.safe) << c.id;
}

}  // namespace
