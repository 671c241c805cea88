// Half-Life 1 bodies of the engine-specific TimeManager operations: the
// engine's per-map clock, the map end with its intermission, and the map
// cycle read again before the next map is worked out.
#include <cmath>

#include "CoreThreading.h"
#include "EngineAccess.h"
#include "Hl1Engine.h"
#include "MapCycle.h"
#include "TimeManager.h"

float TimeManager::getCurrentTime() { return zvhl1::engineTime(); }

void TimeManager::accurateNextMap() {
  float minutes = UTIL_GetCvarFloat("mp_timelimit");
  // No time limit, or one that is not a number, means one day; a negative
  // one counts as none, so that the level does not change at once.
  if (!std::isfinite(minutes) || minutes < 0.0f) minutes = 0.0f;
  if (minutes == 0.0f) minutes = 1440.0f;
  mapEnd = minutes * 60.0f - 15.0f;
  if (mc != nullptr) {
    mc->readInMapCycle();
    mc->setCurrentMap(zvhl1::engineString(gpGlobals != nullptr ? gpGlobals->mapname : 0));
    mc->calNextMap();
  }
  // The engine's clock starts again with every map: the map end is a time
  // on it as it stands.
  const StringEx next = mc != nullptr ? mc->getNextMap() : StringEx("NONE");
  addJob(mapEnd - 4.0f, kJobIntermission, nullptr, next);
  addJob(mapEnd, kJobMapEnd, nullptr, next);
}

void TimeManager::changeToNextMap() {
  if (UTIL_GetCvarInt("zelvarin_match") == 1 || mc == nullptr) return;
  const StringEx next = mc->getNextMap();
  if (next.compareCase("NONE") == 0) return;
  changing_maps = true;
  zv::runOnEngineThread([next]() {
    if (g_engfuncs.pfnChangeLevel != nullptr) g_engfuncs.pfnChangeLevel(zvhl1::engineArg(next.c_str()), nullptr);
  });
}

void TimeManager::changeToNextMapInter() {
  if (UTIL_GetCvarInt("zelvarin_match") == 1 || mc == nullptr) return;
  if (mc->getNextMap().compareCase("NONE") == 0) return;
  // The end-of-map scoreboard for everybody.
  zv::runOnEngineThread([]() {
    if (g_engfuncs.pfnMessageBegin == nullptr) return;
    g_engfuncs.pfnMessageBegin(MSG_ALL, SVC_INTERMISSION, nullptr, nullptr);
    g_engfuncs.pfnMessageEnd();
  });
}
