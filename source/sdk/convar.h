// Zelvarin's own minimal stand-in for the Source engine API: console
// commands and console variables.
//
// A library's commands and variables are objects of the library (usually
// static ones). Each links itself into the library's own list when it is
// constructed; ConVar_Register hands the whole list to the engine's console
// (ICvar), which links the objects into its list of registered commands and
// variables through their m_pNext field. The engine finds them by name
// there, runs commands (Dispatch) and sets and reads variables.
#pragma once

#include <mutex>
#include <string>

#define CVAR_INTERFACE_VERSION "VEngineCvar002"

#define FCVAR_NONE 0
// The command or variable belongs to the game library.
#define FCVAR_GAMEDLL 4
// The value is not sent to clients (passwords and the like).
#define FCVAR_PROTECTED 32
// Single-player / server only.
#define FCVAR_SPONLY 64
// The variable holds no text value (a number only).
#define FCVAR_NEVER_AS_STRING 4096
// Added to everything a server plug-in registers.
#define FCVAR_PLUGIN 262144

class ICvar;

class ConCommandBase {
 public:
  ConCommandBase(const char* name, const char* helpString, int flags);
  virtual ~ConCommandBase();
  ConCommandBase(const ConCommandBase&) = delete;
  ConCommandBase& operator=(const ConCommandBase&) = delete;

  virtual bool IsCommand() const { return false; }
  virtual bool IsFlagSet(int flag) const { return (m_nFlags & flag) != 0; }
  virtual void AddFlags(int flags) { m_nFlags |= flags; }
  virtual const char* GetName() const { return m_pszName; }
  virtual const char* GetHelpText() const { return m_pszHelpString; }
  virtual bool IsRegistered() const { return m_bRegistered; }
  // Registers the object with the console ConVar_Register was given.
  virtual void Init();

  int GetFlags() const { return m_nFlags; }

  // The engine's list of registered commands and variables.
  ConCommandBase* GetNext() const { return m_pNext; }
  void SetNext(ConCommandBase* next) { m_pNext = next; }
  void SetRegistered(bool registered) { m_bRegistered = registered; }

  // The library's own list of its commands and variables.
  static ConCommandBase* LibraryHead();
  ConCommandBase* LibraryNext() const { return m_pLibraryNext; }

 private:
  const char* m_pszName;
  const char* m_pszHelpString;
  int m_nFlags;
  bool m_bRegistered = false;
  ConCommandBase* m_pNext = nullptr;
  ConCommandBase* m_pLibraryNext = nullptr;
};

typedef void (*FnCommandCallback)();

class ConCommand : public ConCommandBase {
 public:
  ConCommand(const char* name, FnCommandCallback callback, const char* helpString = nullptr, int flags = 0,
             void* completionFunc = nullptr);

  bool IsCommand() const override { return true; }
  // Runs the command; the engine's Cmd_Argc/Cmd_Argv/Cmd_Args describe it.
  virtual void Dispatch();

 private:
  FnCommandCallback m_fnCommandCallback;
};

// A console variable. Its value may be read from any thread; the engine
// sets it on its own thread.
class ConVar : public ConCommandBase {
 public:
  ConVar(const char* name, const char* defaultValue, int flags, const char* helpString);

  const char* GetDefault() const { return m_pszDefaultValue; }
  float GetFloat() const;
  int GetInt() const;
  // The text value; valid until the value next changes (engine thread).
  const char* GetString() const;
  // A copy of the text value, safe from any thread.
  std::string GetStringCopy() const;

  void SetValue(const char* value);
  void SetValue(float value);
  void SetValue(int value);
  void Revert() { SetValue(m_pszDefaultValue); }

 private:
  const char* m_pszDefaultValue;
  mutable std::mutex m_lock;
  std::string m_text;
  float m_fValue = 0.0f;
  int m_nValue = 0;
};

// The engine's console.
class ICvar {
 public:
  virtual ~ICvar() = default;
  // Links the object into the engine's list (it is found by name from then
  // on, the newest registration of a name first).
  virtual void RegisterConCommandBase(ConCommandBase* variable) = 0;
  // The variable of that name; null when none is registered.
  virtual ConVar* FindVar(const char* name) = 0;
  // The first entry of the engine's list; walk it with GetNext().
  virtual ConCommandBase* GetCommands() = 0;
};

// Registers every command and variable of this library with the console,
// adding the flags to each first (Init runs for each, in the library's
// list order).
void ConVar_Register(ICvar* cvar, int addFlags);
// The console ConVar_Register was given (null before).
ICvar* ConVar_Console();
