// The game never waits for the database: engine callbacks during a
// map-start reload through a slow or silent database, rows that wait for a
// database that is away and arrive in order once it is back, the bounded
// queue and the bounded wait at unload. The database is the private MariaDB
// server behind a proxy (DbProxy) that delays, swallows or refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Actions.h"
#include "CommandTestSupport.h"
#include "ForkedChild.h"
#include "CoreTestFixture.h"
#include "DatabaseWorker.h"
#include "DbProxy.h"
#include "DroppedBlocks.h"
#include "Sync.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bound for one engine callback. The callbacks take microseconds; a
// callback that waited for the database would take the proxy's delay (or
// the connect timeout) at least.
constexpr milliseconds kCallbackBound{50};

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class DbOutageTest : public CoreDbTestFixture {
 protected:
  void SetUp() override {
    CoreDbTestFixture::SetUp();
    if (HasFatalFailure()) return;
    zv::setSqlTimeoutForTests(1);
    proxy_ = std::make_unique<DbProxy>();
    eng().writeGameFile("addons/zelvarin/zelvarin.ini", proxy_->pluginIni(db().name()));
    eng().setCvar("zelvarin_serverid", "1");
    // The staff member's rights come from the database, as on a server: each
    // map's lists set them again when they arrive.
    db().exec(
        "INSERT INTO filterreplace (id, regexp_filter, text_replace) VALUES (1, 'badword', 'NONE');"
        "INSERT INTO usergroups (id, userlevel) VALUES (1, " + std::to_string(command_test::kAllRights) + ");"
        "INSERT INTO staff (id, playername, ircauth) VALUES (1, 'Admin', 'admin');"
        "INSERT INTO steamids (staffid, steamid) VALUES (1, 'STEAM_0:0:1');"
        "INSERT INTO servers (staffid, usergroupid, servervalue) VALUES (1, 1, 1)");
    eng().setTime(100.0f);
    eng().mapStart("de_dust");
    eng().join(1, "Admin", "STEAM_0:0:1", 11);
    command_test::setRights(slot(1), command_test::kAllRights);
    eng().join(2, "Talker", "STEAM_0:0:2", 12);
    settle();
    eng().clearRecords();
  }

  void TearDown() override {
    CoreDbTestFixture::TearDown();
    proxy_.reset();
    zv::setSqlTimeoutForTests(0);
  }

  DbProxy& proxy() { return *proxy_; }

  // Map end and the next map start (the clients come back into the game),
  // with its reload job served: the reload's database work is then queued
  // for the worker.
  void nextMapWithReloadQueued() {
    eng().mapEnd();
    eng().mapStart("de_aztec");
    for (int i = 1; i <= kMaxClients; ++i) {
      if (eng().client(i).connected) eng().putInServer(i);
    }
    eng().advance(1.0f);
    eng().tick();
  }

  // Waits until the worker's connection reached the proxy.
  void awaitConnectionThroughProxy(int acceptedBefore) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (proxy().accepted() <= acceptedBefore && Clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_GT(proxy().accepted(), acceptedBefore) << "the database worker never connected";
  }

  // One player joins, validated: slot, name and steam id STEAM_0:1:<slot>.
  void joinPlayer(int index) {
    eng().join(index, "Player" + std::to_string(index), "STEAM_0:1:" + std::to_string(index), 100 + index);
  }

  struct CallbackTimes {
    double ban = 0;
    double chat = 0;
    double connect = 0;
  };

  // The three engine callbacks of the scenario: the staff member's zv_ban of
  // slot target, a chat line of slot 2, and a new player in slot newcomer.
  CallbackTimes runCallbacks(int target, int newcomer) {
    CallbackTimes t;
    auto start = Clock::now();
    EXPECT_TRUE(command_test::typeAs(slot(1), "zv_ban Player" + std::to_string(target) + " 30 spam"));
    t.ban = msSince(start);

    start = Clock::now();
    {
      zv::CoreLock lock;
      const bool shown = flm->canSpeak(slot(2)) && !flm->needsToFilter(slot(2), "hello all");
      EXPECT_TRUE(shown);
    }
    t.chat = msSince(start);

    start = Clock::now();
    eng().connect(newcomer, "Newcomer");
    eng().putInServer(newcomer);
    t.connect = msSince(start);
    return t;
  }

  void expectQuick(const CallbackTimes& t) {
    EXPECT_LT(t.ban, kCallbackBound.count());
    EXPECT_LT(t.chat, kCallbackBound.count());
    EXPECT_LT(t.connect, kCallbackBound.count());
  }

  std::vector<std::string> bannedSteamIds() {
    std::vector<std::string> ids;
    for (const auto& row : db().query("SELECT steamid FROM banned ORDER BY id")) ids.push_back(row[0]);
    return ids;
  }

  std::vector<std::string> loggedTargets() {
    std::vector<std::string> ids;
    for (const auto& row : db().query("SELECT target_steamid FROM logged ORDER BY id")) ids.push_back(row[0]);
    return ids;
  }

  // Players first..last join; their steam ids in order.
  std::vector<std::string> joinPlayers(int first, int last) {
    std::vector<std::string> ids;
    for (int i = first; i <= last; ++i) {
      joinPlayer(i);
      ids.push_back("STEAM_0:1:" + std::to_string(i));
    }
    settle();
    return ids;
  }

  // Bans players first..last from the server console, with the reasons
  // given (one per player; "ban <slot>" when none).
  void banPlayers(int first, int last, const std::vector<std::string>& reasons = {}) {
    zv::CoreLock lock;
    for (int i = first; i <= last; ++i) {
      const size_t at = static_cast<size_t>(i - first);
      zv_doBan(nullptr, slot(i), 60, at < reasons.size() ? reasons[at] : "ban " + std::to_string(i));
    }
  }

  // Runs the text in the mariadb client, fed to it as a file (a UTF-8
  // locale, the stock strict server), as staff run a block of the error log
  // by hand; the client stops at the first error. Its exit status.
  int runByHand(const std::string& text) {
    const std::string file = ::testing::TempDir() + "zv_by_hand_" + db().name() + ".sql";
    std::ofstream(file, std::ios::trunc | std::ios::binary) << text;
    const char* client = std::getenv("ZV_TEST_MYSQL_CLIENT");
    const std::string command = "LC_ALL=C.UTF-8 '" + std::string(client != nullptr ? client : "mariadb") +
                                "' --no-defaults -h " + TestDatabase::host() + " -P " +
                                std::to_string(TestDatabase::port()) + " -u " + TestDatabase::user() +
                                " --password='" + TestDatabase::password() + "' " + db().name() + " < '" + file +
                                "' 2>&1";
    return std::system(command.c_str());
  }

  // Lines of the error log that hold the text.
  size_t errorLogCount(const std::string& text) {
    const std::string log = errorLog();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

 private:
  std::unique_ptr<DbProxy> proxy_;
};

TEST_F(DbOutageTest, SlowDatabaseCallbacksDuringTheReloadDoNotWaitAndRowsArrive) {
  joinPlayer(5);
  settle();
  proxy().setDelay(milliseconds(200));
  const int before = proxy().accepted();
  nextMapWithReloadQueued();
  awaitConnectionThroughProxy(before);

  const CallbackTimes t = runCallbacks(5, 6);
  // Every request waits 200 ms at the proxy, and the reload makes a dozen:
  // it is still running, so none of the callbacks waited for it.
  EXPECT_FALSE(zv::dbWaitIdle(milliseconds(0))) << "the reload already finished: the test proves nothing";
  expectQuick(t);
  // The engine effects came at once; the lists of the new map come with
  // the reload (until then there are none, as after every map end).
  EXPECT_EQ(countOf(eng().serverCommands(), "banid 30 105 kick\n"), 1u) << eng().dump();
  EXPECT_EQ(flm->filterCount(), 0u);

  settle();
  EXPECT_EQ(flm->filterCount(), 1u);
  EXPECT_EQ(bannedSteamIds(), std::vector<std::string>{"STEAM_0:1:5"});
  EXPECT_EQ(loggedTargets(), std::vector<std::string>{"STEAM_0:1:5"});
  EXPECT_FALSE(zv::sqlDisabled());
  EXPECT_EQ(countOf(eng().serverCommands(), "exec zelvarin.cfg\n"), 1u);
}

TEST_F(DbOutageTest, SilentDatabaseCountsFiveFailuresSwitchesOffAndLosesNothing) {
  for (int i = 5; i <= 9; ++i) joinPlayer(i);
  settle();
  proxy().silent();
  const int before = proxy().accepted();
  nextMapWithReloadQueued();
  awaitConnectionThroughProxy(before);

  const CallbackTimes t = runCallbacks(5, 10);
  EXPECT_FALSE(zv::dbWaitIdle(milliseconds(0)));
  expectQuick(t);
  EXPECT_EQ(countOf(eng().serverCommands(), "banid 30 105 kick\n"), 1u);

  // Four more bans: with the reload's connect, six attempts; the fifth
  // failure switches the database off, the sixth row does not even try.
  for (int i = 6; i <= 9; ++i) {
    const auto start = Clock::now();
    EXPECT_TRUE(command_test::typeAs(slot(1), "zv_ban Player" + std::to_string(i) + " 30 spam"));
    EXPECT_LT(msSince(start), kCallbackBound.count());
  }
  settle();
  const std::string log = errorLog();
  size_t failures = 0;
  for (size_t at = log.find("Unable to connect!"); at != std::string::npos; at = log.find("Unable to connect!", at + 1)) {
    ++failures;
  }
  EXPECT_EQ(failures, 5u) << log;
  EXPECT_NE(log.find("Disabling MYSQL\n"), std::string::npos) << log;
  EXPECT_TRUE(zv::sqlDisabled());
  EXPECT_EQ(zv::dbQueuedRows(), 5u);
  EXPECT_EQ(eng().countLog("[ZELVARIN] Error opening mysql in zv_doBan.\n"), 5u);
  EXPECT_EQ(eng().countLog("[ZELVARIN] Error opening mysql in zv_Reload.\n"), 1u);

  // The database answers again: the next map start switches it on and the
  // rows arrive, in the order of the bans, before the reload reads.
  proxy().forward();
  nextMapWithReloadQueued();
  settle();
  EXPECT_FALSE(zv::sqlDisabled());
  EXPECT_NE(errorLog().find("Enabling MYSQL"), std::string::npos);
  EXPECT_EQ(zv::dbQueuedRows(), 0u);
  const std::vector<std::string> expected = {"STEAM_0:1:5", "STEAM_0:1:6", "STEAM_0:1:7", "STEAM_0:1:8",
                                             "STEAM_0:1:9"};
  EXPECT_EQ(bannedSteamIds(), expected);
  EXPECT_EQ(loggedTargets(), expected);
  EXPECT_EQ(flm->filterCount(), 1u);
}

// The database is stopped while staff ban from the console (engine thread)
// and the link (another thread); once it is back, the next map start
// brings every row, in the order the bans were given.
TEST_F(DbOutageTest, StoppedDatabaseRowsArriveInOrderAfterTheNextMapStart) {
  for (int i = 5; i <= 11; ++i) joinPlayer(i);
  settle();
  proxy().refuse();
  std::vector<std::string> expected;
  for (int i = 5; i <= 11; ++i) {
    const std::string reason = "outage " + std::to_string(i);
    if (i % 2 == 0) {
      eng().runOnTimerThread([this, i, reason]() { zv_doBan(nullptr, slot(i), 60, reason); });
    } else {
      zv::CoreLock lock;
      zv_doBan(nullptr, slot(i), 60, reason);
    }
    expected.push_back("STEAM_0:1:" + std::to_string(i));
    settle();
  }
  eng().frame();
  EXPECT_TRUE(zv::sqlDisabled());
  EXPECT_EQ(zv::dbQueuedRows(), 7u);
  EXPECT_EQ(eng().countLog("[ZELVARIN] Error opening mysql in zv_doBan.\n"), 7u);
  EXPECT_EQ(db().rowCount("banned"), 0);

  // Back, but switched off: a new row does not reach it before map start.
  proxy().forward();
  joinPlayer(12);
  {
    zv::CoreLock lock;
    zv_doKick(nullptr, slot(12), "late");
  }
  settle();
  EXPECT_EQ(db().rowCount("logged"), 0);

  nextMapWithReloadQueued();
  settle();
  EXPECT_EQ(bannedSteamIds(), expected) << errorLog() << eng().dump();
  expected.push_back("STEAM_0:1:12");
  EXPECT_EQ(loggedTargets(), expected);
  EXPECT_EQ(db().scalar("SELECT reason FROM banned ORDER BY id LIMIT 1"), "outage 5");
  EXPECT_EQ(errorLog().find("Enabling MYSQL"), errorLog().rfind("Enabling MYSQL")) << "one line";
}

// The database is away and the queue overflows: the oldest rows are
// dropped, each to the error log as a block of its own, whole, which runs by
// hand like any other; the server log says so once. The oldest row is a ban
// whose name and reason hold quotes, a backslash, a comment's end, a line
// break and UTF-8 and latin1 letters, and it lands byte for byte. The rows
// kept are the newest, in order: at unload they go to the error log, the
// oldest kept one first.
TEST_F(DbOutageTest, FullQueueDropsTheOldestRowsToTheErrorLogWithOneLogLine) {
  joinPlayers(5, 6);
  const std::string name = "O'Br\\ien \"\xE9\xD0\x96\" ;--";
  eng().setName(5, name);
  const std::string reason = "it's \"over\" \\' */ ;--\r\nJ\xC3\xB6rg \xE9t\xE9 \xD0\x96";
  proxy().refuse();
  {
    zv::CoreLock lock;
    zv_doBan(slot(1), slot(5), 60, reason);
    for (size_t i = 1; i <= zv::kMaxQueuedRows + 1; ++i) zv_doKick(nullptr, slot(6), "kick " + std::to_string(i));
  }
  settle();
  const auto kicked = [](size_t i) { return "kicked for kick " + std::to_string(i) + "'"; };
  EXPECT_EQ(zv::dbQueuedRows(), zv::kMaxQueuedRows);
  EXPECT_EQ(eng().countLog("[ZELVARIN] Database queue full (10000 rows wait for the database): the oldest rows are "
                           "dropped, each to the error log as SQL to run by hand.\n"),
            1u)
      << eng().dump();

  // The ban and the first kick were dropped, a block each, in that order.
  const std::string why = "the database queue was full";
  std::vector<dropped_rows::Block> blocks = dropped_rows::blocksOf(errorLog());
  ASSERT_EQ(blocks.size(), 2u) << errorLog();
  for (const dropped_rows::Block& block : blocks) EXPECT_EQ(block.why, why);
  ASSERT_EQ(blocks[0].statements.size(), 2u) << blocks[0].text;  // its banned and logged rows
  EXPECT_EQ(blocks[0].statements[0].rfind("INSERT INTO banned VALUES ( 'LAST_INSERT_ID()+1', 'STEAM_0:1:5'", 0), 0u);
  ASSERT_EQ(blocks[1].statements.size(), 1u) << blocks[1].text;
  EXPECT_NE(blocks[1].statements[0].find(kicked(1)), std::string::npos) << blocks[1].text;
  for (const dropped_rows::Block& block : blocks) ASSERT_EQ(runByHand(block.text), 0) << block.text;

  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(db().query("SELECT steamid, name, time, server, admin_steamid, reason FROM banned"),
            (Rows{{"STEAM_0:1:5", name, "60", "1", "STEAM_0:0:1", reason}}));
  const Rows logged = db().query("SELECT action, admin_name, target_steamid, target_name, text FROM logged ORDER BY id");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], (std::vector<std::string>{"1", "Admin", "STEAM_0:1:5", name,
                                                 "Admin (STEAM_0:0:1) requested banned (ingame) on " + name +
                                                     " (STEAM_0:1:5) because " + reason}));
  EXPECT_EQ(logged[1], (std::vector<std::string>{"3", "NONE", "STEAM_0:1:6", "Player6",
                                                 "NONE (NA) requested banned (ingame) on Player6 (STEAM_0:1:6) because "
                                                 "Player6 was kicked for kick 1"}));

  zv::dbStopWorker(milliseconds(0));
  zv::dbOpenWorker();
  blocks = dropped_rows::blocksOf(errorLog());
  ASSERT_EQ(blocks.size(), 3u) << "no other block";
  EXPECT_EQ(blocks[2].why, "unload");
  ASSERT_EQ(blocks[2].statements.size(), zv::kMaxQueuedRows);
  for (size_t i = 0; i < zv::kMaxQueuedRows; ++i) {
    ASSERT_NE(blocks[2].statements[i].find(kicked(i + 2)), std::string::npos) << i << ": " << blocks[2].statements[i];
  }
}

