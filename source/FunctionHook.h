// Console-command hooks: the engine gives a server plug-in no callback for
// chat or voice, so the plug-in registers commands named like the engine's
// own "say", "say_team", "+voicerecord" and "-voicerecord". The engine finds
// the newest registration of a name first, so these run instead of the
// engine's; a hook that lets a command through runs the engine's own one.
#pragma once

#include "PlayerTable.h"
#include "StringEx.h"
#include "convar.h"

class FunctionHook : public ConCommand {
 public:
  FunctionHook(const char* name, const char* help);
  ~FunctionHook() override = default;

  // Finds the engine's own command of the hooked name, then registers.
  void Init() override;
  // Runs the engine's own command (nothing when it was not found).
  void Dispatch() override;

  bool hasEngineCommand() const { return engineCommand != nullptr; }

 protected:
  // The slot of the client whose command runs now; none for the server
  // console or an index outside the player table.
  static player_t* commandPlayer();

  StringEx hookedName;
  ConCommand* engineCommand = nullptr;
};

class SayHook : public FunctionHook {
 public:
  SayHook() : FunctionHook("say", "say hook") {}
  void Dispatch() override;
};

class TeamSayHook : public FunctionHook {
 public:
  TeamSayHook() : FunctionHook("say_team", "team say hook") {}
  void Dispatch() override;
};

class PlusVoiceRecordHook : public FunctionHook {
 public:
  PlusVoiceRecordHook() : FunctionHook("+voicerecord", "plus mic hook") {}
  void Dispatch() override;
};

class MinusVoiceRecordHook : public FunctionHook {
 public:
  MinusVoiceRecordHook() : FunctionHook("-voicerecord", "minus mic hook") {}
  void Dispatch() override;
};

extern SayHook* sh;
extern TeamSayHook* tsh;
extern MinusVoiceRecordHook* mvrh;
extern PlusVoiceRecordHook* pvrh;
