// The IRC client's threads against a server of the test's own on loopback:
// what a send from a thread outside the connection may and may not do.
// (Built in release, asan and tsan.)
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "IrcTestSupport.h"
#include "LossReport.h"
#include "WhoisThread.h"

namespace {

using irctest::eventually;
using irctest::Ms;
using irctest::RecordingIrc;
using irctest::Watchdog;

// A send from a thread that is not one of the connection's own (the send
// queue's PING of a quiet link) blocks on a full socket while it holds the
// send lock, and the receive worker waits for that lock to answer a PING.
// A close from a third thread then ends the connection: the blocked send
// returns, and nobody may be left releasing the connection (which waits for
// its receive worker) while still holding the lock the worker waits for.
TEST(ClientSendLock, ACloseWhileAForeignSendBlocksLeavesNoThreadWaiting) {
  Watchdog watchdog("ClientSendLock", std::chrono::seconds(40));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // A server that never reads, with a small receive buffer.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    RecordingIrc irc;
    irc.setIP("127.0.0.1");
    irc.setPort(ntohs(address.sin_port));
    ASSERT_TRUE(irc.openChannel());
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    std::atomic<int> sends{0};
    std::atomic<bool> foreignDone{false};
    std::thread foreign([&] {
      const StringEx line(std::string(4000, 'x') + "\r\n");
      while (irc.sendMsg(line) > 0) ++sends;
      foreignDone = true;
    });
    // The foreign sender is blocked once it makes no progress any more.
    for (int last = -1; sends.load() != last;) {
      last = sends.load();
      std::this_thread::sleep_for(Ms(300));
    }
    EXPECT_FALSE(foreignDone.load());
    // The receive worker answers this PING: it waits for the send lock.
    ASSERT_EQ(::send(peer, "PING :x\r\n", 9, MSG_NOSIGNAL), 9);
    std::this_thread::sleep_for(Ms(200));

    irc.closeChannel();
    EXPECT_FALSE(irc.isConnected());
    EXPECT_TRUE(eventually([&] { return foreignDone.load(); }, Ms(10000)));
    foreign.join();  // a thread that waits for ever is caught by the watchdog
    ::close(peer);
    ::close(listener);
  }
}

// The receive worker sets what the server's ISUPPORT and replies say (how
// many nicks one WHOIS may name, the names that size a line) while the send
// queue's thread fills WHOIS lines from the same worker: every setting goes
// under the worker's lock (ThreadSanitizer reports a setting that does not).
TEST(WhoisSettings, TheReceiveWorkerSetsThemWhileTheSendThreadFillsLines) {
  LossReport losses;
  WhoisThread whois(losses);
  whois.setInterval(0);
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    for (int i = 0; !done.load(); ++i) {
      whois.setMaxTargets(static_cast<size_t>(1 + i % 20));
      whois.setReplyNames(static_cast<size_t>(i % 64), 9);
    }
  });
  size_t asked = 0;
  for (int i = 0; i < 1000; ++i) {
    whois.queueRoutine("n" + std::to_string(i), i);
    std::vector<StringEx> nicks;
    if (whois.takeQuestions(i, i, nicks)) asked += nicks.size();
  }
  done = true;
  receiver.join();
  EXPECT_EQ(asked, 1000u);
}

}  // namespace