TEST_F(DbOutageTest, UnloadWaitsABoundedTimeAndLogsTheRowsItDrops) {
  joinPlayer(5);
  joinPlayer(6);
  settle();
  proxy().silent();
  {
    zv::CoreLock lock;
    zv_doBan(nullptr, slot(5), 0, "first");
    zv_doBan(nullptr, slot(6), 0, "second");
  }
  const auto start = Clock::now();
  zv::dbStopWorker(milliseconds(300));
  const double took = msSince(start);
  zv::dbOpenWorker();
  // The wait, then the connect attempt under way (timeout 1 s here).
  EXPECT_LT(took, 5000.0);
  const std::string log = errorLog();
  const size_t first = log.find("/* Database row dropped (unload) */ INSERT INTO banned VALUES ( "
                                "'LAST_INSERT_ID()+1', 'STEAM_0:1:5'");
  const size_t second = log.find("/* Database row dropped (unload) */ INSERT INTO banned VALUES ( "
                                 "'LAST_INSERT_ID()+1', 'STEAM_0:1:6'");
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_LT(first, second);
  eng().frame();
  EXPECT_TRUE(eng().containsLog("database rows could not be written before unload"));
}

// The rows dropped at unload are run by hand as the error log gives them:
// the block, cut from its heading line to its end line, fed to the mariadb
// client as a file as it stands, labels and all (a UTF-8 locale, the stock
// strict server). The log goes on after the block (here the next failed
// connect and the block of the next unload), and the client would stop at
// the first such line; the end line says where the block ends, and the
// block writes its rows exactly once. Its heading line sets the session the
// rows need: without it the id column refuses the quoted
// 'LAST_INSERT_ID()+1'; a reason's bytes arrive as the plug-in would have
// written them (its connections are latin1, the client's session is not).
TEST_F(DbOutageTest, DroppedRowsBlockRunsOnceFromItsHeadingToItsEndLine) {
  joinPlayers(5, 7);
  proxy().silent();
  const std::string utf8Reason = "by hand 2 J\xC3\xB6rg";
  banPlayers(5, 6, {"by hand 1", utf8Reason});
  zv::dbStopWorker(milliseconds(300));
  zv::dbOpenWorker();
  banPlayers(7, 7, {"by hand 3"});
  zv::dbStopWorker(milliseconds(300));
  zv::dbOpenWorker();
  ASSERT_EQ(db().rowCount("banned"), 0);

  const std::string log = errorLog();
  const std::vector<dropped_rows::Block> blocks = dropped_rows::blocksOf(log);
  ASSERT_EQ(blocks.size(), 2u) << log;
  EXPECT_EQ(blocks[0].why, "unload");
  EXPECT_EQ(blocks[0].statements.size(), 4u) << log;  // each ban's banned and logged rows
  EXPECT_EQ(blocks[1].statements.size(), 2u) << log;
  const size_t after = log.find(blocks[0].text) + blocks[0].text.size();
  EXPECT_LT(log.find("Unable to connect!", after), log.find(blocks[1].text)) << "nothing between the blocks:\n" << log;

  const std::string& first = blocks[0].text;
  const size_t statements = first.find('\n') + 1;
  EXPECT_NE(runByHand(first.substr(statements)), 0) << "the server's strict default refuses the rows";
  EXPECT_EQ(db().rowCount("banned"), 0);
  ASSERT_EQ(runByHand(first), 0) << first;
  EXPECT_EQ(bannedSteamIds(), (std::vector<std::string>{"STEAM_0:1:5", "STEAM_0:1:6"}));
  EXPECT_EQ(loggedTargets(), (std::vector<std::string>{"STEAM_0:1:5", "STEAM_0:1:6"}));
  EXPECT_EQ(db().scalar("SELECT reason FROM banned ORDER BY id DESC LIMIT 1"), utf8Reason);
  ASSERT_EQ(runByHand(blocks[1].text), 0) << blocks[1].text;
  EXPECT_EQ(bannedSteamIds(), (std::vector<std::string>{"STEAM_0:1:5", "STEAM_0:1:6", "STEAM_0:1:7"}));
  EXPECT_EQ(loggedTargets(), (std::vector<std::string>{"STEAM_0:1:5", "STEAM_0:1:6", "STEAM_0:1:7"}));
}

