// Database access: the plug-in INI file's Mysql section, connections with
// the plug-in's session settings, statements, and the failure counter that
// switches database access off after five failures within its window.
#include "Database.h"

#include <atomic>
#include <mutex>
#include <string>

#include <errmsg.h>

#include "EngineAccess.h"
#include "Helpers.h"
#include "IniParser.h"

namespace {

// Seconds a counting window of the failure counter lasts.
constexpr std::time_t kCounterWindow = 10;
// Failures within a window that switch the database off (the fifth).
constexpr int kFailuresToDisable = 5;
// Session settings of every connection (and zv::kSessionSqlMode).
constexpr unsigned int kTimeoutSeconds = 5;

// The failure counter, shared by the engine thread, the timer thread and
// the link processing threads.
struct FailureCounter {
  std::mutex lock;
  bool disable_sql = false;
  int error_cnt = 0;
  std::time_t next_time = 0;
};

FailureCounter& counter() {
  static FailureCounter c;
  return c;
}

std::atomic<std::time_t (*)()> g_clock{nullptr};
std::atomic<unsigned long> g_connects{0};
std::atomic<unsigned int> g_timeoutForTests{0};

// One failure; the fifth since the counter's last restart switches the
// database off (logged once, however many threads fail together).
void countFailure() {
  FailureCounter& c = counter();
  bool disableNow = false;
  {
    std::lock_guard<std::mutex> guard(c.lock);
    ++c.error_cnt;
    if (c.error_cnt >= kFailuresToDisable && !c.disable_sql) {
      c.disable_sql = true;
      disableNow = true;
    }
  }
  if (disableNow) HLPR_WriteToErrorLog("Disabling MYSQL\n");
}

// Start of a statement: false when the database is off; otherwise restarts
// the counter when its window has passed.
bool beginStatement() {
  FailureCounter& c = counter();
  std::lock_guard<std::mutex> guard(c.lock);
  if (c.disable_sql) return false;
  const std::time_t now = zv::wallClock();
  if (now > c.next_time) {
    c.next_time = now + kCounterWindow;
    c.error_cnt = 0;
  }
  return true;
}

// The whole statement, on one line: its texts are escaped, so it holds no
// line break of its own.
void logQueryFailure(unsigned int error, const StringEx& statement) {
  HLPR_WriteToErrorLog("Query failed (%i): %s!\n", static_cast<int>(error), statement.c_str());
}

// Runs the statement; on failure logs it and counts it. On success a
// statement that returned rows leaves them in the connection for the caller.
bool runStatement(MYSQL* connection, const StringEx& statement) {
  if (connection == nullptr || !beginStatement()) return false;
  const int rc = mysql_real_query(connection, statement.data(), static_cast<unsigned long>(statement.size()));
  unsigned int error = mysql_errno(connection);
  if (rc == 0 && error == 0) return true;
  if (error == 0) error = CR_UNKNOWN_ERROR;
  logQueryFailure(error, statement);
  countFailure();
  return false;
}

bool readMysqlKey(const StringEx& ini, const char* key, const char* missingLine, char* out) {
  if (HLPR_GetIniValue(ini.c_str(), "Mysql", key, out)) return true;
  UTIL_LogPrintf("%s", missingLine);
  return false;
}

}  // namespace

void UTIL_GetZelvarinINI(StringEx& out) {
  StringEx root;
  zv_GameRootDir(root);
  out.paramString("%s/addons/zelvarin/zelvarin.ini", root.c_str());
#ifdef _WIN32
  HLPR_Win32Replace(out);
#endif
}

namespace {

// Reads the Mysql section and connects. The handle (also of a failed
// connect) is stored in connection; null when mysql_init failed or a key is
// missing (logged).
bool connectFromIni(MYSQL*& connection, bool& initFailed, bool& keyMissing) {
  initFailed = false;
  keyMissing = false;
  StringEx ini;
  UTIL_GetZelvarinINI(ini);
  // Values are taken whole, as far as the INI reader gives them.
  char user[zv::kBufferSize];
  char password[zv::kBufferSize];
  char host[zv::kBufferSize];
  char database[zv::kBufferSize];
  if (!readMysqlKey(ini, "Username", "[ZELVARIN] Error ini user.\n", user) ||
      !readMysqlKey(ini, "Password", "[ZELVARIN] Error ini pass.\n", password) ||
      !readMysqlKey(ini, "Ip", "[ZELVARIN] Error ini ip.\n", host) ||
      !readMysqlKey(ini, "Database", "[ZELVARIN] Error ini database.\n", database)) {
    keyMissing = true;
    return false;
  }

  bool connected = false;
  MYSQL* handle = zv::connectWithSessionSettings(host, user, password, database, connected);
  initFailed = handle == nullptr;
  if (handle != nullptr) connection = handle;
  return connected;
}

}  // namespace

bool UTIL_OpenSQL(MYSQL*& connection) {
  if (zv::sqlDisabled()) return false;
  bool initFailed = false;
  bool keyMissing = false;
  if (connectFromIni(connection, initFailed, keyMissing)) {
    g_connects.fetch_add(1);
    return true;
  }
  if (keyMissing) return false;  // logged
  if (initFailed) {
    HLPR_WriteToErrorLog("MYSQL Error mysql_init = NULL!\n");
    return false;
  }
  MYSQL* handle = connection;
  HLPR_WriteToErrorLog("MYSQL Error (%i): Unable to connect!\n", static_cast<int>(mysql_errno(handle)));
  countFailure();
  return false;
}

