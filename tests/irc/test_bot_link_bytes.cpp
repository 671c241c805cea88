// IRC control bytes on their way from the channel to a game server: the bot
// (with its IRC client on a scripted IRC server, its staff from the private
// MariaDB server) linked to the plug-in's own listener and ContentSession,
// which runs the core on the in-memory engine in a process of its own
// (daemon_plugin_peer) and writes its rows to a database of its own.
//
// Every formatting code and control byte, at every offset of a 16-byte block
// of the packet it would have made, in a kick, gag and ban reason from staff
// and in a "-curmap" from a member without rights, each followed by a staff
// gag carrying IRC formatting: every command is answered, and every reason is
// stored as an IRC client shows it without formatting.
//
// A channel named in UTF-8 or latin1: its staff commands and map commands
// reach the game server and are answered in the channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "BotTestClock.h"
#include "BotTestDatabase.h"
#include "Branding.h"
#include "ChildProcess.h"
#include "IrcTestSupport.h"
#include "Relay.h"
#include "ScriptedBot.h"
#include "ZelvarinBot.h"

namespace {

using irctest::eventually;

const char kKey[] = "a-link-key-that-is-longer-than-thirty-two-characters";
const char kChallenge[] = "link-challenge";

// An IRC byte sequence and how an IRC client shows it without formatting.
struct Sequence {
  const char* name;
  std::string bytes;
  std::string shown;
};

const std::vector<Sequence>& sequences() {
  static const std::vector<Sequence> all = {
      {"CTCP 0x01", "\x01", " "},
      {"bold 0x02", "\x02", ""},
      {"two bolds (0x02 0x02 reads as padding)", "\x02\x02", ""},
      {"colour 0x03 with digits", "\x03" "04", ""},
      {"hex colour 0x04", "\x04" "FF0000", ""},
      {"reset 0x0F", "\x0F", ""},
      {"monospace 0x11", "\x11", ""},
      {"reverse 0x16", "\x16", ""},
      {"italic 0x1D", "\x1D", ""},
      {"strike-through 0x1E", "\x1E", ""},
      {"underline 0x1F", "\x1F", ""},
      {"bell 0x07", "\x07", " "},
      {"DEL 0x7F", "\x7F", " "},
  };
  return all;
}

struct Kind {
  const char* word;
  const char* nick;       // who types it
  const char* tag;        // the packet's start: "#chan!code!"
  const char* rowPrefix;  // the reason as stored, or nullptr: no row
  int action;             // of the logged row
  const char* answer;     // the channel's answer
};

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

std::string prefix() { return std::string("[Zelvarin - ") + zv::kWebAddress + "] "; }

const Kind kKinds[] = {
    {"kick", "ann", "#chan!8!5 ", "(Irc Kick) ", 3, "Bob was kicked from alpha."},
    {"gag", "ann", "#chan!9!5 ", "(Irc Gag) ", 2, "Bob was gagged on alpha."},
    {"ban", "ann", "#chan!10!5 ", "(Irc Ban) ", 1, "Bob was banned from alpha."},
    {"curmap", "dan", "#chan!6!", nullptr, 0, "Current map on alpha is: de_dust2."},
};

class LinkBytes : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef ZV_PLUGIN_PEER_PATH
    GTEST_SKIP() << "daemon_plugin_peer is not built";
#else
    ASSERT_TRUE(server.start(ZV_PLUGIN_PEER_PATH, {kKey, kChallenge, "de_dust2", "database"}));
    const std::string database = server.waitForLine("DATABASE ");
    ASSERT_FALSE(database.empty()) << "the game server has no database";
    databaseName = database.substr(9);
    const std::string port = server.waitForLine("PORT ");
    ASSERT_FALSE(port.empty()) << "the game server did not start";
    db.addStaff("annacct", {{1, 112}});
    config = std::make_unique<irctest::TempConfig>(
        irctest::ircSection(irc.port(), "", channel) + "[Server1]\nName = alpha\nIp = 127.0.0.1\nPort = " + port.substr(5) +
        "\nKick = 16\nGag = 32\nBan = 64\nKey = " + kKey + "\nChallenge = " + kChallenge + "\n" + db.mysqlSection());
    irc.answerWhois(true);
    irc.setAccount("ann", "annacct");
    bot = irctest::startScriptedBot(clock, ircClock, config->path(), irc, "Zelbot @ann dan", nullptr, channel);
    ASSERT_NE(bot, nullptr);
    ASSERT_TRUE(eventually([&] { return bot->channelUsers().getAccount("ann") == "annacct"; }));
    // Each of ann's lines carries her account: no command waits for a WHOIS.
    irc.send(":irc.test CAP Zelbot ACK :account-tag");
#endif
  }

  void TearDown() override {
    if (bot) bot->shutdown();
    server.stop();
    for (const std::string& line : server.lines()) EXPECT_NE(line.rfind("VIOLATION", 0), 0u) << line;
  }

  // One line in the channel, after the flood limits have passed; true when
  // the bot answered it with the expected line.
  bool command(const std::string& nick, const std::string& text, const std::string& answer) {
    clock.advanceSeconds(31);
    const std::string toChannel = "PRIVMSG " + channel + " :";
    const size_t before = irc.count(toChannel);
    const std::string tag = nick == "ann" ? "@account=annacct " : "";
    irc.send(tag + ":" + nick + "!user@host.test " + toChannel + text);
    // A bound that only ends a broken run.
    if (!irc.waitFor(toChannel, before + 1, std::chrono::milliseconds(30000))) {
      const std::vector<std::string> said = irc.texts();
      const std::vector<std::string> last(said.end() - std::min<std::ptrdiff_t>(10, said.size()), said.end());
      ADD_FAILURE() << "no answer to " << text << "; the bot's last lines:\n"
                    << joined(last) << "the game server printed:\n" << joined(server.lines());
      return false;
    }
    // The newest line to the channel (a WHOIS of the bot's own may follow it).
    const std::vector<std::string> lines = irc.texts();
    const auto newest = std::find_if(lines.rbegin(), lines.rend(),
                                     [&](const std::string& line) { return line.rfind(toChannel, 0) == 0; });
    EXPECT_EQ(*newest, toChannel + answer) << "to " << text;
    return *newest == toChannel + answer;
  }

  // The logged rows (action, the reason at the end of the text from its
  // "(Irc " on) once count of them are written.
  std::vector<std::vector<std::string>> loggedRows(size_t count) {
    const std::string sql = "SELECT action, text FROM " + databaseName + ".logged ORDER BY id";
    std::vector<std::vector<std::string>> rows;
    eventually([&] { return (rows = db.query(sql)).size() >= count; }, std::chrono::milliseconds(60000));
    for (std::vector<std::string>& row : rows) {
      const size_t reason = row[1].rfind("(Irc ");
      if (reason != std::string::npos) row[1].erase(0, reason);
    }
    return rows;
  }

  // The channel the bot joins (its name's bytes).
  std::string channel = "#chan";
  daemontest::ChildProcess server;
  std::string databaseName;
  BotTestDatabase db;
  irctest::ScriptedIrcServer irc;
  // The send pacing lets an answer out every 10 ms.
  FastIrcClock ircClock{100};
  MinuteGateClock clock;
  std::unique_ptr<irctest::TempConfig> config;
  std::unique_ptr<ZelvarinBot> bot;
};

