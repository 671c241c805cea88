// What a link node needs of its relay: passing a packet on to the others.
#pragma once

#include "StringEx.h"

class IRelay {
 public:
  virtual ~IRelay() = default;
  // Queues the message on every node but the one with excludedId.
  virtual bool broadcast(int excludedId, StringEx message) = 0;
};
