// Automatic replies: rules of the configuration file (section AutoReply,
// keys Search<N>, Reply<N>, Level<N> for N = 1, 2, ...) that answer chat
// lines on their own. A rule is a Perl-syntax pattern (caseless), a reply
// template that becomes one raw IRC line, and a mask of the channel ranks it
// applies to (1 member, 2 voiced, 4 operator).
//
// Each pattern is compiled once, when the rules are loaded; a pattern that
// does not compile leaves its rule out (with a warning). Searches run with
// match limits, so a crafted chat line cannot stall the receive worker.
//
// A sender the channel list does not know (rank 0) is only answered by rules
// whose mask is 0: a private message from outside the channel must not draw
// the operator-only replies, which are raw lines sent with the bot's rights.
//
// Anybody can make the bot answer, so the answers are limited: at most
// SenderRepliesPerMinute replies to one sender and RepliesPerMinute replies in
// all within any minute (keys of the same section; 0 sends none). The IRC
// client holds back what goes beyond them.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Regex.h"
#include "StringEx.h"

class AutoReplyRule {
 public:
  void set(const StringEx& search, const StringEx& reply, int level);
  const StringEx& getSearch() const { return search_; }
  const StringEx& getReply() const { return reply_; }
  int getLevel() const { return level_; }
  // False when the pattern did not compile.
  bool valid() const { return regex_.valid(); }
  // True when a sender of this rank may draw the rule.
  bool admits(int rank) const { return rank == 0 ? level_ == 0 : (rank & level_) == rank; }
  bool matches(const StringEx& text) const { return regex_.search(text); }

 private:
  StringEx search_ = "NONE";
  StringEx reply_ = "NONE";
  int level_ = 0;
  Regex regex_;
};

// How many automatic replies may go out within any minute.
struct AutoReplyLimits {
  static constexpr int kDefaultPerSender = 2;
  static constexpr int kDefaultTotal = 10;
  int perSender = kDefaultPerSender;
  int total = kDefaultTotal;
};

// Counts the replies of the last minute, per sender and in all.
class AutoReplyLimiter {
 public:
  static constexpr std::int64_t kWindowMs = 60000;

  // Sets the limits and forgets the replies counted so far.
  void reset(const AutoReplyLimits& limits);
  // True when one more reply to the sender fits both limits at time now (in
  // milliseconds); it is then counted.
  bool allow(const StringEx& sender, std::int64_t nowMs);

 private:
  void forgetBefore(std::int64_t since);

  std::mutex lock_;
  AutoReplyLimits limits_;
  std::deque<std::int64_t> all_;  // times of the replies of the last minute
  std::unordered_map<StringEx, std::deque<std::int64_t>, StringHasher> bySender_;
};

class AutoReplyList {
 public:
  void setIniFile(const StringEx& file);
  // Reads the rules and the limits again from the file: the first N for
  // which any of the three keys is missing ends the list; a limit that is
  // missing or not a number keeps its default.
  void load();
  AutoReplyLimits limits() const;
  // Deletes every rule.
  void clear();
  // Appends a rule; false (and nothing appended) when its pattern does not
  // compile.
  bool add(const StringEx& search, const StringEx& reply, int level);
  // The reply template of the first rule that admits the rank and whose
  // pattern occurs in the text.
  bool match(int level, const StringEx& text, StringEx& out) const;
  size_t size() const;

  // The IRC line of a reply template, without its "\r\n": the tag the
  // template starts with, "[CHANNEL]:", "[MSG]:", "[NOTICE]:", "[KICK]:" or
  // "[BAN]:" (each with or without a blank after it), becomes its command
  // (the nick that ends the "[KICK]:" command is kept one blank apart from
  // the text after the tag); a tag further on is text like any other. Then
  // $NAME$ (the sender), $CHANNEL$, $BOT$, $MSG$, $NOTICE$ and $COLOR$
  // (byte 3) are filled in, in one pass: placeholders are expanded in the
  // template only, never in the nick or any other text put into it.
  static StringEx expandReply(const StringEx& reply, const StringEx& sender, const StringEx& channel,
                              const StringEx& bot);

 private:
  mutable std::mutex lock_;
  StringEx iniFile_;
  std::vector<std::unique_ptr<AutoReplyRule>> rules_;
  AutoReplyLimits limits_;
};
