// Who asks the IRC server about a nick's account (the IRC client).
#pragma once

#include "StringEx.h"

class IWhois {
 public:
  virtual ~IWhois() = default;
  // Queues one WHOIS line for the nick (the WHOIS worker paces the calls),
  // unless nobody needs the answer any more at this moment: a routine
  // question (for the channel list: names list, JOIN, mode change) is of use
  // while the nick is in the channel, any question while a command of the
  // nick waits for the answer. True when the line was queued.
  virtual bool whois(StringEx nick, bool routine) = 0;
  // False while the next WHOIS line would not leave at once (the last one
  // has not left the queue of outgoing lines yet, other lines are to go
  // first, or the pace has no room for it): the WHOIS worker holds it back
  // until then. Urgent: for a command that may be a staff member's.
  virtual bool readyForWhois(bool urgent) = 0;
};
