// The database layer against the private MariaDB server: the failure
// counter (with a clock the test controls), the INI file's Mysql section,
// the session settings, and texts that must reach the database unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CoreTestFixture.h"
#include "Database.h"

namespace {

// Fixed start instant for the clock the failure counter reads; every case starts here, so each
// advance in a counter scenario is an exact offset from this value.
constexpr std::time_t kT0 = 1700000000;

// Counts occurrences that do not overlap, because each search resumes just past the previous
// match: "aaaa" with needle "aa" gives 2, not 3.
size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// Connects through the code under test and keeps every handle it got, so that TearDown can close
// them even when an assertion ends a test early.
class DatabaseTest : public CoreDbTestFixture {
 protected:
  void SetUp() override {
    CoreDbTestFixture::SetUp();
    // The counter's ten-second window is measured on this controlled clock, so it is pinned before
    // any connection or statement runs.
    setWallClock(kT0);
  }

  void TearDown() override {
    // Handles are closed before the base fixture tears down, because it owns the database these
    // connections point at.
    for (MYSQL* c : open_) mysql_close(c);
    open_.clear();
    CoreDbTestFixture::TearDown();
  }

  // A connection through the code under test; fails the test when none opens.
  MYSQL* openOrFail() {
    MYSQL* c = nullptr;
    const bool ok = UTIL_OpenSQL(c);
    // The handle is kept even when the connect failed, because a failed connect can still leave a
    // handle with the caller (see FailedConnectLeavesTheHandleForTheCallerAndLogsTheNumber), and
    // TearDown must free it.
    if (c != nullptr) open_.push_back(c);
    EXPECT_TRUE(ok) << "UTIL_OpenSQL failed; error log:\n" << errorLog() << eng().dump();
    // Returns null on failure so that the caller's ASSERT_NE stops the test instead of using a
    // broken handle.
    return ok ? c : nullptr;
  }

  // Writes the plug-in INI file from key lines of the Mysql section.
  void writeMysqlSection(const std::vector<std::pair<std::string, std::string>>& keys) {
    std::string text = "[Mysql]\n";
    for (const auto& kv : keys) text += kv.first + " = " + kv.second + "\n";
    eng().writeGameFile("addons/zelvarin/zelvarin.ini", text);
  }

  std::vector<std::pair<std::string, std::string>> goodKeys() {
    // Keys that let the connect succeed. The order matters: writeWrongPassword changes index 1,
    // which must stay the Password entry.
    return {{"Username", TestDatabase::user()},
            {"Password", TestDatabase::password()},
            {"Ip", "127.0.0.1"},
            {"Database", db().name()}};
  }

  void writeWrongPassword() {
    auto keys = goodKeys();
    keys[1].second = "not-the-password";
    writeMysqlSection(keys);
  }

  // Runs statement through the layer and returns its rows as texts.
  std::vector<std::vector<std::string>> select(MYSQL* c, const std::string& statement) {
    std::vector<std::vector<std::string>> out;
    MYSQL_RES* res = nullptr;
    // A failed EXPECT only records the failure, so a null result still falls through and gives an
    // empty table.
    EXPECT_TRUE(UTIL_ExecuteQuery(c, StringEx(statement), res)) << statement << "\n" << errorLog();
    if (res == nullptr) return out;
    const unsigned n = mysql_num_fields(res);
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      const unsigned long* len = mysql_fetch_lengths(res);
      std::vector<std::string> r;
      // A NULL column becomes the text "NULL". The lengths from mysql_fetch_lengths keep Latin-1
      // bytes and zero bytes, which a copy that stopped at a terminator would cut.
      for (unsigned i = 0; i < n; ++i) r.push_back(row[i] ? std::string(row[i], len[i]) : "NULL");
      out.push_back(r);
    }
    // The result is freed here so that the connection can take the caller's next statement.
    mysql_free_result(res);
    return out;
  }

  // Every handle returned by openOrFail, success or not; TearDown closes and clears them.
  std::vector<MYSQL*> open_;
};

// ---- The failure counter ----------------------------------------------------

