// The relay to the game servers against plug-in stand-ins on loopback (a
// listener whose accepted connections speak the wire format through OpenSSL).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Branding.h"
#include "DaemonTestSupport.h"
#include "LinkOracle.h"
#include "LinkTestPeer.h"
#include "RecordingBot.h"
#include "Relay.h"
#include "StepWatchdog.h"

using daemontest::BotLine;
using daemontest::ConsoleCapture;
using daemontest::LoopbackListener;
using daemontest::RecordingBot;
using linktest::Peer;
using linktest::WaitUntil;
using namespace std::chrono_literals;

namespace {

const std::string kKey = "shared link key";
const std::string kChallenge = "shared challenge";

std::string Prefix() { return std::string("[Zelvarin - ") + zv::kWebAddress + "] "; }

// The keep-alive's clock in the test's hand: every pause waits until the test
// lets it end, and its length is recorded.
class TickClock : public DaemonClock {
 public:
  std::int64_t now() override { return 0; }
  bool pause(int milliseconds, StopSignal& stop) override {
    std::unique_lock<std::mutex> lock(mutex_);
    lengths_.push_back(milliseconds);
    ++waiting_;
    changed_.notify_all();
    while (allowed_ == 0 && !stop.raised()) changed_.wait_for(lock, std::chrono::milliseconds(2));
    --waiting_;
    changed_.notify_all();
    if (allowed_ == 0) return false;  // stopped
    --allowed_;
    ++passed_;
    return true;
  }
  // Lets n pauses end one after the other. Unless told otherwise, returns
  // once the thread sits in its next pause (it has done all it does between).
  // False when the thread was not pausing (it has ended).
  bool passTicks(int n, bool backInPause = true) {
    const auto limit = std::chrono::seconds(10);
    std::unique_lock<std::mutex> lock(mutex_);
    for (int i = 0; i < n; ++i) {
      if (!changed_.wait_for(lock, limit, [this] { return waiting_ > 0; })) return false;
      const int target = passed_ + 1;
      ++allowed_;
      changed_.notify_all();
      const bool last = i == n - 1;
      if (!changed_.wait_for(lock, limit, [&] {
            return passed_ >= target && (waiting_ > 0 || (last && !backInPause));
          })) {
        return false;
      }
    }
    return true;
  }
  std::vector<int> lengths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lengths_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  int allowed_ = 0;
  int passed_ = 0;
  std::vector<int> lengths_;
};
// Milliseconds gone by since start.
long long MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

std::string AuthPacket(int id) { return std::to_string(id) + "!12!" + linktest::Md5Hex(kChallenge); }

// One game server: its listener and the peer of the current connection.
struct Server {
  LoopbackListener listener;
  std::unique_ptr<Peer> peer;

  // Takes the next connection and checks that it starts with the
  // authentication packet of node id; answers it when valid is set.
  bool acceptAuthenticated(int id, const char* answer = "~VALID~") {
    peer = std::make_unique<Peer>(listener.accept(kKey));
    if (peer->fd() < 0) return false;
    const std::string first = peer->next();
    EXPECT_EQ(first, AuthPacket(id));
    if (answer != nullptr) {
      EXPECT_TRUE(peer->send(std::to_string(id) + "!12!" + answer));
    }
    return first == AuthPacket(id);
  }
};

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override { watchdog.step("the test's own steps"); }
  // The relay's links and threads go when the test ends: its last step.
  void TearDown() override { watchdog.step("closing the relay's links at the end of the test"); }

  // Adds node for each server and opens and authenticates it.
  void addNodes(int count, bool authenticate = true) {
    for (int i = 0; i < count; ++i) {
      watchdog.step("opening and authenticating the link of server " + std::to_string(i + 1));
      servers.push_back(std::make_unique<Server>());
      ASSERT_NO_FATAL_FAILURE(link(relay, "server" + std::to_string(i + 1), *servers.back(), schedule,
                                   authenticate ? "~VALID~" : nullptr));
      RelayNode* node = relay.getItem(relay.size() - 1);
      if (authenticate) {
        ASSERT_TRUE(WaitUntil([&] { return node->isAuthenticated(); }));
      }
    }
    watchdog.step("the test's own steps");
  }
  // Adds a node of the name to the relay, opens its link to the server and
  // authenticates it there (the server answers the challenge with answer,
  // not at all when it is null).
  void link(Relay& to, const std::string& name, Server& server, const KeepAliveSchedule& keepAlive,
            const char* answer = "~VALID~") {
    RelayNode* node = addNode(to, name, server.listener.port());
    node->setKeepAliveSchedule(keepAlive);
    ASSERT_TRUE(node->openChannel());
    node->authenticate();
    ASSERT_TRUE(server.acceptAuthenticated(node->getId(), answer));
  }
  // A node of the name for a game server on the loopback port, its link not opened.
  RelayNode* addNode(Relay& to, const std::string& name, int port) {
    RelayNode* node = to.add(name.c_str());
    node->setIP("127.0.0.1");
    node->setPort(port);
    node->setKey(kKey.c_str());
    node->setChallenge(kChallenge.c_str());
    node->setBot(&bot);
    return node;
  }
  Peer& peer(int id) { return *servers[static_cast<std::size_t>(id - 1)]->peer; }
  RelayNode& node(int id) { return *relay.findById(id); }

