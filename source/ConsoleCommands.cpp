// The server console commands of the plug-in and its client-command
// callback: the zv_ command set, vote keys and shield purchases.
#include <cstdlib>

#include "Actions.h"
#include "CoreThreading.h"
#include "EngineAccess.h"
#include "FunctionManager.h"
#include "Lifecycle.h"
#include "ListenServer.h"
#include "PlayerManager.h"
#include "ServerPlugin.h"
#include "SourceGlobals.h"
#include "Sync.h"
#include "VoteManager.h"

namespace {

// The argument count and text of the command the engine runs now.
int argCount() { return engine != nullptr ? engine->Cmd_Argc() : 0; }

StringEx argText() {
  const char* args = engine != nullptr ? engine->Cmd_Args() : nullptr;
  return StringEx(args != nullptr ? args : "");
}

StringEx argWord(int n) {
  const char* word = engine != nullptr ? engine->Cmd_Argv(n) : nullptr;
  return StringEx(word != nullptr ? word : "");
}

void consoleReload() {
  zv::CoreLock lock;
  zv_Reload();
}

void consoleBan() {
  zv::CoreLock lock;
  if (argCount() < 3 || fm == nullptr) return;
  player_t* target = nullptr;
  int minutes = 0;
  StringEx reason;
  if (!fm->parseArgs(argText(), target, minutes, reason)) {
    UTIL_LogPrintf("[ZELVARIN] Rcon ban failed due to invalid parameters.\n");
    return;
  }
  zv_doBan(nullptr, target, minutes, reason);
}

void consoleKick() {
  zv::CoreLock lock;
  if (argCount() < 2 || fm == nullptr) return;
  player_t* target = nullptr;
  StringEx reason;
  if (!fm->parseArgs(argText(), target, reason)) {
    UTIL_LogPrintf("[ZELVARIN] Rcon kick failed due to invalid parameters.\n");
    return;
  }
  zv_doKick(nullptr, target, reason);
}

void consoleGag() {
  zv::CoreLock lock;
  if (fm == nullptr) return;
  player_t* target = nullptr;
  int minutes = 0;
  StringEx reason;
  if (!fm->parseArgs(argText(), target, minutes, reason)) return;
  zv_doGag(nullptr, target, minutes, reason);
}

void consoleResetIrc() {
  // Not under the core mutex: closing waits for the link threads, which
  // take it.
  if (ls == nullptr) return;
  if (ls->isConnected()) ls->closeServer();
  zv_OpenLinkIfConfigured();
}

void consoleNextMap() { zv_NextMapCommand(); }

void consoleTest() {}

ConCommand g_zvReload("zv_reload", consoleReload, "reloads the settings for the plugin");
ConCommand g_zvBan("zv_ban", consoleBan, "bans a player");
ConCommand g_zvKick("zv_kick", consoleKick, "kicks a player");
ConCommand g_zvGag("zv_gag", consoleGag, "gags a player");
ConCommand g_zvResetIrc("zv_resetirc", consoleResetIrc, "resets irc");
ConCommand g_zvNextMap("zv_nextmap", consoleNextMap, "changes to the next map");
ConCommand g_zvTest("zv_test", consoleTest, "print debug");

// Refusal of a shield purchase: console and chat lines to the buyer.
void refuseShield(player_t* p) {
  System_Response("Unable to buy the shield. Shield is disabled.\n", p->edict);
  UTIL_ClientPrint(p, kPrintChat, StringEx("Unable to buy the shield. Shield is disabled."));
}

bool shieldDisabled() { return UTIL_GetCvarInt("zelvarin_shield") == 1; }

// Removes every "shield", in any letter case, from the text.
StringEx withoutShield(const StringEx& text) {
  StringEx out;
  size_t i = 0;
  while (i < text.size()) {
    if (i + 6 <= text.size() && StringEx(text.substr(i, 6)).compareCase("shield") == 0) {
      i += 6;
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

PLUGIN_RESULT voteKey(player_t* p) {
  if (vm == nullptr || pm == nullptr || !vm->isVoting() || !pm->hasVote(p)) return PLUGIN_CONTINUE;
  vm->enterVoteKey(p, argWord(1).parseInt());
  return PLUGIN_STOP;
}

PLUGIN_RESULT autobuy(player_t* p) {
  const StringEx args = argText();
  if (!shieldDisabled() || args.findCase("shield") < 0) return PLUGIN_CONTINUE;
  refuseShield(p);
  if (args.size() > 7) {
    // The client's own text goes back into its console: nothing in it may
    // end the command or start another one.
    const StringEx rest = zv_SanitizeClientText(withoutShield(args));
    StringEx command;
    command.paramString("cl_setautobuy \"%s\"\n", rest.c_str());
    UTIL_RunClientCmd(p, command);
  } else {
    UTIL_RunClientCmd(p, "primammo\n");
  }
  return PLUGIN_STOP;
}

}  // namespace

PLUGIN_RESULT CZelvarinServerPlugin::ClientCommand(edict_t* pEntity) {
  if (pEntity == nullptr || engine == nullptr) return PLUGIN_CONTINUE;
  zv::CoreLock lock;
  player_t* p = zv_SlotOfEdict(pEntity);
  if (p == nullptr) return PLUGIN_CONTINUE;
  const StringEx cmd = argWord(0);

  if (FunctionManager::isCommandName(cmd.c_str())) {
    if (fm == nullptr) return PLUGIN_CONTINUE;
    return fm->dispatchClientCommand(p, cmd, argCount(), argText()) ? PLUGIN_STOP : PLUGIN_CONTINUE;
  }
  if (cmd.compareCase("menuselect") == 0 && argCount() >= 2) return voteKey(p);
  if (cmd.size() >= 6 && StringEx(cmd.substr(0, 6)).compareCase("shield") == 0) {
    if (!shieldDisabled()) return PLUGIN_CONTINUE;
    refuseShield(p);
    UTIL_RunClientCmd(p, "primammo\n");
    return PLUGIN_STOP;
  }
  if (cmd.compareCase("cl_setautobuy") == 0) return autobuy(p);
  return PLUGIN_CONTINUE;
}
