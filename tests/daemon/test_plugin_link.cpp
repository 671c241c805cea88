// The daemon's relay against the plug-in's own link listener and
// ContentSession, each game server running the plug-in core on the
// in-memory engine in a process of its own (daemon_plugin_peer).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Branding.h"
#include "ChildProcess.h"
#include "LinkOracle.h"
#include "LinkTestPeer.h"
#include "RecordingBot.h"
#include "Relay.h"

using daemontest::BotLine;
using daemontest::ChildProcess;
using daemontest::RecordingBot;
using linktest::WaitUntil;

namespace {

const char kKey[] = "a link key that is longer than thirty-two characters";
const char kChallenge[] = "plug-in challenge";

std::string Prefix() { return std::string("[Zelvarin - ") + zv::kWebAddress + "] "; }

// The names of the game server's players in other scripts (daemon_plugin_peer).
const std::string kChinese = "\xE5\xBC\xA0\xE4\xBC\x9F\xE7\x8E\x8B\xE8\x8A\xB3";
const std::string kCyrillic = "\xD0\x94\xD0\xBC\xD0\xB8\xD1\x82\xD1\x80\xD0\xB8\xD0\xB9";
const std::string kLatin1 = "M\xFCller";

class PluginLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef ZV_PLUGIN_PEER_PATH
    GTEST_SKIP() << "daemon_plugin_peer is not built";
#else
    const char* maps[2] = {"de_dust2", "cs_office"};
    const char* names[2] = {"alpha", "beta"};
    for (int i = 0; i < 2; ++i) {
      servers[i] = std::make_unique<ChildProcess>();
      ASSERT_TRUE(servers[i]->start(ZV_PLUGIN_PEER_PATH, {kKey, kChallenge, maps[i]}));
      const std::string port = servers[i]->waitForLine("PORT ");
      ASSERT_FALSE(port.empty()) << "the game server did not start";
      RelayNode* node = relay.add(names[i]);
      node->setIP("127.0.0.1");
      node->setPort(std::stoi(port.substr(5)));
      node->setKey(kKey);
      node->setChallenge(kChallenge);
      node->setBot(&bot);
      ASSERT_TRUE(node->openChannel());
      node->authenticate();
    }
#endif
  }

  void TearDown() override {
    relay.closeAll();
    for (auto& s : servers) {
      if (s == nullptr) continue;
      EXPECT_EQ(s->stop(), 0);
      for (const std::string& line : s->lines()) EXPECT_NE(line.rfind("VIOLATION", 0), 0u) << line;
    }
  }

  // Sends a request to server id and waits for the next line on IRC.
  BotLine ask(int id, const std::string& request) {
    const std::size_t before = bot.lines().size();
    EXPECT_TRUE(relay.send(id, request.c_str()));
    if (!bot.waitForCount(before + 1)) return {"<none>", "", ""};
    return bot.lines()[before];
  }

  RecordingBot bot;
  std::unique_ptr<ChildProcess> servers[2];
  Relay relay;
};

