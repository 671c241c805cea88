// One line from the IRC server, parsed once into its parts.
//
//   [@tags] [:prefix] COMMAND [param ...] [:trailing param]
//
// The tags (IRCv3 "key=value;key2", escaped) are kept as sent and read one
// key at a time with tag(). The prefix "nick!user@host" gives the sender's nick, user and host (the
// host may be an IPv6 address, full of colons); a server prefix has no "!"
// or "@" and is all nick. Parameters are separated by one or more blanks;
// a parameter that starts with ":" takes the rest of the line, blanks and
// colons included, and is always the last one. Every handler of the client
// reads this value; nobody splits the raw line again.
//
// IrcLineBuffer joins the lines that arrive split over several receives.
#pragma once

#include <vector>

#include "StringEx.h"

struct IrcMessage {
  StringEx tags;     // without the leading "@"; empty when the line has none
  StringEx prefix;   // without the leading ":"; empty when the line has none
  StringEx nick;     // prefix up to the first "!" or "@"
  StringEx user;     // between "!" and "@"
  StringEx host;     // after the first "@"
  StringEx command;  // as sent ("PRIVMSG", "353", ...)
  std::vector<StringEx> params;  // the trailing parameter included, last
  bool hasTrailing = false;      // the last parameter came after " :"

  // Parses one line (no line end). False for a line without a command.
  static bool parse(const StringEx& line, IrcMessage& out);

  // The three-digit numeric of a server reply, 0 for a command word.
  int numeric() const;
  // The command compared ignoring case.
  bool is(const char* word) const { return command.compareCase(word) == 0; }
  // Parameter i (from 0), the empty text when there is none.
  const StringEx& param(size_t i) const;
  // The value of the tag with exactly this key (a client-only "+key" is
  // another key), unescaped; a key without a value gives the empty text.
  // False when the line has no such tag.
  bool tag(const char* key, StringEx& value) const;
  // The last parameter (the message text of PRIVMSG, the reason of QUIT,
  // the nick list of 353), the empty text when there are none.
  const StringEx& last() const;
};

// Splits received bytes into lines. Every carriage return and line feed ends
// a line; empty lines are dropped. Text after the last line end is kept and
// completed by the next receive. An unfinished line longer than kMaxTail is
// no IRC line: it is dropped, and so is the rest of it up to its line end.
class IrcLineBuffer {
 public:
  static constexpr size_t kMaxTail = 8192;

  // Appends the complete lines of data (after the kept tail) to lines.
  void feed(const std::string& data, std::vector<StringEx>& lines);
  void clear();
  size_t pending() const { return tail_.size(); }

 private:
  std::string tail_;
  bool discarding_ = false;
};
