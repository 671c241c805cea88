// Zelvarin's own minimal stand-in for the Source engine API: the engine
// server interface.
//
// Only the operations the core's Source bodies (and, later, the Source
// plug-in) call are declared; the plug-in adds more as it needs them.
// The process has one instance, reached through the global `engine`: the
// Source plug-in binds it at load, the tests' in-memory engine sets it.
//
// Operations that change engine state (ChangeLevel, ClientPrintf,
// ServerCommand, ClientCommand, LogPrint) may only be called on the engine
// thread: core code wraps them in zv::runOnEngineThread.
#pragma once

#include "edict.h"
#include "mathlib.h"

class INetChannelInfo;
class IRecipientFilter;
class bf_write;

// Version names of the engine's interfaces, as a plug-in asks for them.
#define INTERFACEVERSION_VENGINESERVER "VEngineServer021"

class IVEngineServer {
 public:
  virtual ~IVEngineServer() = default;

  // Engine time in seconds.
  virtual float Time() = 0;
  // Changes the level; s2 is the landmark (null: none).
  virtual void ChangeLevel(const char* s1, const char* s2) = 0;
  // Prints a text in the console of one client (the text is not a format).
  virtual void ClientPrintf(edict_t* edict, const char* text) = 0;
  // Entity index of an edict; -1 for an edict the engine does not know.
  virtual int IndexOfEdict(const edict_t* edict) = 0;
  // The edict of an entity index; null when the index is out of range.
  virtual edict_t* PEntityOfEntIndex(int index) = 0;
  // Appends a text to the server's command buffer.
  virtual void ServerCommand(const char* text) = 0;
  // Runs a text in one client's console as if typed there (not a format).
  virtual void ClientCommand(edict_t* edict, const char* text) = 0;
  // Appends a text to the server log.
  virtual void LogPrint(const char* text) = 0;
  // The game directory into buf (cut to maxLength - 1 characters).
  virtual void GetGameDir(char* buf, int maxLength) = 0;

  // The operations below have bodies that answer as an engine without the
  // feature, so that an engine stand-in only overrides what it models.

  // Network channel of the client with that entity index; null for a bot,
  // a free slot, or an index the engine does not have.
  virtual INetChannelInfo* GetPlayerNetInfo(int playerIndex) { return nullptr; }
  // Starts a user message to the filter's recipients; the payload is written
  // into the returned writer and sent by MessageEnd. One message at a time,
  // on the engine thread.
  virtual bf_write* UserMessageBegin(IRecipientFilter* filter, int msgType) { return nullptr; }
  virtual void MessageEnd() {}
  // The console command being run: argument count (the command name
  // included), argument n (0 is the name; "" past the end) and the text
  // after the name.
  virtual int Cmd_Argc() { return 0; }
  virtual const char* Cmd_Argv(int argc) { return ""; }
  virtual const char* Cmd_Args() { return ""; }
  // A client's console variable (as its client sent it); "" when unknown.
  virtual const char* GetClientConVarValue(int clientIndex, const char* name) { return ""; }
};

// The engine server interface of the process.
extern IVEngineServer* engine;
