#include "AutoReply.h"

#include <cstring>
#include <iterator>

#include "DaemonConfig.h"
#include "Helpers.h"
#include "IrcText.h"

namespace {

// The tags of a reply template and the command each stands for; the forms
// with a blank after the colon come first so that they eat the blank. A
// command that ends with the nick takes the text after the tag as further
// words, one blank apart ("[KICK]: x" asks ADDBAN for the nick, then "x").
struct ReplyTag {
  const char* tag;
  const char* command;
  bool endsWithNick;
};
const ReplyTag kTags[] = {
    {"[CHANNEL]: ", "$MSG$ $CHANNEL$ :", false},
    {"[MSG]: ", "$MSG$ $NAME$ :", false},
    {"[NOTICE]: ", "$NOTICE$ $NAME$ :", false},
    {"[KICK]: ", "$MSG$ CHANSERV :ADDBAN $CHANNEL$ $NAME$", true},
    {"[BAN]: ", "KICK $CHANNEL$ $NAME$ :", false},
    {"[CHANNEL]:", "$MSG$ $CHANNEL$ :", false},
    {"[MSG]:", "$MSG$ $NAME$ :", false},
    {"[NOTICE]:", "$NOTICE$ $NAME$ :", false},
    {"[KICK]:", "$MSG$ CHANSERV :ADDBAN $CHANNEL$ $NAME$", true},
    {"[BAN]:", "KICK $CHANNEL$ $NAME$ :", false},
};

// The template with its leading tag turned into its command. Only the tag
// the template starts with says where the reply goes; the rest is the
// reply's text, sent as it stands even when it holds a tag.
StringEx expandTags(const StringEx& reply) {
  for (const ReplyTag& t : kTags) {
    const size_t length = std::strlen(t.tag);
    if (reply.compare(0, length, t.tag) != 0) continue;
    StringEx out(t.command);
    if (t.endsWithNick && length < reply.size() && reply[length] != ' ') out.push_back(' ');
    out.append(reply, length, StringEx::npos);
    return out;
  }
  return reply;
}

// A limit of the file: its decimal value, or the default when the key is
// missing or holds anything but digits.
int readLimit(const StringEx& file, const char* key, int fallback) {
  StringEx value;
  if (!daemonconfig::readValue(file, "AutoReply", key, value)) return fallback;
  const int limit = daemonconfig::parseMask(value);
  return limit == daemonconfig::kMaskDenied ? fallback : limit;
}

}  // namespace

void AutoReplyLimiter::reset(const AutoReplyLimits& limits) {
  std::lock_guard<std::mutex> guard(lock_);
  limits_ = limits;
  all_.clear();
  bySender_.clear();
}

void AutoReplyLimiter::forgetBefore(std::int64_t since) {
  while (!all_.empty() && all_.front() <= since) all_.pop_front();
  for (auto it = bySender_.begin(); it != bySender_.end();) {
    std::deque<std::int64_t>& times = it->second;
    while (!times.empty() && times.front() <= since) times.pop_front();
    it = times.empty() ? bySender_.erase(it) : std::next(it);
  }
}

bool AutoReplyLimiter::allow(const StringEx& sender, std::int64_t nowMs) {
  std::lock_guard<std::mutex> guard(lock_);
  forgetBefore(nowMs - kWindowMs);
  if (static_cast<int>(all_.size()) >= limits_.total) return false;
  const auto it = bySender_.find(sender);
  if (static_cast<int>(it == bySender_.end() ? 0 : it->second.size()) >= limits_.perSender) return false;
  all_.push_back(nowMs);
  bySender_[sender].push_back(nowMs);
  return true;
}

void AutoReplyRule::set(const StringEx& search, const StringEx& reply, int level) {
  search_ = search;
  reply_ = reply;
  level_ = level;
  regex_.compile(search);
}

void AutoReplyList::setIniFile(const StringEx& file) {
  std::lock_guard<std::mutex> guard(lock_);
  iniFile_ = file;
}

void AutoReplyList::load() {
  StringEx file;
  {
    std::lock_guard<std::mutex> guard(lock_);
    rules_.clear();
    file = iniFile_;
  }
  AutoReplyLimits limits;
  limits.perSender = readLimit(file, "SenderRepliesPerMinute", AutoReplyLimits::kDefaultPerSender);
  limits.total = readLimit(file, "RepliesPerMinute", AutoReplyLimits::kDefaultTotal);
  {
    std::lock_guard<std::mutex> guard(lock_);
    limits_ = limits;
  }
  StringEx search;
  StringEx reply;
  StringEx level;
  for (int n = 1;; ++n) {
    StringEx key;
    key.paramString("Search%i", n);
    if (!daemonconfig::readValue(file, "AutoReply", key, search)) break;
    key.paramString("Reply%i", n);
    if (!daemonconfig::readValue(file, "AutoReply", key, reply)) break;
    key.paramString("Level%i", n);
    if (!daemonconfig::readValue(file, "AutoReply", key, level)) break;
    if (!add(search, reply, level.parseInt())) {
      HLPR_Warning("Automatic reply %i left out: its pattern does not compile.\n", n);
    }
  }
}

AutoReplyLimits AutoReplyList::limits() const {
  std::lock_guard<std::mutex> guard(lock_);
  return limits_;
}

void AutoReplyList::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  rules_.clear();
}

bool AutoReplyList::add(const StringEx& search, const StringEx& reply, int level) {
  auto rule = std::make_unique<AutoReplyRule>();
  rule->set(search, reply, level);
  if (!rule->valid()) return false;
  std::lock_guard<std::mutex> guard(lock_);
  rules_.push_back(std::move(rule));
  return true;
}

bool AutoReplyList::match(int level, const StringEx& text, StringEx& out) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& rule : rules_) {
    if (rule->admits(level) && rule->matches(text)) {
      out = rule->getReply();
      return true;
    }
  }
  return false;
}

size_t AutoReplyList::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return rules_.size();
}

StringEx AutoReplyList::expandReply(const StringEx& reply, const StringEx& sender, const StringEx& channel,
                                    const StringEx& bot) {
  // The tags belong to the template alone, so they are replaced before any
  // outside text (the sender's nick) enters it.
  const StringEx line = expandTags(reply);
  const char color[2] = {3, 0};
  return irc::expand(line, {{"$NAME$", sender},
                            {"$CHANNEL$", channel},
                            {"$BOT$", bot},
                            {"$MSG$", "PRIVMSG"},
                            {"$NOTICE$", "NOTICE"},
                            {"$COLOR$", color}});
}
