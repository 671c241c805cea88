// The IRC client against a scripted IRC server on loopback: registration,
// pacing, PONG, the names list and WHOIS, lines split over receives, the
// rights of nicks that come and go, the quiet-link watch and reconnects.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "IrcTestSupport.h"

namespace {

using irctest::eventually;
using irctest::ManualClock;
using irctest::Ms;
using irctest::RecordingIrc;
using irctest::ScriptedIrcServer;
using irctest::TempConfig;
using irctest::Watchdog;

const char* const kReplies =
    "[AutoReply]\n"
    "Search1 = ^hello\nReply1 = [CHANNEL]: hi $NAME$\nLevel1 = 7\n"
    "Search2 = ^ping me\nReply2 = [MSG]: pong $NAME$\nLevel2 = 0\n";

class ClientTest : public ::testing::Test {
 protected:
  ClientTest() : server(&clock), config(irctest::ircSection(server.port()) + kReplies) {
    irc.setClock(&clock);
    irc.setIniFile(config.path());
    irc.loadConfig();
  }
  ~ClientTest() override { irc.disconnect(); }

  // Connects, waits for the JOIN, and gives the pace a full burst again.
  // (connect queues its eight lines on a clock that moves only by its
  // pauses; five leave at once, the others may wait for the test to move the
  // clock.)
  void connected() { ASSERT_TRUE(joined(irc.connect(), 1)); }
  bool reconnected(int connection) { return joined(irc.reconnect(0), connection); }
  bool joined(bool connectedOk, int connection) {
    const size_t n = static_cast<size_t>(connection);
    if (!connectedOk || !server.waitFor("CAP END", n)) return false;
    clock.advance(60000);
    if (!server.waitFor("JOIN #chan", n)) return false;
    clock.advance(60000);
    return true;
  }
  // Everything the server sent so far has been handled once the answer to
  // this PING is back (one connection, lines handled in order).
  void sync() {
    static int n = 0;
    const std::string token = "sync" + std::to_string(++n);
    server.send("PING :" + token);
    ASSERT_TRUE(server.waitFor("PONG :" + token));
  }
  std::string account(const char* nick) { return irc.channelUsers().getAccount(nick); }
  // ann is in the channel, whose names the client has read: her channel
  // commands count.
  void annInTheChannel() {
    server.send(":ann!u@h JOIN #chan");
    server.send(":srv 366 Zelbot #chan :End of /NAMES list.");
    ASSERT_NO_FATAL_FAILURE(sync());
    irc.clearEvents();
  }
  // ann joins and WHOIS gives her the account.
  void annJoinsAs(const std::string& acct) {
    server.setAccount("ann", acct);
    const size_t asked = server.count("WHOIS ann");
    server.send(":ann!u@h JOIN #chan");
    ASSERT_TRUE(server.waitFor("WHOIS ann", asked + 1));
    ASSERT_TRUE(eventually([&] { return account("ann") == acct; }));
  }

