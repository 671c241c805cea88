#include "IrcText.h"

#include <cstring>

namespace irc {

StringEx expand(const StringEx& text, std::initializer_list<std::pair<const char*, StringEx>> values) {
  StringEx out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    for (const auto& value : values) {
      if (value.first[0] != text[i]) continue;
      const size_t length = std::strlen(value.first);
      if (length > 0 && text.compare(i, length, value.first) == 0) {
        out.append(value.second);
        i += length;
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(text[i++]);
  }
  return out;
}

namespace {

// Where text of more than limit bytes is cut: at limit, or before the UTF-8
// character that would straddle it.
size_t cutPosition(const StringEx& text, size_t limit) {
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  // Back from the first byte left out to the lead byte of its character
  // (a character has at most three continuation bytes).
  size_t lead = limit;
  while (lead > 0 && limit - lead < 3 && (byte(lead) & 0xC0) == 0x80) --lead;
  if (lead == limit) return limit;  // the limit falls between characters
  const unsigned char first = byte(lead);
  const size_t length = first >= 0xF0 && first < 0xF8 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 0;
  // A lead byte whose character ends beyond the limit: the character goes.
  return length > limit - lead ? lead : limit;
}

}  // namespace

StringEx ircLine(const StringEx& text) {
  StringEx line(text);
  if (line.size() > kMaxLineBytes) line.resize(cutPosition(line, kMaxLineBytes));
  for (char& c : line) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  line.append("\r\n");
  return line;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The length of the colour argument at i: up to most characters for which
// accepts holds, then optionally a comma and up to most more (the comma only
// counts when at least one follows it). For hex colours the argument is all
// or nothing: exactly most characters.
size_t colourArgument(const StringEx& text, size_t i, size_t most, bool exact, bool (*accepts)(char)) {
  auto run = [&](size_t from) {
    size_t n = 0;
    while (from + n < text.size() && n < most && accepts(text[from + n])) ++n;
    return exact && n != most ? 0 : n;
  };
  const size_t first = run(i);
  if (first == 0) return 0;
  if (i + first < text.size() && text[i + first] == ',') {
    const size_t second = run(i + first + 1);
    if (second > 0) return first + 1 + second;
  }
  return first;
}

}  // namespace

StringEx withoutFormatting(const StringEx& text) {
  StringEx out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case 0x03:
        i += colourArgument(text, i + 1, 2, false, isDigit);
        break;
      case 0x04:
        i += colourArgument(text, i + 1, 6, true, isHexDigit);
        break;
      case 0x02:
      case 0x0F:
      case 0x11:
      case 0x16:
      case 0x1D:
      case 0x1E:
      case 0x1F:
        break;
      default:
        out.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
    }
  }
  return out;
}

}  // namespace irc
