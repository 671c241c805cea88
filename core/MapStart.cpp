// The map-start reload: all database loading of a map, the server
// configuration file "zelvarin.cfg", and the advertisement chain.
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "Actions.h"
#include "CoreThreading.h"
#include "Database.h"
#include "DatabaseWorker.h"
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

// The advertisements of this server's configurations, in the order the rows
// arrive; none when the query fails.
std::vector<StringEx> readAds(MYSQL* connection) {
  std::vector<StringEx> ads;
  StringEx query;
  query.paramString(
      "SELECT t2.advertisement FROM configurations AS t1, ads AS t2 WHERE (t1.server & %i) != 0 AND t1.id = "
      "t2.configuration_id",
      UTIL_ThisServerValue());
  MYSQL_RES* result = nullptr;
  if (!UTIL_ExecuteQuery(connection, query, result) || result == nullptr) {
    return ads;
  }
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    if (row[0] != nullptr) {
      ads.emplace_back(row[0]);
    }
  }
  mysql_free_result(result);
  return ads;
}

// Query 1 and "zelvarin.cfg".
void writeConfigFromDatabase(MYSQL* connection) {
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
}

// The per-map lists of one reload, read on the database worker into fresh
// containers (a PlayerManager of its own holds the player lists).
struct LoadedMapLists {
  std::vector<StringEx> ads;
  PlayerManager playerLists;
  FilterManager::Lists filterLists;
};

// The database side of the map-start reload, on the database worker: never
// under the core mutex. The loaded lists go to the managers in one step on
// the engine thread, unless the map has ended since the reload began.
void loadMapFromDatabase(unsigned generation) {
  MYSQL* connection = nullptr;
  if (!UTIL_OpenSQL(connection)) {
    if (connection != nullptr) {
      mysql_close(connection);
    }
    UTIL_LogPrintf("[ZELVARIN] Error opening mysql in zv_Reload.\n");
    // The last configuration file written stays in force.
    UTIL_RunServerCmd(zvengine::kExecConfigFile);
    return;
  }

  writeConfigFromDatabase(connection);
  auto loaded = std::make_shared<LoadedMapLists>();
  loaded->ads = readAds(connection);
  loaded->playerLists.populateTagsAndIps(connection);
  loaded->filterLists = FilterManager::loadLists(connection);
  loaded->playerLists.populateUsers(connection);
  loaded->playerLists.populateGagged(connection);
  loaded->playerLists.populateReveal(connection);
  mysql_close(connection);

  // The only owner is the queued call: the lists are freed on the engine
  // thread, never here.
  zv::runOnEngineThread([loaded = std::move(loaded), generation]() {
    if (generation != TimeManager::perMapGeneration()) {
      return;  // the map ended meanwhile; the next map loads its own
    }
    if (tmgr != nullptr) {
      tmgr->addAds(loaded->ads);
    }
    if (pm != nullptr) {
      pm->adoptMapLists(loaded->playerLists);
    }
    if (flm != nullptr) {
      flm->adoptLists(std::move(loaded->filterLists));
    }
  });

  zv::runBanSyncNow();
  UTIL_RunServerCmd(zvengine::kExecConfigFile);
}

}  // namespace

void TimeManager::globalExec() {
  // The map's own jobs do not wait for the database.
  accurateNextMap();
  checkPlayerPositions();
  doAds();
  // The database work runs on the database worker; what it sends the engine
  // arrives through the engine-thread queue, in order: the loaded lists,
  // the synchronisation's commands, then the exec of the configuration file.
  zv::dbMapStart();
  const unsigned generation = perMapGeneration();
  zv::dbQueueTask("map-start reload", [generation]() { loadMapFromDatabase(generation); });
}

void TimeManager::populateAds(MYSQL* connection) { addAds(readAds(connection)); }

void TimeManager::addAds(const std::vector<StringEx>& texts) { ads.insert(ads.end(), texts.begin(), texts.end()); }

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