enum class Step { kQueryFails, kQuerySucceeds, kConnectFails, kAdvance };
// One step of a counter scenario. seconds is read only by kAdvance; the other steps ignore it.
struct CounterStep {
  Step step;
  int seconds;  // kAdvance only
};
// The steps run in order on one open connection. Afterwards the database must be switched off
// (disabled) or must still count failureCountAfter failures.
struct CounterCase {
  const char* name;
  std::vector<CounterStep> steps;
  bool disabled;
  int failureCountAfter;  // when not disabled
};

class FailureCounterTest : public DatabaseTest, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(FailureCounterTest, FollowsTheWindowAndTheFifthFailure) {
  const CounterCase& tc = GetParam();
  // The connection is opened before the first step, and kQueryFails and kQuerySucceeds steps use
  // it.
  MYSQL* c = openOrFail();
  ASSERT_NE(c, nullptr);
  for (const CounterStep& s : tc.steps) {
    switch (s.step) {
      case Step::kQueryFails:
        // A missing table is server error 1146 (see FailedStatementIsLoggedWithNumberAndText);
        // each such step counts as one failure.
        EXPECT_FALSE(UTIL_ExecuteQuery(c, StringEx("SELECT * FROM no_such_table")));
        break;
      case Step::kQuerySucceeds:
        EXPECT_TRUE(UTIL_ExecuteQuery(c, StringEx("SELECT 1")));
        break;
      case Step::kConnectFails: {
        // A wrong password makes the connect fail. The returned handle is closed, then
        // writePluginIni restores the good file so that later steps and the open connection go on
        // as before.
        writeWrongPassword();
        MYSQL* bad = nullptr;
        EXPECT_FALSE(UTIL_OpenSQL(bad));
        mysql_close(bad);
        db().writePluginIni(eng().gameDir());
        break;
      }
      case Step::kAdvance:
        // Only the controlled clock moves, and the window logic reads it, so "after(11)" means
        // eleven seconds as the counter sees them.
        advanceWallClock(s.seconds);
        break;
    }
  }
  const std::string log = errorLog();
  EXPECT_EQ(zv::sqlDisabled(), tc.disabled) << log;
  // Switching off must write its line exactly once, and never when the scenario ends still
  // enabled.
  EXPECT_EQ(countOf(log, "Disabling MYSQL\n"), tc.disabled ? 1u : 0u) << log;
  if (tc.disabled) {
    // Switched off: the next action finds the database closed at once and
    // nothing at all is written.
    eng().clearLog();
    MYSQL* after = nullptr;
    EXPECT_FALSE(UTIL_OpenSQL(after));
    // The handle stays null here, unlike a failed connect, which leaves one with the caller.
    EXPECT_EQ(after, nullptr);
    EXPECT_FALSE(UTIL_ExecuteQuery(c, StringEx("SELECT 1")));
    // One engine frame runs before the empty-log check, so that check also covers anything written
    // during a frame.
    eng().frame();
    EXPECT_EQ(errorLog(), log);
    EXPECT_TRUE(eng().logLines().empty()) << eng().dump();
  } else {
    // While still enabled, the count is what has built up in the current window, e.g. 1 after a
    // fresh window starts.
    EXPECT_EQ(zv::sqlFailureCountForTests(), tc.failureCountAfter);
  }
}

const CounterStep kFail{Step::kQueryFails, 0};
const CounterStep kOk{Step::kQuerySucceeds, 0};
const CounterStep kConnFail{Step::kConnectFails, 0};
// Shorthand for an advance of s seconds; the other named steps carry 0 seconds, which they ignore.
CounterStep after(int s) { return {Step::kAdvance, s}; }