// The longest texts the plug-in writes (the reason of a ban, a gag and a
// report, a vote's voter lists and text, and the logged line that repeats a
// reason: 2,048 bytes each before escaping) hold every byte from 0x01 to
// 0xFF, and the names quotes, a backslash and latin1 and UTF-8 letters: each
// statement is thousands of bytes long. Dropped at unload, each one reaches
// the error log whole, on a line of its own, and the block, fed to the
// client as a file, writes every row byte for byte.
TEST_F(DbOutageTest, DroppedRowsOfTheLongestTextsRunByHandByteForByte) {
  joinPlayers(5, 6);
  const std::string name = "O'Br\\ien \"\xE9\xD0\x96\" ;--";
  eng().setName(5, name);
  std::string bytes;
  for (size_t i = 0; i < 2100; ++i) bytes += static_cast<char>(1 + i * 7 % 255);
  const std::string ban = "ban " + bytes;
  const std::string gag = "gag " + bytes;
  const std::string report = "report " + bytes;
  const std::string yes = "yes " + bytes;
  const std::string no = "no " + bytes;
  const std::string vote = "vote " + bytes;
  proxy().silent();
  {
    zv::CoreLock lock;
    zv_doReport(slot(2), slot(5), report);
    zv_queueVoteLog(slot(1), slot(6), 1, yes, no, vote);
    zv_doGag(slot(1), slot(6), 30, gag);
    zv_doBan(slot(1), slot(5), 60, ban);
  }
  zv::dbStopWorker(milliseconds(300));
  zv::dbOpenWorker();
  ASSERT_EQ(db().rowCount("report"), 0);

  const std::vector<dropped_rows::Block> blocks = dropped_rows::blocksOf(errorLog());
  ASSERT_EQ(blocks.size(), 1u) << errorLog();
  // One line per statement: report, vote, gag and its logged row, ban and
  // its logged row.
  EXPECT_EQ(blocks[0].statements.size(), 6u) << errorLog();
  ASSERT_EQ(runByHand(blocks[0].text), 0);

  const auto cut = [](const std::string& text) { return text.substr(0, 2048); };
  const auto logged = [&](const std::string& target, const std::string& steamId, const std::string& reason) {
    return cut("Admin (STEAM_0:0:1) requested banned (ingame) on " + target + " (" + steamId + ") because " + reason);
  };
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(db().query("SELECT reporter_name, reported_steamid, reported_name, reason FROM report"),
            (Rows{{"Talker", "STEAM_0:1:5", name, cut(report)}}));
  EXPECT_EQ(db().query("SELECT starter_name, target_name, yes_steamids, no_steamids, text FROM votelog"),
            (Rows{{"Admin", "Player6", cut(yes), cut(no), cut(vote)}}));
  EXPECT_EQ(db().query("SELECT steamid, name, admin_steamid, reason FROM gagged"),
            (Rows{{"STEAM_0:1:6", "Player6", "STEAM_0:0:1", cut(gag)}}));
  EXPECT_EQ(db().query("SELECT steamid, name, admin_steamid, reason FROM banned"),
            (Rows{{"STEAM_0:1:5", name, "STEAM_0:0:1", cut(ban)}}));
  EXPECT_EQ(db().query("SELECT action, admin_name, target_name, text FROM logged ORDER BY id"),
            (Rows{{"2", "Admin", "Player6", logged("Player6", "STEAM_0:1:6", gag)},
                  {"1", "Admin", name, logged(name, "STEAM_0:1:5", ban)}}));
}

