// Database access of the plug-ins and the path of the plug-in INI file.
//
// Every database action opens its own connection from the INI file's Mysql
// section, runs its statements and closes it. Failed connects and failed
// statements feed one process-wide failure counter; the fifth failure within
// one counting window switches database access off for the rest of the
// process ("Disabling MYSQL\n" in the error log).
#pragma once

#include <ctime>

#include <mysql.h>

#include "StringEx.h"

// out := "<game directory>/addons/zelvarin/zelvarin.ini".
void UTIL_GetZelvarinINI(StringEx& out);

// Opens a connection from the Mysql section. On true the caller runs its
// statements and closes the connection; on false nothing is open, but a
// handle may have been stored for the caller to close (mysql_close(nullptr)
// is harmless).
bool UTIL_OpenSQL(MYSQL*& connection);

// Runs a statement that returns rows: true with a result set the caller frees.
bool UTIL_ExecuteQuery(MYSQL* connection, StringEx statement, MYSQL_RES*& result);
// Runs a statement without a result set: true when it succeeded.
bool UTIL_ExecuteQuery(MYSQL* connection, StringEx statement);

namespace zv {

// The session's sql_mode, the first statement of every connection: the rows'
// inserts pass the quoted text 'LAST_INSERT_ID()+1' for the id, which only a
// non-strict session takes. Statements written to the error log run by hand
// after it.
constexpr const char* kSessionSqlMode = "SET SESSION sql_mode=''";
// The connections' character set: names and reasons are written byte for
// byte in it. Statements run by hand need it too.
constexpr const char* kCharset = "latin1";

// Initialises the MySQL client library; call before any thread of the
// plug-in starts (plug-in load). Later calls do nothing until dbLibraryEnd.
void dbLibraryInit();
// Ends what dbLibraryInit started (the managers are deleted: no thread of the
// plug-in uses the client library any more). The client library goes away
// with the plug-in when nobody else uses it, and its initialisation would be
// left behind on every unload. A later connect initialises it again.
void dbLibraryEnd();

// The text made safe for a quoted SQL literal on this connection
// (mysql_real_escape_string). The raw text is first cut to maxRaw bytes so
// that the finished statement stays within its formatting buffer.
StringEx sqlEscape(MYSQL* connection, const StringEx& raw, size_t maxRaw = 1000);

// Opens a connection with the session settings every connection of the
// plug-in uses (non-strict sql_mode, latin1, 5-second connect and read
// timeouts). Returns the handle even when the connect failed (for
// mysql_errno and mysql_close), or null when mysql_init failed.
MYSQL* connectWithSessionSettings(const char* host, const char* user, const char* password,
                                  const char* database, bool& connected);

// Current wall-clock time in whole seconds. Tests may replace the clock.
std::time_t wallClock();
void setWallClockForTests(std::time_t (*clock)());

// True once the failure counter has switched the database off.
bool sqlDisabled();

// Connections UTIL_OpenSQL has opened since load: the database worker sees
// from it that the database answers again.
unsigned long sqlConnectsMade();

// True for an error of the client library (no server, connection lost,
// timeout), as opposed to the server refusing the statement itself.
bool sqlConnectionError(unsigned int error);

// While the failure counter has the database switched off: one connect from
// the Mysql section; when it succeeds the database is switched on again
// (counter restarted, one line in the error log). True when the database is
// on afterwards. Nothing is counted or logged when the database stays off.
bool probeSwitchedOffDatabase();

// Connect and read timeout of new connections in seconds (tests; 0: the
// plug-in's own 5 seconds).
void setSqlTimeoutForTests(unsigned int seconds);
// Failures counted since the counter's last restart (tests only).
int sqlFailureCountForTests();
// Back to the state at load (tests only).
void resetSqlStateForTests();

}  // namespace zv
