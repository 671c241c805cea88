// The pace of outgoing lines and the WHOIS worker, on a clock the test moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IrcSendQueue.h"
#include "IrcTestSupport.h"
#include "WhoisThread.h"

namespace {

using irctest::eventually;
using irctest::ManualClock;
using irctest::Ms;

TEST(SendPacer, BurstOfFiveThenOnePerSecond) {
  SendPacer pacer;
  std::int64_t t = 50000;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(pacer.take(t)) << i;
  EXPECT_FALSE(pacer.take(t));
  EXPECT_EQ(pacer.waitMs(t), 1000);
  EXPECT_FALSE(pacer.take(t + 999));
  EXPECT_TRUE(pacer.take(t + 1000));
  EXPECT_FALSE(pacer.take(t + 1500));
  EXPECT_TRUE(pacer.take(t + 2000));
  // Quiet for a while: the whole burst is back, but no more than that.
  t += 60000;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(pacer.take(t)) << i;
  EXPECT_FALSE(pacer.take(t));
  // Half a minute of one line a second never waits.
  t += 10000;
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(pacer.take(t + i * 1000)) << i;
}

class QueueTest : public ::testing::Test {
 protected:
  QueueTest()
      : queue(clock,
              [this](const StringEx& line) {
                std::lock_guard<std::mutex> guard(lock);
                sent.push_back(line);
              },
              [this] { ++ticks; }) {
    EXPECT_TRUE(queue.startQueue());
  }
  size_t sentCount() {
    std::lock_guard<std::mutex> guard(lock);
    return sent.size();
  }

  ManualClock clock;
  std::mutex lock;
  std::vector<std::string> sent;
  std::atomic<int> ticks{0};
  IrcSendQueue queue;
};

TEST_F(QueueTest, LinesLeaveInOrderAtThePace) {
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(queue.add("line " + std::to_string(i) + "\r\n"));
  ASSERT_TRUE(eventually([&] { return sentCount() == 5; }));
  std::this_thread::sleep_for(Ms(300));
  EXPECT_EQ(sentCount(), 5u);  // the clock stands still: no sixth line
  clock.advance(1000);
  ASSERT_TRUE(eventually([&] { return sentCount() == 6; }));
  clock.advance(2000);
  ASSERT_TRUE(eventually([&] { return sentCount() == 8; }));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sent[static_cast<size_t>(i)], "line " + std::to_string(i) + "\r\n");
  // The quiet-link watch runs while nothing is queued.
  const int before = ticks.load();
  EXPECT_TRUE(eventually([&] { return ticks.load() > before + 1; }));
}

TEST_F(QueueTest, AFullQueueDropsWhatComesBeyondIt) {
  // The clock stands still: five leave, the rest wait, the queue fills up.
  size_t accepted = 0;
  for (size_t i = 0; i < IrcSendQueue::kCapacity + 50; ++i) accepted += queue.add("x\r\n") ? 1 : 0;
  EXPECT_LE(accepted, IrcSendQueue::kCapacity + SendPacer::kBurst);
  EXPECT_GE(accepted, IrcSendQueue::kCapacity);
  EXPECT_EQ(queue.dropped(), IrcSendQueue::kCapacity + 50 - accepted);
  EXPECT_LE(queue.queued(), IrcSendQueue::kCapacity);
  // A stop ends the thread at once, with lines still waiting.
  EXPECT_TRUE(queue.stop());
  EXPECT_FALSE(queue.add("late\r\n"));
}

class RecordingWhois : public IWhois {
 public:
  void whois(StringEx nick) override {
    std::lock_guard<std::mutex> guard(lock);
    asked.push_back(nick);
  }
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> guard(lock);
    return asked;
  }
  std::mutex lock;
  std::vector<std::string> asked;
};

TEST(WhoisThread, EachNickWaitsOnceAndTheyLeaveAboutASecondApart) {
  RecordingWhois target;
  WhoisThread worker(&target);
  worker.setInterval(300);
  ASSERT_TRUE(worker.startWorker());
  EXPECT_TRUE(worker.queueNick("ann"));
  // ann is asked about at once; the others wait behind the pause.
  ASSERT_TRUE(eventually([&] { return target.names().size() == 1; }));
  const auto first = std::chrono::steady_clock::now();
  EXPECT_TRUE(worker.queueNick("bob"));
  EXPECT_FALSE(worker.queueNick("bob"));
  EXPECT_TRUE(worker.queueNick("carl"));
  EXPECT_FALSE(worker.queueNick("carl"));
  EXPECT_FALSE(worker.queueNick(""));
  EXPECT_EQ(worker.waiting(), 2u);
  ASSERT_TRUE(eventually([&] { return target.names().size() == 3; }));
  EXPECT_GE(std::chrono::steady_clock::now() - first, Ms(550));
  EXPECT_EQ(target.names(), (std::vector<std::string>{"ann", "bob", "carl"}));
  // Once asked, a nick may be queued again.
  EXPECT_TRUE(worker.queueNick("ann"));
  ASSERT_TRUE(eventually([&] { return target.names().size() == 4; }));
}

TEST(WhoisThread, AStopCutsThePauseShortAndDropsTheRest) {
  RecordingWhois target;
  WhoisThread worker(&target);
  worker.setInterval(60000);
  ASSERT_TRUE(worker.startWorker());
  worker.queueNick("ann");
  worker.queueNick("bob");
  ASSERT_TRUE(eventually([&] { return target.names().size() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(worker.stop());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(target.names(), std::vector<std::string>{"ann"});
}

}  // namespace
