// The commands that act on one player or on every player: kick, ban, gag,
// slay, slap, hard slap, forced name, characters, team switch, client
// commands and the player report. Bury and unbury have engine bodies.
#include "Actions.h"
#include "Engine.h"
#include "FilterManager.h"
#include "FunctionManager.h"
#include "FunctionManagerCommon.h"
#include "PlayerManager.h"
#include "TimeManager.h"
#include "Zvtb.h"

using namespace zv::cmd;

namespace {

// Length of the ban and gag limit when zelvarin_tempbantime is unusable.
constexpr int kDefaultTempBanMinutes = 10080;

}  // namespace

int FunctionManager::limitMinutes(int minutes) {
  // A positive cvar is the cap for staff who do not hold the owner right.
  int limit = UTIL_GetCvarInt("zelvarin_tempbantime");
  if (limit <= 0) {
    // A limit of 0 or less would make every limited ban permanent (or
    // negative): the default limit stands in for it.
    UTIL_LogPrintf("[ZELVARIN] zelvarin_tempbantime is %i; limiting to %i minutes instead.\n", limit,
                   kDefaultTempBanMinutes);
    limit = kDefaultTempBanMinutes;
  }
  // Examples with a limit of 10080: minutes 0 or -3 become 10080, 20000 becomes 10080, and 60
  // stays 60. A zero or negative duration is never passed through.
  return (minutes <= 0 || minutes > limit) ? limit : minutes;
}

bool FunctionManager::zv_kick(player_t* caller, player_t* target, StringEx reason) {
  // The refusals come in a fixed order: reason, then target, then right. A caller without the kick
  // right who gave no reason hears kNoReason.
  if (refuse(caller, reason.empty(), kNoReason) || refuse(caller, !zv_InGame(target), kNotFound) ||
      refuse(caller, !pm->hasKick(caller), kNoAccess)) {
    return false;
  }
  // The caller's steam id comes from steamIdOf, while the target's is read from its steamid field.
  // The log line is written before the kick runs.
  UTIL_LogPrintf("[ZELVARIN] %s (%s) kicked %s (%s).\n", nameOf(caller).c_str(), steamIdOf(caller),
                 nameOf(target).c_str(), target->steamid.c_str());
  zv_doKick(caller, target, reason);
  return true;
}

bool FunctionManager::banOrGag(player_t* caller, player_t* target, int minutes, StringEx reason, bool ban) {
  if (refuse(caller, reason.empty(), kNoReason) || refuse(caller, !zv_InGame(target), kNotFound) ||
      refuse(caller, !(ban ? pm->hasBan(caller) : pm->hasGag(caller)), kNoAccess)) {
    return false;
  }
  // Owners skip the cap, so their minutes reach zv_doBan or zv_doGag unchanged, zero and negatives
  // included.
  if (!pm->hasOwner(caller)) minutes = limitMinutes(minutes);
  UTIL_LogPrintf(ban ? "[ZELVARIN] %s (%s) banned %s (%s).\n" : "[ZELVARIN] %s (%s) gagged %s (%s).\n",
                 nameOf(caller).c_str(), steamIdOf(caller), nameOf(target).c_str(), target->steamid.c_str());
  if (ban) {
    zv_doBan(caller, target, minutes, reason);
  } else {
    zv_doGag(caller, target, minutes, reason);
  }
  return true;
}

bool FunctionManager::zv_ban(player_t* caller, player_t* target, int minutes, StringEx reason) {
  return banOrGag(caller, target, minutes, reason, true);
}

bool FunctionManager::zv_gag(player_t* caller, player_t* target, int minutes, StringEx reason) {
  return banOrGag(caller, target, minutes, reason, false);
}

bool FunctionManager::zv_slay(player_t* caller, player_t* target) {
  if (refuse(caller, !zv_InGame(target), kNotFound) || refuse(caller, !pm->hasSlay(caller), kNoAccess)) {
    return false;
  }
  // Slay writes no log line of its own here.
  zv_doSlay(caller, target);
  return true;
}

bool FunctionManager::slapCommon(player_t* caller, player_t* target, bool strong) {
  // The cool-down in tmgr is consulted only after the target and the right pass, because || stops
  // at the first refusal. The strong flag picks the right, the cool-down, the message and the
  // action.
  if (refuse(caller, !zv_InGame(target), kNotFound) ||
      refuse(caller, !(strong ? pm->hasBitchslap(caller) : pm->hasSlap(caller)), kNoAccess) ||
      refuse(caller, !(strong ? tmgr->doBitchslap(caller) : tmgr->doSlap(caller)),
             strong ? "Unable to bitchslap another player so quickly. Must wait 20 seconds.\n"
                    : "Unable to slap another player so quickly. Must wait 5 seconds.\n")) {
    return false;
  }
  UTIL_LogPrintf(strong ? "[ZELVARIN] %s (%s) bitchslapped %s.\n" : "[ZELVARIN] %s (%s) slapped %s.\n",
                 nameOf(caller).c_str(), steamIdOf(caller), nameOf(target).c_str());
  if (strong) {
    zv_doBitchSlap(caller, target);
  } else {
    zv_doSlap(caller, target);
  }
  return true;
}

