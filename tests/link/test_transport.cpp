// The plug-in's link endpoint (one session on a connected socket) against a
// peer that speaks the wire format through OpenSSL.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ICommunicate.h"
#include "LinkOracle.h"
#include "LinkTestPeer.h"
#include "ProcessCounts.h"
#include "TestSession.h"

namespace {

using linktest::Journal;
using linktest::Peer;
using linktest::Received;
using linktest::TestSession;
using linktest::WaitUntil;
using zv_test::DescriptorBaseline;
using zv_test::ThreadBaseline;

// Longer than 32 characters: the AES key is derived from the whole text.
const std::string kKey = "the shared link key text, longer than thirty-two characters";

std::string Letters(std::size_t length) {
  std::string text(length, 'a');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// A session on one end of a loopback connection, the peer on the other.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override { open(ICommunicate::kChannelAes); }

  void open(int channelType) {
    const auto ends = linktest::ConnectedPair();
    peer_.adopt(ends.first);
    session_ = std::make_unique<TestSession>(journal_);
    session_->setSocket(ends.second);
    session_->setKey(kKey);
    session_->setChannelType(channelType);
    ASSERT_TRUE(session_->openChannel());
  }

  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  Peer peer_{kKey};
  std::unique_ptr<TestSession> session_;
};

TEST_F(TransportTest, RoundTrip) {
  ASSERT_TRUE(peer_.send(linktest::kPing));
  EXPECT_EQ(peer_.receive(linktest::kPong.size()), linktest::kPong);
  EXPECT_EQ(journal_->texts(), std::vector<std::string>{linktest::kPing});
}

TEST_F(TransportTest, LongTextIsSentAsItsFirst1023Characters) {
  const std::string text = Letters(1500);
  session_->addMsg(text);
  std::string cipher;
  ASSERT_TRUE(peer_.readExact(1024, cipher));
  std::string plain;
  ASSERT_TRUE(linktest::Decrypt(kKey, cipher, plain));
  EXPECT_EQ(plain, text.substr(0, 1023));
  // Nothing else was sent in between.
  session_->addMsg("end");
  EXPECT_EQ(peer_.receive(3), "end");
}

// Messages written by the peer in some cutting of the stream: each arrives whole.
struct Writes {
  const char* name;
  std::vector<std::string> texts;
  std::vector<std::size_t> cuts;  // offsets in the cipher stream where a write ends
};

class TransportChunking : public TransportTest, public ::testing::WithParamInterface<Writes> {};

TEST_P(TransportChunking, EveryMessageArrivesWhole) {
  std::string stream;
  for (const std::string& text : GetParam().texts) stream += linktest::Encrypt(kKey, text);
  std::size_t from = 0;
  std::vector<std::size_t> cuts = GetParam().cuts;
  cuts.push_back(stream.size());
  for (std::size_t cut : cuts) {
    ASSERT_TRUE(peer_.writeRaw(stream.substr(from, cut - from)));
    from = cut;
    // Gives the pieces a chance to arrive in receives of their own; the
    // result must not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(journal_->waitForCount(GetParam().texts.size()));
  EXPECT_EQ(journal_->texts(), GetParam().texts);
  EXPECT_TRUE(session_->isConnected());
}

INSTANTIATE_TEST_SUITE_P(
    Writes, TransportChunking,
    ::testing::Values(Writes{"TwoCipherTextsInOneWrite", {"NONE!1!NONE", "#chan!8!somebody bad words"}, {}},
                      Writes{"CipherTextInTwoWrites", {"#chan!9!a text split in two"}, {10}},
                      Writes{"CipherTextCutAtBlocks", {"#chan!10!player forty-eight cipher bytes"}, {16, 32}},
                      Writes{"TailOfOneWithTheNext", {"first message", "second message"}, {5, 19}},
                      Writes{"LargestMessagesInOneWrite", {Letters(1023), Letters(1023).substr(1) + "!"}, {}}),
    [](const ::testing::TestParamInfo<Writes>& test) { return std::string(test.param.name); });

TEST_F(TransportTest, GarbageIsDroppedAndTheConnectionStaysUsable) {
  linktest::WarningCapture warnings;
  ASSERT_TRUE(peer_.writeRaw(linktest::GarbageWithoutMessage(kKey, 1040, 7)));
  ASSERT_TRUE(warnings.waitFor("dropped"));
  ASSERT_TRUE(peer_.send(linktest::kPing));
  EXPECT_EQ(peer_.receive(linktest::kPong.size()), linktest::kPong);
  EXPECT_EQ(journal_->texts(), std::vector<std::string>{linktest::kPing});
  EXPECT_TRUE(session_->isConnected());
}

// Stray bytes on the connection, each kind followed by packets sent on their
// own after a short pause: every packet is answered, and the dropped bytes
// make one log line for the connection.
struct Stray {
  const char* name;
  std::string bytes;
};

class TransportStrayBytes : public TransportTest, public ::testing::WithParamInterface<Stray> {};

TEST_P(TransportStrayBytes, CostNothingButThemselves) {
  linktest::WarningCapture warnings;
  ASSERT_TRUE(peer_.writeRaw(GetParam().bytes));
  for (int round = 0; round < 3; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(peer_.send(linktest::kPing));
    EXPECT_EQ(peer_.receive(linktest::kPong.size()), linktest::kPong) << "packet " << round + 1;
  }
  EXPECT_EQ(journal_->texts(), (std::vector<std::string>{linktest::kPing, linktest::kPing, linktest::kPing}));
  EXPECT_LE(warnings.count("dropped"), 1u);
  // Stray bytes again later on the same connection: still no second line.
  ASSERT_TRUE(peer_.writeRaw(GetParam().bytes));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(peer_.send(linktest::kPing));
  EXPECT_EQ(peer_.receive(linktest::kPong.size()), linktest::kPong);
  EXPECT_EQ(warnings.count("dropped"), 1u);
  EXPECT_TRUE(session_->isConnected());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TransportStrayBytes,
    ::testing::Values(Stray{"BadBlock", linktest::GarbageWithoutMessage(kKey, 16, 11)},
                      Stray{"CipherTextUnderAnotherKey", linktest::Encrypt("not the link key", "1!12!~VALID~")},
                      Stray{"TruncatedCipherText", linktest::Encrypt(kKey, Letters(40)).substr(0, 32)},
                      Stray{"SevenStrayBytes", "\x13\x37stray"}),
    [](const ::testing::TestParamInfo<Stray>& test) { return std::string(test.param.name); });

// Link text is any byte from 0x20 up but DEL. A control byte from the peer
// (anything below 0x20, CR and LF too, and DEL) arrives as a blank, with one
// log line for the connection; what the session sends goes out the same way.
TEST_F(TransportTest, ControlBytesTravelAsBlanksBothWays) {
  linktest::WarningCapture warnings;
  std::string hostile = "#chan!9!5 ";
  std::string expected = hostile;
  for (int c = 0; c < 0x20; ++c) {
    if (c == 0) continue;  // a NUL ends the text
    hostile += static_cast<char>(c);
    expected += ' ';
  }
  hostile += "\x7f end";
  expected += "  end";
  ASSERT_TRUE(peer_.send(hostile));
  ASSERT_TRUE(peer_.send("#chan!9!\x01" "again\x02"));
  ASSERT_TRUE(journal_->waitForCount(2));
  EXPECT_EQ(journal_->texts(), (std::vector<std::string>{expected, "#chan!9! again "}));
  EXPECT_EQ(warnings.count("control bytes"), 1u);

  session_->addMsg("ok\x01\x1f\x7f!");
  EXPECT_EQ(peer_.receive(6), "ok   !");
  session_->addMsg("two\r\nlines\r");
  EXPECT_EQ(peer_.receive(11), "two  lines ");
  EXPECT_TRUE(session_->isConnected());
}

// Bytes from 0x80 up are link text (names and reasons in UTF-8 or latin1):
// every one of them travels unchanged both ways, and nothing is reported.
TEST_F(TransportTest, BytesFrom0x80UpTravelUnchangedBothWays) {
  linktest::WarningCapture warnings;
  std::string text = "#chan!9!5 ";
  for (int c = 0x80; c <= 0xFF; ++c) text += static_cast<char>(c);
  ASSERT_TRUE(peer_.send(text));
  ASSERT_TRUE(journal_->waitForCount(1));
  EXPECT_EQ(journal_->texts(), std::vector<std::string>{text});
  session_->addMsg(text);
  EXPECT_EQ(peer_.receive(text.size()), text);
  EXPECT_EQ(warnings.count("control bytes"), 0u);
  EXPECT_TRUE(session_->isConnected());
}

TEST_F(TransportTest, PeerCloseGivesOneEmptyMessage) {
  ASSERT_TRUE(peer_.send(linktest::kPing));
  ASSERT_EQ(peer_.receive(linktest::kPong.size()), linktest::kPong);
  peer_.close();
  // Once every thread has ended no further message can come.
  ASSERT_TRUE(WaitUntil([&] { return session_->isFinished(); }));
  const std::vector<Received> received = journal_->received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].text, "");
  EXPECT_FALSE(received[1].connected);
  EXPECT_FALSE(session_->isConnected());
}

