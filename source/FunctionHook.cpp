#include "FunctionHook.h"

#include "CoreThreading.h"
#include "EngineAccess.h"
#include "FilterManager.h"
#include "FunctionManager.h"
#include "PlayerManager.h"
#include "ServerPlugin.h"
#include "SourceGlobals.h"
#include "TimeManager.h"

SayHook* sh = nullptr;
TeamSayHook* tsh = nullptr;
MinusVoiceRecordHook* mvrh = nullptr;
PlusVoiceRecordHook* pvrh = nullptr;

FunctionHook::FunctionHook(const char* name, const char* help)
    : ConCommand(name, nullptr, help, FCVAR_GAMEDLL), hookedName(name) {}

void FunctionHook::Init() {
  engineCommand = nullptr;
  ICvar* console = ConVar_Console();
  for (ConCommandBase* c = console != nullptr ? console->GetCommands() : nullptr; c != nullptr; c = c->GetNext()) {
    if (c == this || !c->IsCommand()) continue;
    if (hookedName.compareCase(c->GetName()) == 0) {
      engineCommand = static_cast<ConCommand*>(c);
      break;
    }
  }
  if (engineCommand == nullptr) {
    UTIL_LogPrintf("[ZELVARIN] The engine has no command %s: it is not passed on.\n", hookedName.c_str());
  }
  ConCommand::Init();
}

void FunctionHook::Dispatch() {
  if (engineCommand != nullptr) engineCommand->Dispatch();
}

player_t* FunctionHook::commandPlayer() {
  return UTIL_PlayerByIndex(g_ZelvarinServerPlugin.GetCommandIndex() + 1);
}

namespace {

bool startsWithCase(const StringEx& text, const char* prefix, size_t length) {
  return text.size() >= length && StringEx(text.substr(0, length)).compareCase(prefix) == 0;
}

// The chat pipeline of "say" and "say_team": flood control, gag, filter and
// the chat triggers. True when the line goes on to the engine's command.
bool chatPasses(player_t* p) {
  zv::CoreLock lock;
  if (flm == nullptr || pm == nullptr || fm == nullptr || tmgr == nullptr) return true;
  // Asked first for every line, so that flood control counts it.
  const bool mayspeak = flm->canSpeak(p);
  if (!mayspeak || p->isGagged) return false;
  StringEx text;
  const int argc = engine != nullptr ? engine->Cmd_Argc() : 0;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += " ";
    text += engine->Cmd_Argv(i);
  }
  if (flm->needsToFilter(p, text)) return false;
  text.trim();
  if (text.size() > 6) {
    if (startsWithCase(text, "chat:", 5) && pm->hasChat(p)) {
      fm->zv_chat(p, StringEx(text.substr(5)));
      return false;
    }
    if (startsWithCase(text, "admin:", 6)) {
      fm->sayadmin(p, StringEx(text.substr(6)));
      return false;
    }
    if (text.size() == 8 && text.compareCase("timeleft") == 0) {
      tmgr->doTimeleft(p);
      return false;
    }
    if (text.size() == 7 && text.compareCase("nextmap") == 0) {
      tmgr->doNextMap(p);
      return false;
    }
  }
  return true;
}

}  // namespace

void SayHook::Dispatch() {
  player_t* p = commandPlayer();
  // The server console (or an index the table does not hold) is not a
  // player: its line goes to the engine as it is.
  if (p == nullptr || chatPasses(p)) FunctionHook::Dispatch();
}

void TeamSayHook::Dispatch() {
  player_t* p = commandPlayer();
  if (p == nullptr || chatPasses(p)) FunctionHook::Dispatch();
}

void PlusVoiceRecordHook::Dispatch() {
  player_t* p = commandPlayer();
  bool gagged = false;
  if (p != nullptr) {
    zv::CoreLock lock;
    gagged = p->isGagged;
  }
  if (!gagged) FunctionHook::Dispatch();
}

void MinusVoiceRecordHook::Dispatch() {
  // Always passed on: a player gagged while talking must be able to stop.
  FunctionHook::Dispatch();
}
