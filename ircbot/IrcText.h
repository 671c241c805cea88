// Text helpers of the IRC client.
#pragma once

#include <initializer_list>
#include <utility>

#include "StringEx.h"

namespace irc {

// Replaces every occurrence of each placeholder by its value in ONE pass over
// the template: text that a value brings in is never searched again, so a
// password holding "$PASS$" or a nick holding "$NAME$" cannot make the
// expansion loop or pull in another value. Where several placeholders start
// at one position the first in the list wins.
StringEx expand(const StringEx& text, std::initializer_list<std::pair<const char*, StringEx>> values);

// The most bytes of an IRC line before its "\r\n" (the protocol's 512 bytes
// with the line end).
constexpr size_t kMaxLineBytes = 510;

// One line for the IRC server: carriage returns, line feeds and NUL bytes in
// the text become blanks (a text must not smuggle a second command into the
// line), the text is cut to kMaxLineBytes, then "\r\n" ends it. The cut never
// splits a UTF-8 character: a character that does not fit whole is left out
// (bytes that are no UTF-8 are cut at the limit).
StringEx ircLine(const StringEx& text);

// True when the name is a channel's: it starts with one of the channel
// prefixes "#", "&", "+" or "!" (a nick never does).
inline bool isChannelName(const StringEx& name) {
  return !name.empty() && (name[0] == '#' || name[0] == '&' || name[0] == '+' || name[0] == '!');
}

// Text as an IRC client shows it without formatting: bold (0x02), colour
// (0x03 with up to two digits, and a comma with up to two more), hex colour
// (0x04 with six hex digits, and a comma with six more), reset (0x0F),
// monospace (0x11), reverse (0x16), italic (0x1D), strike-through (0x1E) and
// underline (0x1F) are left out; every other byte below 0x20 becomes a blank.
// A comma after a colour code stays when no colour follows it.
StringEx withoutFormatting(const StringEx& text);

}  // namespace irc