  // Every step of a relay test is bounded; a hang names its step. First, so
  // that it outlives the relay's teardown.
  StepWatchdog watchdog{std::chrono::seconds(60)};
  KeepAliveSchedule schedule;  // the real one unless a test speeds it up
  TickClock ticks;             // outlives the keep-alive threads of the relay
  RecordingBot bot;
  std::vector<std::unique_ptr<Server>> servers;  // outlive the relay's links
  Relay relay;
};

}  // namespace

TEST_F(RelayTest, NodesByNameIdAndPosition) {
  EXPECT_EQ(relay.size(), 0);
  RelayNode* a = relay.add("alpha");
  RelayNode* b = relay.add("Alpha");  // names are compared exactly
  EXPECT_EQ(a->getId(), 1);
  EXPECT_EQ(b->getId(), 2);
  EXPECT_EQ(relay.findByName("alpha"), a);
  EXPECT_EQ(relay.findByName("ALPHA"), nullptr);
  EXPECT_EQ(relay.findById(2), b);
  EXPECT_EQ(relay.findById(3), nullptr);
  EXPECT_EQ(relay.getItem(0), a);
  EXPECT_EQ(relay.getItem(-1), nullptr);
  EXPECT_EQ(relay.getItem(2), nullptr);
  EXPECT_EQ(a->getName(), "alpha");
  EXPECT_EQ(a->getKickMask(), 16);
  EXPECT_EQ(a->getChannelType(), ICommunicate::kChannelAes);
  EXPECT_FALSE(relay.send(9, "#chan!6!NONE"));
}

TEST_F(RelayTest, RightMasksOfANode) {
  RelayNode* n = relay.add("alpha");
  n->setKickMask(16);
  n->setGagMask(32);
  n->setBanMask(64);
  EXPECT_TRUE(n->permits(RelayNode::kKick, 16 | 1));
  EXPECT_FALSE(n->permits(RelayNode::kKick, 32));
  EXPECT_FALSE(n->permits(RelayNode::kPlayerList, 16 | 32));
  EXPECT_TRUE(n->permits(RelayNode::kPlayerList, 16 | 32 | 64));
  n->setKickMask(0);
  EXPECT_TRUE(n->permits(RelayNode::kKick, 0));  // an explicit 0: every staff member
  n->setBanMask(daemonconfig::kMaskDenied);
  EXPECT_FALSE(n->permits(RelayNode::kBan, -1));
  EXPECT_FALSE(n->permits(RelayNode::kPlayerList, -1));
}