bool UTIL_ExecuteQuery(MYSQL* connection, StringEx statement, MYSQL_RES*& result) {
  result = nullptr;
  if (!runStatement(connection, statement)) return false;
  result = mysql_store_result(connection);
  if (result == nullptr && mysql_errno(connection) != 0) {
    // The rows could not be fetched: the statement failed after all.
    logQueryFailure(mysql_errno(connection), statement);
    countFailure();
    return false;
  }
  return true;
}

bool UTIL_ExecuteQuery(MYSQL* connection, StringEx statement) {
  if (!runStatement(connection, statement)) return false;
  // Rows nobody asked for are read and dropped, so that the connection
  // stays usable for the next statement.
  if (mysql_field_count(connection) != 0) {
    MYSQL_RES* rows = mysql_store_result(connection);
    if (rows != nullptr) mysql_free_result(rows);
  }
  return true;
}

namespace zv {

namespace {
std::mutex g_libraryLock;
bool g_libraryStarted = false;
}  // namespace

void dbLibraryInit() {
  std::lock_guard<std::mutex> guard(g_libraryLock);
  if (!g_libraryStarted) g_libraryStarted = mysql_library_init(0, nullptr, nullptr) == 0;
}

void dbLibraryEnd() {
  std::lock_guard<std::mutex> guard(g_libraryLock);
  if (!g_libraryStarted) return;
  mysql_library_end();
  g_libraryStarted = false;
}

// The characters a quoted SQL literal cannot hold as they are, escaped the
// way the client library does it for single-byte character sets. Only used
// without a connection, where the library has no character set to consult.
static StringEx escapeWithoutConnection(const std::string& raw) {
  StringEx out;
  out.reserve(raw.size() * 2);
  for (char c : raw) {
    switch (c) {
      case '\0': out += "\\0"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '\032': out += "\\Z"; break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

StringEx sqlEscape(MYSQL* connection, const StringEx& raw, size_t maxRaw) {
  const std::string cut = raw.substr(0, maxRaw);
  if (connection == nullptr) return escapeWithoutConnection(cut);
  std::string buffer(cut.size() * 2 + 1, '\0');
  const unsigned long n =
      mysql_real_escape_string(connection, &buffer[0], cut.data(), static_cast<unsigned long>(cut.size()));
  if (n == static_cast<unsigned long>(-1)) return escapeWithoutConnection(cut);
  buffer.resize(n);
  return StringEx(buffer);
}

MYSQL* connectWithSessionSettings(const char* host, const char* user, const char* password,
                                  const char* database, bool& connected) {
  connected = false;
  dbLibraryInit();
  MYSQL* handle = mysql_init(nullptr);
  if (handle == nullptr) return nullptr;
  // Non-strict mode: the inserts put the text 'LAST_INSERT_ID()+1' into the
  // integer id column, which then takes the next auto-increment value.
  mysql_options(handle, MYSQL_INIT_COMMAND, zv::kSessionSqlMode);
  // Names and reasons are stored byte for byte.
  mysql_options(handle, MYSQL_SET_CHARSET_NAME, kCharset);
  const unsigned int forTests = g_timeoutForTests.load();
  const unsigned int timeout = forTests != 0 ? forTests : kTimeoutSeconds;
  mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_options(handle, MYSQL_OPT_READ_TIMEOUT, &timeout);
  mysql_options(handle, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
  // Port 0: the client library's default (which MYSQL_TCP_PORT can set).
  connected = mysql_real_connect(handle, host, user, password, database, 0, nullptr, 0) != nullptr;
  return handle;
}

std::time_t wallClock() {
  std::time_t (*clock)() = g_clock.load();
  return clock != nullptr ? clock() : std::time(nullptr);
}

void setWallClockForTests(std::time_t (*clock)()) { g_clock.store(clock); }

bool sqlDisabled() {
  FailureCounter& c = counter();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.disable_sql;
}

unsigned long sqlConnectsMade() { return g_connects.load(); }

bool sqlConnectionError(unsigned int error) { return error >= CR_MIN_ERROR && error <= CR_MAX_ERROR; }

bool probeSwitchedOffDatabase() {
  if (!sqlDisabled()) return true;
  MYSQL* handle = nullptr;
  bool initFailed = false;
  bool keyMissing = false;
  const bool answers = connectFromIni(handle, initFailed, keyMissing);
  if (handle != nullptr) mysql_close(handle);
  if (!answers) return false;
  {
    FailureCounter& c = counter();
    std::lock_guard<std::mutex> guard(c.lock);
    c.disable_sql = false;
    c.error_cnt = 0;
    c.next_time = 0;
  }
  g_connects.fetch_add(1);
  HLPR_WriteToErrorLog("Enabling MYSQL: the database answers again\n");
  return true;
}

void setSqlTimeoutForTests(unsigned int seconds) { g_timeoutForTests.store(seconds); }

int sqlFailureCountForTests() {
  FailureCounter& c = counter();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.error_cnt;
}

void resetSqlStateForTests() {
  FailureCounter& c = counter();
  std::lock_guard<std::mutex> guard(c.lock);
  c.disable_sql = false;
  c.error_cnt = 0;
  c.next_time = 0;
}

}  // namespace zv