// The connection is lost in the middle of writes (the proxy cuts it as the
// statement goes out, so it never reaches the server): each statement is
// written again on a new connection, before the rows behind it. Every row
// arrives once, in the order of the bans.
TEST_F(DbOutageTest, ConnectionLostInTheMiddleOfWritesRowsArriveInOrder) {
  const std::vector<std::string> expected = joinPlayers(5, 16);
  // The second ban's insert once, the fourth's twice in a row, the ninth's
  // once: four losses, below the five failures that switch the database off.
  proxy().cutOn("INSERT INTO banned", {2, 5, 6, 11});
  banPlayers(5, 16);
  settle();
  EXPECT_EQ(bannedSteamIds(), expected);
  EXPECT_EQ(loggedTargets(), expected);
  EXPECT_EQ(proxy().matches(), 16);
  EXPECT_EQ(errorLogCount("Query failed (2013): INSERT INTO banned"), 4u) << errorLog();
  EXPECT_EQ(errorLogCount("Database row dropped"), 0u) << errorLog();
  EXPECT_FALSE(zv::sqlDisabled());
  EXPECT_EQ(zv::dbQueuedRows(), 0u);
}

// A statement that loses its connection three times in a row is taken for
// the cause: it goes to the error log and the rest goes on, its row's other
// statement and the rows behind it in order, each of them on a connection of
// its own (no statement is sent down a connection already lost).
TEST_F(DbOutageTest, StatementLosingItsConnectionThreeTimesGoesToTheErrorLog) {
  const std::vector<std::string> ids = joinPlayers(5, 7);
  proxy().cutOn("'cursed'", {1, 2, 3});
  banPlayers(5, 7, {"first", "cursed", "third"});
  settle();
  EXPECT_EQ(bannedSteamIds(), (std::vector<std::string>{ids[0], ids[2]}));
  EXPECT_EQ(loggedTargets(), ids);
  EXPECT_EQ(proxy().matches(), 3);
  EXPECT_EQ(errorLogCount("/* Database row dropped (the connection was lost on it every time) */ INSERT INTO "
                          "banned VALUES ( 'LAST_INSERT_ID()+1', 'STEAM_0:1:6'"),
            1u)
      << errorLog();
  // The three losses are the only failures.
  EXPECT_EQ(errorLogCount("Query failed"), 3u) << errorLog();
  EXPECT_EQ(zv::sqlFailureCountForTests(), 3);
}