TEST_F(RelayTest, TheAnswerOfEachCode) {
  ASSERT_NO_FATAL_FAILURE(addNodes(1));
  struct Case {
    std::string packet;
    std::vector<BotLine> lines;  // what reaches IRC
  };
  const std::string p = Prefix();
  const std::vector<Case> cases = {
      {"#chan!6!de_dust2", {{"privmsg", "#chan", "Current map on server1 is: de_dust2."}}},
      {"#chan!7!de_nuke", {{"privmsg", "#chan", "Next map on server1 is: de_nuke."}}},
      {"#chan!8!Bob", {{"privmsg", "#chan", p + "Bob was kicked from server1."}}},
      {"#chan!9!Bob", {{"privmsg", "#chan", p + "Bob was gagged on server1."}}},
      {"#chan!10!Bob", {{"privmsg", "#chan", p + "Bob was banned from server1."}}},
      {"#chan!8!NONE", {{"privmsg", "#chan", p + "No player with that serverid on server1."}}},
      {"#chan!10!none", {{"privmsg", "#chan", p + "none was banned from server1."}}},
      {"#chan!8!~pLaYeR~", {{"privmsg", "#chan", p + "No player with that serverid on server1."}}},
      {"#chan!9!~format~", {{"privmsg", "#chan", p + "This command is not properly formatted."}}},
      {"#chan!6!~Command~", {{"privmsg", "#chan", p + "This command is not supported in this game."}}},
      {"ann!11!Players: Bob (2), Al (3)", {{"privmsg", "ann", "Players: Bob (2), Al (3)"}}},
      {"  #chan!6!de_aztec!extra  ", {{"privmsg", "#chan", "Current map on server1 is: de_aztec."}}},
      {"NONE!2!NONE", {}},
      {"NONE!1!NONE", {}},
      {"#chan!3!x", {}},
      {"#chan!14!x", {}},
      {"#chan!0!x", {}},
      {"1!12!~VALID~", {}},
      {"#chan!6", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) {
    bot.clear();
    ASSERT_TRUE(peer(1).send(c.packet));
    ASSERT_TRUE(peer(1).send("#end!6!x"));  // a marker behind each case
    ASSERT_TRUE(bot.waitForText("is: x."));
    std::vector<BotLine> got = bot.lines();
    got.pop_back();
    EXPECT_EQ(got, c.lines) << c.packet;
  }
  EXPECT_TRUE(node(1).isConnected());
}

// Line breaks from the peer arrive as blanks (the link blanks every control
// byte): the text stays one line on IRC.
TEST_F(RelayTest, PeerTextLosesLineBreaksBeforeItReachesIrc) {
  ASSERT_NO_FATAL_FAILURE(addNodes(1));
  ASSERT_TRUE(peer(1).send("ann!11!Players: a\r\nQUIT :bye\rx\n (1)"));
  ASSERT_TRUE(bot.waitForCount(1));
  EXPECT_EQ(bot.lines()[0].text, "Players: a  QUIT :bye x  (1)");
}

TEST_F(RelayTest, PacketsThatNoPluginSendsCloseTheLink) {
  ConsoleCapture console;
  for (const std::string bad : {"#ch\x01" "an!6!x", "#chan!6x!x", "#chan!-6!x", "#ch an!6!x"}) {
    Relay local;
    Server server;
    ASSERT_NO_FATAL_FAILURE(link(local, "alpha", server, schedule));
    ASSERT_TRUE(server.peer->send(bad));
    EXPECT_TRUE(server.peer->waitClosed()) << bad;
    EXPECT_FALSE(local.findById(1)->isConnected()) << bad;
  }
  EXPECT_EQ(console.count("its link is closed"), 4u);
  EXPECT_TRUE(bot.lines().empty());
}

// A game server that closes the link is said on the console, naming the
// request the close came right after (a game server closes the link on a
// packet it refuses); one that closes it with no request just sent is said
// without one.
TEST_F(RelayTest, AGameServerThatClosesTheLinkIsSaidOnTheConsole) {
  ConsoleCapture console;
  ASSERT_NO_FATAL_FAILURE(addNodes(2));
  ASSERT_TRUE(relay.send(1, "#chan!8!5 x"));
  EXPECT_EQ(peer(1).next(), "#chan!8!5 x");
  peer(1).close();
  peer(2).close();
  ASSERT_TRUE(console.waitFor("closed its link", 2));
  std::vector<std::string> said;
  for (const std::string& line : console.lines()) {
    if (line.find("closed its link") != std::string::npos) said.push_back(line);
  }
  std::sort(said.begin(), said.end());
  EXPECT_EQ(said, (std::vector<std::string>{
                      "Zelvarin IRCBot: server1 closed its link after the request \"#chan!8!5 x\" (a game server "
                      "closes the link on a packet it refuses, see its server log, and when it stops); the next "
                      "command for it opens the link again.",
                      "Zelvarin IRCBot: server2 closed its link; the next command for it opens the link again.",
                  }));
}

// The daemon's own closes of a link, each right after a request, are not
// said as the game server's: a reload, a quit, a keep-alive without answer
// and a packet that no plug-in sends. (Once the relay has closed all its
// links, the receive worker of each has ended.)
TEST_F(RelayTest, TheDaemonsOwnClosesAreNotSaidAsTheGameServers) {
  ConsoleCapture console;
  KeepAliveSchedule fast;
  fast.tickMs = 5;
  fast.ticksPerMinute = 4;
  fast.minutesPerKeepAlive = 2;
  fast.answerTimeoutTicks = 20;
  // The links the daemon ends on its own worker: once the worker has
  // detached it, the console has what the worker says.
  const auto endedByItsWorker = [](RelayNode& n) {
    EXPECT_TRUE(WaitUntil([&] { return n.currentConnection() == 0; }));
  };
  const struct {
    const char* what;
    bool fastKeepAlive;
    std::function<void(Relay&, RelayNode&, Server&)> close;
  } cases[] = {
      {"a reload", false, [](Relay& r, RelayNode&, Server& s) {
         r.reconnectAll();
         EXPECT_TRUE(s.acceptAuthenticated(1));
       }},
      {"a quit", false, [](Relay& r, RelayNode&, Server&) { r.closeAll(); }},
      {"a keep-alive without answer", true, [&](Relay&, RelayNode& n, Server& s) {
         EXPECT_TRUE(s.peer->waitClosed());
         endedByItsWorker(n);
       }},
      {"a packet that no plug-in sends", false, [&](Relay&, RelayNode& n, Server& s) {
         EXPECT_TRUE(s.peer->send("#ch an!6!x"));
         EXPECT_TRUE(s.peer->waitClosed());
         endedByItsWorker(n);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Server server;
    Relay local;
    ASSERT_NO_FATAL_FAILURE(link(local, "alpha", server, c.fastKeepAlive ? fast : schedule));
    ASSERT_TRUE(local.send(1, "#chan!8!5 x"));
    // (Fast keep-alives may come first.)
    std::string request;
    do {
      request = server.peer->next();
    } while (request == "NONE!1!NONE");
    EXPECT_EQ(request, "#chan!8!5 x");
    c.close(local, *local.findById(1), server);
    local.closeAll();
  }
  EXPECT_EQ(console.count("closed its link"), 0u);
}

TEST_F(RelayTest, AuthenticatedOnlyAfterValidOnTheCurrentConnection) {
  ASSERT_NO_FATAL_FAILURE(addNodes(1, false));
  EXPECT_FALSE(node(1).isAuthenticated());
  ASSERT_TRUE(peer(1).send("1!12!~VALID~"));
  EXPECT_TRUE(WaitUntil([&] { return node(1).isAuthenticated(); }));
  // A reconnect starts unauthenticated again.
  relay.reconnect(0);
  ASSERT_TRUE(servers[0]->acceptAuthenticated(1, nullptr));
  EXPECT_FALSE(node(1).isAuthenticated());
  ASSERT_TRUE(peer(1).send("1!12!~valid~"));
  EXPECT_TRUE(WaitUntil([&] { return node(1).isAuthenticated(); }));
}

TEST_F(RelayTest, ARefusedChallengeClosesAndTheNextRequestAuthenticatesFirst) {
  ConsoleCapture console;
  ASSERT_NO_FATAL_FAILURE(addNodes(1, false));
  ASSERT_TRUE(peer(1).send("1!12!~ERROR~"));
  EXPECT_TRUE(peer(1).waitClosed());
  EXPECT_TRUE(WaitUntil([&] { return !node(1).isConnected() && !node(1).keepAliveRunning(); }));
  EXPECT_EQ(console.count("server1 refused the challenge"), 1u);
  EXPECT_TRUE(bot.lines().empty());

  ASSERT_TRUE(relay.send(1, "#chan!6!NONE"));
  ASSERT_TRUE(servers[0]->acceptAuthenticated(1));
  EXPECT_EQ(peer(1).next(), "#chan!6!NONE");
  ASSERT_TRUE(peer(1).send("#chan!6!de_dust2"));
  ASSERT_TRUE(bot.waitForCount(1));
  EXPECT_EQ(bot.lines()[0].text, "Current map on server1 is: de_dust2.");
  EXPECT_TRUE(node(1).keepAliveRunning());
}

TEST_F(RelayTest, ARequestToARestartedPluginReopensTheLinkFirst) {
  ASSERT_NO_FATAL_FAILURE(addNodes(1));
  peer(1).close();  // the plug-in went away
  ASSERT_TRUE(WaitUntil([&] { return !node(1).isConnected(); }));
  ASSERT_TRUE(relay.send(1, "ann!11!NONE"));
  ASSERT_TRUE(servers[0]->acceptAuthenticated(1));
  EXPECT_EQ(peer(1).next(), "ann!11!NONE");
  ASSERT_TRUE(peer(1).send("ann!11!No players in server."));
  ASSERT_TRUE(bot.waitForCount(1));
  EXPECT_EQ(bot.lines()[0], (BotLine{"privmsg", "ann", "No players in server."}));
}

// A request for a game server whose host drops packets returns at once
// while the node's own thread connects; the daemon's own ends of the link
// (a quit, a reload, the relay's end) cut that connect short. The requests
// waiting for it follow the authentication of a reload, and go with a quit
// and the relay's end, said in one console line.
TEST_F(RelayTest, ALinkBeingOpenedHoldsNoCaller) {
  const std::vector<std::string> waiting = {"#chan!6!NONE", "ann!11!NONE"};
  enum class End { kQuit, kReload, kRelaysEnd };
  const struct {
    const char* what;
    End end;
  } cases[] = {{"a quit", End::kQuit}, {"a reload, the server answering again", End::kReload},
               {"the relay's end", End::kRelaysEnd}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleCapture console;
    linktest::SilentPort silent;
    Server server;
    auto local = std::make_unique<Relay>();
    RelayNode* n = addNode(*local, "silent", silent.port());
    n->setConnectTimeout(30000);
    for (const std::string& request : waiting) {
      watchdog.step(std::string("a request for a server that drops packets, before ") + c.what);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(local->send(1, request.c_str()));
      EXPECT_LT(MsSince(start), 2000);
    }
    // The connect goes on: neither open nor given up.
    ASSERT_TRUE(WaitUntil([&] { return silent.connectsWaiting() == 1; }));
    EXPECT_FALSE(n->isConnected());
    EXPECT_EQ(console.count("cannot be reached"), 0u);

    watchdog.step(c.what + std::string(" while the link is being opened"));
    if (c.end == End::kReload) n->setPort(server.listener.port());
    const auto start = std::chrono::steady_clock::now();
    switch (c.end) {
      case End::kQuit:
        local->closeAll();
        break;
      case End::kReload:
        local->reconnectAll();
        break;
      case End::kRelaysEnd:
        local.reset();
        break;
    }
    EXPECT_LT(MsSince(start), 5000);
    watchdog.step(std::string("the link after ") + c.what);
    if (c.end == End::kQuit) {
      EXPECT_FALSE(n->isConnected());
    } else if (c.end == End::kReload) {
      ASSERT_TRUE(server.acceptAuthenticated(1));
      EXPECT_EQ(server.peer->next(waiting.size()), waiting);
    }
    local.reset();
    std::vector<std::string> said;
    if (c.end != End::kReload) {
      said.push_back("Zelvarin IRCBot: Game server silent at \"127.0.0.1\" port " + std::to_string(silent.port()) +
                     ": its link is closed for good as the daemon stops; 2 commands waiting for it were not sent.");
    }
    EXPECT_EQ(console.lines(), said);
  }
}

// Once the daemon has closed its links to quit (and at the relay's end),
// nothing opens a link again: a request for a game server whose link is
// down is dropped and said, a reload opens nothing, and the game server
// sees no connection, however long a connect to it takes.
TEST_F(RelayTest, AfterAQuitNoLinkIsOpenedAgain) {
  const struct {
    const char* what;
    std::function<void(Relay&)> after;
    std::vector<std::string> said;
  } cases[] = {
      {"a request", [](Relay& r) { EXPECT_TRUE(r.send(1, "#chan!6!NONE")); },
       {"Zelvarin IRCBot: The request \"#chan!6!NONE\" for server1 was not sent: its link is closed for good as "
        "the daemon stops."}},
      {"a reload", [](Relay& r) { r.reconnectAll(); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Server server;
    Relay local;
    RelayNode* n = addNode(local, "server1", server.listener.port());
    // A request opens the link: the time a connect to the server takes.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(local.send(1, "#chan!7!NONE"));
    ASSERT_TRUE(server.acceptAuthenticated(1));
    const auto connectTook = std::chrono::milliseconds(MsSince(start));
    EXPECT_EQ(server.peer->next(), "#chan!7!NONE");

    watchdog.step(std::string("the quit, then ") + c.what);
    ConsoleCapture console;
    local.closeAll();
    EXPECT_TRUE(server.peer->waitClosed());
    c.after(local);
    // Many times as long as the first connect took: no connection comes.
    const int fd = server.listener.acceptFd(std::max<std::chrono::milliseconds>(1000ms, 20 * connectTook));
    EXPECT_EQ(fd, -1);
    if (fd >= 0) ::close(fd);
    EXPECT_FALSE(n->isConnected());
    EXPECT_EQ(console.lines(), c.said);
  }
}

// A request made while a reload reopens the link waits for that reopen
// alone: when the game server cannot be reached, the request is dropped and
// said, and no connect follows until the next command asks for one.
TEST_F(RelayTest, ARequestDuringAFailedReloadIsSaidAndOpensNothingMore) {
  ConsoleCapture console;
  auto silent = std::make_unique<linktest::SilentPort>();
  Server server;
  RelayNode* n = addNode(relay, "server1", silent->port());
  n->setConnectTimeout(30000);
  watchdog.step("a reload while the server drops packets");
  auto reload = std::async(std::launch::async, [n] { return n->reopen(); });
  ASSERT_TRUE(WaitUntil([&] { return silent->connectsWaiting() == 1; }));
  EXPECT_TRUE(relay.send(1, "#chan!6!NONE"));
  // Whatever connects from now on reaches a server that answers; the
  // reload's connect is refused at its next SYN.
  n->setPort(server.listener.port());
  silent.reset();
  EXPECT_FALSE(reload.get());
  EXPECT_EQ(console.lines(), std::vector<std::string>{"Zelvarin IRCBot: Game server server1 at \"127.0.0.1\" port " +
                                                      std::to_string(server.listener.port()) +
                                                      " cannot be reached; 1 command waiting for it was not sent, "
                                                      "the next command for it tries again."});
  watchdog.step("no connect after the failed reload");
  const int fd = server.listener.acceptFd(1000ms);
  if (fd >= 0) ::close(fd);
  ASSERT_EQ(fd, -1) << "a connect that no command asked for";
  // The next command opens the link and is all it carries.
  EXPECT_TRUE(relay.send(1, "#chan!7!NONE"));
  ASSERT_TRUE(server.acceptAuthenticated(1));
  EXPECT_EQ(server.peer->next(), "#chan!7!NONE");
  EXPECT_EQ(console.lines().size(), 1u);
}

// Requests made while the link opens wait, in order, up to the bound, and
// follow the authentication packet on the fresh connection; the next one
// goes straight behind them.
TEST_F(RelayTest, RequestsMadeWhileTheLinkOpensFollowTheAuthentication) {
  ConsoleCapture console;
  linktest::SilentPort silent;
  RelayNode* n = addNode(relay, "server1", silent.port());
  n->setConnectTimeout(30000);
  std::vector<std::string> waiting;
  for (std::size_t i = 0; i < RelayNode::kMaxWaiting; ++i) waiting.push_back("ann!8!" + std::to_string(i) + " x");
  for (const std::string& request : waiting) EXPECT_TRUE(relay.send(1, request.c_str()));
  EXPECT_TRUE(relay.send(1, "bob!9!beyond the bound"));
  EXPECT_EQ(console.lines(),
            std::vector<std::string>{"Zelvarin IRCBot: The request \"bob!9!beyond the bound\" for server1 was not "
                                     "sent: 64 requests already wait for its link to open."});
  EXPECT_FALSE(n->isConnected());

  watchdog.step("the link opening once the server answers");
  ASSERT_TRUE(WaitUntil([&] { return silent.connectsWaiting() == 1; }));
  silent.letIn();
  Peer peer(kKey);
  peer.adopt(silent.acceptFd());
  ASSERT_GE(peer.fd(), 0);
  EXPECT_EQ(peer.next(), AuthPacket(1));
  EXPECT_EQ(peer.next(waiting.size()), waiting);
  EXPECT_TRUE(relay.send(1, "#chan!6!NONE"));
  EXPECT_EQ(peer.next(), "#chan!6!NONE");
  EXPECT_EQ(console.lines().size(), 1u);
}

// When the link cannot be opened (the connect times out, or is refused in
// the end) the requests that waited for it are dropped, said in one console
// line; the next request tries again.
TEST_F(RelayTest, AnOpenThatFailsDropsTheWaitingRequestsAndSaysSo) {
  const struct {
    const char* how;
    int connectTimeoutMs;
    std::size_t requests;
    const char* said;
  } cases[] = {{"timed out", 500, 1, "1 command waiting for it was not sent"},
               {"refused once all wait", 30000, 3, "3 commands waiting for it were not sent"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ConsoleCapture console;
    auto silent = std::make_unique<linktest::SilentPort>();
    const int port = silent->port();
    Server server;
    Relay local;
    RelayNode* n = addNode(local, "gone", port);
    n->setConnectTimeout(c.connectTimeoutMs);
    for (std::size_t i = 0; i < c.requests; ++i) EXPECT_TRUE(local.send(1, ("#chan!6!" + std::to_string(i)).c_str()));
    watchdog.step(std::string("the connect to a server that drops packets failing: ") + c.how);
    if (c.requests > 1) {
      // Its next SYN is refused: the port is closed now.
      ASSERT_TRUE(WaitUntil([&] { return silent->connectsWaiting() == 1; }));
      silent.reset();
    }
    ASSERT_TRUE(console.waitFor("cannot be reached"));
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Zelvarin IRCBot: Game server gone at \"127.0.0.1\" port " +
                                                        std::to_string(port) + " cannot be reached; " + c.said +
                                                        ", the next command for it tries again."});
    n->setPort(server.listener.port());
    EXPECT_TRUE(local.send(1, "#chan!7!NONE"));
    ASSERT_TRUE(server.acceptAuthenticated(1));
    EXPECT_EQ(server.peer->next(), "#chan!7!NONE");
    EXPECT_EQ(console.lines().size(), 1u);
  }
}

TEST_F(RelayTest, ABanFromNodeTwoReachesNodesOneAndThreeOnly) {
  ASSERT_NO_FATAL_FAILURE(addNodes(3));
  ASSERT_TRUE(peer(2).send("NONE!13!STEAM_0:1:123+30"));
  EXPECT_EQ(peer(1).next(), "NONE!13!STEAM_0:1:123+30");
  EXPECT_EQ(peer(3).next(), "NONE!13!STEAM_0:1:123+30");
  EXPECT_EQ(peer(2).next(300ms), "<nothing>");
  EXPECT_TRUE(bot.lines().empty());
}

TEST_F(RelayTest, BansThatAreNotASteamIdAndMinutesAreNotPassedOn) {
  ConsoleCapture console;
  ASSERT_NO_FATAL_FAILURE(addNodes(2));
  const std::vector<std::string> refused = {
      "NONE!13!STEAM_0:1:1;quit+30", "NONE!13!STEAM_0:1:1+-5", "NONE!13!STEAM_0:1:1+30x",
      "NONE!13!STEAM_0:1:1+30+7",    "NONE!13!STEAM 0:1:1+30",  "NONE!13!" + std::string(80, 'S') + "+30"};
  for (const std::string& packet : refused) ASSERT_TRUE(peer(2).send(packet));
  ASSERT_TRUE(peer(2).send("NONE!13!STEAM_0:1:123"));  // one value only: ignored silently
  ASSERT_TRUE(peer(2).send("NONE!13!STEAM_0:0:7+0"));
  EXPECT_EQ(peer(1).next(), "NONE!13!STEAM_0:0:7+0");  // the first thing node 1 gets
  EXPECT_EQ(console.count("was not passed on"), refused.size());
}

TEST_F(RelayTest, ABanFromAnUnauthenticatedLinkIsNotPassedOn) {
  ConsoleCapture console;
  ASSERT_NO_FATAL_FAILURE(addNodes(1));
  ASSERT_NO_FATAL_FAILURE(addNodes(1, false));
  ASSERT_TRUE(peer(2).send("NONE!13!STEAM_0:1:5+10"));
  EXPECT_TRUE(console.waitFor("before it authenticated"));
  EXPECT_EQ(peer(1).next(300ms), "<nothing>");
}

TEST_F(RelayTest, WithOneNodeABanGoesNowhere) {
  ASSERT_NO_FATAL_FAILURE(addNodes(1));
  ASSERT_TRUE(peer(1).send("NONE!13!STEAM_0:1:5+10"));
  EXPECT_EQ(peer(1).next(300ms), "<nothing>");
}

TEST_F(RelayTest, KeepAliveOnAFastClock) {
  schedule.tickMs = 5;
  schedule.ticksPerMinute = 4;
  schedule.minutesPerKeepAlive = 2;
  schedule.answerTimeoutTicks = 20;
  ASSERT_NO_FATAL_FAILURE(addNodes(1));
  EXPECT_TRUE(node(1).keepAliveRunning());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(peer(1).next(), "NONE!1!NONE");
    ASSERT_TRUE(peer(1).send("NONE!2!NONE"));
  }
  EXPECT_TRUE(node(1).isConnected());
  EXPECT_TRUE(bot.lines().empty());
}

TEST_F(RelayTest, TheRealKeepAliveScheduleOnATestClock) {
  schedule = KeepAliveSchedule{};  // ticks of 1000 ms, 60 a minute, every 5 minutes, 30 ticks to answer
  schedule.clock = &ticks;
  ASSERT_NO_FATAL_FAILURE(addNodes(1));
  // A keep-alive is due after 300 ticks, and not a tick before: a text queued
  // during the 300th tick is the next thing the plug-in gets.
  ASSERT_TRUE(ticks.passTicks(299));
  node(1).addMsg("marker");
  EXPECT_EQ(peer(1).next(), "marker");
  ASSERT_TRUE(ticks.passTicks(1));
  EXPECT_EQ(peer(1).next(), "NONE!1!NONE");
  // Answered: the link stays up past the answer time.
  ASSERT_TRUE(peer(1).send("NONE!2!NONE"));
  // Taken by the node: no keep-alive is outstanding any more.
  ASSERT_TRUE(WaitUntil([&] { return !node(1).keepAliveOverdue(1000000, 1); }));
  ASSERT_TRUE(ticks.passTicks(30));
  EXPECT_TRUE(node(1).isConnected());
  // The next one 300 ticks after the first; unanswered, the link lasts 29
  // ticks more and goes at the 30th.
  ASSERT_TRUE(ticks.passTicks(269));
  node(1).addMsg("second marker");
  EXPECT_EQ(peer(1).next(), "second marker");
  ASSERT_TRUE(ticks.passTicks(1));
  EXPECT_EQ(peer(1).next(), "NONE!1!NONE");
  ASSERT_TRUE(ticks.passTicks(29));
  EXPECT_TRUE(node(1).isConnected());
  ASSERT_TRUE(ticks.passTicks(1, false));
  EXPECT_TRUE(peer(1).waitClosed());
  EXPECT_TRUE(WaitUntil([&] { return !node(1).isConnected() && !node(1).keepAliveRunning(); }));
  const std::vector<int> lengths = ticks.lengths();
  EXPECT_EQ(lengths.size(), 630u);
  EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 1000), static_cast<long>(lengths.size()));
}

TEST_F(RelayTest, AKeepAliveWithoutAnswerEndsTheLink) {
  ConsoleCapture console;
  schedule.tickMs = 5;
  schedule.ticksPerMinute = 4;
  schedule.minutesPerKeepAlive = 2;
  schedule.answerTimeoutTicks = 20;
  ASSERT_NO_FATAL_FAILURE(addNodes(1));
  EXPECT_EQ(peer(1).next(), "NONE!1!NONE");  // and no answer: a half-open link
  EXPECT_TRUE(peer(1).waitClosed());
  EXPECT_TRUE(WaitUntil([&] { return !node(1).isConnected() && !node(1).keepAliveRunning(); }));
  EXPECT_EQ(console.count("server1 did not answer the keep-alive"), 1u);
  // The next request reopens it.
  ASSERT_TRUE(relay.send(1, "#chan!6!NONE"));
  ASSERT_TRUE(servers[0]->acceptAuthenticated(1));
  EXPECT_EQ(peer(1).next(), "#chan!6!NONE");
}

// Node 2's keep-alive pauses 30 s at a time: a stop that waited for the
// pause to end would take that long, one that cuts it short takes far less
// even on a busy machine.
TEST_F(RelayTest, TheKeepAliveEndsWhenTheLinkGoesAndStopsPromptly) {
  ASSERT_NO_FATAL_FAILURE(addNodes(1));
  schedule.tickMs = 30000;
  ASSERT_NO_FATAL_FAILURE(addNodes(1));
  peer(1).close();
  EXPECT_TRUE(WaitUntil([&] { return !node(1).keepAliveRunning(); }, 3000ms));
  const auto t0 = std::chrono::steady_clock::now();
  watchdog.step("node(2).stopKeepAlive()");
  node(2).stopKeepAlive();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10000ms);
  EXPECT_FALSE(node(2).keepAliveRunning());
  EXPECT_FALSE(node(2).isConnected());
}

