// One timed job: due time, job code, acting and receiving player, text.
// Held by value in the queues of TimeManager and PlayerManager.
#pragma once

#include "PlayerTable.h"
#include "StringEx.h"

class CommandObject {
 public:
  CommandObject() = default;

  void setTime(float t) { time = t; }
  void setType(int t) { type = t; }
  void setDoPlayer(player_t* p) { doPlayer = p; }
  // Also remembers which client holds the slot now (its generation), so that
  // the job can tell later whether the slot still belongs to him.
  void setRecvPlayer(player_t* p) {
    recvPlayer = p;
    recvGeneration = p != nullptr ? p->generation : 0;
  }
  void setCommand(const StringEx& c) { command = c; }

  float getTime() const { return time; }
  int getType() const { return type; }
  player_t* getDoPlayer() const { return doPlayer; }
  player_t* getRecvPlayer() const { return recvPlayer; }
  // The receiving player while his slot still holds the client it held when
  // the job was queued; none once that client left (the slot may meanwhile
  // belong to somebody else).
  player_t* getRecvPlayerIfSameClient() const {
    return recvPlayer != nullptr && recvPlayer->generation == recvGeneration ? recvPlayer : nullptr;
  }
  StringEx getCommand() const { return command; }

  // True when this job is due LATER than the other: a std::priority_queue
  // over this ordering has the earliest job on top.
  bool operator<(const CommandObject& other) const { return !(other.time >= time); }

 private:
  float time = 0.0f;
  player_t* doPlayer = nullptr;
  player_t* recvPlayer = nullptr;
  unsigned recvGeneration = 0;
  StringEx command = StringEx("NONE");
  int type = 0;
};