  // First, so that it also guards the clean-up of the members below.
  Watchdog watchdog{std::string("ClientTest.") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  ManualClock clock;
  ScriptedIrcServer server;
  TempConfig config;
  RecordingIrc irc;
};

TEST_F(ClientTest, RegistersInOrderWithItsPauses) {
  const std::int64_t start = clock.nowMs();
  ASSERT_TRUE(irc.connect());
  // When the six lines met the pace faster than one a second after a burst
  // of five, the last waits for the clock.
  ASSERT_TRUE(server.waitFor("CAP END"));
  clock.advance(3000);
  ASSERT_TRUE(server.waitFor("JOIN #chan"));
  const std::vector<ScriptedIrcServer::Line> lines = server.lines();
  ASSERT_EQ(lines.size(), 8u);
  // The capabilities are asked for first; this server does not answer, so
  // the negotiation ends with the pause before the authentication line.
  EXPECT_EQ(lines[0].text, "CAP LS 302");
  EXPECT_TRUE(std::regex_match(lines[1].text, std::regex("PASS [0-9]+"))) << lines[1].text;
  EXPECT_EQ(lines[2].text, "NICK Zelbot");
  EXPECT_EQ(lines[3].text, "USER botacct ZELVARIN irc.zelvarin.net :www.zelvarin.net");
  EXPECT_EQ(lines[4].text, "CAP END");
  EXPECT_EQ(lines[5].text, "PRIVMSG NickServ :identify BotAcct s3cret");
  EXPECT_EQ(lines[6].text, "MODE Zelbot +x");
  EXPECT_EQ(lines[7].text, "JOIN #chan");
  EXPECT_EQ(clock.sleeps(), (std::vector<int>{7000, 2000}));
  EXPECT_GE(lines[4].clockMs, start + 7000);
  EXPECT_GE(lines[5].clockMs, start + 7000);
  EXPECT_GE(lines[7].clockMs, start + 9000);
  EXPECT_EQ(irc.capabilities(), 0u);
  // A second connection sends exactly the same authentication line.
  ASSERT_TRUE(reconnected(2));
  const std::vector<std::string> second = server.texts(2);
  ASSERT_EQ(second.size(), 8u);
  EXPECT_EQ(second[5], "PRIVMSG NickServ :identify BotAcct s3cret");
}

TEST_F(ClientTest, AuthenticationLineIsFilledInOnce) {
  struct Case {
    const char* keys;
    const char* line;
  };
  const Case cases[] = {
      {"Account = BotAcct\nPassword = pw\nAuthString =\n", ""},
      {"Account = $PASS$\nPassword = a$PASS$b$ACCT$\nAuthString = identify $ACCT$ $PASS$ $PASS$\n",
       "identify $PASS$ a$PASS$b$ACCT$ a$PASS$b$ACCT$"},
  };
  int connection = 0;
  for (const Case& c : cases) {
    config.write("[Irc]\nIp = 127.0.0.1\nPort = " + std::to_string(server.port()) +
                 "\nChannel = #chan\nUser = Zelbot\n" + c.keys);
    irc.loadConfig();
    ASSERT_TRUE(reconnected(++connection));
    const std::vector<std::string> lines = server.texts(connection);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[5], c.line);
  }
}

TEST_F(ClientTest, CapabilitiesAreNegotiatedBeforeTheRegistrationGoesOn) {
  struct Case {
    const char* what;
    std::vector<std::string> offer;
    bool acknowledge;
    std::string request;  // empty: none is sent
    unsigned capabilities;
  };
  const Case cases[] = {
      {"all three among others",
       {"CAP * LS :multi-prefix account-notify away-notify extended-join account-tag sasl=PLAIN,EXTERNAL"}, true,
       "CAP REQ :account-notify extended-join account-tag", Irc::kAccountNotify | Irc::kExtendedJoin | Irc::kAccountTag},
      {"a list in two lines", {"CAP * LS * :multi-prefix account-notify", "CAP * LS :account-tag=x"}, true,
       "CAP REQ :account-notify account-tag", Irc::kAccountNotify | Irc::kAccountTag},
      {"none of them", {"CAP * LS :multi-prefix away-notify"}, true, "", 0},
      {"refused", {"CAP * LS :account-notify extended-join"}, false, "CAP REQ :account-notify extended-join", 0},
  };
  int connection = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.offerCapabilities(c.offer, c.acknowledge);
    // The registration's pauses wait until the negotiation is seen to end.
    clock.holdPauses(true);
    ++connection;
    auto connecting = std::async(std::launch::async, [&] { return irc.connect(); });
    // Declared after the connect, so that a failed assertion lets it go on.
    struct LetGo {
      ManualClock& clock;
      ~LetGo() { clock.holdPauses(false); }
    } letGo{clock};
    ASSERT_TRUE(server.waitFor("USER ", static_cast<size_t>(connection)));
    if (!c.request.empty()) {
      ASSERT_TRUE(server.waitFor(c.request));
    }
    clock.advance(10000);
    ASSERT_TRUE(server.waitFor("CAP END", static_cast<size_t>(connection)));
    std::vector<std::string> lines = server.texts(connection);
    EXPECT_EQ(lines.front(), "CAP LS 302");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), c.request), c.request.empty() ? 0 : 1);
    EXPECT_EQ(lines.back(), "CAP END");
    EXPECT_TRUE(eventually([&] { return irc.capabilities() == c.capabilities; })) << irc.capabilities();
    clock.holdPauses(false);
    ASSERT_TRUE(connecting.get());
    clock.advance(10000);
    ASSERT_TRUE(server.waitFor("JOIN #chan", static_cast<size_t>(connection)));
    lines = server.texts(connection);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "CAP END"), 1);  // not again after the pause
    EXPECT_EQ(irc.capabilities(), c.capabilities);
    irc.disconnect();
    clock.advance(60000);
  }
}

