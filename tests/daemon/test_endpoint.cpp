// The daemon's link endpoint against a peer that speaks the wire format
// through OpenSSL: open and close from any thread, the transport rules, and
// what ends a connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "DaemonTestSupport.h"
#include "LinkOracle.h"
#include "LinkTestPeer.h"
#include "ProcessCounts.h"

using daemontest::LoopbackListener;
using daemontest::RecordingClient;
using linktest::Peer;
using linktest::WaitUntil;
using zv_test::DescriptorBaseline;
using zv_test::ThreadBaseline;
using namespace std::chrono_literals;

namespace {

// Used by the client and, unless a test names another key, by each peer that open() accepts, so
// both ends encrypt and decrypt alike.
const std::string kKey = "link key";

class EndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(listener.port(), 0);
    client.setIP("127.0.0.1");
    client.setPort(listener.port());
    client.setKey(kKey);
    client.setChannelType(ICommunicate::kChannelAes);
  }
  // Opens the client and takes the accepted connection.
  Peer open(const std::string& key = kKey) {
    EXPECT_TRUE(client.openChannel());
    // openChannel has connected by the time it returns true, so the connection is already waiting
    // on the listener to be accepted here.
    Peer peer = listener.accept(key);
    EXPECT_GE(peer.fd(), 0);
    return peer;
  }

  LoopbackListener listener;
  RecordingClient client;
};

}  // namespace

TEST_F(EndpointTest, UnreachableAddressesDoNotOpen) {
  // A name that cannot resolve and an empty host both fail to open; a port with no listener fails
  // as well, and sendMsg on the never-opened client gives -1.
  for (const char* host : {"no-such-host.invalid", ""}) {
    client.setIP(host);
    EXPECT_FALSE(client.openChannel()) << host;
    EXPECT_FALSE(client.isConnected()) << host;
  }
  client.setIP("127.0.0.1");
  client.setPort(linktest::FreePort());  // nobody listens there
  EXPECT_FALSE(client.openChannel());
  EXPECT_FALSE(client.isConnected());
  EXPECT_EQ(client.sendMsg("x"), -1);
}

TEST_F(EndpointTest, HostNamesResolve) {
  client.setIP("localhost");
  Peer peer = open();
  EXPECT_TRUE(client.isConnected());
}

TEST_F(EndpointTest, MessagesBothWaysInOrder) {
  Peer peer = open();
  // addMsg queues texts that the peer reads in the order given; the peer's sends reach the handler
  // in order too.
  for (int i = 0; i < 5; ++i) client.addMsg("out " + std::to_string(i));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(peer.next(), "out " + std::to_string(i));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(peer.send("in " + std::to_string(i)));
  ASSERT_TRUE(client.waitForCount(5));
  EXPECT_EQ(client.messages(), (std::vector<std::string>{"in 0", "in 1", "in 2", "in 3", "in 4"}));
}

TEST_F(EndpointTest, BackToBackCipherTextsInOneWriteAreTwoMessages) {
  Peer peer = open();
  // Two ciphertexts in one write: the client must find where the first ends and hand out two
  // messages instead of one, and the link stays up.
  const std::string both = linktest::Encrypt(kKey, "#chan!6!de_dust2") + linktest::Encrypt(kKey, "#chan!7!de_nuke");
  ASSERT_TRUE(peer.writeRaw(both));
  ASSERT_TRUE(client.waitForCount(2));
  EXPECT_EQ(client.messages(), (std::vector<std::string>{"#chan!6!de_dust2", "#chan!7!de_nuke"}));
  EXPECT_TRUE(client.isConnected());
}

TEST_F(EndpointTest, ACipherTextInPiecesIsOneMessage) {
  Peer peer = open();
  const std::string cipher = linktest::Encrypt(kKey, std::string(100, 'p'));
  // Sending the first 37 bytes, then pausing 50 ms, makes the ciphertext likely to arrive in two
  // reads, which the client must join before decrypting.
  ASSERT_TRUE(peer.writeRaw(cipher.substr(0, 37)));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(peer.writeRaw(cipher.substr(37)));
  ASSERT_TRUE(client.waitForCount(1));
  EXPECT_EQ(client.messages()[0], std::string(100, 'p'));
  EXPECT_TRUE(client.isConnected());
}

TEST_F(EndpointTest, PeerCloseMarksNotConnectedWithoutAHandlerCall) {
  Peer peer = open();
  ASSERT_TRUE(WaitUntil([&] { return client.isConnected(); }));
  // The close shows only through isConnected: no message reaches the handler, and sendMsg then
  // gives -1.
  peer.close();
  EXPECT_TRUE(WaitUntil([&] { return !client.isConnected(); }));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(client.messages().empty());
  EXPECT_EQ(client.sendMsg("late"), -1);
}

