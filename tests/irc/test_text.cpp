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

// Text with IRC formatting as a client shows it plainly: the formatting codes
// and their colour arguments go, other control bytes become blanks, the rest
// (UTF-8 too) stays.
TEST(IrcText, FormattingIsLeftOutAndOtherControlBytesBecomeBlanks) {
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text", "please stop", "please stop"},
      {"bold, italic, underline, reverse, reset, monospace, strike-through",
       "\x02" "b\x1D" "i\x1F" "u\x16" "r\x0F" "o\x11" "m\x1E" "s", "biurom" "s"},
      {"colour with two digits", "\x03" "04spamming\x03", "spamming"},
      {"colour with one digit", "\x03" "4red", "red"},
      {"colour digits stop at two", "\x03" "123", "3"},
      {"foreground and background", "\x03" "04,12text", "text"},
      {"comma without a background stays", "\x03" "04,text", ",text"},
      {"bare colour code keeps a comma", "\x03" ",5", ",5"},
      {"hex colour", "\x04" "FF00aatext", "text"},
      {"hex colour with background", "\x04" "FF00aa,00FF00text", "text"},
      {"short hex colour is no argument", "\x04" "FF0text", "FF0text"},
      {"CTCP and other control bytes", "\x01" "ACTION x\x01\x07\x1B\t", " ACTION x    "},
      {"CR and LF", "a\r\nb", "a  b"},
      {"UTF-8 and DEL stay for the transport", "gr\xC3\xBC\xC3\x9F" "e\x7F", "gr\xC3\xBC\xC3\x9F" "e\x7F"},
      {"a gag reason in bold and colour", "A8fa0 \x02please\x02 stop \x03" "04spamming\x03", "A8fa0 please stop spamming"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(irc::withoutFormatting(c.text.c_str()).c_str()), c.shown) << c.what;
  }
}

}  // namespace
