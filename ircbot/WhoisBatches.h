// The WHOIS lines out that ask about several nicks at once ("WHOIS a,b,c"),
// and what the server's answers show.
//
// Servers differ in how they take a list of nicks, whatever their ISUPPORT
// says (MAXTARGETS speaks of PRIVMSG and NOTICE):
//   - most answer nick by nick, each answer ended by its own end line
//     ("318 <bot> a", "318 <bot> b");
//   - some answer nick by nick and end the whole line with one end line that
//     names the list ("318 <bot> a,b,c"), which a long list may cut at the
//     line's 512 bytes;
//   - some answer only the first nick;
//   - some take the list as one name ("401 <bot> a,b", "318 <bot> a,b").
// A line that names a list is never an answer about one nick of it: a nick
// is answered only by its own lines (its 311, 330 or 401 before the end that
// names the list, or its own end line). Replies come in the order the lines
// went, so a line is over when the server ends it with a line naming the
// list, when every nick of it had its own end, when the server answers the
// PING the client sends behind a line while it does not know yet how the
// server takes lists (the marker), or when the answer to a later line
// begins. A nick the line's answer left out is asked again, alone.
// Once a line shows that the server answers only part of a list or takes
// it as one name, the client asks one nick a line from then on (kOneNick,
// for the life of the client); once a line was answered nick by nick, the
// server is known to split lists (kSplit, for the connection). A line whose
// answer is not over after kMaxWaitMs is taken as over.
//
// No lock and no thread: the WHOIS worker holds its lock around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "StringEx.h"

class WhoisBatches {
 public:
  enum class Lists { kUnknown, kSplit, kOneNick };
  // Lines remembered at most; beyond them the oldest is forgotten (a server
  // that answers none of them leaves its nicks' commands to their deadlines).
  static constexpr std::size_t kMaxOpen = 16;
  // A line whose answer is not over this long after it went is taken as
  // over (a server that never answers the marker holds nothing for good).
  static constexpr std::int64_t kMaxWaitMs = 30000;

  // What the server's last line settled.
  struct Settled {
    std::vector<StringEx> answered;  // answered by their own lines before the list's end: no account unless a 330 came
    std::vector<StringEx> again;     // left out of their line's answer: to be asked again, alone
  };

  // A line of two or more nicks went out at nowMs; marker: the PING token
  // sent behind it (empty: none).
  void sent(const std::vector<StringEx>& nicks, const StringEx& marker, std::int64_t nowMs);
  // The lines out for kMaxWaitMs by nowMs are over: what they left out is
  // asked again.
  void expire(std::int64_t nowMs, Settled& settled);
  // A line of the answer about one nick (311, 330 or 401): a line before
  // the nick's comes to its end.
  void part(const StringEx& nick, Settled& settled);
  // The nick's own end line (318 <nick>).
  void ended(const StringEx& nick, Settled& settled);
  // An end line that names a list (318 <a,b,...>, maybe cut short): it ends
  // the line that asked about that list, if any.
  void listEnded(const StringEx& list, Settled& settled);
  // The server answered the marker PING: its line, and every one before, is over.
  void markerAnswered(const StringEx& token, Settled& settled);

  Lists lists() const { return lists_; }
  // True while a line of several nicks is out and the server's way with
  // lists is not known yet.
  bool probing() const;
  // True once, when a line first showed that the server does not split lists.
  bool takeTurnedOneNick();
  // A new connection: the lines out are forgotten; a server that splits
  // lists is asked again (one that did not stays at one nick a line).
  void newConnection();
  // Forgets the lines out (the nicks they asked about are gone).
  void clear();
  std::size_t open() const { return open_.size(); }

 private:
  struct Line {
    std::vector<StringEx> nicks;
    std::vector<bool> seen;   // a line of the nick's own answer came
    std::vector<bool> ended;  // its own end line came
    StringEx list;            // "a,b,c" as sent
    StringEx marker;
    std::int64_t sentMs = 0;
  };
  using Lines = std::deque<Line>;
  // The oldest line out that asks about the nick (exactly, else in another
  // letter case) and where in it; false when none does.
  bool find(const StringEx& nick, Lines::iterator& line, std::size_t& at);
  // The lines before the given one are over: what they left out is asked again.
  void closeBefore(Lines::iterator line, Settled& settled);
  // Closes the line: answered, asked again, what it shows of the server.
  enum class End { kLater, kList, kMarker };
  void close(Lines::iterator line, End how, Settled& settled);
  void setLists(Lists lists);

  Lines open_;
  Lists lists_ = Lists::kUnknown;
  bool turnedOneNick_ = false;
};
