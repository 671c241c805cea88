// The plug-in's link listener: settings, sessions, limits, broadcast and its
// life cycle, with test sessions and peers that speak the wire format through
// OpenSSL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "LinkTestPeer.h"
#include "ListenServer.h"
#include "ProcessCounts.h"
#include "StepWatchdog.h"
#include "TestSession.h"

namespace {

using linktest::Peer;
using linktest::WaitUntil;
using zv_test::DescriptorBaseline;
using zv_test::ThreadBaseline;

const std::string kKey = "SecretKeyValue";
const std::string kChallenge = "SecretChallengeValue";

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.setIP("127.0.0.1");
    server_.setPort(port_);
    server_.setKey(kKey);
    server_.setChallenge(kChallenge);
    server_.setSessionFactory(registry_.factory());
    watchdog_.step("the test");
  }
  // Closing joins the accept thread and the sessions' threads: a listener
  // that does not stop is reported by the watchdog, not by ctest's timeout.
  void TearDown() override {
    watchdog_.step("closing the listener");
    server_.closeServer();
  }

  Peer connectedPeer() {
    Peer peer(kKey);
    EXPECT_TRUE(peer.connect(port_));
    return peer;
  }
  static bool answersPing(Peer& peer) { return peer.send(linktest::kPing) && peer.receive(linktest::kPong.size()) == linktest::kPong; }

  // Declared first: it outlives every other member (the listener's
  // threads, the sessions), so a hang anywhere ends the run with the test's
  // name and step within the limit.
  StepWatchdog watchdog_{std::chrono::seconds(60)};
  // Destroyed after the listener, which may still warn.
  linktest::WarningCapture warnings_;
  // Held for the whole test, so that nothing else takes the port before the
  // listener binds it.
  linktest::ReservedPort reserved_;
  const int port_ = reserved_.port();
  linktest::SessionRegistry registry_;
  ListenServer server_;
};

TEST_F(ListenerTest, SessionsGetTheirIdChallengeAndAnswer) {
  ASSERT_TRUE(server_.connectServer());
  EXPECT_TRUE(server_.isConnected());
  Peer first = connectedPeer();
  ASSERT_TRUE(answersPing(first));
  Peer second = connectedPeer();
  ASSERT_TRUE(answersPing(second));
  EXPECT_EQ(registry_.journal(0)->id, 1);
  EXPECT_EQ(registry_.journal(1)->id, 2);
  EXPECT_EQ(registry_.journal(0)->challenge(), kChallenge);
  EXPECT_EQ(server_.sessionCount(), 2u);
}

TEST_F(ListenerTest, BroadcastReachesAuthenticatedSessionsOnly) {
  ASSERT_TRUE(server_.connectServer());
  Peer authenticated = connectedPeer();
  ASSERT_TRUE(authenticated.send("auth"));
  ASSERT_EQ(authenticated.receive(6), "authed");
  Peer anonymous = connectedPeer();
  ASSERT_TRUE(answersPing(anonymous));

  server_.broadcastMsg("STEAM_0:1:123", 30);
  const std::string packet = "NONE!13!STEAM_0:1:123+30";
  EXPECT_EQ(authenticated.receive(packet.size()), packet);
  // Had the packet been queued here, it would come before the answer.
  EXPECT_TRUE(answersPing(anonymous));
}

TEST_F(ListenerTest, EndedSessionsAreReleased) {
  ASSERT_TRUE(server_.connectServer());
  Peer peer = connectedPeer();
  ASSERT_TRUE(answersPing(peer));
  peer.close();
  const auto journal = registry_.journal(0);
  EXPECT_TRUE(WaitUntil([&] { return journal->destroyed.load(); }));
  EXPECT_EQ(server_.sessionCount(), 0u);
  EXPECT_EQ(journal->texts(), (std::vector<std::string>{linktest::kPing, ""}));
}

