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
  void setRecvPlayer(player_t* p) { recvPlayer = p; }
  void setCommand(const StringEx& c) { command = c; }

  float getTime() const { return time; }
  int getType() const { return type; }
  player_t* getDoPlayer() const { return doPlayer; }
  player_t* getRecvPlayer() const { return recvPlayer; }
  StringEx getCommand() const { return command; }

  // True when this job is due LATER than the other: a std::priority_queue
  // over this ordering has the earliest job on top.
  bool operator<(const CommandObject& other) const { return !(other.time >= time); }

 private:
  float time = 0.0f;
  player_t* doPlayer = nullptr;
  player_t* recvPlayer = nullptr;
  StringEx command = StringEx("NONE");
  int type = 0;
};