TEST_F(TransportTest, QueuedTextsOfTwoProducersArriveOnceInOrder) {
  constexpr int kEach = 1000;
  auto produce = [&](char name) {
    for (int i = 0; i < kEach; ++i) {
      char text[16];
      std::snprintf(text, sizeof(text), "%c:%04d", name, i);
      session_->addMsg(text);
    }
  };
  std::thread first(produce, 'A');
  std::thread second(produce, 'B');
  first.join();
  second.join();

  // Every text has 6 characters: one 16-byte cipher text each.
  std::string stream;
  ASSERT_TRUE(peer_.readExact(2 * kEach * 16, stream));
  int next[2] = {0, 0};
  for (std::size_t offset = 0; offset < stream.size(); offset += 16) {
    std::string plain;
    ASSERT_TRUE(linktest::Decrypt(kKey, stream.substr(offset, 16), plain));
    ASSERT_EQ(plain.size(), 6u);
    const int producer = plain[0] == 'A' ? 0 : 1;
    char expected[16];
    std::snprintf(expected, sizeof(expected), "%c:%04d", plain[0], next[producer]++);
    ASSERT_EQ(plain, expected);
  }
  EXPECT_EQ(next[0], kEach);
  EXPECT_EQ(next[1], kEach);
}

TEST_F(TransportTest, CloseEndsThreadsAndClosingTwiceIsHarmless) {
  session_->closeChannel();
  EXPECT_TRUE(session_->isFinished());
  EXPECT_FALSE(session_->isConnected());
  EXPECT_TRUE(peer_.waitClosed());
  session_->closeChannel();
  EXPECT_EQ(session_->sendMsg("late"), -1);
  // Our own close hands no empty text to processMessage.
  EXPECT_TRUE(journal_->received().empty());
}

