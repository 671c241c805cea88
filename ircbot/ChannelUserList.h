// The users of the bot's channel: each nick's level there and, once a WHOIS
// answered, the IRC account it is logged in with.
//
// Levels are single bits so that a mask can admit several: 1 plain member,
// 2 voiced (or half-operator), 4 operator (or owner, admin); 0 means "not in
// the list". The account is what ties a nick to a staff member, so it must
// never outlive the person behind the nick: leaving the channel drops it, a
// JOIN forgets it until WHOIS answers again, a NICK change carries exactly
// the old nick's account. Nicks are compared exactly (case matters).
//
// One lock guards both maps; every operation holds it for its whole run, so
// the list may be changed on the IRC receive worker while the game-server
// links' workers read it.
#pragma once

#include <mutex>
#include <unordered_map>

#include "StringEx.h"

class ChannelUserList {
 public:
  static constexpr int kMember = 1;
  static constexpr int kVoice = 2;
  static constexpr int kOperator = 4;

  // The nick's level, 0 when the nick is not in the list.
  int getLevel(const StringEx& nick) const;
  // Enters the nick with the level; a nick already in the list keeps its level.
  void add(const StringEx& nick, int level);
  // Takes the nick's level out.
  void remove(const StringEx& nick);
  // The nick ends with the new level.
  void setLevel(const StringEx& nick, int level);

  // The nick's account, the empty text when none is known.
  StringEx getAccount(const StringEx& nick) const;
  // Records the account only when the nick has none yet.
  void setAccount(const StringEx& nick, const StringEx& account);
  // The answer of a WHOIS: replaces the nick's account, but only while the
  // nick is in the channel (an answer that arrives after the nick left records
  // nothing). True when recorded. An empty account is no account.
  bool recordAccount(const StringEx& nick, const StringEx& account);
  // Forgets the nick's account.
  void removeAccount(const StringEx& nick);
  // The nick left (PART, QUIT, KICK): level and account go.
  void forget(const StringEx& nick);
  // A NICK change: the new nick takes the old one's level and exactly its
  // account (none when it had none); the old nick keeps neither.
  void rename(const StringEx& oldNick, const StringEx& newNick);
  void clear();

  size_t size() const;

 private:
  mutable std::mutex lock_;
  std::unordered_map<StringEx, int, StringHasher> levels_;
  std::unordered_map<StringEx, StringEx, StringHasher> accounts_;
};
