// The daemon's link endpoint against a peer that speaks the wire format
// through OpenSSL: open and close from any thread, the transport rules, and
// what ends a connection.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "DaemonTestSupport.h"
#include "LinkOracle.h"
#include "LinkTestPeer.h"

using daemontest::LoopbackListener;
using daemontest::RecordingClient;
using linktest::CountDescriptors;
using linktest::CountThreads;
using linktest::Peer;
using linktest::WaitUntil;
using namespace std::chrono_literals;

namespace {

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
    Peer peer = listener.accept(key);
    EXPECT_GE(peer.fd(), 0);
    return peer;
  }

  LoopbackListener listener;
  RecordingClient client;
};

}  // namespace

TEST_F(EndpointTest, UnreachableAddressesDoNotOpen) {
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
  for (int i = 0; i < 5; ++i) client.addMsg("out " + std::to_string(i));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(peer.next(), "out " + std::to_string(i));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(peer.send("in " + std::to_string(i)));
  ASSERT_TRUE(client.waitForCount(5));
  EXPECT_EQ(client.messages(), (std::vector<std::string>{"in 0", "in 1", "in 2", "in 3", "in 4"}));
}

TEST_F(EndpointTest, BackToBackCipherTextsInOneWriteAreTwoMessages) {
  Peer peer = open();
  const std::string both = linktest::Encrypt(kKey, "#chan!6!de_dust2") + linktest::Encrypt(kKey, "#chan!7!de_nuke");
  ASSERT_TRUE(peer.writeRaw(both));
  ASSERT_TRUE(client.waitForCount(2));
  EXPECT_EQ(client.messages(), (std::vector<std::string>{"#chan!6!de_dust2", "#chan!7!de_nuke"}));
  EXPECT_TRUE(client.isConnected());
}

TEST_F(EndpointTest, ACipherTextInPiecesIsOneMessage) {
  Peer peer = open();
  const std::string cipher = linktest::Encrypt(kKey, std::string(100, 'p'));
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
  peer.close();
  EXPECT_TRUE(WaitUntil([&] { return !client.isConnected(); }));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(client.messages().empty());
  EXPECT_EQ(client.sendMsg("late"), -1);
}

TEST_F(EndpointTest, BytesThatDoNotDecryptCloseTheLink) {
  Peer peer = open();
  ASSERT_TRUE(peer.writeRaw(linktest::GarbageWithoutMessage(kKey, 64, 7)));
  EXPECT_TRUE(peer.waitClosed());
  EXPECT_FALSE(client.isConnected());
  EXPECT_TRUE(client.messages().empty());
}

TEST_F(EndpointTest, AMessageUnderAnotherKeyClosesTheLink) {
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
  EXPECT_EQ(client.sendMsg(std::string("before\0after", 12)), 16);
  EXPECT_EQ(peer.next(), "before");
  EXPECT_EQ(client.sendMsg(std::string(5000, 'x')), 4096);
  EXPECT_EQ(peer.receive(4095), std::string(4095, 'x'));
  EXPECT_EQ(client.sendMsg(""), 0);  // nothing to send
  EXPECT_TRUE(client.isConnected());
}

TEST_F(EndpointTest, APlainBlockOf4096BytesReachesTheHandlerAs4095) {
  client.setChannelType(ICommunicate::kChannelPlain);
  Peer peer = open();
  ASSERT_TRUE(peer.writeRaw(std::string(4096, 'a')));
  ASSERT_TRUE(client.waitForCount(1));
  EXPECT_EQ(client.messages()[0], std::string(4095, 'a'));
  // Plain text ends at its first NUL.
  ASSERT_TRUE(peer.writeRaw(std::string("PING :x\0junk", 12)));
  ASSERT_TRUE(client.waitForCount(2));
  EXPECT_EQ(client.messages().back().substr(0, 7), "PING :x");
}

TEST_F(EndpointTest, AddMsgOnAClosedEndpointIsDroppedAndLaterTextsGoInOrder) {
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

TEST_F(EndpointTest, OpenFromAnotherThreadReplacesTheConnection) {
  Peer first = open();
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
  const int fds = CountDescriptors();
  const int threads = CountThreads();
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(client.openChannel()) << i;
    const int fd = listener.acceptFd();
    ASSERT_GE(fd, 0) << i;
    if (i % 2 == 0) {
      client.closeChannel();
      ::close(fd);
    } else {
      ::close(fd);  // the peer goes first: the producer closes, the next open releases
    }
  }
  client.closeChannel();
  EXPECT_TRUE(WaitUntil([&] { return CountThreads() == threads; }));
  EXPECT_EQ(CountDescriptors(), fds);
}