// Traced: four failures then after(11) leaves one failure (a new window), while after(10) still
// lets the fifth failure switch off, so ten seconds is still inside the window. Successes in
// between do not reset the count. Connect failures switch off after five even when spaced a
// hundred seconds apart. A statement after the window restarts that count, and connect and
// statement failures add to one shared counter.
INSTANTIATE_TEST_SUITE_P(
    Seam, FailureCounterTest,
    ::testing::Values(
        CounterCase{"FiveFailingStatementsWithinTenSeconds", {kFail, kFail, after(3), kFail, kFail, after(3), kFail},
                    true, 0},
        CounterCase{"FourFailuresThenFreshWindowElevenSecondsLater",
                    {kFail, kFail, kFail, kFail, after(11), kFail}, false, 1},
        CounterCase{"WindowEndsOnlyAfterTenFullSeconds", {kFail, kFail, kFail, kFail, after(10), kFail}, true, 0},
        CounterCase{"SuccessesDoNotClearTheCountWithinTheWindow", {kFail, kFail, kOk, kFail, kOk, kFail, kFail},
                    true, 0},
        CounterCase{"FiveFailedConnectsHoweverFarApart",
                    {kConnFail, after(100), kConnFail, after(100), kConnFail, after(100), kConnFail, after(100),
                     kConnFail},
                    true, 0},
        CounterCase{"StatementAfterTheWindowRestartsTheConnectCount",
                    {kConnFail, kConnFail, kConnFail, kConnFail, after(11), kOk, kConnFail}, false, 1},
        // The first statement restarts the counter (its window starts at 0),
        // so the sequence begins with one.
        CounterCase{"ConnectAndStatementFailuresShareTheCounter",
                    {kOk, kConnFail, kFail, kConnFail, kFail, kConnFail}, true, 0},
        CounterCase{"FirstStatementRestartsTheCounter", {kConnFail, kConnFail, kConnFail, kFail}, false, 1}),
    [](const ::testing::TestParamInfo<CounterCase>& param) { return std::string(param.param.name); });

TEST_F(DatabaseTest, FailedStatementIsLoggedWithNumberAndText) {
  MYSQL* c = openOrFail();
  ASSERT_NE(c, nullptr);
  // The unescaped quote in O'Brien makes a syntax error, logged as 1064 with the statement text
  // unchanged.
  EXPECT_FALSE(UTIL_ExecuteQuery(c, StringEx("SELECT name FROM banned WHERE name='O'Brien'")));
  // res starts non-null on purpose, so the check proves that a failed call sets it back to null.
  MYSQL_RES* res = reinterpret_cast<MYSQL_RES*>(1);
  EXPECT_FALSE(UTIL_ExecuteQuery(c, StringEx("SELECT * FROM no_such_table"), res));
  EXPECT_EQ(res, nullptr);
  EXPECT_EQ(errorLog(),
            "Query failed (1064): SELECT name FROM banned WHERE name='O'Brien'!\n"
            "Query failed (1146): SELECT * FROM no_such_table!\n");
  // Two failures in the same window give a count of two, not a switch-off.
  EXPECT_EQ(zv::sqlFailureCountForTests(), 2);
}

// A statement longer than any buffer is logged whole, with its line end.
TEST_F(DatabaseTest, OverlongFailedStatementIsLoggedWholeOnItsLine) {
  MYSQL* c = openOrFail();
  ASSERT_NE(c, nullptr);
  // The statement is over 3000 characters; the expected line holds all of it, then "!" and the
  // line end.
  const std::string statement = "SELECT * FROM no_such_table WHERE x='" + std::string(3000, 'a') + "'";
  EXPECT_FALSE(UTIL_ExecuteQuery(c, StringEx(statement)));
  EXPECT_EQ(errorLog(), "Query failed (1146): " + statement + "!\n");
}

// Eight connections each fail three times at once, 24 failures racing past the threshold of five,
// yet the switch-off line must appear only once.
TEST_F(DatabaseTest, DisablingIsWrittenOnceWhenThreadsFailTogether) {
  constexpr int kThreads = 8;
  constexpr int kFailuresEach = 3;
  std::vector<MYSQL*> conns;
  for (int i = 0; i < kThreads; ++i) {
    MYSQL* c = openOrFail();
    ASSERT_NE(c, nullptr);
    conns.push_back(c);
  }
  std::vector<std::thread> threads;
  for (MYSQL* c : conns) {
    threads.emplace_back([c]() {
      // The return values are ignored; only the counter, the switch and the log are checked after
      // the join.
      for (int k = 0; k < kFailuresEach; ++k) UTIL_ExecuteQuery(c, StringEx("SELECT * FROM no_such_table"));
    });
  }
  // All threads finish before any shared state is read.
  for (std::thread& t : threads) t.join();
  const std::string log = errorLog();
  EXPECT_TRUE(zv::sqlDisabled());
  EXPECT_EQ(countOf(log, "Disabling MYSQL\n"), 1u) << log;
  // Statements that had passed the switch before it flipped may still fail
  // and be logged, but at least the five that switched it off are there.
  EXPECT_GE(countOf(log, "Query failed (1146)"), 5u);
}