TEST_F(ListenerTest, UnauthenticatedConnectionsAreClosedAfterTheDeadline) {
  // Eight idle peers must not be able to hold every session slot for good.
  server_.setAuthTimeoutMs(300);
  ASSERT_TRUE(server_.connectServer());
  Peer authenticated = connectedPeer();
  ASSERT_TRUE(authenticated.send("auth"));
  ASSERT_EQ(authenticated.receive(6), "authed");
  Peer idle = connectedPeer();
  ASSERT_TRUE(answersPing(idle));

  EXPECT_TRUE(idle.waitClosed());
  EXPECT_TRUE(WaitUntil([&] { return server_.sessionCount() == 1u; }));
  EXPECT_TRUE(warnings_.waitFor("not authenticated in time"));
  // The authenticated session outlives the deadline and still answers.
  EXPECT_TRUE(answersPing(authenticated));
}

TEST_F(ListenerTest, CloseReturnsThreadsAndDescriptorsAndClosingTwiceIsHarmless) {
  const ThreadBaseline threads;
  const DescriptorBaseline descriptors;
  {
    ASSERT_TRUE(server_.connectServer());
    std::vector<Peer> peers;
    for (int i = 0; i < 3; ++i) {
      peers.push_back(connectedPeer());
      ASSERT_TRUE(answersPing(peers.back()));
    }
    server_.closeServer();
    EXPECT_FALSE(server_.isConnected());
    EXPECT_EQ(server_.sessionCount(), 0u);
    for (Peer& peer : peers) EXPECT_TRUE(peer.waitClosed());
    server_.closeServer();
  }
  EXPECT_EQ(threads.startedOnceAt(0), 0);
  EXPECT_EQ(descriptors.addedOnceAt(0), 0);
}

TEST_F(ListenerTest, ReopenRebindsWhileOldConnectionsLinger) {
  ASSERT_TRUE(server_.connectServer());
  Peer old = connectedPeer();
  ASSERT_TRUE(answersPing(old));
  server_.closeServer();  // the old connection is left open on the peer's side
  ASSERT_TRUE(server_.connectServer());
  Peer fresh = connectedPeer();
  EXPECT_TRUE(answersPing(fresh));
  EXPECT_TRUE(old.waitClosed());
}

TEST_F(ListenerTest, FloodOfConnectionsKeepsThreadsBounded) {
  constexpr std::size_t kPeers = 200;
  const std::size_t kept = ListenServer::kMaxSessions;
  const ThreadBaseline threads;
  ASSERT_TRUE(server_.connectServer());
  // The accept thread and three threads per kept session.
  const int bound = 1 + 3 * static_cast<int>(kept);

  // Each connection is made once the listener has dealt with the one before:
  // the system holds only one pending connection (backlog 1) and drops the
  // attempts beyond it for a second, which would only slow the test down.
  // The kept sessions authenticate, so a surplus connection replaces none.
  // The first surplus connection left open ends the test: waiting for each
  // of them would take half an hour.
  std::vector<Peer> peers;
  int most = 0;
  for (std::size_t i = 0; i < kPeers; ++i) {
    peers.emplace_back(kKey);
    ASSERT_TRUE(peers.back().connect(port_)) << i;
    if (i < kept) {
      ASSERT_TRUE(peers.back().send("auth"));
      ASSERT_EQ(peers.back().receive(6), "authed") << i;
    } else {
      ASSERT_TRUE(peers.back().waitClosed()) << "a surplus connection is closed at once: " << i;
    }
    most = std::max(most, threads.started());
  }
  EXPECT_LE(most, bound);
  for (std::size_t i = 0; i < kept; ++i) EXPECT_TRUE(answersPing(peers[i])) << i;
  EXPECT_EQ(registry_.created(), kept);
  EXPECT_EQ(warnings_.count("connection refused"), 1u);

  // When the peers leave, their sessions are released and the listener serves again.
  peers.clear();
  EXPECT_TRUE(WaitUntil([&] { return server_.sessionCount() == 0 && threads.started() <= 1; }, zv_test::kCountBound));
  Peer late = connectedPeer();
  EXPECT_TRUE(answersPing(late));
}

