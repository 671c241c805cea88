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

StringEx ircLine(const StringEx& text) {
  StringEx line(text);
  for (char& c : line) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  line.append("\r\n");
  return line;
}

}  // namespace irc