class PlainTransportTest : public TransportTest {
 protected:
  void SetUp() override { open(ICommunicate::kChannelPlain); }
};

// A NUL byte is no end of a plain block: it is taken as a blank and the bytes
// behind it are kept, as on the daemon's plain connection (one code serves both).
TEST_F(PlainTransportTest, ANulInPlainTextIsABlank) {
  ASSERT_TRUE(peer_.writeRaw(std::string("hello\0world", 11)));
  ASSERT_TRUE(journal_->waitForCount(1));
  EXPECT_EQ(journal_->texts(), std::vector<std::string>{"hello world"});
  session_->addMsg("answer");
  std::string bytes;
  ASSERT_TRUE(peer_.readExact(6, bytes));
  EXPECT_EQ(bytes, "answer");
}

// A session whose threads do not run, so that the test itself sends.
class UnthreadedSession : public TestSession {
 public:
  using TestSession::TestSession;
  bool openChannel() override {
    markConnected();
    return true;
  }
};

TEST(TransportSignals, SendAfterThePeerClosedFailsWithoutSignal) {
  // The default action of SIGPIPE ends the process: this test would die.
  struct sigaction previous {};
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &byDefault, &previous);

  const auto ends = linktest::ConnectedPair();
  UnthreadedSession session(std::make_shared<Journal>());
  session.setSocket(ends.second);
  session.setKey(kKey);
  session.setChannelType(ICommunicate::kChannelAes);
  session.openChannel();
  ::close(ends.first);

  // The first send after the close may still be accepted; the reset that
  // answers it makes the next one fail.
  int result = 0;
  for (int attempt = 0; attempt < 500 && result >= 0; ++attempt) {
    result = session.sendMsg("ping");
    if (result >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(result, -1);
  EXPECT_FALSE(session.isConnected());
  sigaction(SIGPIPE, &previous, nullptr);
}

TEST(TransportLifecycle, ThreadsAndDescriptorsReturnToTheirBaseline) {
  const ThreadBaseline threads;
  const DescriptorBaseline descriptors;
  {
    const auto ends = linktest::ConnectedPair();
    Peer peer(kKey);
    peer.adopt(ends.first);
    TestSession session(std::make_shared<Journal>());
    session.setSocket(ends.second);
    session.setKey(kKey);
    session.setChannelType(ICommunicate::kChannelAes);
    ASSERT_TRUE(session.openChannel());
    ASSERT_TRUE(peer.send(linktest::kPing));
    ASSERT_EQ(peer.receive(linktest::kPong.size()), linktest::kPong);
    // The session's three threads run.
    EXPECT_GE(threads.started(), 3);
  }
  EXPECT_EQ(threads.startedOnceAt(0), 0);
  EXPECT_EQ(descriptors.addedOnceAt(0), 0);
}

}  // namespace