TEST_F(LinkBytes, EveryControlByteAtEveryBlockOffsetCostsNothingAndIsStoredWithoutFormatting) {
  const std::string formattedGag = "-gag 1 5 A8fa0 \x02please\x02 stop \x03" "04spamming\x03";
  const std::string formattedGagRow = "(Irc Gag) A8fa0 please stop spamming";
  std::vector<std::vector<std::string>> expectedRows;
  for (const Sequence& sequence : sequences()) {
    for (size_t offset = 0; offset < 16; ++offset) {
      for (const Kind& kind : kKinds) {
        SCOPED_TRACE(std::string(kind.word) + " by " + kind.nick + ", " + sequence.name + " at block offset " +
                     std::to_string(offset));
        // The sequence starts at this offset of the second block of the
        // packet the text would make as it was typed.
        const std::string tag = kind.tag;
        const std::string head = "w" + std::to_string(offset) + "-";
        std::string filler;
        while ((tag.size() + head.size() + filler.size()) % 16 != offset || tag.size() + head.size() + filler.size() < 16) {
          filler += 'R';
        }
        const std::string reason = head + filler + sequence.bytes + "TAIL-after";
        const std::string line = std::string("-") + kind.word + " 1 " + (kind.rowPrefix != nullptr ? "5 " : "") + reason;
        const std::string answer = kind.rowPrefix != nullptr ? prefix() + kind.answer : kind.answer;
        ASSERT_TRUE(command(kind.nick, line, answer));
        if (kind.rowPrefix != nullptr) {
          expectedRows.push_back({std::to_string(kind.action), kind.rowPrefix + head + filler + sequence.shown + "TAIL-after"});
        }
        // The next staff command, with IRC formatting of its own.
        if (kind.rowPrefix == nullptr) {
          ASSERT_TRUE(command("ann", formattedGag, prefix() + "Bob was gagged on alpha."));
          expectedRows.push_back({"2", formattedGagRow});
        }
      }
    }
  }
  EXPECT_EQ(loggedRows(expectedRows.size()), expectedRows);
}