// ---- The INI file ---------------------------------------------------------------

struct MissingKeyCase {
  // missing holds the keys left out of the good set; line is the engine log line expected for each
  // connect attempt.
  const char* name;
  std::vector<std::string> missing;
  const char* line;
};

class MissingIniKeyTest : public DatabaseTest, public ::testing::WithParamInterface<MissingKeyCase> {};

TEST_P(MissingIniKeyTest, OnlyTheServerLogLineAndNoCount) {
  auto keys = goodKeys();
  std::vector<std::pair<std::string, std::string>> kept;
  for (const auto& kv : keys) {
    bool drop = false;
    // A key is dropped when it matches any entry in missing.
    for (const std::string& m : GetParam().missing) drop = drop || kv.first == m;
    if (!drop) kept.push_back(kv);
  }
  writeMysqlSection(kept);
  constexpr int kAttempts = 6;  // more than the five failures that would switch the database off
  for (int i = 0; i < kAttempts; ++i) {
    MYSQL* c = nullptr;
    // A missing key fails before any handle is handed back, unlike the wrong password case.
    EXPECT_FALSE(UTIL_OpenSQL(c));
    EXPECT_EQ(c, nullptr);
  }
  eng().frame();
  // Each of the six attempts logs the same line to the engine log only. The error log stays empty
  // and the count stays 0, so INI errors never switch the database off.
  const std::vector<std::string> expected(kAttempts, GetParam().line);
  EXPECT_EQ(eng().logLines(), expected);
  EXPECT_EQ(errorLog(), "");
  EXPECT_FALSE(zv::sqlDisabled());
  EXPECT_EQ(zv::sqlFailureCountForTests(), 0);
}

// FirstMissingWins drops both Password and Database but expects only the pass line, so pass is
// checked before database and the first missing key ends the read.
INSTANTIATE_TEST_SUITE_P(
    Seam, MissingIniKeyTest,
    ::testing::Values(MissingKeyCase{"User", {"Username"}, "[ZELVARIN] Error ini user.\n"},
                      MissingKeyCase{"Pass", {"Password"}, "[ZELVARIN] Error ini pass.\n"},
                      MissingKeyCase{"Ip", {"Ip"}, "[ZELVARIN] Error ini ip.\n"},
                      MissingKeyCase{"Database", {"Database"}, "[ZELVARIN] Error ini database.\n"},
                      MissingKeyCase{"FirstMissingWins", {"Password", "Database"}, "[ZELVARIN] Error ini pass.\n"}),
    [](const ::testing::TestParamInfo<MissingKeyCase>& param) { return std::string(param.param.name); });

TEST_F(DatabaseTest, MissingIniFileFailsCleanly) {
  // With no file at all, the expected result is the user line, once, and no count.
  std::filesystem::remove(eng().gameDir() + "/addons/zelvarin/zelvarin.ini");
  MYSQL* c = nullptr;
  EXPECT_FALSE(UTIL_OpenSQL(c));
  EXPECT_EQ(c, nullptr);
  eng().frame();
  EXPECT_EQ(eng().logLines(), std::vector<std::string>{"[ZELVARIN] Error ini user.\n"});
  EXPECT_EQ(errorLog(), "");
  EXPECT_EQ(zv::sqlFailureCountForTests(), 0);
}

TEST_F(DatabaseTest, IniPathIsUnderTheGameDirectory) {
  StringEx path;
  // The path is built from the game directory, the same file that writeMysqlSection writes.
  UTIL_GetZelvarinINI(path);
  EXPECT_EQ(path, eng().gameDir() + "/addons/zelvarin/zelvarin.ini");
}

// A wrong password leaves a non-null handle that the caller must close, logs error 1045, and
// counts one failure.
TEST_F(DatabaseTest, FailedConnectLeavesTheHandleForTheCallerAndLogsTheNumber) {
  writeWrongPassword();
  MYSQL* c = nullptr;
  EXPECT_FALSE(UTIL_OpenSQL(c));
  EXPECT_NE(c, nullptr);
  mysql_close(c);
  EXPECT_EQ(errorLog(), "MYSQL Error (1045): Unable to connect!\n");
  EXPECT_EQ(zv::sqlFailureCountForTests(), 1);
}