// A statement dropped because it lost its connection three times goes to
// the error log as a block of its own, heading line first and end line
// last, and runs by hand like any other, however long it is (a reason of
// 2,048 bytes). Each of the
// three "Query failed" lines of its losses (the client's 2013) shows the
// whole statement too.
TEST_F(DbOutageTest, StatementDroppedForItsLostConnectionsRunsByHand) {
  joinPlayers(5, 5);
  std::string reason = "cursed";
  while (reason.size() < 2100) reason += " O'Brien \\ \xE9\xD0\x96";
  proxy().cutOn("'cursed", {1, 2, 3});
  banPlayers(5, 5, {reason});
  settle();
  ASSERT_EQ(db().rowCount("banned"), 0);
  ASSERT_EQ(db().rowCount("logged"), 1);

  const std::string log = errorLog();
  const std::vector<dropped_rows::Block> blocks = dropped_rows::blocksOf(log);
  ASSERT_EQ(blocks.size(), 1u) << log;
  EXPECT_EQ(blocks[0].why, "the connection was lost on it every time");
  ASSERT_EQ(blocks[0].statements.size(), 1u) << log;
  EXPECT_EQ(errorLogCount("Query failed (2013): " + blocks[0].statements[0] + "!\n"), 3u) << log;

  ASSERT_EQ(runByHand(blocks[0].text), 0) << log;
  EXPECT_EQ(db().scalar("SELECT reason FROM banned"), reason.substr(0, 2048));
}

