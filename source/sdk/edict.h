// Zelvarin's own minimal stand-in for the Source engine API: entities.
//
// An edict_t is the engine's handle of an entity slot; for a client it
// leads to the game's player entity (GetUnknown()->GetBaseEntity()).
// CBaseEntity is abstract here: the engine (or the tests' in-memory engine)
// provides the objects, the core only calls these virtuals.
#pragma once

#include "mathlib.h"

class CBaseEntity;

// The engine-side face of a game object.
class IServerUnknown {
 public:
  virtual ~IServerUnknown() = default;
  // The game entity behind the object; may be null.
  virtual CBaseEntity* GetBaseEntity() = 0;
};

// Bit of edict_t::m_fStateFlags: the slot holds no entity.
constexpr int FL_EDICT_FREE = 2;

struct edict_t {
  int m_fStateFlags = FL_EDICT_FREE;
  // Entity index of the slot (0 is the world, 1..max clients are players).
  int m_iIndex = 0;
  IServerUnknown* m_pUnk = nullptr;

  bool IsFree() const { return (m_fStateFlags & FL_EDICT_FREE) != 0; }
  IServerUnknown* GetUnknown() const { return m_pUnk; }
};

// A game entity. Reads may be made from any thread; the calls that change
// the entity (Teleport, SetAbsVelocity, NetworkStateChanged) only on the
// engine thread (wrap them in zv::runOnEngineThread).
class CBaseEntity : public IServerUnknown {
 public:
  CBaseEntity* GetBaseEntity() override { return this; }

  virtual Vector GetAbsOrigin() const = 0;
  virtual Vector GetAbsVelocity() const = 0;
  // Moves the entity; a null argument leaves that property as it is.
  virtual void Teleport(const Vector* newPosition, const QAngle* newAngles, const Vector* newVelocity) = 0;
  virtual void SetAbsVelocity(const Vector& velocity) = 0;
  // Tells the engine that networked state of the entity is about to change.
  virtual void NetworkStateChanged() = 0;
  virtual bool IsPlayer() const = 0;
  virtual bool IsBot() const = 0;

  // Fields of the game's player object. Reads from any thread; the setters
  // only on the engine thread. The bodies answer as an entity without them.
  virtual int GetHealth() const { return 0; }
  virtual void SetHealth(int health) {}
  virtual int GetTeamNumber() const { return 0; }
  virtual void SetTeamNumber(int team) {}
  virtual int GetModelNumber() const { return 0; }
  virtual void SetModelNumber(int model) {}
};
