// Who asks the IRC server about a nick's account (the IRC client).
#pragma once

#include "StringEx.h"

class IWhois {
 public:
  virtual ~IWhois() = default;
  // Queues one WHOIS line for the nick (the WHOIS worker paces the calls).
  virtual void whois(StringEx nick) = 0;
};
