// Who asks the IRC server about a nick's account (the IRC client).
#pragma once

#include "StringEx.h"

class IWhois {
 public:
  virtual ~IWhois() = default;
  // Queues one WHOIS line for the nick (the WHOIS worker paces the calls).
  virtual void whois(StringEx nick) = 0;
  // False while the last WHOIS line has not left yet: the WHOIS worker then
  // holds the next one back, so that questions never pile up in the queue of
  // outgoing lines.
  virtual bool readyForWhois() { return true; }
};
