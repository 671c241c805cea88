/*
 * Parses one received IRC line in a single left-to-right pass: optional tags, then an optional
 * prefix split into nick, user and host, then the command and its blank-separated parameters,
 * ending with a trailing one. Tag values are found and unescaped only when asked for.
 * IrcLineBuffer turns raw received bytes into complete lines and keeps an unfinished tail for the
 * next feed.
 */
#include "IrcMessage.h"

#include <algorithm>
#include <cstring>

namespace {

const StringEx kEmpty;

// Index of the next byte after position i that is not a blank.
size_t skipBlanks(const StringEx& line, size_t i) {
  while (i < line.size() && line[i] == ' ') ++i;
  return i;
}

// The word starting at i, up to the next blank; i moves past it.
StringEx takeWord(const StringEx& line, size_t& i) {
  const size_t end = line.find(' ', i);
  const size_t stop = end == StringEx::npos ? line.size() : end;
  StringEx word(line.substr(i, stop - i));
  i = stop;
  return word;
}

}  // namespace

bool IrcMessage::parse(const StringEx& line, IrcMessage& out) {
  out = IrcMessage();
  size_t i = skipBlanks(line, 0);
  if (i < line.size() && line[i] == '@') {
    ++i;
    out.tags = takeWord(line, i);
    i = skipBlanks(line, i);
  }
  if (i < line.size() && line[i] == ':') {
    ++i;
    out.prefix = takeWord(line, i);
    const size_t bang = out.prefix.find('!');
    const size_t at = out.prefix.find('@', bang == StringEx::npos ? 0 : bang);
    // The nick ends at the first "!" or "@". With neither, both are npos and the whole prefix is
    // the nick; for example "n!u@h" gives nick "n", user "u" and host "h".
    const size_t nickEnd = std::min(bang, at);
    out.nick = out.prefix.substr(0, nickEnd);
    if (bang != StringEx::npos) {
      const size_t userEnd = at == StringEx::npos ? out.prefix.size() : at;
      out.user = out.prefix.substr(bang + 1, userEnd - bang - 1);
    }
    if (at != StringEx::npos) out.host = out.prefix.substr(at + 1);
    i = skipBlanks(line, i);
  }
  // A line holding only tags or a prefix has no command and is rejected.
  if (i >= line.size()) return false;
  out.command = takeWord(line, i);
  for (;;) {
    i = skipBlanks(line, i);
    if (i >= line.size()) break;
    if (line[i] == ':') {
      out.params.emplace_back(line.substr(i + 1));
      out.hasTrailing = true;
      break;
    }
    out.params.push_back(takeWord(line, i));
  }
  return true;
}

int IrcMessage::numeric() const {
  // Only exactly three digits count: "318" gives 318, while "PRIVMSG" or "4x1" give 0.
  if (command.size() != 3) return 0;
  int value = 0;
  for (char c : command) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool IrcMessage::tag(const char* key, StringEx& value) const {
  const size_t keyLength = std::strlen(key);
  size_t start = 0;
  // The test is "<=" so that the key after the last ";" is also checked; start then moves past the
  // end and the loop stops.
  while (start <= tags.size()) {
    size_t end = tags.find(';', start);
    if (end == StringEx::npos) end = tags.size();
    const size_t equals = tags.find('=', start);
    // An "=" found in a later key lies beyond end, so end bounds the key instead.
    const size_t keyEnd = equals < end ? equals : end;
    if (keyEnd - start == keyLength && tags.compare(start, keyLength, key) == 0) {
      value.clear();
      for (size_t i = keyEnd + 1; i < end; ++i) {
        if (tags[i] != '\\') {
          value.push_back(tags[i]);
          continue;
        }
        if (++i == end) break;  // a lone backslash at the end is dropped
        const char c = tags[i];
        // "\:" becomes ";", "\s" a blank, and "\r" and "\n" line ends; any other escaped byte
        // stands for itself, so "\\" gives one backslash.
        value.push_back(c == ':' ? ';' : c == 's' ? ' ' : c == 'r' ? '\r' : c == 'n' ? '\n' : c);
      }
      return true;
    }
    start = end + 1;
  }
  return false;
}

const StringEx& IrcMessage::param(size_t i) const { return i < params.size() ? params[i] : kEmpty; }

const StringEx& IrcMessage::last() const { return params.empty() ? kEmpty : params.back(); }

void IrcLineBuffer::feed(const std::string& data, std::vector<StringEx>& lines) {
  for (char c : data) {
    if (c == '\r' || c == '\n') {
      // A CRLF pair yields one line, because the empty line between CR and LF is skipped.
      if (!discarding_ && !tail_.empty()) lines.emplace_back(tail_);
      tail_.clear();
      discarding_ = false;
      continue;
    }
    if (discarding_) continue;
    // Once the tail holds kMaxTail bytes, the next byte starts discarding up to the line end.
    if (tail_.size() >= kMaxTail) {
      tail_.clear();
      discarding_ = true;
      continue;
    }
    tail_.push_back(c);
  }
}

void IrcLineBuffer::clear() {
  tail_.clear();
  discarding_ = false;
}