TEST_F(ClientTest, PongGoesAtOnceWhileRepliesKeepThePace) {
  // Limits that let every reply of this test through.
  config.write(irctest::ircSection(server.port()) + kReplies + "SenderRepliesPerMinute = 20\nRepliesPerMinute = 20\n");
  connected();
  std::string burst;
  for (int i = 0; i < 12; ++i) burst += ":ann!u@h PRIVMSG Zelbot :ping me " + std::to_string(i) + "\r\n";
  ASSERT_TRUE(server.sendRaw(burst));
  // Automatic replies take the burst but the lines it keeps free for staff.
  const size_t burstOfReplies = SendPacer::kBurst - IrcSendQueue::kUrgentReserve;
  ASSERT_TRUE(server.waitFor("PRIVMSG ann :pong ann", burstOfReplies));
  std::this_thread::sleep_for(Ms(300));
  EXPECT_EQ(server.count("PRIVMSG ann :pong ann"), burstOfReplies);
  server.send("PING :12345");
  ASSERT_TRUE(server.waitFor("PONG :12345"));
  server.send("PING");
  ASSERT_TRUE(server.waitFor("PONG :"));
  EXPECT_EQ(server.count("PRIVMSG ann :pong ann"), burstOfReplies);  // the PONGs overtook them
  for (size_t sent = burstOfReplies + 1; sent <= 12; ++sent) {
    clock.advance(1000);
    ASSERT_TRUE(server.waitFor("PRIVMSG ann :pong ann", sent));
  }
  std::vector<std::int64_t> at;
  for (const auto& line : server.lines()) {
    if (line.text == "PRIVMSG ann :pong ann") at.push_back(line.clockMs);
  }
  ASSERT_EQ(at.size(), 12u);
  for (size_t i = burstOfReplies; i < at.size(); ++i) {
    EXPECT_GE(at[i], at[0] + static_cast<std::int64_t>(i + 1 - burstOfReplies) * 1000) << i;
  }
}

TEST_F(ClientTest, NamesListAsksWhoisOnePerSecond) {
  server.answerWhois(true);
  server.setAccount("ann", "acct1");
  server.setAccount("carl", "acct3");
  connected();
  clock.follow(true);
  // Measured from the names list on: WHOIS n cannot leave before n pauses
  // have gone by, however late a busy machine delivers the one before it.
  const auto listed = std::chrono::steady_clock::now();
  server.send(":srv 353 Zelbot = #chan :@ChanServ @ann +bob carl");
  ASSERT_TRUE(server.waitFor("WHOIS ", 3, Ms(8000)));
  std::vector<ScriptedIrcServer::Line> whois;
  for (const auto& line : server.lines()) {
    if (line.text.compare(0, 6, "WHOIS ") == 0) whois.push_back(line);
  }
  ASSERT_EQ(whois.size(), 3u);
  EXPECT_EQ(whois[0].text, "WHOIS ann");
  EXPECT_EQ(whois[1].text, "WHOIS bob");
  EXPECT_EQ(whois[2].text, "WHOIS carl");
  EXPECT_GE(whois[1].at - listed, Ms(900));
  EXPECT_GE(whois[2].at - listed, Ms(1800));
  ASSERT_NO_FATAL_FAILURE(sync());
  EXPECT_EQ(account("ann"), "acct1");
  EXPECT_EQ(account("bob"), "");
  EXPECT_EQ(account("carl"), "acct3");
  EXPECT_EQ(irc.channelUsers().getLevel("ann"), 4);
  EXPECT_EQ(irc.channelUsers().getLevel("bob"), 2);
}