// Idle connections that never authenticate cannot lock the daemon out: at
// the cap a new connection replaces the oldest unauthenticated session.
TEST_F(ListenerTest, SilentConnectionsMakeRoomForOneThatAuthenticates) {
  ASSERT_TRUE(server_.connectServer());
  const std::size_t cap = ListenServer::kMaxSessions;
  std::vector<Peer> silent;
  for (std::size_t i = 0; i < cap; ++i) {
    silent.emplace_back(kKey);
    ASSERT_TRUE(silent.back().connect(port_)) << i;
    ASSERT_TRUE(WaitUntil([&] { return registry_.created() == i + 1; })) << i;
  }

  Peer daemon = connectedPeer();
  ASSERT_TRUE(daemon.send("auth"));
  EXPECT_EQ(daemon.receive(6), "authed");
  EXPECT_TRUE(answersPing(daemon));
  server_.broadcastMsg("STEAM_0:1:123", 30);
  const std::string packet = "NONE!13!STEAM_0:1:123+30";
  EXPECT_EQ(daemon.receive(packet.size()), packet);

  // The oldest silent connection made the room; the others are kept.
  EXPECT_TRUE(silent.front().waitClosed());
  EXPECT_TRUE(registry_.journal(0)->texts().empty());
  EXPECT_TRUE(WaitUntil([&] { return registry_.journal(0)->destroyed.load(); }));
  for (std::size_t i = 1; i < cap; ++i) EXPECT_TRUE(answersPing(silent[i])) << i;
  EXPECT_EQ(warnings_.count("replaced by a new connection"), 1u);
  EXPECT_EQ(warnings_.count("connection refused"), 0u);
  EXPECT_EQ(server_.sessionCount(), cap);
}

TEST_F(ListenerTest, BroadcastFromASessionWhileClosingDoesNotDeadlock) {
  ASSERT_TRUE(server_.connectServer());
  Peer peer = connectedPeer();
  ASSERT_TRUE(peer.send("spin"));
  const auto journal = registry_.journal(0);
  ASSERT_TRUE(WaitUntil([&] { return journal->spinning.load(); }));

  auto closing = std::async(std::launch::async, [&] { server_.closeServer(); });
  if (closing.wait_for(linktest::kWaitLimit) != std::future_status::ready) {
    // A deadlock cannot be undone: report it and end instead of hanging.
    std::fprintf(stderr, "closeServer did not finish while a session called broadcastMsg\n");
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }
  EXPECT_TRUE(journal->destroyed);
}

// connectServer refuses, with a log line, and listens on nothing.
struct Refusal {
  const char* name;
  int port;
  std::string key;
  std::string challenge;
  bool factory;
  const char* warning;
};

class ConnectRefusal : public ListenerTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ConnectRefusal, IsLoggedAndNothingListens) {
  const Refusal& param = GetParam();
  ListenServer server;
  server.setIP("127.0.0.1");
  server.setPort(param.port == 0 ? 0 : param.port < 0 ? port_ : param.port);
  server.setKey(param.key);
  server.setChallenge(param.challenge);
  if (param.factory) server.setSessionFactory(registry_.factory());
  EXPECT_FALSE(server.connectServer());
  EXPECT_FALSE(server.isConnected());
  EXPECT_EQ(warnings_.count(param.warning), 1u);
  Peer peer(kKey);
  EXPECT_FALSE(peer.connect(port_));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ConnectRefusal,
    ::testing::Values(Refusal{"PortZero", 0, kKey, kChallenge, true, "port 0 is outside 1-65535"},
                      Refusal{"PortTooLarge", 65536, kKey, kChallenge, true, "port 65536 is outside 1-65535"},
                      Refusal{"EmptyKey", -1, "", kChallenge, true, "key or challenge is empty"},
                      Refusal{"EmptyChallenge", -1, kKey, "", true, "key or challenge is empty"},
                      Refusal{"NoSessionFactory", -1, kKey, kChallenge, false, "no session factory"}),
    [](const ::testing::TestParamInfo<Refusal>& test) { return std::string(test.param.name); });

// setupServer over section Ircbot of an INI file.
struct SetupCase {
  const char* name;
  const char* ini;  // "%PORT%" stands for a free port
  bool setUp;
  bool enabled;
  bool listens;         // connectServer after a successful set-up
  const char* warning;  // expected in the log, or nullptr for none
};

class SetupTable : public ListenerTest, public ::testing::WithParamInterface<SetupCase> {
 protected:
  std::string writeIni() {
    std::string text = GetParam().ini;
    const std::string marker = "%PORT%";
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
      text.replace(at, marker.size(), std::to_string(port_));
    }
    const std::string path = ::testing::TempDir() + "zv_link_" + GetParam().name + ".ini";
    std::ofstream(path) << text;
    return path;
  }
};