bool FunctionManager::zv_slap(player_t* caller, player_t* target) { return slapCommon(caller, target, false); }

bool FunctionManager::zv_bitchslap(player_t* caller, player_t* target) { return slapCommon(caller, target, true); }

bool FunctionManager::zv_name(player_t* caller, player_t* target) {
  if (refuse(caller, !zv_InGame(target), kNotFound) || refuse(caller, !pm->hasName(caller), kNoAccess)) {
    return false;
  }
  StringEx command;
  // The forced name carries the target's slot index, so two renamed players get different names;
  // slot 7 gives "name PickANewName (7)".
  command.paramString("name PickANewName (%i)", target->index);
  UTIL_RunClientCmd(target, command);
  return true;
}

bool FunctionManager::zv_char(player_t* caller, player_t* target, int id) {
  if (refuse(caller, !zv_InGame(target), kNotFound) || refuse(caller, !pm->hasCharacter(caller), kNoAccess) ||
      refuse(caller, !flm->makeAnimal(target, id), "You did not give a valid Animal ID. Try Again!\n")) {
    return false;
  }
  answer(caller, "He has been transformed!\n");
  return true;
}

bool FunctionManager::zv_xis(player_t* caller, player_t* target) {
  // Character 0 is set through zv_char, so all of its refusals and its answer apply, and the shake
  // continues only when that succeeded.
  if (!zv_char(caller, target, 0)) return false;
  tmgr->continueDrunkShake(target);
  return true;
}

bool FunctionManager::zv_switch(player_t* caller, player_t* target) {
  // The game kind is checked first, so outside Counter-Strike no target or right check happens.
  if (refuse(caller, !zvengine::isCounterStrike(gametype), "This command works for Counter-Strike and CZ only!\n") ||
      refuse(caller, !zv_InGame(target), kNotFound) || refuse(caller, !pm->hasSwitch(caller), kNoAccess)) {
    return false;
  }
  zvtb->switchPlayer(target);
  StringEx text;
  // The team is read after the switch, so the number printed is the one UTIL_GetPlayerTeam reports
  // for the new team.
  text.paramString("You have been switched to the %i team.\n", UTIL_GetPlayerTeam(target));
  UTIL_ClientPrint(target, kPrintCenter, text);
  UTIL_LogPrintf("[ZELVARIN] %s (%s) switched %s (%s).\n", nameOf(caller).c_str(), steamIdOf(caller),
                 nameOf(target).c_str(), target->steamid.c_str());
  answer(caller, "Player switched!\n");
  return true;
}

// The command text of zv_execclient and zv_execall is run as the staff member
// typed it, ';' included: running any client command is what the execclient
// right is for.
bool FunctionManager::zv_execclient(player_t* caller, player_t* target, StringEx command) {
  if (refuse(caller, command.empty(), kNoClientCommand) || refuse(caller, !zv_InGame(target), kNotFound) ||
      refuse(caller, !pm->hasExecClient(caller), kNoAccess)) {
    return false;
  }
  UTIL_LogPrintf("[ZELVARIN] %s (%s) execclient %s (%s) with %s.\n", nameOf(caller).c_str(), steamIdOf(caller),
                 nameOf(target).c_str(), target->steamid.c_str(), command.c_str());
  answer(caller, "Command executed!\n");
  // The caller is answered before the command runs, and a newline is appended so the client sees a
  // complete command line.
  UTIL_RunClientCmd(target, command + "\n");
  return true;
}

bool FunctionManager::zv_execall(player_t* caller, StringEx command) {
  if (refuse(caller, command.empty(), kNoClientCommand) || refuse(caller, !pm->hasExecClient(caller), kNoAccess)) {
    return false;
  }
  UTIL_LogPrintf("[ZELVARIN] %s (%s) execall with %s.\n", nameOf(caller).c_str(), steamIdOf(caller),
                 command.c_str());
  answer(caller, "Command executed on all players!\n");
  // The line is built once and sent to every in-game slot from 1 to maxplayers.
  const StringEx line = command + "\n";
  for (int i = 1; i <= maxplayers; ++i) {
    if (zv_InGame(&players[i])) UTIL_RunClientCmd(&players[i], line);
  }
  return true;
}

bool FunctionManager::zv_report(player_t* caller, player_t* target, StringEx reason) {
  // A report is stored only between two players in the game; one from a
  // caller who is not would take the server-wide cool-down for nothing.
  if (!zv_InGame(caller)) return false;
  if (refuse(caller, !zv_InGame(target), kNotFound) || refuse(caller, reason.empty(), kNoReason) ||
      refuse(caller, !tmgr->doReport(caller), "Unable to report another player so quickly. Must wait 30 seconds.\n")) {
    return false;
  }
  // The caller is answered only after the report is handed to zv_doReport.
  zv_doReport(caller, target, reason);
  answer(caller, "This player has been reported to the server admins.\n");
  return true;
}