// ---- Session settings and texts -------------------------------------------------

TEST_F(DatabaseTest, SessionIsNonStrictLatin1OnAStrictServer) {
  // The server itself runs stock settings (strict), under which the schema loaded.
  EXPECT_NE(db().scalar("SELECT @@GLOBAL.sql_mode").find("STRICT_TRANS_TABLES"), std::string::npos);
  // The connection must come up with an empty session sql_mode and latin1 on client and
  // connection, even though the server's global mode is strict.
  MYSQL* c = openOrFail();
  ASSERT_NE(c, nullptr);
  const auto rows = select(c, "SELECT @@SESSION.sql_mode, @@character_set_client, @@character_set_connection");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "");
  EXPECT_EQ(rows[0][1], "latin1");
  EXPECT_EQ(rows[0][2], "latin1");
}

TEST_F(DatabaseTest, InsertsWithTheQuotedIdTakeTheNextIds) {
  MYSQL* c = openOrFail();
  ASSERT_NE(c, nullptr);
  for (int i = 0; i < 3; ++i) {
    StringEx statement;
    // Three inserts with times 1000 to 1002; the expected rows have ids 1, 2 and 3 in insert
    // order.
    statement.paramString("INSERT INTO logged VALUES ( 'LAST_INSERT_ID()+1', %i, %i, '%s', '%s', '%s', '%s', '%s' )",
                          3, 1000 + i, "NA", "NONE", "STEAM_0:0:1", "x", "y");
    EXPECT_TRUE(UTIL_ExecuteQuery(c, statement)) << errorLog();
  }
  EXPECT_EQ(db().query("SELECT id, time FROM logged ORDER BY id"),
            (std::vector<TestDatabase::Row>{{"1", "1000"}, {"2", "1001"}, {"3", "1002"}}));
}

TEST_F(DatabaseTest, ResultFormWithoutRowsAndPlainFormWithRowsKeepTheConnectionUsable) {
  MYSQL* c = openOrFail();
  ASSERT_NE(c, nullptr);
  // Rows nobody asked for must not block the next statement.
  EXPECT_TRUE(UTIL_ExecuteQuery(c, StringEx("SELECT 1, 2, 3")));
  MYSQL_RES* res = nullptr;
  // A DELETE asked for a result form succeeds without rows, so res stays null.
  EXPECT_TRUE(UTIL_ExecuteQuery(c, StringEx("DELETE FROM gagged WHERE (status & 32) = 32"), res));
  EXPECT_EQ(res, nullptr);
  // A later SELECT still returns "7", showing that neither earlier call left unread results on the
  // connection.
  EXPECT_EQ(select(c, "SELECT 7"), (std::vector<std::vector<std::string>>{{"7"}}));
  EXPECT_EQ(errorLog(), "");
}

struct TextCase {
  const char* name;
  std::string text;
};

class RoundTripTest : public DatabaseTest, public ::testing::WithParamInterface<TextCase> {};

