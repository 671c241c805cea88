// Outgoing IRC lines: one line each, never longer than the protocol allows,
// never with half a UTF-8 character at its end.
#include <gtest/gtest.h>

#include <string>

#include "IrcText.h"

namespace {

std::string repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(IrcLine, CutTo510BytesAtACharacterBoundary) {
  const std::string euro = "\xE2\x82\xAC";      // three bytes
  const std::string clef = "\xF0\x9D\x84\x9E";  // four bytes
  struct Case {
    const char* what;
    std::string text;
    std::string kept;  // the line without its "\r\n"
  };
  const Case cases[] = {
      {"short text unchanged", "PRIVMSG #chan :hi", "PRIVMSG #chan :hi"},
      {"exactly 510 bytes kept whole", std::string(510, 'a'), std::string(510, 'a')},
      {"ASCII cut at 510", std::string(600, 'a'), std::string(510, 'a')},
      {"a 4 KB answer", "PRIVMSG ann :" + std::string(4200, 'x'), "PRIVMSG ann :" + std::string(497, 'x')},
      // 508 ASCII bytes, then a three-byte character that would end at 511.
      {"three-byte character straddling the limit", std::string(508, 'a') + euro + "b", std::string(508, 'a')},
      {"three-byte character ending at the limit", std::string(507, 'a') + euro + "b", std::string(507, 'a') + euro},
      {"four-byte character straddling the limit", std::string(507, 'a') + clef, std::string(507, 'a')},
      {"two-byte characters throughout", repeat("\xC3\xA9", 300), repeat("\xC3\xA9", 255)},
      {"odd offset of two-byte characters", "a" + repeat("\xC3\xA9", 300), "a" + repeat("\xC3\xA9", 254)},
      // Text that is no UTF-8 (Latin-1, stray continuation bytes) is cut at the limit.
      {"Latin-1 text", std::string(600, '\xE9'), std::string(510, '\xE9')},
      {"stray continuation bytes", std::string(600, '\x80'), std::string(510, '\x80')},
  };
  for (const Case& c : cases) {
    const StringEx line = irc::ircLine(c.text);
    EXPECT_EQ(line, c.kept + "\r\n") << c.what;
    EXPECT_LE(line.size(), irc::kMaxLineBytes + 2) << c.what;
  }
}

TEST(IrcLine, LineEndsInsideTheTextBecomeBlanks) {
  EXPECT_EQ(irc::ircLine(std::string("a\rb\nc\0d", 7)), "a b c d\r\n");
  // A line end beyond the cut does not matter; one before it stays a blank.
  EXPECT_EQ(irc::ircLine("x\n" + std::string(600, 'y')), "x " + std::string(508, 'y') + "\r\n");
}

}  // namespace