// A name whose thirteen carriage returns end a 16-byte block of a packet
// when it follows packetBefore there.
std::string NameEndingABlockInCarriageReturns(const std::string& packetBefore) {
  std::string name = "Eve\xD0\x96";
  while ((packetBefore.size() + name.size() + 13) % 16 != 0) name += 'x';
  return name + std::string(13, '\r') + "x";
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

std::string Blanked(std::string text) {
  for (char& c : text) {
    if (c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

TEST_F(PluginLinkTest, CommandsAndABanRelayedToTheOtherServer) {
  for (int id = 1; id <= 2; ++id) {
    EXPECT_TRUE(WaitUntil([&] { return relay.findById(id)->isAuthenticated(); })) << id;
  }
  EXPECT_EQ(ask(1, "#chan!6!NONE"), (BotLine{"privmsg", "#chan", "Current map on alpha is: de_dust2."}));
  EXPECT_EQ(ask(2, "#chan!6!NONE"), (BotLine{"privmsg", "#chan", "Current map on beta is: cs_office."}));
  const BotLine next = ask(1, "#chan!7!NONE");
  EXPECT_EQ(next.text.rfind("Next map on alpha is: ", 0), 0u) << next.text;

  EXPECT_EQ(ask(1, "ann!11!NONE"), (BotLine{"privmsg", "ann", "Players: Bob (5), Al|ce\\x (6), Carl (7), NONE (8), " + kChinese + " (9), " + kCyrillic +
                                                     " (10), " + kLatin1 + " (11)"}));
  EXPECT_EQ(ask(1, "#chan!8!5 spamming the chat"), (BotLine{"privmsg", "#chan", Prefix() + "Bob was kicked from alpha."}));
  EXPECT_EQ(ask(1, "#chan!8!99 nobody"), (BotLine{"privmsg", "#chan", Prefix() + "No player with that serverid on alpha."}));
  EXPECT_EQ(ask(1, "#chan!8!7"), (BotLine{"privmsg", "#chan", Prefix() + "This command is not properly formatted."}));
  EXPECT_FALSE(servers[0]->waitForLine("CMD kickid 5").empty());

  // A ban on alpha: alpha bans and kicks, and its relayed ban reaches beta,
  // which bans the same steam id for the same minutes.
  EXPECT_EQ(ask(1, "#chan!10!7 wallhack"), (BotLine{"privmsg", "#chan", Prefix() + "Carl was banned from alpha."}));
  EXPECT_FALSE(servers[1]->waitForLine("CMD banid 30 STEAM_0:0:7 kick").empty());
  EXPECT_EQ(servers[0]->waitForLine("CMD banid 30 STEAM_0:0:7 kick", std::chrono::milliseconds(300)), "");
  // Keep-alive: answered with code 2, which shows nothing on IRC.
  const std::size_t before = bot.lines().size();
  relay.findById(2)->sendKeepAlive();
  EXPECT_EQ(ask(2, "#chan!6!NONE").text, "Current map on beta is: cs_office.");
  EXPECT_EQ(bot.lines().size(), before + 1);
}

// Names in any script travel both ways, from a channel with a short name and
// to a nick: requests that name the player or carry a reason in Chinese or
// Cyrillic, and the answers that carry the name back, arrive byte for byte.
TEST_F(PluginLinkTest, NamesInAnyScriptTravelIntactBothWays) {
  ASSERT_TRUE(WaitUntil([&] { return relay.findById(1)->isAuthenticated(); }));
  const struct {
    std::string request;
    std::string answer;
  } cases[] = {
      {"#a!8!9 \xD1\x81\xD0\xBF\xD0\xB0\xD0\xBC", Prefix() + kChinese + " was kicked from alpha."},
      {"#cs!9!" + kCyrillic + " \xE5\x88\xB7\xE5\xB1\x8F", Prefix() + kCyrillic + " was gagged on alpha."},
      {"#a!9!" + kChinese + " \xE5\x88\xB7\xE5\xB1\x8F", Prefix() + kChinese + " was gagged on alpha."},
      {"#a!8!11 tsch\xFC\xDF", Prefix() + kLatin1 + " was kicked from alpha."},
      {"al!8!10 \xD0\xBF\xD0\xBE\xD0\xBA\xD0\xB0", Prefix() + kCyrillic + " was kicked from alpha."},
  };
  for (const auto& c : cases) {
    const std::string tag = c.request.substr(0, c.request.find('!'));
    EXPECT_EQ(ask(1, c.request), (BotLine{"privmsg", tag, c.answer})) << c.request;
  }
  EXPECT_FALSE(servers[0]->waitForLine("CMD kickid 9").empty());
  EXPECT_FALSE(servers[0]->waitForLine("CMD kickid 11").empty());
  EXPECT_FALSE(servers[0]->waitForLine("CMD kickid 10").empty());
}

// A player renames himself to a name whose thirteen carriage returns end a
// 16-byte block of the packet that carries it: kept, they would read as a
// padding (thirteen bytes of 13) and cut the packet there. They travel as
// blanks: the player list names every player, twice in a row, and the kick
// answer for such a name arrives whole.
TEST_F(PluginLinkTest, ANameOfLineBreaksCutsNoAnswer) {
  ASSERT_TRUE(WaitUntil([&] { return relay.findById(1)->isAuthenticated(); }));
  const std::string listed = NameEndingABlockInCarriageReturns("#chan!11!Players: ");
  ASSERT_TRUE(servers[0]->type("name 1 " + Hex(listed)));
  ASSERT_FALSE(servers[0]->waitForLine("NAMED 1 " + Hex(listed)).empty());
  const BotLine all{"privmsg", "#chan",
                    "Players: " + Blanked(listed) + " (5), Al|ce\\x (6), Carl (7), NONE (8), " + kChinese + " (9), " +
                        kCyrillic + " (10), " + kLatin1 + " (11)"};
  EXPECT_EQ(ask(1, "#chan!11!NONE"), all);
  EXPECT_EQ(ask(1, "#chan!11!NONE"), all);

  const std::string kicked = NameEndingABlockInCarriageReturns("#chan!8!");
  ASSERT_TRUE(servers[0]->type("name 1 " + Hex(kicked)));
  ASSERT_FALSE(servers[0]->waitForLine("NAMED 1 " + Hex(kicked)).empty());
  EXPECT_EQ(ask(1, "#chan!8!5 bye"), (BotLine{"privmsg", "#chan", Prefix() + Blanked(kicked) + " was kicked from alpha."}));
  EXPECT_FALSE(servers[0]->waitForLine("CMD kickid 5").empty());
  EXPECT_EQ(ask(1, "#chan!6!NONE"), (BotLine{"privmsg", "#chan", "Current map on alpha is: de_dust2."}));
}

// The game server refuses a request whose tag is not printable ASCII: it
// closes the link (its log says so), and the daemon says on its console that
// the game server closed the link after that request; the next request opens
// the link again and is answered.
TEST_F(PluginLinkTest, ALinkClosedOnARefusedRequestIsSaidOnTheConsole) {
  daemontest::ConsoleCapture console;
  ASSERT_TRUE(WaitUntil([&] { return relay.findById(1)->isAuthenticated(); }));
  const std::string refused = "#z\xC3\xA9lvarin!8!5 test";
  ASSERT_TRUE(relay.send(1, refused.c_str()));
  const std::string log = servers[0]->waitForLine("LOG [ZELVARIN] Link session");
  EXPECT_NE(log.find("closed: malformed packet."), std::string::npos) << log;
  EXPECT_TRUE(console.waitFor("Zelvarin IRCBot: alpha closed its link after the request \"" + refused +
                              "\" (a game server closes the link on a packet it refuses, see its server log, and "
                              "when it stops); the next command for it opens the link again."));
  EXPECT_EQ(console.count("closed its link"), 1u);
  EXPECT_EQ(ask(1, "#chan!6!NONE"), (BotLine{"privmsg", "#chan", "Current map on alpha is: de_dust2."}));
}

TEST_F(PluginLinkTest, APlayerNamedNoneIsReportedAsSanctioned) {
  ASSERT_TRUE(WaitUntil([&] { return relay.findById(1)->isAuthenticated(); }));
  EXPECT_EQ(ask(1, "#chan!9!8 spam"), (BotLine{"privmsg", "#chan", Prefix() + "\"NONE\" was gagged on alpha."}));
  EXPECT_EQ(ask(1, "#chan!8!8 bye"), (BotLine{"privmsg", "#chan", Prefix() + "\"NONE\" was kicked from alpha."}));
  EXPECT_FALSE(servers[0]->waitForLine("CMD kickid 8").empty());
}

TEST_F(PluginLinkTest, AWrongChallengeIsRefusedAndTheLinkClosed) {
  daemontest::ConsoleCapture console;
  ASSERT_TRUE(WaitUntil([&] { return relay.findById(1)->isAuthenticated(); }));
  RelayNode* node = relay.findById(1);
  node->setChallenge("not the challenge");
  relay.reconnect(0);
  EXPECT_TRUE(WaitUntil([&] { return !node->isConnected() && !node->keepAliveRunning(); }));
  EXPECT_FALSE(node->isAuthenticated());
  EXPECT_EQ(console.count("alpha refused the challenge"), 1u);
  node->setChallenge(kChallenge);
  EXPECT_EQ(ask(1, "#chan!6!NONE").text, "Current map on alpha is: de_dust2.");
  EXPECT_TRUE(node->isAuthenticated());
}

// A sender that does not keep link packets printable, straight to the
// plug-in's listener: every control byte at every offset of a 16-byte block
// of a "-curmap" packet, written together with a kick packet behind it. The
// padding-like ones (0x01 ending a block, 0x02 0x02, ...) read as a message
// end inside the first packet; the kick behind it is still carried out and
// answered, the control bytes arrive as blanks, and the server log says so
// once for the connection.
TEST_F(PluginLinkTest, ControlBytesFromAHostileSenderCostNoOtherPacket) {
  ASSERT_TRUE(WaitUntil([&] { return relay.findById(1)->isAuthenticated(); }));
  const std::string port = servers[0]->waitForLine("PORT ");
  linktest::Peer peer(kKey);
  ASSERT_TRUE(peer.connect(std::stoi(port.substr(5))));
  const std::string auth = "7!12!" + linktest::Md5Hex(kChallenge);
  ASSERT_TRUE(peer.send(auth));
  ASSERT_EQ(peer.next(), "7!12!~VALID~");
  int kicks = 0;
  for (int byte = 1; byte < 0x20; ++byte) {
    for (int length = 1; length <= 2; ++length) {
      for (std::size_t offset = 0; offset < 16; ++offset) {
        SCOPED_TRACE("byte " + std::to_string(byte) + " x" + std::to_string(length) + " at block offset " +
                     std::to_string(offset));
        std::string curmap = "#chan!6!";
        while (curmap.size() < 16 || (curmap.size() + length - 1) % 16 != offset) curmap += 'R';
        curmap += std::string(static_cast<std::size_t>(length), static_cast<char>(byte)) + "t000";
        const std::string kick = "#chan!8!5 reason " + std::to_string(++kicks);
        ASSERT_TRUE(peer.writeRaw(linktest::Encrypt(kKey, curmap) + linktest::Encrypt(kKey, kick)));
        EXPECT_EQ(peer.next(2), (std::vector<std::string>{"#chan!6!de_dust2", "#chan!8!Bob"}));
      }
    }
  }
  auto count = [&](const std::string& piece) {
    size_t n = 0;
    for (const std::string& line : servers[0]->lines()) n += line.find(piece) != std::string::npos;
    return n;
  };
  EXPECT_TRUE(WaitUntil([&] { return count("CMD kickid 5") == static_cast<size_t>(kicks); }));
  EXPECT_EQ(count("held control bytes"), 1u);
}