// A ban row written the way the sanction actions write it, with the text
// in both the name and the reason, comes back byte for byte; the row next
// to it is untouched.
TEST_P(RoundTripTest, TextSurvivesInsertAndSelect) {
  const std::string& text = GetParam().text;
  // A bystander row with id 100 is written directly, outside the layer, so that any text that got
  // out of its literal and changed other rows would show.
  db().exec("INSERT INTO banned VALUES (100, 'STEAM_0:0:100', 'bystander', 1, 60, 12, 1, 0, 'NA', 'NA', 'r', 'NA')");
  MYSQL* c = openOrFail();
  ASSERT_NE(c, nullptr);
  StringEx statement;
  // Built as the sanction actions build it: every text value passes through zv::sqlEscape on the
  // live connection before it is formatted into the statement.
  statement.paramString(
      "INSERT INTO %s VALUES ( 'LAST_INSERT_ID()+1', '%s', '%s', %i, %i, %i, %i, 0, '%s', 'NA', '%s', 'NA' )",
      "banned", zv::sqlEscape(c, StringEx("STEAM_0:1:42")).c_str(), zv::sqlEscape(c, StringEx(text)).c_str(), 1234,
      30, 12, 1, zv::sqlEscape(c, StringEx("NA")).c_str(), zv::sqlEscape(c, StringEx(text)).c_str());
  ASSERT_TRUE(UTIL_ExecuteQuery(c, statement)) << errorLog();

  // Every column but id is compared; the text must come back unchanged in both name and reason.
  EXPECT_EQ(db().query("SELECT steamid, name, created, time, status, server, action, admin_steamid, extra1, reason, "
                       "extra2 FROM banned WHERE id <> 100"),
            (std::vector<TestDatabase::Row>{
                {"STEAM_0:1:42", text, "1234", "30", "12", "1", "0", "NA", "NA", text, "NA"}}));
  // The bystander row must be identical, which would fail if CraftedSecondStatement's UPDATE had
  // run.
  EXPECT_EQ(db().query("SELECT * FROM banned WHERE id = 100"),
            (std::vector<TestDatabase::Row>{
                {"100", "STEAM_0:0:100", "bystander", "1", "60", "12", "1", "0", "NA", "NA", "r", "NA"}}));

  // Read back through the layer as well (the synchronisation's way).
  StringEx query;
  query.paramString("SELECT name FROM banned WHERE steamid='%s'", zv::sqlEscape(c, StringEx("STEAM_0:1:42")).c_str());
  EXPECT_EQ(select(c, query), (std::vector<std::vector<std::string>>{{text}}));
  // A lookup by the text itself finds exactly that row.
  StringEx byName;
  // Searching with the escaped text must match only the inserted row, so the escaped form compares
  // equal to the stored value.
  byName.paramString("SELECT steamid FROM banned WHERE name='%s'", zv::sqlEscape(c, StringEx(text)).c_str());
  EXPECT_EQ(select(c, byName), (std::vector<std::vector<std::string>>{{"STEAM_0:1:42"}}));
}

// The printf directives reach the statement only as a %s argument and must not be expanded. A
// trailing backslash would escape the closing quote if it were not doubled. The Latin-1 bytes
// depend on the latin1 session.
INSTANTIATE_TEST_SUITE_P(
    Seam, RoundTripTest,
    ::testing::Values(
        TextCase{"SingleQuote", "O'Brien"}, TextCase{"Backslash", "C:\\temp\\x\\"},
        TextCase{"CommentDashes", "name -- rest"}, TextCase{"PrintfDirectives", "%s%n%d%%"},
        TextCase{"Latin1Bytes", "caf\xE9 \xFF\xFE end"}, TextCase{"DoubleQuoteAndNewline", "say \"hi\"\r\nnext"},
        // A name built to close the literal and write its own values.
        TextCase{"CraftedValues", "x', 0, 0, 20, 2147483647, 2147483647, 'h', 'NA', 'r', 'NA' ) -- "},
        // A name built to close the literal and run a second statement.
        TextCase{"CraftedSecondStatement", "x'); UPDATE banned SET status = 32 WHERE id = 100; -- "},
        TextCase{"TrailingBackslashEndsLiteral", "abc\\"}),
    [](const ::testing::TestParamInfo<TextCase>& param) { return std::string(param.param.name); });