// One WHOIS line names as many nicks as the server says it takes
// (ISUPPORT: TARGMAX's WHOIS, else MAXTARGETS; a limit without a number
// means none), and one nick where it says nothing; each nick's account is
// learnt from its own part of the answer.
TEST_F(ClientTest, AWhoisLineNamesAsManyNicksAsTheServerTakes) {
  struct Case {
    const char* support;  // the 005 line's tokens
    size_t first;         // nicks in the first WHOIS line (of five listed)
  } cases[] = {
      {"CHANTYPES=#", 1},
      {"MAXTARGETS=3", 3},
      {"MAXTARGETS=20", 5},
      {"MAXTARGETS=", 5},
      {"MAXTARGETS=x2", 1},
      {"TARGMAX=NAMES:1,WHOIS:1,PRIVMSG:4 MAXTARGETS=20", 1},
      {"MAXTARGETS=20 TARGMAX=PRIVMSG:4,WHOIS:2", 2},
      {"TARGMAX=PRIVMSG:4,WHOIS:,NOTICE:4", 5},
      {"TARGMAX=PRIVMSG:4", 1},
      {"TARGMAX=WHOIS:99999", 5},  // a large limit: no smaller than the client's own
      {"MAXTARGETS=000003", 3},
  };
  server.answerWhois(true);
  server.setAccount("n2", "acct2");
  server.setAccount("n5", "acct5");
  connected();
  int connection = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.support);
    if (connection > 1) {
      ASSERT_TRUE(reconnected(connection));
    }
    const size_t asked = server.count("WHOIS ");
    server.send(std::string(":srv 005 Zelbot ") + c.support + " :are supported by this server");
    server.send(":srv 353 Zelbot = #chan :n1 n2 n3 n4 n5");
    ASSERT_TRUE(server.waitFor("WHOIS ", asked + 1));
    const std::vector<std::string> texts = server.texts(connection);
    const auto first =
        std::find_if(texts.begin(), texts.end(), [](const std::string& t) { return t.rfind("WHOIS ", 0) == 0; });
    ASSERT_NE(first, texts.end());
    EXPECT_EQ(static_cast<size_t>(std::count(first->begin(), first->end(), ',')) + 1, c.first) << *first;
    // The rest, one line a second.
    ASSERT_TRUE(eventually([&] {
      clock.advance(1000);
      return account("n5") == "acct5" && account("n2") == "acct2";
    }));
    EXPECT_EQ(account("n1"), "");
    ++connection;
  }
}

TEST_F(ClientTest, ALineSplitAtEveryBytePositionArrivesWhole) {
  connected();
  ASSERT_NO_FATAL_FAILURE(annInTheChannel());
  const std::string stream = ":ann!u@h PRIVMSG #chan :-help now\r\n";
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    ASSERT_TRUE(server.sendRaw(stream.substr(0, cut)));
    std::this_thread::sleep_for(Ms(3));
    ASSERT_TRUE(server.sendRaw(stream.substr(cut)));
  }
  ASSERT_NO_FATAL_FAILURE(sync());
  EXPECT_EQ(irc.countEvents("command ann -help now"), stream.size() - 1);
  EXPECT_EQ(irc.events().size(), stream.size() - 1);
}

TEST_F(ClientTest, NoByteOfTheStreamIsLostAndNulIsABlank) {
  connected();
  ASSERT_NO_FATAL_FAILURE(annInTheChannel());
  // One write of more than one receive: the line after the first 4095 bytes
  // starts with the 4096th byte.
  const std::string head = ":srv NOTICE * :";
  std::string filler = head + std::string(4095 - head.size() - 2, 'f') + "\r\n";
  ASSERT_EQ(filler.size(), 4095u);
  ASSERT_TRUE(server.sendRaw(filler + ":ann!u@h PRIVMSG #chan :-help across\r\n"));
  // A block that starts with NUL, and a NUL inside a line.
  ASSERT_TRUE(server.sendRaw(std::string("\0PING :afternul\r\n", 17)));
  ASSERT_TRUE(server.waitFor("PONG :afternul"));
  ASSERT_TRUE(server.sendRaw(std::string(":ann!u@h PRIVMSG #chan :-help\0inside\r\n", 38)));
  ASSERT_NO_FATAL_FAILURE(sync());
  EXPECT_EQ(irc.countEvents("command ann -help across"), 1u);
  EXPECT_EQ(irc.countEvents("command ann -help inside"), 1u);
  EXPECT_EQ(server.connections(), 1);
  EXPECT_TRUE(irc.isConnected());
}

