#include "ReplyTags.h"

#include <algorithm>
#include <string>

namespace {

// A byte that may stand in a tag: printable ASCII but a blank and "!" (the
// packet's separator).
bool tagByte(char c) { return c > 0x20 && c < 0x7F && c != '!'; }

}  // namespace

bool ReplyTags::isLinkTag(const StringEx& text) {
  return !text.empty() && text != "NONE" && std::all_of(text.begin(), text.end(), tagByte);
}

StringEx ReplyTags::channelTag(const StringEx& channel) {
  if (isLinkTag(channel)) return channel;
  static const char kHex[] = "0123456789ABCDEF";
  StringEx tag("#");
  for (size_t i = channel.empty() || channel[0] != '#' ? 0 : 1; i < channel.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(channel[i]);
    if (tagByte(static_cast<char>(c)) && c != '%') {
      tag.push_back(static_cast<char>(c));
    } else {
      tag.push_back('%');
      tag.push_back(kHex[c >> 4]);
      tag.push_back(kHex[c & 0x0F]);
    }
  }
  return tag;
}

void ReplyTags::expire(std::int64_t now) {
  for (auto it = byTag_.begin(); it != byTag_.end();) {
    it = now - it->second.lastUsed > kKeepSeconds ? byTag_.erase(it) : std::next(it);
  }
  while (byTag_.size() >= kMaxTags) {
    byTag_.erase(std::min_element(byTag_.begin(), byTag_.end(), [](const auto& a, const auto& b) {
      return a.second.lastUsed < b.second.lastUsed;
    }));
  }
}

StringEx ReplyTags::tagFor(const StringEx& nick, std::int64_t now, std::uint64_t connection) {
  // The person's own tag, when answers for it are still to come.
  for (auto& entry : byTag_) {
    Entry& e = entry.second;
    if (!e.gone && e.connection == connection && e.nick == nick) {
      e.lastUsed = now;
      return entry.first;
    }
  }
  expire(now);
  StringEx tag = nick;
  // A tag in use for somebody else (who had this nick before) is not shared.
  if (!isLinkTag(tag) || byTag_.count(tag) > 0) tag = StringEx("~" + std::to_string(nextNumber_++));
  byTag_[tag] = Entry{nick, false, connection, now};
  return tag;
}

ReplyTags::Route ReplyTags::route(const StringEx& tag, std::int64_t now, std::uint64_t connection, StringEx& nick) {
  const auto it = byTag_.find(tag);
  if (it == byTag_.end() || now - it->second.lastUsed > kKeepSeconds) return Route::kUnknown;
  Entry& e = it->second;
  if (e.gone || e.connection != connection) return Route::kGone;
  // A player list comes in several packets: the tag stays while they come.
  e.lastUsed = now;
  nick = e.nick;
  return Route::kNick;
}

void ReplyTags::renamed(const StringEx& oldNick, const StringEx& newNick) {
  for (auto& entry : byTag_) {
    if (!entry.second.gone && entry.second.nick == oldNick) entry.second.nick = newNick;
  }
}

void ReplyTags::left(const StringEx& nick) {
  for (auto& entry : byTag_) {
    if (entry.second.nick == nick) entry.second.gone = true;
  }
}

void ReplyTags::leftAll() {
  for (auto& entry : byTag_) entry.second.gone = true;
}