// A statement the server refuses (here a check the test adds to the table)
// is logged and counted, and not sent again: not at once, and not once the
// database is back after the failure counter switched it off, also when the
// refusal was the failure that switched it off. The rest of its row and the
// rows behind it are written in order.
TEST_F(DbOutageTest, RefusedStatementIsLoggedAndNotRetried) {
  const std::vector<std::string> ids = joinPlayers(5, 11);
  db().exec("ALTER TABLE banned ADD CONSTRAINT refuse_for_test CHECK (reason NOT LIKE 'refused%')");
  proxy().cutOn("'refused", {});
  banPlayers(5, 6, {"fine", "refused once"});
  settle();
  EXPECT_EQ(bannedSteamIds(), (std::vector<std::string>{ids[0]}));
  EXPECT_EQ(loggedTargets(), (std::vector<std::string>{ids[0], ids[1]}));
  EXPECT_EQ(proxy().matches(), 1);
  EXPECT_EQ(errorLogCount("Query failed (4025): INSERT INTO banned"), 1u) << errorLog();

  // Four more refusals: the fifth failure switches the database off with
  // the refused row's log statement still to write; the last ban waits.
  banPlayers(7, 11, {"refused 2", "refused 3", "refused 4", "refused 5", "fine again"});
  settle();
  EXPECT_TRUE(zv::sqlDisabled());
  EXPECT_EQ(zv::dbQueuedRows(), 2u);
  nextMapWithReloadQueued();
  settle();
  EXPECT_FALSE(zv::sqlDisabled());
  EXPECT_EQ(bannedSteamIds(), (std::vector<std::string>{ids[0], ids[6]}));
  EXPECT_EQ(loggedTargets(), ids);
  EXPECT_EQ(proxy().matches(), 5);
  EXPECT_EQ(errorLogCount("Query failed (4025): INSERT INTO banned"), 5u) << errorLog();
}