TEST_F(ClientTest, RightsFollowTheAccountNeverAStaleNick) {
  server.answerWhois(true);
  connected();
  clock.follow(true);
  // Kicked, then someone else joins under the nick.
  ASSERT_NO_FATAL_FAILURE(annJoinsAs("acct1"));
  server.send(":op!u@h KICK #chan ann :out");
  server.clearAccount("ann");
  server.send(":ann!x@elsewhere JOIN #chan");
  ASSERT_TRUE(server.waitFor("WHOIS ann", 2));
  ASSERT_NO_FATAL_FAILURE(sync());
  EXPECT_EQ(account("ann"), "");
  EXPECT_EQ(irc.channelUsers().getLevel("ann"), 1);
  // Part and quit (with and without a reason).
  for (const char* leave : {":ann!u@h PART #chan", ":ann!u@h QUIT :bye", ":ann!u@h QUIT"}) {
    ASSERT_NO_FATAL_FAILURE(annJoinsAs("acct1"));
    server.send(leave);
    ASSERT_NO_FATAL_FAILURE(sync());
    EXPECT_EQ(account("ann"), "") << leave;
    EXPECT_EQ(irc.channelUsers().getLevel("ann"), 0) << leave;
  }
  // Logged out: the next WHOIS ends without an account line.
  ASSERT_NO_FATAL_FAILURE(annJoinsAs("acct1"));
  server.clearAccount("ann");
  const size_t asked = server.count("WHOIS ann");
  server.send(":op!u@h MODE #chan +v ann");
  ASSERT_TRUE(server.waitFor("WHOIS ann", asked + 1));
  ASSERT_NO_FATAL_FAILURE(sync());
  EXPECT_EQ(account("ann"), "");
  EXPECT_EQ(irc.channelUsers().getLevel("ann"), 2);
  // A WHOIS answer that comes after the nick left records nothing.
  server.answerWhois(false);
  server.send(":bob!u@h JOIN #chan");
  server.send(":bob!u@h QUIT :gone");
  server.send(":irc.test 330 Zelbot bob acct2 :is logged in as");
  ASSERT_NO_FATAL_FAILURE(sync());
  EXPECT_EQ(account("bob"), "");
  EXPECT_EQ(irc.channelUsers().getLevel("bob"), 0);
}

TEST_F(ClientTest, AutomaticRepliesAndTheBotsOwnLines) {
  connected();
  server.send(":ann!u@h JOIN #chan");
  server.send(":ann!u@h PRIVMSG #chan :hello all");
  ASSERT_TRUE(server.waitFor("PRIVMSG #chan :hi ann"));
  // Lines of the bot itself, in any case, draw nothing.
  server.send(":Zelbot!u@h PRIVMSG #chan :hello me");
  server.send(":ZELBOT!u@h PRIVMSG #chan :hello me");
  // An outsider (not in the channel) draws only the rules with mask 0.
  server.send(":eve!u@h PRIVMSG Zelbot :hello");
  ASSERT_NO_FATAL_FAILURE(sync());
  EXPECT_EQ(server.count("PRIVMSG #chan :hi"), 1u);
  // A line handed to the queue cannot carry a second command.
  ASSERT_TRUE(irc.queueLine("PRIVMSG #chan :a\r\nQUIT :x"));
  ASSERT_TRUE(server.waitFor("PRIVMSG #chan :a  QUIT :x"));
  EXPECT_EQ(server.count("QUIT"), 0u);
}

