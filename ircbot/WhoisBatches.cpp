#include "WhoisBatches.h"

#include <algorithm>

namespace {

// True when text begins with prefix, letters compared ignoring case.
bool startsWithIgnoringCase(const StringEx& text, const StringEx& prefix) {
  return prefix.size() <= text.size() && StringEx(text.substr(0, prefix.size())).compareCase(prefix) == 0;
}

}  // namespace

void WhoisBatches::sent(const std::vector<StringEx>& nicks, const StringEx& marker, std::int64_t nowMs) {
  if (nicks.size() < 2) return;
  Line line;
  line.sentMs = nowMs;
  line.nicks = nicks;
  line.seen.assign(nicks.size(), false);
  line.ended.assign(nicks.size(), false);
  for (const StringEx& nick : nicks) line.list += (line.list.empty() ? "" : ",") + nick;
  line.marker = marker;
  open_.push_back(std::move(line));
  if (open_.size() > kMaxOpen) open_.pop_front();
}

void WhoisBatches::expire(std::int64_t nowMs, Settled& settled) {
  while (!open_.empty() && nowMs - open_.front().sentMs >= kMaxWaitMs) close(open_.begin(), End::kLater, settled);
}

bool WhoisBatches::find(const StringEx& nick, Lines::iterator& line, std::size_t& at) {
  for (int exact = 1; exact >= 0; --exact) {
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      for (std::size_t i = 0; i < it->nicks.size(); ++i) {
        if (exact ? it->nicks[i] == nick : it->nicks[i].compareCase(nick) == 0) {
          line = it;
          at = i;
          return true;
        }
      }
    }
  }
  return false;
}

void WhoisBatches::part(const StringEx& nick, Settled& settled) {
  Lines::iterator line;
  std::size_t at = 0;
  if (!find(nick, line, at)) return;
  closeBefore(line, settled);
  open_.front().seen[at] = true;
}

void WhoisBatches::ended(const StringEx& nick, Settled& settled) {
  Lines::iterator line;
  std::size_t at = 0;
  if (!find(nick, line, at)) return;
  closeBefore(line, settled);
  Line& own = open_.front();
  own.seen[at] = true;
  own.ended[at] = true;
  if (std::all_of(own.ended.begin(), own.ended.end(), [](bool e) { return e; })) {
    close(open_.begin(), End::kLater, settled);
  }
}

void WhoisBatches::listEnded(const StringEx& list, Settled& settled) {
  if (list.find(',') == StringEx::npos) return;
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (!startsWithIgnoringCase(it->list, list)) continue;
    closeBefore(it, settled);
    close(open_.begin(), End::kList, settled);
    return;
  }
}

void WhoisBatches::markerAnswered(const StringEx& token, Settled& settled) {
  if (token.empty()) return;
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (it->marker != token) continue;
    closeBefore(it, settled);
    close(open_.begin(), End::kMarker, settled);
    return;
  }
}

void WhoisBatches::closeBefore(Lines::iterator line, Settled& settled) {
  const std::size_t before = static_cast<std::size_t>(line - open_.begin());
  for (std::size_t i = 0; i < before; ++i) close(open_.begin(), End::kLater, settled);
}

void WhoisBatches::close(Lines::iterator line, End how, Settled& settled) {
  bool ownLines = false;  // some nick of the list had lines of its own
  bool leftOut = false;   // some nick had no end of its own
  for (std::size_t i = 0; i < line->nicks.size(); ++i) {
    ownLines = ownLines || line->seen[i];
    if (line->ended[i]) continue;
    leftOut = true;
    // Only the end of a list closes what a nick's own lines began (the
    // server that ends a line with one end line); otherwise the nick was
    // not answered.
    if (how == End::kList && line->seen[i]) {
      settled.answered.push_back(line->nicks[i]);
    } else {
      settled.again.push_back(line->nicks[i]);
    }
  }
  switch (how) {
    case End::kList:
      // An end that names the list with no nick of it answered on its own:
      // the server took the list as one name.
      setLists(ownLines ? Lists::kSplit : Lists::kOneNick);
      break;
    case End::kMarker:
      // Over, and a nick of it still without its end: the server answered
      // only part of the list.
      setLists(leftOut ? Lists::kOneNick : Lists::kSplit);
      break;
    case End::kLater:
      if (!leftOut) setLists(Lists::kSplit);
      break;
  }
  open_.erase(line);
}

void WhoisBatches::setLists(Lists lists) {
  if (lists_ == Lists::kOneNick) return;
  if (lists == Lists::kOneNick) turnedOneNick_ = true;
  lists_ = lists;
}

bool WhoisBatches::probing() const { return lists_ == Lists::kUnknown && !open_.empty(); }

bool WhoisBatches::takeTurnedOneNick() {
  const bool turned = turnedOneNick_;
  turnedOneNick_ = false;
  return turned;
}

void WhoisBatches::newConnection() {
  open_.clear();
  if (lists_ == Lists::kSplit) lists_ = Lists::kUnknown;
}

void WhoisBatches::clear() { open_.clear(); }