TEST_F(EndpointTest, BytesThatDoNotDecryptCloseTheLink) {
  Peer peer = open();
  // Bytes that do not decrypt under kKey make the client close its end, which the peer sees
  // through waitClosed.
  ASSERT_TRUE(peer.writeRaw(linktest::GarbageWithoutMessage(kKey, 64, 7)));
  EXPECT_TRUE(peer.waitClosed());
  EXPECT_FALSE(client.isConnected());
  EXPECT_TRUE(client.messages().empty());
}

TEST_F(EndpointTest, AMessageUnderAnotherKeyClosesTheLink) {
  // The peer encrypts under "another key", so the client cannot read its first message and closes.
  Peer peer = open("another key");
  ASSERT_TRUE(peer.send("#chan!6!de_dust2"));
  EXPECT_TRUE(peer.waitClosed());
  EXPECT_TRUE(client.messages().empty());
}

TEST_F(EndpointTest, AKeyLongerThan32CharactersWorksBothWays) {
  const std::string longKey(80, 'k');
  client.setKey(longKey + "");
  Peer peer = open(longKey);
  client.addMsg("to the plug-in");
  EXPECT_EQ(peer.next(), "to the plug-in");
  ASSERT_TRUE(peer.send("to the daemon"));
  ASSERT_TRUE(client.waitForCount(1));
  EXPECT_EQ(client.messages()[0], "to the daemon");
}

TEST_F(EndpointTest, TextsAreCutAtTheirFirstNulAnd4095Characters) {
  Peer peer = open();
  // sendMsg returns the bytes put on the wire, in whole 16-byte blocks. The text stops at its NUL,
  // so "before" (6 characters) goes out as 16, and 5000 x are cut to 4095 and go out as 4096. An
  // empty text sends nothing and returns 0.
  EXPECT_EQ(client.sendMsg(std::string("before\0after", 12)), 16);
  EXPECT_EQ(peer.next(), "before");
  EXPECT_EQ(client.sendMsg(std::string(5000, 'x')), 4096);
  EXPECT_EQ(peer.receive(4095), std::string(4095, 'x'));
  EXPECT_EQ(client.sendMsg(""), 0);  // nothing to send
  EXPECT_TRUE(client.isConnected());
}

TEST_F(EndpointTest, EveryPlainByteReachesTheHandlerWithNulsAsBlanks) {
  // On a plain channel, the handler's texts joined together must equal every byte written so far,
  // with each NUL replaced by a blank.
  client.setChannelType(ICommunicate::kChannelPlain);
  Peer peer = open();
  // Each write on its own; together they are the stream the handler must see
  // (joined over its texts), with every NUL byte as a blank.
  const std::string writes[] = {
      std::string(4096, 'a') + "b\r\n",           // more than one receive keeps
      std::string(4095, 'c') + "\r\n",            // exactly one receive and a line end
      std::string("\0PING :x\r\n", 10),           // a block that starts with NUL
      std::string("PING :y\0junk\r\n", 14),      // a NUL inside a line
      std::string(1, '\0'),                       // nothing but a NUL
      std::string(3000, 'd') + std::string(2000, '\0') + "e\r\n",
  };
  std::string expected;
  for (const std::string& w : writes) {
    ASSERT_TRUE(peer.writeRaw(w));
    std::string blanked = w;
    std::replace(blanked.begin(), blanked.end(), '\0', ' ');
    expected += blanked;
    // The connection stays up whatever the block holds.
    std::string joined;
    // Waits until the joined texts are at least as long as all bytes written so far, then demands
    // an exact match after each write.
    ASSERT_TRUE(WaitUntil([&] {
      joined.clear();
      for (const std::string& m : client.messages()) joined += m;
      return joined.size() >= expected.size();
    })) << joined.size() << " of " << expected.size();
    ASSERT_EQ(joined, expected);
    EXPECT_TRUE(client.isConnected());
  }
  // No text is empty or longer than kMaxPlainText, so the 4099-byte and 5003-byte writes were
  // split across several handler calls.
  for (const std::string& m : client.messages()) {
    EXPECT_FALSE(m.empty());
    EXPECT_LE(m.size(), static_cast<std::size_t>(ICommunicate::kMaxPlainText));
  }
}

