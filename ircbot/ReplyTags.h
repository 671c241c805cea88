// The tags of the bot's link requests, and where the game servers' answers
// to them go.
//
// A request's tag says where its answer is shown: the channel (kick, gag,
// ban, maps) or the nick that asked (the player list). A game server takes a
// tag only when it is printable ASCII without blanks, and sends it back with
// the answer; the bot chooses the tag and maps it back:
//   - the channel: its name when that is such a tag; otherwise (a name in
//     UTF-8 or latin1, or one holding "!", the packet's separator) "#" and
//     the name's bytes with every byte that may not stand in a tag, and "%",
//     written as "%" and two hex digits ("#zélvarin" gives "#z%C3%A9lvarin");
//   - a nick: the nick itself when it is such a tag and no answer for
//     somebody else waits under it; otherwise "~" and a number (no nick holds
//     a "~").
// An answer follows the person who asked: the tag of a nick follows its NICK
// changes, and once the nick leaves the channel (or the bot leaves it, or
// its connection to IRC is replaced) the answers still to come under its
// tag are dropped: they never reach whoever takes the nick next.
//
// A nick's tag is kept for kKeepSeconds after its last request (an answer
// comes within a second, a player list in a few packets); at most kMaxTags
// are kept, the least recently used going first. The bot holds its lock
// around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "StringEx.h"

class ReplyTags {
 public:
  static constexpr std::int64_t kKeepSeconds = 120;
  static constexpr std::size_t kMaxTags = 256;

  // True when the text may stand in a link packet as its tag as it is.
  static bool isLinkTag(const StringEx& text);
  // The tag of requests answered in the channel.
  static StringEx channelTag(const StringEx& channel);

  // The tag of a request whose answer goes to the nick, asked at now on the
  // IRC connection numbered connection.
  StringEx tagFor(const StringEx& nick, std::int64_t now, std::uint64_t connection);

  enum class Route {
    kNick,     // to the nick the person has now
    kGone,     // the person left: dropped
    kUnknown,  // no request of the bot's has the tag
  };
  // Where an answer with the tag goes, on the IRC connection numbered
  // connection; the nick goes to nick.
  Route route(const StringEx& tag, std::int64_t now, std::uint64_t connection, StringEx& nick);

  // The nick's answers follow it to the new nick.
  void renamed(const StringEx& oldNick, const StringEx& newNick);
  // The nick left the channel: its answers are dropped.
  void left(const StringEx& nick);
  // The bot left the channel: every nick's answers are dropped.
  void leftAll();

 private:
  struct Entry {
    StringEx nick;             // the nick the person has now
    bool gone = false;         // the person left
    std::uint64_t connection;  // the IRC connection the nick was seen on
    std::int64_t lastUsed;
  };
  void expire(std::int64_t now);

  std::unordered_map<StringEx, Entry, StringHasher> byTag_;
  std::uint64_t nextNumber_ = 1;
};
