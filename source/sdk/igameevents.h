// Zelvarin's own minimal stand-in for the Source engine API: game events.
#pragma once

#define INTERFACEVERSION_GAMEEVENTSMANAGER "GAMEEVENTSMANAGER001"
#define INTERFACEVERSION_GAMEEVENTSMANAGER2 "GAMEEVENTSMANAGER002"

// One event: a name and its keys.
class IGameEvent {
 public:
  virtual ~IGameEvent() = default;
  virtual const char* GetName() const = 0;
  // The key's value, or the default when the event has no such key.
  virtual int GetInt(const char* keyName, int defaultValue = 0) = 0;
  virtual const char* GetString(const char* keyName, const char* defaultValue = "") = 0;
};

class IGameEventListener2 {
 public:
  virtual ~IGameEventListener2() = default;
  virtual void FireGameEvent(IGameEvent* event) = 0;
};

// The older event manager: bound by plug-ins, not used through this API.
class IGameEventManager {
 public:
  virtual ~IGameEventManager() = default;
};

class IGameEventManager2 {
 public:
  virtual ~IGameEventManager2() = default;
  // Registers the listener for one event name (serverSide: the server's own
  // events). False when the engine does not know the event.
  virtual bool AddListener(IGameEventListener2* listener, const char* name, bool serverSide) = 0;
  // Removes every registration of the listener.
  virtual void RemoveListener(IGameEventListener2* listener) = 0;
};