TEST_F(EndpointTest, AddMsgOnAClosedEndpointIsDroppedAndLaterTextsGoInOrder) {
  // addMsg before any open and after closeChannel is dropped, not held for the next link, so the
  // second peer reads "a" and then "b" first.
  client.addMsg("never sent");  // never opened
  Peer first = open();
  client.closeChannel();
  client.addMsg("dropped");
  EXPECT_TRUE(first.waitClosed());
  Peer second = open();
  client.addMsg("a");
  client.addMsg("b");
  EXPECT_EQ(second.next(), "a");
  EXPECT_EQ(second.next(), "b");
}

// Over a plain channel to a peer that has closed, sendMsg must turn to -1 within 50 tries and the
// client must report not connected; the test finishing shows the failed write did not end the
// process.
TEST_F(EndpointTest, SendAfterThePeerWentFailsWithoutEndingTheProcess) {
  client.setChannelType(ICommunicate::kChannelPlain);
  Peer peer = open();
  peer.close();
  int result = 0;
  // The first writes may still be accepted by the local stack.
  for (int i = 0; i < 50 && result >= 0; ++i) {
    result = client.sendMsg(std::string(1000, 'z'));
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(result, -1);
  EXPECT_FALSE(client.isConnected());
}

TEST_F(EndpointTest, CloseTwiceAndCloseFromItsOwnWorkerNeitherBlockNorFail) {
  std::atomic<bool> closedFromWorker{false};
  // The handler runs on the client's receive worker, so closeChannel here is called from the very
  // thread it stops; it must return instead of waiting for itself.
  client.onMessage = [&](RecordingClient& self, const std::string& text) {
    if (text == "close") {
      self.closeChannel();
      closedFromWorker = true;
    }
  };
  Peer peer = open();
  ASSERT_TRUE(peer.send("close"));
  ASSERT_TRUE(WaitUntil([&] { return closedFromWorker.load(); }));
  EXPECT_TRUE(peer.waitClosed());
  EXPECT_FALSE(client.isConnected());
  client.closeChannel();
  client.closeChannel();
  // The next open, from this thread, starts fresh workers.
  Peer again = open();
  client.addMsg("fresh");
  EXPECT_EQ(again.next(), "fresh");
}

TEST_F(EndpointTest, ReopenFromItsOwnReceiveWorker) {
  std::atomic<int> reopened{0};
  // Closes and opens again from the receive worker: the new connection is accepted while the
  // handler still runs, and the old peer sees its link close.
  client.onMessage = [&](RecordingClient& self, const std::string& text) {
    if (text == "reopen") {
      self.closeChannel();
      if (self.openChannel()) ++reopened;
    }
  };
  Peer peer = open();
  ASSERT_TRUE(peer.send("reopen"));
  Peer second = listener.accept(kKey);
  ASSERT_GE(second.fd(), 0);
  ASSERT_TRUE(WaitUntil([&] { return reopened.load() == 1; }));
  EXPECT_TRUE(peer.waitClosed());
  EXPECT_TRUE(client.isConnected());
  client.addMsg("on the new link");
  EXPECT_EQ(second.next(), "on the new link");
  ASSERT_TRUE(second.send("works"));
  EXPECT_TRUE(WaitUntil([&] { return client.messages().size() == 2; }));
}

TEST_F(EndpointTest, RepeatedReopensFromItsOwnWorkersKeepFewOldConnections) {
  // openChannel without closeChannel, so each reopen replaces the current connection from that
  // connection's own worker.
  client.onMessage = [](RecordingClient& self, const std::string& text) {
    if (text == "reopen") self.openChannel();
  };
  { Peer warm = open(); }
  // With the warm-up connection closed before the baseline, lasting set-up allocations are not
  // counted against the loop.
  client.closeChannel();
  const DescriptorBaseline fds;
  auto peer = std::make_unique<Peer>(open());
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(peer->send("reopen"));
    auto next = std::make_unique<Peer>(listener.accept(kKey));
    ASSERT_GE(next->fd(), 0) << i;
    ASSERT_TRUE(peer->waitClosed()) << i;
    peer = std::move(next);
  }
  // Each reopen releases the old connections whose threads have ended.
  EXPECT_TRUE(WaitUntil([&] { return fds.added() <= 8; }, zv_test::kCountBound)) << fds.added();
  client.closeChannel();
  peer->close();
  // Once both ends are closed, no descriptor may stay above the baseline.
  EXPECT_EQ(fds.addedOnceAt(0), 0);
}

TEST_F(EndpointTest, OpenFromAnotherThreadReplacesTheConnection) {
  Peer first = open();
  // An open from another thread while connected replaces the link: the first peer is closed and
  // queued texts go to the second.
  std::thread opener([&] { EXPECT_TRUE(client.openChannel()); });
  Peer second = listener.accept(kKey);
  opener.join();
  EXPECT_TRUE(first.waitClosed());
  client.addMsg("second");
  EXPECT_EQ(second.next(), "second");
}

