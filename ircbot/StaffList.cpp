/*
 * Keeps staff members in a map keyed by exact IRC account, each owned by a unique_ptr and guarded
 * by one mutex that every public call takes. load fills the map from one SQL query. It first drops
 * members not refreshed within kExpireSeconds, then, under the lock, creates or updates one member
 * per row and stamps each touched member with the same load time. Lookups turn a 1-based server
 * number into the server bit before reading a member's level map.
 */
#include "StaffList.h"

#include <mysql.h>


namespace {

constexpr int kExpireSeconds = 900;
// Used for connect, read and write alike, so each network step of load gives up after this many
// seconds.
constexpr unsigned int kDatabaseTimeoutSeconds = 5;

// The staff rows: player name, IRC account, steam id, server value, user level.
constexpr const char* kStaffQuery =
    "SELECT DISTINCT t1.playername, t1.ircauth, t2.steamid, t3.servervalue, t4.userlevel"
    " FROM staff AS t1, steamids AS t2, servers AS t3, usergroups AS t4 WHERE t1.id = t2.staffid AND t1.id = "
    "t3.staffid AND t3.usergroupid = t4.id";

// A column as a number; NULL reads as nothing.
bool columnNumber(const char* column, int& out) {
  if (column == nullptr) return false;
  out = StringEx(column).parseInt();
  return true;
}

}  // namespace

int StaffMember::getLevel(int serverValue) const {
  const auto it = levels_.find(serverValue);
  return it == levels_.end() ? 0 : it->second;
}

StaffList::StaffList() : clock_([] { return std::time(nullptr); }) {}

StaffList::~StaffList() = default;

StaffMember* StaffList::find(const StringEx& account) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = members_.find(account);
  return it == members_.end() ? nullptr : it->second.get();
}

bool StaffList::add(const StringEx& account) {
  if (account.empty()) return false;
  std::lock_guard<std::mutex> guard(lock_);
  // operator[] inserts an empty pointer only for a new account, so a repeated add keeps the
  // existing member and its levels.
  auto& member = members_[account];
  if (!member) {
    member = std::make_unique<StaffMember>();
    member->setAccount(account);
  }
  return true;
}

bool StaffList::remove(const StringEx& account) {
  std::lock_guard<std::mutex> guard(lock_);
  return members_.erase(account) > 0;
}

void StaffList::expire() {
  const int now = static_cast<int>(clock_());
  std::lock_guard<std::mutex> guard(lock_);
  expireLocked(now);
}

void StaffList::expireLocked(int now) {
  for (auto it = members_.begin(); it != members_.end();) {
    // With now 2000, a member stamped 1099 (901 seconds old) goes and one stamped 1100 stays:
    // exactly 900 seconds is kept.
    if (now - it->second->getLastUpdate() > kExpireSeconds) {
      it = members_.erase(it);
    } else {
      ++it;
    }
  }
}

void StaffList::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  members_.clear();
}

size_t StaffList::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return members_.size();
}

int StaffList::levelOf(const StringEx& account, int serverId) const {
  // The range keeps the shift below bit 31, so the mask stays a positive int: server 3 gives 1u <<
  // 2 = 4, and server 31 gives 2^30.
  if (account.empty() || serverId < 1 || serverId > 31) return 0;
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = members_.find(account);
  if (it == members_.end()) return 0;
  return it->second->getLevel(static_cast<int>(1u << (serverId - 1)));
}

bool StaffList::holds(const StringEx& account, int serverId, int required) const {
  if (account.empty() || serverId < 1 || serverId > 31) return false;
  std::lock_guard<std::mutex> guard(lock_);
  const auto it = members_.find(account);
  if (it == members_.end()) return false;
  const int level = it->second->getLevel(static_cast<int>(1u << (serverId - 1)));
  // Example: level 6 with required 4 gives 6 & 4 = 4, true; required 5 gives 4, false; required 0
  // is true for any member.
  return (level & required) == required;
}

bool StaffList::contains(const StringEx& account) const {
  std::lock_guard<std::mutex> guard(lock_);
  return members_.count(account) > 0;
}

StringEx StaffList::accountNamed(const StringEx& nick) const {
  if (nick.empty()) return StringEx();
  std::lock_guard<std::mutex> guard(lock_);
  // The case-insensitive scan runs only after the exact lookup fails. When several accounts differ
  // only in case, the one met first in the map's unspecified order is returned.
  if (members_.count(nick) > 0) return nick;
  for (const auto& member : members_) {
    if (member.first.compareCase(nick) == 0) return member.first;
  }
  return StringEx();
}

bool StaffList::load(const daemonconfig::MysqlSettings& db, StringEx* error) {
  // One timestamp for the whole load, so every member refreshed here expires together. Expiring
  // first means nothing this load refreshes can be dropped by it.
  const int now = static_cast<int>(clock_());
  {
    // The lock is released before the connect and query, so lookups are not held up by a slow
    // database.
    std::lock_guard<std::mutex> guard(lock_);
    expireLocked(now);
  }
  MYSQL* connection = mysql_init(nullptr);
  if (connection == nullptr) {
    if (error != nullptr) *error = "out of memory";
    return false;
  }
  // The client's reason, taken before the connection goes.
  const auto fail = [&]() {
    if (error != nullptr) *error = mysql_error(connection);
    mysql_close(connection);
    return false;
  };
  // The session every database connection of the system uses: non-strict
  // mode, latin1, and timeouts so that a dead server cannot hang start-up.
  mysql_options(connection, MYSQL_INIT_COMMAND, "SET SESSION sql_mode=''");
  mysql_options(connection, MYSQL_SET_CHARSET_NAME, "latin1");
  const unsigned int timeout = kDatabaseTimeoutSeconds;
  mysql_options(connection, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_options(connection, MYSQL_OPT_READ_TIMEOUT, &timeout);
  mysql_options(connection, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
  if (mysql_real_connect(connection, db.ip.c_str(), db.user.c_str(), db.password.c_str(), db.database.c_str(), 0,
                         nullptr, 0) == nullptr ||
      mysql_real_query(connection, kStaffQuery, std::char_traits<char>::length(kStaffQuery)) != 0) {
    return fail();
  }
  MYSQL_RES* rows = mysql_store_result(connection);
  if (rows == nullptr) return fail();
  // Rows are read by index up to 4, so a result with fewer columns loads nothing and load still
  // returns true.
  if (mysql_num_fields(rows) >= 5) {
    std::lock_guard<std::mutex> guard(lock_);
    while (MYSQL_ROW row = mysql_fetch_row(rows)) {
      int serverValue = 0;
      int level = 0;
      // A row without an account, a server value or a level grants nothing.
      if (row[1] == nullptr || row[1][0] == '\0' || !columnNumber(row[3], serverValue) ||
          !columnNumber(row[4], level)) {
        continue;
      }
      const StringEx account(row[1]);
      // Several rows for one account (one per server or steam id) land on the same member, each
      // adding or overwriting one server value.
      auto& member = members_[account];
      if (!member) {
        member = std::make_unique<StaffMember>();
        member->setAccount(account);
      }
      member->setLevel(serverValue, level);
      member->setLastUpdate(now);
    }
  }
  mysql_free_result(rows);
  mysql_close(connection);
  return true;
}
