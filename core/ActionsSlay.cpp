// What follows a slay in every engine: the log line of an admin's slay and
// the message to everybody.
#include "Actions.h"
#include "EngineAccess.h"
#include "EngineBodies.h"

void zv_AnnounceSlay(player_t* admin, player_t* target) {
  StringEx targetName;
  UTIL_GetName(target, targetName);
  if (zv_InGame(admin)) {
    StringEx adminName;
    UTIL_GetName(admin, adminName);
    UTIL_LogPrintf("[ZELVARIN] %s (%s) slayed %s.\n", adminName.c_str(), admin->steamid.c_str(), targetName.c_str());
  }
  StringEx message;
  message.paramString("%s has been been very bad!", targetName.c_str());
  zv_doTsay(admin, message);
}