TEST_F(EndpointTest, FiveHundredOpenCloseCyclesLeaveNoDescriptorOrThread) {
  // Warm up: the first connection's set-up may allocate lasting resources.
  { Peer p = open(); client.closeChannel(); }
  const DescriptorBaseline fds;
  const ThreadBaseline threads;
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(client.openChannel()) << i;
    const int fd = listener.acceptFd();
    ASSERT_GE(fd, 0) << i;
    // Even rounds close the client first; odd rounds close only the accepted end, leaving the dead
    // connection for the next openChannel to release.
    if (i % 2 == 0) {
      client.closeChannel();
      ::close(fd);
    } else {
      ::close(fd);  // the peer goes first: the producer closes, the next open releases
    }
  }
  client.closeChannel();
  EXPECT_EQ(threads.startedOnceAt(0), 0);
  EXPECT_EQ(fds.addedOnceAt(0), 0);
}

namespace {

// A listener whose accept queue is full drops further connection attempts:
// they hang like a game server that went dark.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // A backlog of 0 and three non-blocking connects fill the accept queue, so a further connect
    // gets no answer; the 50 ms sleep gives the fillers time to be queued.
    EXPECT_EQ(::listen(fd_, 0), 0);
    socklen_t length = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < 3; ++i) {
      fillers_.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      ::connect(fillers_.back(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    std::this_thread::sleep_for(50ms);
  }
  ~SilentServer() {
    for (int f : fillers_) ::close(f);
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// How long an open of the client against the silent server takes to fail.
std::chrono::steady_clock::duration TimeAFailedOpen(RecordingClient& client, const SilentServer& server) {
  client.setIP("127.0.0.1");
  client.setPort(server.port());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.openChannel());
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(client.isConnected());
  return took;
}

}  // namespace

TEST(EndpointConnect, AServerThatDoesNotAnswerTimesOut) {
  SilentServer server;
  RecordingClient client;
  // With a 300 ms timeout, the open must fail after at least 250 ms and well under 3 s.
  client.setConnectTimeout(300);
  const auto took = TimeAFailedOpen(client, server);
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3000ms);
}

TEST(EndpointConnect, TheDefaultConnectTimeoutIsFiveSeconds) {
  SilentServer server;
  RecordingClient client;  // the timeout every link of the daemon uses
  const auto took = TimeAFailedOpen(client, server);
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 8000ms);
}

TEST(EndpointConcurrency, OpenCloseAndSendFromSeveralThreadsAtOnce) {
  const ThreadBaseline threads;
  LoopbackListener listener;
  std::atomic<bool> done{false};
  // The far side takes every connection, answers on some and drops others.
  std::thread farSide([&] {
    // Every third connection is closed at once, the next is sent "hello", and the one after is
    // left silent; peers stay in the vector until the thread ends, so their connections stay open.
    std::vector<std::unique_ptr<Peer>> peers;
    for (int n = 0; !done; ++n) {
      const int fd = listener.acceptFd(20ms);
      if (fd < 0) continue;
      peers.push_back(std::make_unique<Peer>(kKey));
      peers.back()->adopt(fd);
      if (n % 3 == 0) peers.back()->close();
      if (n % 3 == 1) peers.back()->send("hello");
    }
  });
  {
    RecordingClient client;
    client.setIP("127.0.0.1");
    client.setPort(listener.port());
    client.setKey(kKey);
    client.setChannelType(ICommunicate::kChannelAes);
    // Each "hello" makes the receive worker queue a text and send one directly, closing the
    // channel itself if the direct send fails.
    client.onMessage = [](RecordingClient& self, const std::string&) {
      self.addMsg("answer");
      if (self.sendMsg("direct") < 0) self.closeChannel();
    };
    std::vector<std::thread> users;
    for (int t = 0; t < 3; ++t) {
      users.emplace_back([&client, t] {
        for (int i = 0; i < 40; ++i) {
          // (i + t) % 4 puts the three threads on different operations in the same round, so
          // opens, sends, queued texts and closes overlap.
          switch ((i + t) % 4) {
            case 0: client.openChannel(); break;
            case 1: client.addMsg("queued"); break;
            case 2: client.sendMsg("sent"); break;
            default: if (client.isConnected()) client.closeChannel(); break;
          }
        }
      });
    }
    for (auto& u : users) u.join();
    client.closeChannel();
  }
  // Set only after the client is destroyed, so the far side keeps accepting for as long as any
  // user thread can open.
  done = true;
  farSide.join();
  EXPECT_EQ(threads.startedOnceAt(0), 0);
}