TEST_P(SetupTable, ReadsSectionIrcbot) {
  const SetupCase& param = GetParam();
  const std::string path = writeIni();
  ListenServer server;
  server.setSessionFactory(registry_.factory());
  server.setIniPathProvider([path](StringEx& out) { out = path.c_str(); });

  EXPECT_EQ(server.setupServer(), param.setUp);
  EXPECT_EQ(server.isEnabled(), param.enabled);
  if (param.setUp) {
    EXPECT_EQ(server.connectServer(), param.listens);
    if (param.listens) {
      Peer peer = connectedPeer();
      EXPECT_TRUE(answersPing(peer));
    }
  }
  const std::vector<std::string> lines = warnings_.lines();
  if (param.warning == nullptr) {
    EXPECT_TRUE(lines.empty()) << lines.front();
  } else {
    EXPECT_EQ(warnings_.count(param.warning), 1u);
  }
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    EXPECT_EQ(line.find(kChallenge), std::string::npos) << line;
  }
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Ini, SetupTable,
    ::testing::Values(
        SetupCase{"IpMissing", "[Ircbot]\nPort = %PORT%\nKey = SecretKeyValue\nChallenge = SecretChallengeValue\nEnabled = 1\n",
              false, true, false, "Link not set up although Enabled is 1: Ip of section Ircbot is missing"},
        SetupCase{"IpLoopbackText",
              "[Ircbot]\nIp = 127.0.0.1\nPort = %PORT%\nKey = SecretKeyValue\nChallenge = SecretChallengeValue\nEnabled = 1\n",
              false, true, false, "Link not set up although Enabled is 1: Ip of section Ircbot is 127.0.0.1"},
        SetupCase{"IpLoopbackTextDisabled",
              "[Ircbot]\nIp = 127.0.0.1\nPort = %PORT%\nKey = SecretKeyValue\nChallenge = SecretChallengeValue\nEnabled = 0\n",
              false, false, false, nullptr},
        SetupCase{"IpLocalhost",
              "[Ircbot]\nIp = localhost\nPort = %PORT%\nKey = SecretKeyValue\nChallenge = SecretChallengeValue\nEnabled = 1\n",
              true, true, true, nullptr},
        SetupCase{"PortNotANumber",
              "[Ircbot]\nIp = localhost\nPort = abc\nKey = SecretKeyValue\nChallenge = SecretChallengeValue\nEnabled = 1\n",
              true, true, false, "port 0 is outside 1-65535"},
        SetupCase{"EnabledOneZero",
              "[Ircbot]\nIp = localhost\nPort = %PORT%\nKey = SecretKeyValue\nChallenge = SecretChallengeValue\nEnabled = 01\n",
              true, false, true, nullptr},
        SetupCase{"EnabledYes",
              "[Ircbot]\nIp = localhost\nPort = %PORT%\nKey = SecretKeyValue\nChallenge = SecretChallengeValue\nEnabled = yes\n",
              true, false, true, nullptr},
        SetupCase{"EnabledTrue",
              "[Ircbot]\nIp = localhost\nPort = %PORT%\nKey = SecretKeyValue\nChallenge = SecretChallengeValue\nEnabled = true\n",
              true, false, true, nullptr},
        SetupCase{"EnabledMissing", "[Ircbot]\nIp = localhost\nPort = %PORT%\nKey = SecretKeyValue\nChallenge = SecretChallengeValue\n",
              true, false, true, nullptr},
        SetupCase{"KeyEmpty", "[Ircbot]\nIp = localhost\nPort = %PORT%\nKey =\nChallenge = SecretChallengeValue\nEnabled = 1\n",
              false, true, false, "Key of section Ircbot is empty"},
        SetupCase{"ChallengeMissing", "[Ircbot]\nIp = localhost\nPort = %PORT%\nKey = SecretKeyValue\nEnabled = 1\n", false,
              true, false, "Challenge of section Ircbot is empty"}),
    [](const ::testing::TestParamInfo<SetupCase>& test) { return std::string(test.param.name); });

TEST_F(ListenerTest, SetupWithoutIniPathIsRefused) {
  ListenServer server;
  EXPECT_FALSE(server.setupServer());
  EXPECT_EQ(warnings_.count("INI file path is unknown"), 1u);
}

}  // namespace
