// The map-start reload: all database loading of a map, the server
// configuration file "zelvarin.cfg", and the advertisement chain.
#include <cstdio>

#include "Actions.h"
#include "Database.h"
#include "Engine.h"
#include "EngineAccess.h"
#include "FilterManager.h"
#include "PlayerManager.h"
#include "Sync.h"
#include "TimeManager.h"

namespace {

// Writes "zelvarin.cfg": the echo line, the configuration text and a line
// end; without a configuration row only the echo line. False when the file
// cannot be written.
bool writeServerConfig(const char* config, unsigned long length) {
  StringEx path;
  UTIL_GetZelvarinCFGDir(path);
  path.append("/zelvarin.cfg");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  static const char kEcho[] = "echo zelvarin.cfg loaded\n";
  bool written = std::fwrite(kEcho, 1, sizeof kEcho - 1, file) == sizeof kEcho - 1;
  if (config != nullptr) {
    written = written && (length == 0 || std::fwrite(config, 1, length, file) == length);
    written = written && std::fputc('\n', file) != EOF;
  }
  return std::fclose(file) == 0 && written;
}

}  // namespace

void TimeManager::globalExec() {
  MYSQL* connection = nullptr;
  if (!UTIL_OpenSQL(connection)) {
    if (connection != nullptr) {
      mysql_close(connection);
    }
    UTIL_LogPrintf("[ZELVARIN] Error opening mysql in zv_Reload.\n");
    // The map still ends and the players are still watched while the
    // database is away; the last configuration file written stays in force.
    accurateNextMap();
    checkPlayerPositions();
    doAds();
    UTIL_RunServerCmd(zvengine::kExecConfigFile);
    return;
  }

  StringEx query;
  query.paramString("SELECT config FROM configurations WHERE (server & %i) != 0", UTIL_ThisServerValue());
  MYSQL_RES* result = nullptr;
  if (UTIL_ExecuteQuery(connection, query, result)) {
    const char* config = nullptr;
    unsigned long length = 0;
    if (result != nullptr) {
      MYSQL_ROW row = mysql_fetch_row(result);  // the first row only
      if (row != nullptr) {
        const unsigned long* lengths = mysql_fetch_lengths(result);
        config = row[0] != nullptr ? row[0] : "";
        length = row[0] != nullptr && lengths != nullptr ? lengths[0] : 0;
      }
    }
    // A file that cannot be written costs this map its configuration text,
    // not its staff, filters, restricted tags and ban synchronisation.
    if (!writeServerConfig(config, length)) {
      UTIL_LogPrintf("[ZELVARIN] ERROR: Couldnt Write to File!\n");
    }
  }
  if (result != nullptr) {
    mysql_free_result(result);
  }

  accurateNextMap();
  checkPlayerPositions();
  populateAds(connection);
  doAds();
  if (pm != nullptr) {
    pm->populateTagsAndIps(connection);
  }
  if (flm != nullptr) {
    flm->buildLists(connection);
  }
  if (pm != nullptr) {
    pm->populateUsers(connection);
    pm->populateGagged(connection);
    pm->populateReveal(connection);
  }
  mysql_close(connection);

  zv_Reload();
  UTIL_RunServerCmd(zvengine::kExecConfigFile);
}

void TimeManager::populateAds(MYSQL* connection) {
  StringEx query;
  query.paramString(
      "SELECT t2.advertisement FROM configurations AS t1, ads AS t2 WHERE (t1.server & %i) != 0 AND t1.id = "
      "t2.configuration_id",
      UTIL_ThisServerValue());
  MYSQL_RES* result = nullptr;
  if (!UTIL_ExecuteQuery(connection, query, result) || result == nullptr) {
    return;
  }
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    if (row[0] != nullptr) {
      ads.emplace_back(row[0]);
    }
  }
  mysql_free_result(result);
}

bool TimeManager::doAds() {
  if (UTIL_GetCvarInt("zelvarin_csayenable") == 0) {
    return false;
  }
  int period = UTIL_GetCvarInt("zelvarin_csayrepeat");
  if (period < 120) {
    period = 120;
  }
  return addJob(getCurrentTime() + static_cast<float>(period), kJobAdvertisement);
}

void TimeManager::printAd() {
  if (ads.empty()) {
    return;
  }
  const int last = static_cast<int>(ads.size()) - 1;
  int index = UTIL_GetRandomInt(0, last);
  if (index < 0 || index > last) {
    index = 0;
  }
  zv_doCsay(nullptr, ads[static_cast<size_t>(index)]);
}