// Rows the database cannot take are held: they wait, without a connect of
// their own, until work reaches the database again. A failed connect is
// tried once for the row it was made for, not again at once; a task that
// then reaches the database (here the ban synchronisation of zv_reload)
// brings the held row with it, before any map start.
TEST_F(DbOutageTest, AFailedConnectHoldsTheRowUntilATaskReachesTheDatabase) {
  joinPlayers(5, 5);
  proxy().refuse();
  banPlayers(5, 5);
  settle();
  EXPECT_EQ(errorLogCount("Unable to connect!"), 1u) << errorLog();
  EXPECT_EQ(zv::sqlFailureCountForTests(), 1);
  EXPECT_FALSE(zv::sqlDisabled());
  EXPECT_EQ(zv::dbQueuedRows(), 1u);

  proxy().forward();
  zv_Reload();
  settle();
  EXPECT_EQ(bannedSteamIds(), std::vector<std::string>{"STEAM_0:1:5"}) << errorLog();
  EXPECT_EQ(zv::dbQueuedRows(), 0u);
  EXPECT_EQ(errorLogCount("Unable to connect!"), 1u) << errorLog();
}

// The failure that switches the database off holds the rest of its row and
// the rows behind it: they wait for the next map start without a try of
// their own (no "Error opening mysql" line for them), and it writes them.
TEST_F(DbOutageTest, RowsBehindTheSwitchOffWaitWithoutATryOfTheirOwn) {
  const std::vector<std::string> ids = joinPlayers(5, 10);
  db().exec("ALTER TABLE banned ADD CONSTRAINT refuse_for_test CHECK (reason NOT LIKE 'refused%')");
  banPlayers(5, 10, {"refused 1", "refused 2", "refused 3", "refused 4", "refused 5", "fine"});
  settle();
  eng().frame();
  EXPECT_TRUE(zv::sqlDisabled());
  EXPECT_EQ(zv::dbQueuedRows(), 2u);  // the fifth ban's logged row and the last ban
  EXPECT_EQ(eng().countLog("Error opening mysql"), 0u) << eng().dump();

  nextMapWithReloadQueued();
  settle();
  eng().frame();
  EXPECT_EQ(bannedSteamIds(), std::vector<std::string>{ids[5]});
  EXPECT_EQ(loggedTargets(), ids);
  EXPECT_EQ(eng().countLog("Error opening mysql"), 0u) << eng().dump();
}

