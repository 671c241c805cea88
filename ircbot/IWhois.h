// Who asks the IRC server about a nick's account (the IRC client).
#pragma once

#include "StringEx.h"

class IWhois {
 public:
  virtual ~IWhois() = default;
  // Queues one WHOIS line for the nick (the WHOIS worker paces the calls).
  virtual void whois(StringEx nick) = 0;
  // False while the next WHOIS line is to wait (the last one has not left
  // the queue of outgoing lines yet, or, unless urgent, other lines are to
  // go first): the WHOIS worker holds it back until then.
  virtual bool readyForWhois(bool urgent) {
    (void)urgent;
    return true;
  }
};