TEST_F(RelayTest, ReconnectAllReopensAndAuthenticatesEveryNode) {
  ASSERT_NO_FATAL_FAILURE(addNodes(3));
  watchdog.step("relay.reconnectAll()");
  relay.reconnectAll();
  for (int id = 1; id <= 3; ++id) {
    ASSERT_TRUE(servers[static_cast<std::size_t>(id - 1)]->acceptAuthenticated(id)) << id;
    EXPECT_TRUE(WaitUntil([&] { return node(id).isAuthenticated(); })) << id;
    EXPECT_TRUE(node(id).keepAliveRunning()) << id;
  }
  watchdog.step("relay.closeAll()");
  relay.closeAll();
  for (int id = 1; id <= 3; ++id) {
    EXPECT_TRUE(peer(id).waitClosed()) << id;
    EXPECT_FALSE(node(id).keepAliveRunning()) << id;
  }
}

TEST_F(RelayTest, ReconnectAndCloseAllWhileBansAreRelayedDoNotHang) {
  ASSERT_NO_FATAL_FAILURE(addNodes(3));
  std::atomic<bool> stop{false};
  // Node 2's plug-in relays bans without pause while the console reloads.
  std::thread flood([&] {
    const std::string packet = linktest::Encrypt(kKey, "NONE!13!STEAM_0:1:1+5");
    std::string burst;
    for (int i = 0; i < 50; ++i) burst += packet;
    while (!stop && peer(2).writeRaw(burst)) {
    }
  });
  for (int round = 0; round < 3; ++round) {
    watchdog.step("relay.reconnectAll() while bans are relayed, round " + std::to_string(round + 1));
    relay.reconnectAll();
    for (int id = 1; id <= 3; ++id) {
      if (id != 2) {
        ASSERT_TRUE(servers[static_cast<std::size_t>(id - 1)]->acceptAuthenticated(id));
      }
    }
  }
  watchdog.step("relay.closeAll() while bans are relayed");
  relay.closeAll();
  stop = true;
  watchdog.step("the flooding plug-in's thread ending once the links are closed");
  flood.join();
  for (int id = 1; id <= 3; ++id) EXPECT_FALSE(node(id).isConnected());
}

