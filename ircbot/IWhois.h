// Who asks the IRC server about a nick's account (the IRC client).
#pragma once

#include "StringEx.h"

class IWhois {
 public:
  virtual ~IWhois() = default;
  // Queues one WHOIS line for the nick (the WHOIS worker paces the calls).
  virtual void whois(StringEx nick) = 0;
  // False while the next WHOIS line would not leave at once (the last one
  // has not left the queue of outgoing lines yet, other lines are to go
  // first, or the pace has no room for it): the WHOIS worker holds it back
  // until then. Urgent: for a command of a staff member.
  virtual bool readyForWhois(bool urgent) {
    (void)urgent;
    return true;
  }
};