TEST_F(ClientTest, AutomaticRepliesAreLimitedPerSenderAndInAll) {
  config.write(irctest::ircSection(server.port()) + kReplies + "SenderRepliesPerMinute = 2\nRepliesPerMinute = 5\n");
  connected();
  irctest::ConsoleCapture console;
  const auto ask = [&](const std::string& nick, int times) {
    for (int i = 0; i < times; ++i) server.send(":" + nick + "!u@h PRIVMSG Zelbot :ping me");
  };
  // Two replies for ann, then nothing for her within the minute.
  ask("ann", 4);
  ask("bob", 1);
  ASSERT_NO_FATAL_FAILURE(sync());
  clock.advance(30000);
  ask("ann", 1);
  ask("carl", 3);  // two for carl: five in all
  ask("dora", 1);  // over the total
  ASSERT_NO_FATAL_FAILURE(sync());
  clock.advance(10000);
  ASSERT_TRUE(server.waitFor("PRIVMSG carl :pong carl", 2));
  std::this_thread::sleep_for(Ms(300));
  EXPECT_EQ(server.count("PRIVMSG ann :pong"), 2u);
  EXPECT_EQ(server.count("PRIVMSG bob :pong"), 1u);
  EXPECT_EQ(server.count("PRIVMSG carl :pong"), 2u);
  EXPECT_EQ(server.count("PRIVMSG dora :pong"), 0u);
  // A minute after her first replies ann is answered again, and the five
  // replies held back are reported (in one or two minute lines).
  clock.advance(21000);
  ask("ann", 1);
  ASSERT_TRUE(server.waitFor("PRIVMSG ann :pong ann", 3));
  const auto withheld = [&] { return console.lossesSaid("automatic replies held back by their limits"); };
  EXPECT_TRUE(eventually([&] { return withheld() == 5; })) << withheld();
}

TEST_F(ClientTest, RulesAreReadAgainAtEveryConnect) {
  connected();
  server.send(":ann!u@h PRIVMSG Zelbot :ping me");
  ASSERT_TRUE(server.waitFor("PRIVMSG ann :pong ann"));
  // After a reconnect the client still answers, with the rules as the file
  // now holds them.
  config.write(irctest::ircSection(server.port()) + "[AutoReply]\nSearch1 = bye\nReply1 = [MSG]: ciao\nLevel1 = 0\n");
  ASSERT_TRUE(reconnected(2));
  server.send(":ann!u@h PRIVMSG Zelbot :ping me");
  server.send(":ann!u@h PRIVMSG Zelbot :bye");
  ASSERT_TRUE(server.waitFor("PRIVMSG ann :ciao"));
  EXPECT_EQ(server.count("PRIVMSG ann :pong"), 1u);
}

TEST_F(ClientTest, LinesStillQueuedWhenTheClientStopsAreSaid) {
  connected();
  irctest::ConsoleCapture console;
  // The clock stands still: the burst leaves, the rest waits for the pace.
  const int queued = 7;
  for (int i = 0; i < SendPacer::kBurst + queued; ++i) ASSERT_TRUE(irc.queueLine("PRIVMSG #chan :line"));
  ASSERT_TRUE(server.waitFor("PRIVMSG #chan :line", SendPacer::kBurst));
  irc.disconnect();
  EXPECT_EQ(console.lossesSaid("lines still queued when the connection closed"), static_cast<size_t>(queued));
  EXPECT_EQ(server.count("PRIVMSG #chan :line"), static_cast<size_t>(SendPacer::kBurst));
  // Lines given while there is no connection (a game server's answer during
  // a reconnect) are said at the next connection's report.
  EXPECT_FALSE(irc.queueLine("PRIVMSG #chan :between"));
  EXPECT_FALSE(irc.queueMessage(OutgoingLine::Form::kPrivmsg, "#chan", "between", IrcSendQueue::Kind::kStaff));
  ASSERT_TRUE(reconnected(2));
  irc.disconnect();
  EXPECT_EQ(console.lossesSaid("lines not sent: no connection to the IRC server at the time"), 2u);
  EXPECT_EQ(server.count("PRIVMSG #chan :between"), 0u);
}

TEST_F(ClientTest, AKickedBotForgetsTheChannelAndJoinsAgain) {
  server.answerWhois(true);
  connected();
  ASSERT_NO_FATAL_FAILURE(annJoinsAs("acct1"));
  server.send(":op!u@h KICK #chan Zelbot :out");
  clock.advance(1000);
  ASSERT_TRUE(server.waitFor("JOIN #chan", 2));
  EXPECT_EQ(account("ann"), "");
  EXPECT_EQ(irc.channelUsers().size(), 0u);
}

