// What a slay and a slap say in every engine: the slay's log line and
// message, the slap's message and the hard slap's sound for everybody.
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

void zv_AnnounceSlap(player_t* target, bool hard) {
  if (hard) {
    for (int i = 1; i <= maxplayers; ++i) {
      if (zv_InGame(&players[i])) UTIL_RunClientCmd(&players[i], "play misc/megabitchslap.wav\n");
    }
  }
  StringEx name;
  UTIL_GetName(target, name);
  StringEx message;
  message.paramString(hard ? "%s needs a MegaBitch Slap!" : "%s needs a Slap!", name.c_str());
  zv_doTsay(nullptr, message);
}