// Rows queued once the worker was stopped (the plug-in unloading) are not
// lost silently: each row goes to the error log as a block of its own, as
// it comes, ready to run by hand.
TEST_F(DbOutageTest, RowsQueuedAfterUnloadGoToTheErrorLog) {
  joinPlayers(5, 6);
  zv::dbStopWorker();
  {
    zv::CoreLock lock;
    zv_doBan(nullptr, slot(5), 0, "too late");
    zv_doKick(nullptr, slot(6), "late too");
  }
  zv::dbOpenWorker();
  const std::vector<dropped_rows::Block> blocks = dropped_rows::blocksOf(errorLog());
  ASSERT_EQ(blocks.size(), 2u) << errorLog();
  for (const dropped_rows::Block& block : blocks) EXPECT_EQ(block.why, "queued after unload");
  ASSERT_EQ(blocks[0].statements.size(), 2u) << errorLog();
  EXPECT_EQ(blocks[0].statements[0].rfind("INSERT INTO banned VALUES ( 'LAST_INSERT_ID()+1', 'STEAM_0:1:5', 'Player5'", 0),
            0u);
  EXPECT_EQ(blocks[0].statements[1].rfind("INSERT INTO logged VALUES", 0), 0u);
  ASSERT_EQ(blocks[1].statements.size(), 1u) << errorLog();
  EXPECT_EQ(blocks[1].statements[0].rfind("INSERT INTO logged VALUES", 0), 0u);
  EXPECT_EQ(db().rowCount("banned"), 0);
  EXPECT_EQ(db().rowCount("logged"), 0);

  for (const dropped_rows::Block& block : blocks) ASSERT_EQ(runByHand(block.text), 0) << block.text;
  EXPECT_EQ(bannedSteamIds(), std::vector<std::string>{"STEAM_0:1:5"});
  EXPECT_EQ(loggedTargets(), (std::vector<std::string>{"STEAM_0:1:5", "STEAM_0:1:6"}));
}

// The system cannot start the worker's thread: the plug-in says so once,
// the action's engine effect happens at once, and its rows wait in the queue;
// the next work queued starts the worker and every row arrives, in order.
TEST_F(DbOutageTest, WorkerThatCannotStartKeepsTheRowsForTheNextTry) {
  if (child_process::kSanitized) GTEST_SKIP() << "a sanitizer's runtime cannot run under the memory limit";
  joinPlayers(5, 7);
  // No worker thread in the child: the test's own one ends here.
  zv::dbStopWorker();
  zv::dbOpenWorker();
  const std::string complaint = child_process::inChild([this]() -> std::string {
    {
      child_process::NoRoomForAThread limit;
      if (!limit.set()) return "setrlimit failed";
      zv::CoreLock lock;
      zv_doKick(nullptr, slot(5), "first");
      zv_doKick(nullptr, slot(6), "second");
    }
    eng().frame();
    if (eng().countLog("[ZELVARIN] The database worker could not be started (") != 1) return eng().dump();
    if (countOf(eng().serverCommands(), "kickid 105\n") != 1) return "no kick:\n" + eng().dump();
    if (zv::dbQueuedRows() != 2) return "rows lost: " + std::to_string(zv::dbQueuedRows());
    {
      zv::CoreLock lock;
      zv_doKick(nullptr, slot(7), "third");
    }
    if (!zv::dbWaitIdle(std::chrono::seconds(30))) return "the worker did not come to rest";
    if (zv::dbQueuedRows() != 0) return "rows left: " + std::to_string(zv::dbQueuedRows());
    return std::string();
  });
  EXPECT_EQ(complaint, "");
  // The child wrote them.
  EXPECT_EQ(loggedTargets(), (std::vector<std::string>{"STEAM_0:1:5", "STEAM_0:1:6", "STEAM_0:1:7"}));
}

}  // namespace