TEST_F(ClientTest, AQuietLinkIsPingedThenTakenAsLost) {
  connected();
  clock.advance(Irc::kPingAfterMs);
  ASSERT_TRUE(server.waitFor("PING :irc.zelvarin.net"));
  std::this_thread::sleep_for(Ms(300));
  EXPECT_EQ(server.count("PING :"), 1u);  // once per quiet spell
  server.send(":irc.test PONG irc.test :irc.zelvarin.net");
  ASSERT_NO_FATAL_FAILURE(sync());
  EXPECT_TRUE(irc.isConnected());
  clock.advance(Irc::kPingAfterMs);
  ASSERT_TRUE(server.waitFor("PING :irc.zelvarin.net", 2));
  clock.advance(Irc::kLostAfterMs);
  EXPECT_TRUE(eventually([&] { return !irc.isConnected(); }));
}

TEST_F(ClientTest, AReconnectNeverDeadlocksWithTheReceiveWorker) {
  connected();
  ASSERT_NO_FATAL_FAILURE(annInTheChannel());
  // The hook owns what it uses (it may run after this body has returned),
  // never blocks for long, and the worker is let go on every way out.
  struct Gate {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released{release.get_future().share()};
    std::atomic<bool> first{true};
    std::atomic<bool> opened{false};
    void open() {
      if (!opened.exchange(true)) release.set_value();
    }
  };
  const auto gate = std::make_shared<Gate>();
  struct OpenOnExit {
    std::shared_ptr<Gate> gate;
    ~OpenOnExit() { gate->open(); }
  } openOnExit{gate};
  irc.commandHook = [gate] {
    if (!gate->first.exchange(false)) return;
    gate->entered.set_value();
    gate->released.wait_for(std::chrono::seconds(20));
  };
  server.send(":ann!u@h PRIVMSG #chan :-help one");
  ASSERT_EQ(gate->entered.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // A second block waits for the busy worker; then a reconnect starts from
  // another thread and waits for that worker to end.
  server.send(":ann!u@h PRIVMSG #chan :-help two");
  std::this_thread::sleep_for(Ms(200));
  std::atomic<bool> done{false};
  bool reconnected = false;
  std::thread other([&] {
    reconnected = irc.reconnect(0);
    done = true;
  });
  std::this_thread::sleep_for(Ms(200));
  gate->open();
  EXPECT_TRUE(eventually([&] { return done.load(); }, Ms(15000)));
  other.join();
  EXPECT_TRUE(reconnected);
  EXPECT_TRUE(joined(reconnected, 2));
  EXPECT_EQ(irc.countEvents("command ann -help two"), 0u);  // it belonged to the closed connection
}

TEST_F(ClientTest, AConnectWithoutDisconnectStartsAfreshWithTheConfiguredNick) {
  connected();
  clock.follow(true);
  server.send(":Zelbot!u@h NICK :Zelbot_");
  server.send(":srv 353 Zelbot_ = #chan :ann bob carl dora");
  ASSERT_TRUE(server.waitFor("WHOIS ann"));
  ASSERT_NO_FATAL_FAILURE(sync());
  EXPECT_EQ(irc.getNick(), "Zelbot_");
  // The WHOIS worker is busy with the names list when the next connect
  // replaces it.
  ASSERT_TRUE(joined(irc.connect(), 2));
  const std::vector<std::string> second = server.texts(2);
  ASSERT_GE(second.size(), 3u);
  EXPECT_EQ(second[2], "NICK Zelbot");
  EXPECT_EQ(irc.getNick(), "Zelbot");
}

TEST_F(ClientTest, AnUnreachableServerFailsTheConnect) {
  config.write("[Irc]\nIp = 127.0.0.1\nPort = 1\nChannel = #chan\nUser = Zelbot\n");
  irc.loadConfig();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(irc.connect());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to connect to network.\n");
  EXPECT_FALSE(irc.queueLine("PRIVMSG #chan :nobody hears this"));
}

}  // namespace
