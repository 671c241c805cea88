// The IRC line parser and the joining of lines split over receives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IrcMessage.h"

namespace {

// Each row gives a raw line, what parse should return, and the fields expected afterwards. Absent
// parts compare as empty strings. params holds every parameter in order, with the trailing one
// last, and trailing says whether a ":" parameter was seen. Fields are checked even when parsing
// fails, so ":only.prefix" still expects nick "only.prefix".
struct ParseCase {
  const char* line;
  bool ok;
  const char* nick;
  const char* user;
  const char* host;
  const char* command;
  std::vector<std::string> params;
  bool trailing;
};

TEST(IrcMessageParse, ReadsPrefixCommandAndParameters) {
  // Edge cases covered here: the host runs from "@" to the next space, so "2001:db8::1" keeps its
  // colons. A leading "@time=..." tag block is skipped. Runs of spaces between tokens collapse,
  // while the trailing part keeps its own spaces. ":ann@host" with no "!" gives a host but an
  // empty user. The command keeps its case ("ping").
  const ParseCase cases[] = {
      {":ann!a@host.example PRIVMSG #chan :hi: all", true, "ann", "a", "host.example", "PRIVMSG", {"#chan", "hi: all"}, true},
      {":op MODE #chan +v :carl", true, "op", "", "", "MODE", {"#chan", "+v", "carl"}, true},
      {":op MODE #chan +o ann", true, "op", "", "", "MODE", {"#chan", "+o", "ann"}, false},
      {":ann NICK :anna", true, "ann", "", "", "NICK", {"anna"}, true},
      {":ann!u@h JOIN :#chan", true, "ann", "u", "h", "JOIN", {"#chan"}, true},
      {":ann!u@2001:db8::1 QUIT :Quit: bye", true, "ann", "u", "2001:db8::1", "QUIT", {"Quit: bye"}, true},
      {":ann!~u@fe80::1%eth0 PART #chan", true, "ann", "~u", "fe80::1%eth0", "PART", {"#chan"}, false},
      {":ann QUIT", true, "ann", "", "", "QUIT", {}, false},
      {":srv 353 bot = #chan :@ann +bob carl", true, "srv", "", "", "353", {"bot", "=", "#chan", "@ann +bob carl"}, true},
      {":srv 330 bot ann acct1 :is logged in as", true, "srv", "", "", "330", {"bot", "ann", "acct1", "is logged in as"}, true},
      {"PING :12345", true, "", "", "", "PING", {"12345"}, true},
      {"PING", true, "", "", "", "PING", {}, false},
      {"ping :12345", true, "", "", "", "ping", {"12345"}, true},
      {"@time=2026-01-01T00:00:00Z :ann PRIVMSG #chan :x", true, "ann", "", "", "PRIVMSG", {"#chan", "x"}, true},
      {":ann   PRIVMSG   #chan   :  spaced  ", true, "ann", "", "", "PRIVMSG", {"#chan", "  spaced  "}, true},
      {":ann PRIVMSG #chan :", true, "ann", "", "", "PRIVMSG", {"#chan", ""}, true},
      {":ann@host PRIVMSG bot :x", true, "ann", "", "host", "PRIVMSG", {"bot", "x"}, true},
      {":only.prefix", false, "only.prefix", "", "", "", {}, false},
      {"", false, "", "", "", "", {}, false},
      {"   ", false, "", "", "", "", {}, false},
      {":", false, "", "", "", "", {}, false},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.line);
    // A fresh message per row, so no field can carry over from an earlier case.
    IrcMessage message;
    EXPECT_EQ(IrcMessage::parse(c.line, message), c.ok);
    EXPECT_EQ(message.nick, c.nick);
    EXPECT_EQ(message.user, c.user);
    EXPECT_EQ(message.host, c.host);
    EXPECT_EQ(message.command, c.command);
    // An ASSERT rather than an EXPECT, so the index loop below never reads past either vector.
    ASSERT_EQ(message.params.size(), c.params.size());
    for (size_t i = 0; i < c.params.size(); ++i) EXPECT_EQ(message.params[i], c.params[i]);
    EXPECT_EQ(message.hasTrailing, c.trailing);
  }
}

