// Rate limits of the bot's commands.
//
// The table is keyed by command number (3 to 10), game-server number (1 to n)
// and a key: the sender's nick for per-user limits, "GLOBAL" for a limit that
// everybody shares. A request is refused while the expiry of its entry has
// not passed (the expiry second itself still counts as waiting); a refused
// attempt does not prolong the wait. Command 11 and every command or server
// number outside what init created are never limited.
//
// The table also remembers, per nick, until when a flood notice was last
// sent, so that a user who keeps trying gets one notice per wait, not one
// line of the bot per attempt.
//
// Used by the bot's command handling on the IRC receive worker only; the
// clock can be replaced for tests.
#pragma once

#include <ctime>
#include <functional>
#include <unordered_map>

#include "StringEx.h"

struct FloodEntry {
  StringEx key = "GLOBAL";
  int command = 0;
  int serverId = 0;
  int expiry = 0;

  void set(const StringEx& k, int c, int s, int e) {
    key = k;
    command = c;
    serverId = s;
    expiry = e;
  }
};

class FloodControl {
 public:
  using Clock = std::function<std::time_t()>;

  FloodControl();

  // Tables for commands 3 to 10 and servers 1 to n.
  void init(int n);
  // True: carry the command out (and the entry now waits until expiry).
  // False: refused; until (when given) receives the second the wait ends.
  bool check(const StringEx& key, int command, int serverId, int expiry, int* until = nullptr);
  // True when a flood notice may go to the nick for a wait that ends at
  // until: at most one per nick until that second has passed.
  bool claimNotice(const StringEx& nick, int until);

  void setClock(Clock clock) { clock_ = std::move(clock); }
  int now() const { return static_cast<int>(clock_()); }

 private:
  using KeyTable = std::unordered_map<StringEx, FloodEntry, StringHasher>;
  using ServerTable = std::unordered_map<int, KeyTable>;
  std::unordered_map<int, ServerTable> commands_;
  std::unordered_map<StringEx, int, StringHasher> noticeUntil_;
  Clock clock_;
};