// Every statement the plug-ins and the daemon run, with sample values, runs
// against the schema in the plug-in's session mode.
class StatementTest : public DatabaseTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(StatementTest, RunsAgainstTheSchema) {
  MYSQL* c = openOrFail();
  ASSERT_NE(c, nullptr);
  MYSQL_RES* res = nullptr;
  // Success alone is not enough; the error log must stay empty too, which also catches logged
  // warnings from the layer.
  EXPECT_TRUE(UTIL_ExecuteQuery(c, StringEx(GetParam()), res)) << errorLog();
  // Only SELECT statements hand back a result, and it is freed here.
  if (res != nullptr) mysql_free_result(res);
  EXPECT_EQ(errorLog(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Seam, StatementTest,
    ::testing::Values(
        "SELECT t1.playername, t2.steamid, t4.userlevel, t4.id FROM staff AS t1, steamids AS t2, servers AS t3, "
        "usergroups AS t4 WHERE t1.id = t2.staffid AND t1.id = t3.staffid AND t3.usergroupid = t4.id AND "
        "t3.servervalue = 1",
        "SELECT DISTINCT t1.playername, t1.ircauth, t2.steamid, t3.servervalue, t4.userlevel FROM staff AS t1, "
        "steamids AS t2, servers AS t3, usergroups AS t4 WHERE t1.id = t2.staffid AND t1.id = t3.staffid AND "
        "t3.usergroupid = t4.id",
        "SELECT DISTINCT steamid FROM gagged", "SELECT DISTINCT steamid, playername FROM reveal",
        "SELECT regexp_tag FROM restrictedtag", "SELECT regexp_ip FROM restrictedip",
        "SELECT time FROM banned WHERE steamid='STEAM_0:0:1'",
        "INSERT INTO banned VALUES ( 'LAST_INSERT_ID()+1', 'STEAM_0:0:1', 'n', 1700000000, -5, 12, 1, 0, 'NA', "
        "'NA', 'r', 'NA' )",
        "INSERT INTO gagged VALUES ( 'LAST_INSERT_ID()+1', 'STEAM_0:0:1', 'n', 1700000000, 0, 20, 1, 0, "
        "'STEAM_0:0:2', 'NA', 'r', 'NA' )",
        "INSERT INTO logged VALUES ( 'LAST_INSERT_ID()+1', 1, 1700000000, 'NA', 'NONE', 'STEAM_0:0:1', 'n', "
        "'NONE (NA) requested banned (ingame) on n (STEAM_0:0:1) because r' )",
        "INSERT INTO votelog VALUES ( 'LAST_INSERT_ID()+1', 1, 1700000000, '0', 'NONE', 'STEAM_0:0:1', 'n', "
        "'STEAM_0:0:3,STEAM_0:0:4', 'NONE', 'vote text' )",
        "INSERT INTO report VALUES ( 'LAST_INSERT_ID()+1', 'STEAM_0:0:1', 'STEAM_0:0:2', 'a', 'b', '1700000000', "
        "'0', 'r' )",
        "SELECT steamid, time FROM banned WHERE (status & 4) = 4 ORDER BY id ASC",
        "UPDATE banned SET status = 32 WHERE (status & 12) = 12 AND server = 1 AND time < 30",
        "UPDATE banned SET time = time - 30 WHERE (status & 12) = 12 AND server = 1",
        "SELECT steamid, time FROM banned WHERE (status & 4) = 4 AND (action & 1) = 0 ORDER BY id ASC",
        "UPDATE banned SET action = action | 1 WHERE (status & 4) = 4 AND (action & 1) = 0",
        "SELECT steamid FROM banned WHERE (status & 32) = 32 AND (action & 1) = 0 ORDER BY id ASC",
        "UPDATE banned SET action = action | 1 WHERE (status & 32) = 32 AND (action & 1) = 0",
        "DELETE FROM banned WHERE (status & 32) = 32 AND action >= 1",
        "UPDATE gagged SET status = 32 WHERE (status & 12) = 12 AND server = 1 AND time < 30",
        "UPDATE gagged SET time = time - 30 WHERE (status & 12) = 12 AND server = 1",
        "DELETE FROM gagged WHERE (status & 32) = 32", "SELECT config FROM configurations WHERE (server & 1) != 0",
        "SELECT t2.advertisement FROM configurations AS t1, ads AS t2 WHERE (t1.server & 1) != 0 AND t1.id = "
        "t2.configuration_id",
        "SELECT regexp_filter, text_replace FROM filterreplace ORDER BY id ASC",
        "SELECT id, animal, count, say1, say2, say3 FROM animals ORDER BY id ASC"));

TEST_F(DatabaseTest, EscapeCutsTheRawTextBeforeEscaping) {
  MYSQL* c = openOrFail();
  ASSERT_NE(c, nullptr);
  // A limit of 10 on 50 quotes gives ten escaped quotes, 20 characters: the cut counts raw input
  // characters, and escaping happens after it.
  const StringEx escaped = zv::sqlEscape(c, StringEx(std::string(50, '\'')), 10);
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += "\\'";
  EXPECT_EQ(escaped, expected);
  // Without a connection the same characters are escaped.
  EXPECT_EQ(zv::sqlEscape(nullptr, StringEx("a'b\\c"), 1000), "a\\'b\\\\c");
}

}  // namespace