// numeric() is nonzero only for a three-digit command ("005" gives 5). "33", "3300", "3a0" and
// "-12" all give 0. param() past the end gives an empty string, and is() ignores case.
TEST(IrcMessageParse, NumericsAndAccessors) {
  IrcMessage message;
  ASSERT_TRUE(IrcMessage::parse(":srv 005 bot PREFIX=(ov)@+ :are supported", message));
  EXPECT_EQ(message.numeric(), 5);
  EXPECT_EQ(message.last(), "are supported");
  EXPECT_EQ(message.param(7), "");
  // Reusing the same message shows that a second parse replaces the first one's numeric.
  ASSERT_TRUE(IrcMessage::parse(":ann PRIVMSG #chan :x", message));
  EXPECT_EQ(message.numeric(), 0);
  EXPECT_TRUE(message.is("privmsg"));
  for (const char* notNumeric : {"33", "3300", "3a0", "-12"}) {
    ASSERT_TRUE(IrcMessage::parse(std::string(":srv ") + notNumeric + " x", message));
    EXPECT_EQ(message.numeric(), 0) << notNumeric;
  }
}

// Feeds every block, in order, into one buffer and gathers all completed lines into one vector. An
// unfinished tail stays inside the buffer for pending() to report.
std::vector<std::string> feedAll(IrcLineBuffer& buffer, const std::vector<std::string>& blocks) {
  std::vector<StringEx> lines;
  for (const std::string& block : blocks) buffer.feed(block, lines);
  return std::vector<std::string>(lines.begin(), lines.end());
}

TEST(IrcLineBuffer, SplitsBlocksIntoLines) {
  struct Case {
    std::vector<std::string> blocks;
    std::vector<std::string> lines;
    size_t pending;
  };
  // A lone CR and a lone LF each end a line ("a\rb\nc\r\n" gives a, b, c). Empty lines are
  // dropped. A CR at the end of one block followed by an LF at the start of the next yields no
  // extra line. pending() counts the held bytes, e.g. 3 for "def".
  const Case cases[] = {
      {{"abc\r\ndef"}, {"abc"}, 3},
      {{"abc\r\ndef\r\n"}, {"abc", "def"}, 0},
      {{"\r\n\r\n"}, {}, 0},
      {{"a\rb\nc\r\n"}, {"a", "b", "c"}, 0},
      {{"PRIV", "MSG #chan :hi\r", "\nnext\r\n"}, {"PRIVMSG #chan :hi", "next"}, 0},
      {{"", "x", "", "y\n"}, {"xy"}, 0},
  };
  for (const Case& c : cases) {
    IrcLineBuffer buffer;
    EXPECT_EQ(feedAll(buffer, c.blocks), c.lines);
    EXPECT_EQ(buffer.pending(), c.pending);
  }
}

TEST(IrcLineBuffer, JoinsALineSplitAtEveryBytePosition) {
  const std::string stream = ":ann!u@h PRIVMSG #chan :-kick 2 5 bad\r\n:srv 330 bot ann acct1 :is logged in as\r\nPING :9\r\n";
  const std::vector<std::string> expected = {":ann!u@h PRIVMSG #chan :-kick 2 5 bad",
                                             ":srv 330 bot ann acct1 :is logged in as", "PING :9"};
  // The cut runs from 0 to size inclusive, so either block may be empty and some cuts fall between
  // "\r" and "\n".
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    IrcLineBuffer buffer;
    EXPECT_EQ(feedAll(buffer, {stream.substr(0, cut), stream.substr(cut)}), expected) << "cut at " << cut;
    EXPECT_EQ(buffer.pending(), 0u);
  }
}

TEST(IrcLineBuffer, DropsAnUnfinishedLineBeyondTheCapWithItsRest) {
  IrcLineBuffer buffer;
  const std::string huge(IrcLineBuffer::kMaxTail + 10, 'x');
  // The over-long line would end in a command; none of it may come out.
  std::vector<std::string> lines = feedAll(buffer, {"ok\r\n" + huge, "PRIVMSG #chan :injected\r\nafter\r\n"});
  EXPECT_EQ(lines, (std::vector<std::string>{"ok", "after"}));
  EXPECT_EQ(buffer.pending(), 0u);
  // A line of exactly the cap still comes through.
  const std::string full(IrcLineBuffer::kMaxTail, 'y');
  lines = feedAll(buffer, {full, "\r\n"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], full);
  // The tail never grows beyond the cap, however much arrives.
  for (int i = 0; i < 10; ++i) feedAll(buffer, {std::string(4096, 'z')});
  EXPECT_LE(buffer.pending(), IrcLineBuffer::kMaxTail);
}

}  // namespace
