// Helpers shared by the tests of staff rights, join checks, sanctions, the
// ban synchronisation and the link commands.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreTestFixture.h"
#include "CoreThreading.h"
#include "Database.h"
#include "PlayerManager.h"

namespace sanction_test {

// Names and reasons that must reach the database byte for byte.
inline const std::vector<std::string>& hostileTexts() {
  static const std::vector<std::string> texts = {
      "O'Brien", "back\\slash\\", "'; DROP TABLE banned; --", "x' OR '1'='1", "\\'", "%s%n%d", "quote \" and `tick`",
  };
  return texts;
}

// Loads the per-map lists of PlayerManager from the database the engine's
// INI file points at, as the map-start reload does.
inline void loadPlayerLists() {
  zv::CoreLock lock;
  MYSQL* connection = nullptr;
  ASSERT_TRUE(UTIL_OpenSQL(connection));
  pm->populateTagsAndIps(connection);
  pm->populateUsers(connection);
  pm->populateGagged(connection);
  pm->populateReveal(connection);
  mysql_close(connection);
}

// Adds a staff member with one group per listed server value.
inline void addStaff(TestDatabase& db, int id, const std::string& name, const std::vector<std::string>& steamIds,
                     const std::vector<std::pair<int, int>>& serverAndLevel) {
  db.exec("INSERT INTO staff (id, playername, ircauth) VALUES (" + std::to_string(id) + ", '" + db.escape(name) +
          "', 'auth" + std::to_string(id) + "')");
  for (const std::string& steamId : steamIds) {
    db.exec("INSERT INTO steamids (staffid, steamid) VALUES (" + std::to_string(id) + ", '" + db.escape(steamId) +
            "')");
  }
  int group = id * 100;
  for (const auto& grant : serverAndLevel) {
    ++group;
    db.exec("INSERT INTO usergroups (id, userlevel) VALUES (" + std::to_string(group) + ", " +
            std::to_string(grant.second) + ")");
    db.exec("INSERT INTO servers (staffid, usergroupid, servervalue) VALUES (" + std::to_string(id) + ", " +
            std::to_string(group) + ", " + std::to_string(grant.first) + ")");
  }
}

}  // namespace sanction_test
