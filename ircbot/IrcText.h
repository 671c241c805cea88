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

// One line for the IRC server: carriage returns, line feeds and NUL bytes in
// the text become blanks (a text must not smuggle a second command into the
// line), then "\r\n" ends it.
StringEx ircLine(const StringEx& text);

}  // namespace irc
