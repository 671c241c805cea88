// Bury and unbury: the checks, messages and client commands are the core's;
// how far the body moves and how is the engine's (zv_MoveVertically).
#include "Actions.h"
#include "EngineBodies.h"
#include "Engine.h"
#include "EngineAccess.h"
#include "FunctionManager.h"
#include "FunctionManagerCommon.h"
#include "PlayerManager.h"
#include "TimeManager.h"

using namespace zv::cmd;

namespace {

// The checks bury and unbury share; true when the command may go on.
bool mayBury(player_t* caller, player_t* target, const char* tooQuickly) {
  // The checks run left to right and stop at the first that fails, which alone answers the caller.
  // tmgr->doBury is reached only when the target is in game and the caller has the bury right.
  return !(refuse(caller, !zv_InGame(target), kNotFound) || refuse(caller, !pm->hasBury(caller), kNoAccess) ||
           refuse(caller, !tmgr->doBury(caller), tooQuickly));
}

}  // namespace

bool FunctionManager::zv_bury(player_t* caller, player_t* target) {
  if (!mayBury(caller, target, "Unable to bury another player so quickly. Must wait 15 seconds.\n")) return false;
  // The name is read once because both the log line and the tsay text below use it.
  const StringEx targetName = nameOf(target);
  UTIL_LogPrintf("[ZELVARIN] %s (%s) buried %s (%s).\n", nameOf(caller).c_str(), steamIdOf(caller),
                 targetName.c_str(), target->steamid.c_str());
  answer(caller, "Player buried!\n");

  // The slots run from 1 to maxplayers inclusive. The sound plays on every in-game client, the
  // target included.
  for (int i = 1; i <= maxplayers; ++i) {
    if (zv_InGame(&players[i])) UTIL_RunClientCmd(&players[i], "play ambience/xtal_down1.wav\n");
  }
  // zv_unbury moves the body by the same depth with the opposite sign.
  zv_MoveVertically(target, -zvengine::kBuryDepth);

  StringEx text;
  text.paramString("%s has broke the rules!\n", targetName.c_str());
  zv_doTsay(caller, text);

  // Every weapon slot fired and dropped.
  static const char* const kDropWeapons[] = {"slot1\n", "+attack\n", "-attack\n", "drop\n",
                                             "slot2\n", "+attack\n", "-attack\n", "drop\n",
                                             "slot5\n", "+attack\n", "-attack\n", "drop\n"};
  // For slots 1, 2 and 5 in that order, the target's client selects the slot, presses and releases
  // attack, then drops the weapon.
  for (const char* command : kDropWeapons) UTIL_RunClientCmd(target, command);

  UTIL_ClientPrint(target, kPrintChat, "Please obey our rules!");
  UTIL_RunClientCmd(target, "say Help! I'm stuck!\n");
  return true;
}

bool FunctionManager::zv_unbury(player_t* caller, player_t* target) {
  // The checks are the same as zv_bury's with their own wait text. Unbury plays no sound and sends
  // no tsay.
  if (!mayBury(caller, target, "Unable to unbury another player so quickly. Must wait 15 seconds.\n")) return false;
  UTIL_LogPrintf("[ZELVARIN] %s (%s) unburied %s (%s).\n", nameOf(caller).c_str(), steamIdOf(caller),
                 nameOf(target).c_str(), target->steamid.c_str());
  answer(caller, "Player unburied!\n");
  zv_MoveVertically(target, zvengine::kBuryDepth);
  UTIL_ClientPrint(target, kPrintChat, "You have been given a second chance!\n");
  return true;
}