// Arguments that are nothing but formatting and control bytes: once those
// are gone they travel as "NONE", as a command without arguments does, so
// the packet keeps its argument field and the game server answers (a kick
// of "NONE" finds the player of that name and wants a reason).
TEST_F(LinkBytes, ArgumentsOfFormattingAloneTravelAsNoneAndAreAnswered) {
  ASSERT_TRUE(command("dan", "-curmap 1 \x02\x02\x0F", "Current map on alpha is: de_dust2."));
  ASSERT_TRUE(command("ann", "-kick 1 \x03" "04\x02\x1F", prefix() + "This command is not properly formatted."));
  ASSERT_TRUE(command("ann", "-gag 1 \x01\x07\x1D", prefix() + "This command is not properly formatted."));
}

// A channel named in UTF-8 or latin1 bytes. The plug-in takes only tags of
// printable ASCII (it closes the link on any other), so the bot tags the
// requests answered in the channel with an ASCII form of the name; each
// command reaches the game server, which carries out the kick and the ban,
// and its answer is said in the channel under the name's own bytes.
struct NamedChannel {
  const char* name;
  const char* bytes;
};

void PrintTo(const NamedChannel& channel, std::ostream* out) { *out << channel.name; }

class LinkBytesInChannel : public LinkBytes, public ::testing::WithParamInterface<NamedChannel> {
 protected:
  LinkBytesInChannel() { channel = GetParam().bytes; }
};

TEST_P(LinkBytesInChannel, CommandsAnsweredInTheChannelAreCarriedOutAndAnswered) {
  const struct {
    const char* nick;
    const char* line;
    std::string answer;
    const char* serverCommand;  // what the game server runs, or nullptr
  } cases[] = {
      {"ann", "-kick 1 5 test", prefix() + "Bob was kicked from alpha.", "CMD kickid 5"},
      {"ann", "-gag 1 5 spam", prefix() + "Bob was gagged on alpha.", nullptr},
      {"ann", "-ban 1 5 wallhack", prefix() + "Bob was banned from alpha.", "CMD banid 30 5 kick"},
      {"dan", "-curmap 1", "Current map on alpha is: de_dust2.", nullptr},
      {"dan", "-nextmap 1", "Next map on alpha is: NONE.", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(command(c.nick, c.line, c.answer));
    if (c.serverCommand != nullptr) {
      EXPECT_NE(server.waitForLine(c.serverCommand), "");
    }
  }
  // Every request was taken: the game server closed no link.
  for (const std::string& line : server.lines()) EXPECT_EQ(line.find("malformed"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Names, LinkBytesInChannel,
                         ::testing::Values(NamedChannel{"Utf8", "#z\xC3\xA9lvarin"},
                                           NamedChannel{"Latin1", "#z\xE9lvarin"},
                                           NamedChannel{"Separator", "#z!lvarin"}),
                         [](const ::testing::TestParamInfo<NamedChannel>& named) { return named.param.name; });

}  // namespace