TEST_F(RelayTest, LoadServersFromTheConfigurationFile) {
  Server a;
  Server b;
  const std::string path = "relay_config_test.ini";
  {
    std::ofstream f(path);
    const auto section = [&](int n, const char* name, int port) {
      f << "[Server" << n << "]\nName = " << name << "\nIp = 127.0.0.1\nPort = " << port
        << "\nKick = 16\nGag = 16\nBan = 16\nKey = " << kKey << "\nChallenge = " << kChallenge << "\n";
    };
    section(1, "alpha", a.listener.port());
    section(2, "alpha", a.listener.port());
    section(3, "beta", b.listener.port());
  }
  ConsoleCapture console;
  EXPECT_EQ(relay.loadServers(path.c_str(), &bot), 4);
  ASSERT_EQ(relay.size(), 2);
  EXPECT_EQ(relay.findByName("alpha")->getId(), 1);
  EXPECT_EQ(relay.findByName("beta")->getId(), 2);
  // Blanks inside Key and Challenge vanish, as on the plug-in side.
  a.peer = std::make_unique<Peer>(a.listener.accept("sharedlinkkey"));
  EXPECT_EQ(a.peer->next(), "1!12!" + linktest::Md5Hex("sharedchallenge"));
  b.peer = std::make_unique<Peer>(b.listener.accept("sharedlinkkey"));
  EXPECT_EQ(b.peer->next(), "2!12!" + linktest::Md5Hex("sharedchallenge"));
  EXPECT_EQ(console.count("repeats the server name"), 1u);
  std::remove(path.c_str());
}
