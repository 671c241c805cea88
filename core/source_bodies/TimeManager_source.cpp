// Source bodies of the engine-specific TimeManager operations: the engine
// time and the map end.
#include <cmath>

#include "CoreThreading.h"
#include "EngineAccess.h"
#include "MapCycle.h"
#include "TimeManager.h"
#include "eiface.h"

float TimeManager::getCurrentTime() { return engine != nullptr ? engine->Time() : 0.0f; }

void TimeManager::accurateNextMap() {
  float minutes = UTIL_GetCvarFloat("mp_timelimit");
  // No time limit (0, or a negative value, which would put the map end in
  // the past), or one that is not a number, means one day.
  if (minutes <= 0.0f || !std::isfinite(minutes)) {
    minutes = 1440.0f;
  }
  mapEnd = getCurrentTime() + minutes * 60.0f - 15.0f;
  const StringEx next = mc != nullptr ? mc->getNextMap() : StringEx("NONE");
  addJob(mapEnd - 4.0f, kJobIntermission, nullptr, next);
  addJob(mapEnd, kJobMapEnd, nullptr, next);
}

void TimeManager::changeToNextMap() {
  if (UTIL_GetCvarInt("zelvarin_match") == 1 || mc == nullptr) {
    return;
  }
  // Read when the job is served, so that a later calNextMap is honoured.
  const StringEx next = mc->getNextMap();
  if (next.compareCase("NONE") == 0) {
    return;
  }
  changing_maps = true;
  zv::runOnEngineThread([next]() {
    if (engine != nullptr) {
      engine->ChangeLevel(next.c_str(), nullptr);
    }
  });
}

void TimeManager::changeToNextMapInter() {}
