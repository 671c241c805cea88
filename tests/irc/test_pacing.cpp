// The pace of outgoing lines and the WHOIS worker, on a clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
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

TEST(SendPacer, RoomIsWhatMayLeaveAtOnce) {
  const std::int64_t t = 50000;
  struct Case {
    int taken;           // lines taken at t
    std::int64_t after;  // when room is asked, after t
    int room;
  } cases[] = {
      {0, 0, SendPacer::kBurst},  {1, 0, SendPacer::kBurst - 1}, {SendPacer::kBurst, 0, 0},
      {SendPacer::kBurst, 999, 0}, {SendPacer::kBurst, 1000, 1},  {SendPacer::kBurst, 2500, 2},
      {SendPacer::kBurst, 5000, SendPacer::kBurst}, {3, 60000, SendPacer::kBurst},
  };
  for (const Case& c : cases) {
    SendPacer pacer;
    for (int i = 0; i < c.taken; ++i) ASSERT_TRUE(pacer.take(t));
    EXPECT_EQ(pacer.room(t + c.after), c.room) << c.taken << " taken, " << c.after << " ms after";
    // Room and wait agree: a line may leave exactly when there is room, one
    // that keeps lines free exactly when there is more room than that.
    for (const int keepFree : {0, 1, IrcSendQueue::kUrgentReserve}) {
      EXPECT_EQ(pacer.waitMs(t + c.after, keepFree) == 0, c.room > keepFree)
          << c.taken << " taken, " << c.after << " ms after, keeping " << keepFree;
    }
  }
}

// A send queue on a clock that stands still until the test moves it; what
// it sends is recorded, and its losses are said on the captured console.
class QueueTest : public ::testing::Test {
 protected:
  using Kind = IrcSendQueue::Kind;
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
  std::vector<std::string> sentFrom(size_t from) {
    std::lock_guard<std::mutex> guard(lock);
    return std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(from), sent.end());
  }
  // Adds the line and waits until the queue has sent total lines.
  void sends(const char* line, Kind kind, size_t total) {
    ASSERT_TRUE(queue.add(line, kind));
    ASSERT_TRUE(eventually([&] { return sentCount() == total; })) << line;
  }
  // The burst leaves at once; the clock stands still, so nothing more may.
  void spendTheBurst() {
    for (int i = 0; i < SendPacer::kBurst; ++i) ASSERT_TRUE(queue.add("burst\r\n"));
    ASSERT_TRUE(eventually([&] { return sentCount() == static_cast<size_t>(SendPacer::kBurst); }));
  }
  // Nothing more leaves while the thread has had its turns.
  void sendsNothingMore(size_t total) {
    std::this_thread::sleep_for(Ms(3 * IrcSendQueue::kTickMs));
    EXPECT_EQ(sentCount(), total);
  }

  irctest::ConsoleCapture console;
  ManualClock clock;
  std::mutex lock;
  std::vector<std::string> sent;
  std::atomic<int> ticks{0};
  IrcSendQueue queue;
};

TEST_F(QueueTest, LinesLeaveInOrderAtThePace) {
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(queue.add("line " + std::to_string(i) + "\r\n"));
  ASSERT_TRUE(eventually([&] { return sentCount() == 5; }));
  ASSERT_NO_FATAL_FAILURE(sendsNothingMore(5));  // the clock stands still: no sixth line
  clock.advance(1000);
  ASSERT_TRUE(eventually([&] { return sentCount() == 6; }));
  clock.advance(2000);
  ASSERT_TRUE(eventually([&] { return sentCount() == 8; }));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sent[static_cast<size_t>(i)], "line " + std::to_string(i) + "\r\n");
  // The quiet-link watch runs while nothing is queued.
  const int before = ticks.load();
  EXPECT_TRUE(eventually([&] { return ticks.load() > before + 1; }));
}

TEST_F(QueueTest, LanesLeaveInOrderAndKeepThePaceFreeForStaff) {
  ASSERT_NO_FATAL_FAILURE(spendTheBurst());
  ASSERT_TRUE(queue.add("auto 1\r\n", Kind::kAutomatic));
  ASSERT_TRUE(queue.add("PRIVMSG member :help 1\r\n", Kind::kMember));
  ASSERT_TRUE(queue.add("WHOIS other\r\n", Kind::kWhois));
  ASSERT_TRUE(queue.add("WHOIS staff\r\n", Kind::kStaffWhois));
  ASSERT_TRUE(queue.add("PRIVMSG staff :answer\r\n", Kind::kStaff));
  ASSERT_TRUE(queue.add("PRIVMSG member :help 2\r\n", Kind::kMember));
  ASSERT_TRUE(queue.add("auto 2\r\n", Kind::kAutomatic));
  // The staff lane leaves as soon as the pace has room.
  clock.advance(1000);
  ASSERT_TRUE(eventually([&] { return sentCount() == SendPacer::kBurst + 1u; }));
  clock.advance(1000);
  ASSERT_TRUE(eventually([&] { return sentCount() == SendPacer::kBurst + 2u; }));
  // The other lanes leave the reserve free: a second more gives them nothing.
  clock.advance(1000);
  ASSERT_NO_FATAL_FAILURE(sendsNothingMore(SendPacer::kBurst + 2u));
  // A staff line now leaves at once, ahead of them.
  ASSERT_NO_FATAL_FAILURE(sends("PRIVMSG #chan :kicked\r\n", Kind::kStaff, SendPacer::kBurst + 3u));
  // Once the pace has caught up beyond the reserve, one a second.
  clock.advance(static_cast<std::int64_t>(IrcSendQueue::kUrgentReserve + 1) * SendPacer::kIntervalMs);
  for (size_t n = 4; n <= 8; ++n) {
    ASSERT_TRUE(eventually([&] { return sentCount() == SendPacer::kBurst + n; })) << n;
    clock.advance(1000);
  }
  EXPECT_EQ(sentFrom(SendPacer::kBurst),
            (std::vector<std::string>{"WHOIS staff\r\n", "PRIVMSG staff :answer\r\n", "PRIVMSG #chan :kicked\r\n",
                                      "WHOIS other\r\n", "PRIVMSG member :help 1\r\n", "PRIVMSG member :help 2\r\n",
                                      "auto 1\r\n", "auto 2\r\n"}));
}

TEST_F(QueueTest, AWhoisIsReadyWhenItWouldLeaveAtOnce) {
  // The clock stands still: the burst is all the room there is.
  EXPECT_TRUE(queue.readyForWhois(false));
  ASSERT_NO_FATAL_FAILURE(sends("WHOIS a\r\n", Kind::kWhois, 1));
  ASSERT_NO_FATAL_FAILURE(sends("help\r\n", Kind::kMember, 2));
  EXPECT_TRUE(queue.readyForWhois(false));  // room for it and the reserve
  ASSERT_NO_FATAL_FAILURE(sends("help\r\n", Kind::kMember, 3));
  EXPECT_FALSE(queue.readyForWhois(false));  // only the reserve is left
  EXPECT_TRUE(queue.readyForWhois(true));
  // Lines to members wait behind the reserve and hold back no WHOIS.
  ASSERT_TRUE(queue.add("help waiting\r\n", Kind::kMember));
  EXPECT_TRUE(queue.readyForWhois(true));
  ASSERT_NO_FATAL_FAILURE(sends("WHOIS staff\r\n", Kind::kStaffWhois, 4));
  ASSERT_NO_FATAL_FAILURE(sends("answer to staff\r\n", Kind::kStaff, 5));
  // No room: a staff WHOIS would wait, and a WHOIS that waits holds back the
  // next, urgent or not, until it has left.
  EXPECT_FALSE(queue.readyForWhois(true));
  ASSERT_TRUE(queue.add("WHOIS b\r\n", Kind::kStaffWhois));
  clock.advance(1000);
  ASSERT_TRUE(eventually([&] { return sentCount() == 6; }));
  EXPECT_FALSE(queue.readyForWhois(true));  // it took the second's room
  clock.advance(1000);
  EXPECT_TRUE(queue.readyForWhois(true));
  EXPECT_FALSE(queue.readyForWhois(false));
  // Once the pace has room beyond the reserve again, the line to a member
  // leaves, and a WHOIS that is not urgent is ready too.
  clock.advance(static_cast<std::int64_t>(IrcSendQueue::kUrgentReserve + 1) * SendPacer::kIntervalMs);
  ASSERT_TRUE(eventually([&] { return sentCount() == 7; }));
  EXPECT_TRUE(queue.readyForWhois(false));
  // One WHOIS at a time: one that waits behind the reserve holds back even
  // a staff member's, for which the pace would have room.
  ASSERT_NO_FATAL_FAILURE(sends("WHOIS x\r\n", Kind::kWhois, 8));
  ASSERT_TRUE(queue.add("WHOIS y\r\n", Kind::kWhois));
  EXPECT_FALSE(queue.readyForWhois(true));
}

TEST_F(QueueTest, SharesBoundMembersAndRepliesAndNothingDropsAStaffLine) {
  ASSERT_NO_FATAL_FAILURE(spendTheBurst());
  const size_t autoTried = IrcSendQueue::kAutomaticCapacity + 5;
  const size_t memberTried = IrcSendQueue::kMemberCapacity + 5;
  for (size_t i = 0; i < autoTried; ++i) {
    EXPECT_EQ(queue.add("auto\r\n", Kind::kAutomatic), i < IrcSendQueue::kAutomaticCapacity) << i;
  }
  for (size_t i = 0; i < memberTried; ++i) {
    EXPECT_EQ(queue.add("help\r\n", Kind::kMember), i < IrcSendQueue::kMemberCapacity) << i;
  }
  // The staff lane fills the rest, then takes the places of every automatic
  // reply and of every line to a member, newest first; only a queue full of
  // staff lines drops one, and then every other line too.
  const size_t staffFits = IrcSendQueue::kCapacity;
  for (size_t i = 0; i < staffFits; ++i) ASSERT_TRUE(queue.add("staff\r\n")) << i;
  EXPECT_EQ(queue.queued(), IrcSendQueue::kCapacity);
  EXPECT_FALSE(queue.add("staff too many\r\n"));
  EXPECT_FALSE(queue.add("WHOIS other\r\n", Kind::kWhois));
  EXPECT_FALSE(queue.add("help\r\n", Kind::kMember));
  EXPECT_FALSE(queue.add("auto\r\n", Kind::kAutomatic));
  clock.advance(1000);
  ASSERT_TRUE(eventually([&] { return sentCount() == SendPacer::kBurst + 1u; }));
  EXPECT_EQ(sentFrom(SendPacer::kBurst), std::vector<std::string>{"staff\r\n"});
  // Every one of them is counted, by kind, in the last report.
  EXPECT_TRUE(queue.stop());
  const std::string head = irctest::ConsoleCapture::kLossReportHead;
  EXPECT_EQ(console.startingWith(head),
            std::vector<std::string>{
                head + "1 s: " + std::to_string(autoTried + 1) + " automatic replies dropped from the full send queue; " +
                std::to_string(memberTried + 1) + " lines to members dropped: no room for them in the send queue; 2 " +
                "other lines dropped from the full send queue; " + std::to_string(IrcSendQueue::kCapacity - 1) +
                " lines still queued when the connection closed."});
}

TEST(SendQueueReport, LossesAreReportedOnceAMinuteAndAtTheStop) {
  irctest::ConsoleCapture console;
  ManualClock clock;
  LossReport report;
  IrcSendQueue queue(clock, [](const StringEx&) {}, nullptr, &report);
  ASSERT_TRUE(queue.startQueue());
  const std::string head = irctest::ConsoleCapture::kLossReportHead;
  // The clock stands still: the burst leaves, the queue fills, lines drop.
  for (int i = 0; i < SendPacer::kBurst; ++i) queue.add("burst\r\n");
  ASSERT_TRUE(eventually([&] { return queue.queued() == 0; }));
  for (size_t i = 0; i < IrcSendQueue::kCapacity + 3; ++i) queue.add("x\r\n");
  report.count(LossReport::kRepliesWithheld);
  report.count(LossReport::kRepliesWithheld);
  // Nothing is reported before a minute has gone by.
  clock.advance(LossReport::kIntervalMs - 1000);
  std::this_thread::sleep_for(Ms(3 * IrcSendQueue::kTickMs));
  EXPECT_TRUE(console.startingWith(head).empty());
  clock.advance(1000);
  ASSERT_TRUE(eventually([&] { return console.startingWith(head).size() == 1; }));
  EXPECT_EQ(console.startingWith(head)[0],
            head + "60 s: 2 automatic replies held back by their limits; 3 other lines dropped from the full send "
                   "queue.");
  // More losses within the next minute wait for its end; a quiet minute
  // reports nothing.
  report.count(LossReport::kRepliesWithheld);
  clock.advance(LossReport::kIntervalMs / 2);
  std::this_thread::sleep_for(Ms(3 * IrcSendQueue::kTickMs));
  EXPECT_EQ(console.startingWith(head).size(), 1u);
  clock.advance(LossReport::kIntervalMs / 2);
  ASSERT_TRUE(eventually([&] { return console.startingWith(head).size() == 2; }));
  EXPECT_NE(console.startingWith(head)[1].find("60 s: 1 automatic replies held back"), std::string::npos);
  clock.advance(LossReport::kIntervalMs);
  std::this_thread::sleep_for(Ms(3 * IrcSendQueue::kTickMs));
  EXPECT_EQ(console.startingWith(head).size(), 2u);
  // What is left when the queue stops is reported then.
  report.count(LossReport::kRepliesWithheld);
  EXPECT_TRUE(queue.stop());
  ASSERT_EQ(console.startingWith(head).size(), 3u);
  EXPECT_NE(console.startingWith(head)[2].find(": 1 automatic replies held back"), std::string::npos);
}

TEST(SendQueueReport, LinesStillQueuedAtTheStopAreCountedInTheLastReport) {
  irctest::ConsoleCapture console;
  ManualClock clock;
  IrcSendQueue queue(clock, [](const StringEx&) {}, nullptr);
  ASSERT_TRUE(queue.startQueue());
  // The clock stands still: the burst leaves, three lines and an automatic
  // reply stay.
  for (int i = 0; i < SendPacer::kBurst + 3; ++i) queue.add("line\r\n");
  queue.add("auto\r\n", IrcSendQueue::Kind::kAutomatic);
  ASSERT_TRUE(eventually([&] { return queue.queued() == 4; }));
  EXPECT_TRUE(queue.stop());
  EXPECT_EQ(console.startingWith(irctest::ConsoleCapture::kLossReportHead),
            std::vector<std::string>{std::string(irctest::ConsoleCapture::kLossReportHead) +
                                     "0 s: 4 lines still queued when the connection closed."});
}

class RecordingWhois : public IWhois {
 public:
  // Records the nick; false (not asked) for a nick in the unwanted set.
  bool whois(StringEx nick, bool routine) override {
    std::lock_guard<std::mutex> guard(lock);
    turns.push_back(nick + (routine ? " (routine)" : ""));
    if (unwanted.count(nick) > 0) return false;
    asked.push_back(nick);
    return true;
  }
  // Which WHOIS may go out: every one, only urgent ones, none.
  enum Ready { kAll, kUrgentOnly, kNone };
  bool readyForWhois(bool urgent) override { return ready == kAll || (ready == kUrgentOnly && urgent); }
  std::atomic<int> ready{kAll};
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> guard(lock);
    return asked;
  }
  std::vector<std::string> allTurns() {
    std::lock_guard<std::mutex> guard(lock);
    return turns;
  }
  void noLongerWanted(const std::string& nick) {
    std::lock_guard<std::mutex> guard(lock);
    unwanted.insert(nick);
  }

 private:
  std::mutex lock;
  std::vector<std::string> asked;  // the questions that went out
  std::vector<std::string> turns;  // every nick whose turn came, "(routine)" when it was one
  std::set<std::string> unwanted;
};

// A WHOIS worker asking a recording IWhois, on a clock that stands still
// until the test moves it: the worker takes a nick only when the test lets
// it (the clock, the readiness), so what it takes does not depend on how
// fast either thread runs.
class WhoisWorker : public ::testing::Test {
 protected:
  using Priority = WhoisThread::Priority;
  static constexpr int kIntervalMs = 1000;
  void start() {
    worker.setInterval(kIntervalMs);
    ASSERT_TRUE(worker.startWorker());
  }
  // Nothing more is asked while the worker has had many turns to look.
  void asksNothingMore(size_t total) {
    std::this_thread::sleep_for(Ms(10 * WhoisThread::kReadyPollMs));
    EXPECT_EQ(target.names().size(), total);
  }
  // Waits until total nicks were asked about.
  bool asked(size_t total) {
    return eventually([&] { return target.names().size() == total; });
  }

  ManualClock clock;
  RecordingWhois target;
  WhoisThread worker{&target, clock};
};

TEST_F(WhoisWorker, EachNickWaitsOnceAndTheyLeaveOneIntervalApart) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(worker.queueNick("ann"));
  // ann is asked about at once; the others wait for the interval.
  ASSERT_TRUE(asked(1));
  EXPECT_TRUE(worker.queueNick("bob"));
  EXPECT_FALSE(worker.queueNick("bob"));
  EXPECT_TRUE(worker.queueNick("carl"));
  EXPECT_FALSE(worker.queueNick("carl"));
  EXPECT_FALSE(worker.queueNick(""));
  EXPECT_EQ(worker.waiting(), 2u);
  clock.advance(kIntervalMs - 1);
  ASSERT_NO_FATAL_FAILURE(asksNothingMore(1));
  clock.advance(1);
  ASSERT_TRUE(asked(2));
  ASSERT_NO_FATAL_FAILURE(asksNothingMore(2));
  clock.advance(kIntervalMs);
  ASSERT_TRUE(asked(3));
  EXPECT_EQ(target.names(), (std::vector<std::string>{"ann", "bob", "carl"}));
  // Once asked, a nick may be queued again.
  EXPECT_TRUE(worker.queueNick("ann"));
  clock.advance(kIntervalMs);
  ASSERT_TRUE(asked(4));
  EXPECT_EQ(worker.waiting(), 0u);
}

TEST_F(WhoisWorker, CommandsGoFirstAndStaffFirstOfAll) {
  // Nothing may go out while the lanes fill: a names list, then commands.
  target.ready = RecordingWhois::kNone;
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(worker.queueNick("r1"));
  EXPECT_TRUE(worker.queueNick("r2"));
  EXPECT_TRUE(worker.queueNick("c1", Priority::kCommand));
  EXPECT_TRUE(worker.queueNick("s1", Priority::kStaff));
  EXPECT_TRUE(worker.queueNick("r2", Priority::kCommand));  // moves up behind c1
  EXPECT_FALSE(worker.queueNick("c1"));                     // stays where it is
  EXPECT_FALSE(worker.queueNick("s1", Priority::kCommand));
  EXPECT_EQ(worker.waiting(), 4u);
  ASSERT_NO_FATAL_FAILURE(asksNothingMore(0));
  target.ready = RecordingWhois::kAll;
  // s1 does not wait for the interval; the others go one interval apart.
  ASSERT_TRUE(asked(1));
  for (size_t n = 2; n <= 4; ++n) {
    ASSERT_NO_FATAL_FAILURE(asksNothingMore(n - 1));
    clock.advance(kIntervalMs);
    ASSERT_TRUE(asked(n));
  }
  EXPECT_EQ(target.names(), (std::vector<std::string>{"s1", "c1", "r2", "r1"}));
  // c1 and r2 were queued for the channel list too: their questions stay
  // routine ones; s1's is for its command only.
  EXPECT_EQ(target.allTurns(),
            (std::vector<std::string>{"s1", "c1 (routine)", "r2 (routine)", "r1 (routine)"}));
}

TEST_F(WhoisWorker, ANickIsChosenWhenItsQuestionMayGoOut) {
  target.ready = RecordingWhois::kNone;
  ASSERT_NO_FATAL_FAILURE(start());
  worker.queueNick("r1");
  worker.queueNick("c1", Priority::kCommand);
  ASSERT_NO_FATAL_FAILURE(asksNothingMore(0));
  // Only a staff member's question may go out: it is chosen, the others wait.
  target.ready = RecordingWhois::kUrgentOnly;
  ASSERT_NO_FATAL_FAILURE(asksNothingMore(0));
  worker.queueNick("s1", Priority::kStaff);
  ASSERT_TRUE(asked(1));
  clock.advance(kIntervalMs);
  ASSERT_NO_FATAL_FAILURE(asksNothingMore(1));
  target.ready = RecordingWhois::kAll;
  ASSERT_TRUE(asked(2));
  clock.advance(kIntervalMs);
  ASSERT_TRUE(asked(3));
  EXPECT_EQ(target.names(), (std::vector<std::string>{"s1", "c1", "r1"}));
  // A stop ends a worker that waits to be ready.
  target.ready = RecordingWhois::kNone;
  clock.advance(kIntervalMs);
  worker.queueNick("late");
  EXPECT_TRUE(worker.stop());
  EXPECT_EQ(target.names().size(), 3u);
}

TEST_F(WhoisWorker, AStaffMembersNickDoesNotWaitForTheInterval) {
  ASSERT_NO_FATAL_FAILURE(start());
  worker.queueNick("first");
  ASSERT_TRUE(asked(1));
  // Others wait for the interval; a staff member's nick is asked about at
  // once, and the others still wait for the interval after it.
  worker.queueNick("c1", Priority::kCommand);
  ASSERT_NO_FATAL_FAILURE(asksNothingMore(1));
  worker.queueNick("s1", Priority::kStaff);
  ASSERT_TRUE(asked(2));
  ASSERT_NO_FATAL_FAILURE(asksNothingMore(2));
  // So does a nick moved up to the staff lane.
  EXPECT_TRUE(worker.raise("c1", Priority::kStaff));
  ASSERT_TRUE(asked(3));
  EXPECT_FALSE(worker.raise("gone", Priority::kStaff));
  EXPECT_EQ(target.names(), (std::vector<std::string>{"first", "s1", "c1"}));
  EXPECT_EQ(worker.waiting(), 0u);
}

TEST_F(WhoisWorker, AQuestionNobodyNeedsCostsNoInterval) {
  ASSERT_NO_FATAL_FAILURE(start());
  target.noLongerWanted("gone");
  worker.queueNick("first");
  ASSERT_TRUE(asked(1));
  worker.queueNick("gone");
  worker.queueNick("ann", Priority::kCommand);
  ASSERT_NO_FATAL_FAILURE(asksNothingMore(1));
  // ann's turn comes first (a command), then gone's, whose question is not
  // asked: it holds up nothing after it.
  worker.queueNick("bob");
  clock.advance(kIntervalMs);
  ASSERT_TRUE(asked(2));
  clock.advance(kIntervalMs);
  ASSERT_TRUE(asked(3));
  EXPECT_EQ(target.allTurns(),
            (std::vector<std::string>{"first (routine)", "ann", "gone (routine)", "bob (routine)"}));
  EXPECT_EQ(target.names(), (std::vector<std::string>{"first", "ann", "bob"}));
}

TEST_F(WhoisWorker, AStopDropsWhatWaits) {
  ASSERT_NO_FATAL_FAILURE(start());
  worker.queueNick("ann");
  worker.queueNick("bob");
  ASSERT_TRUE(asked(1));
  // bob waits for the interval, which a stop does not wait for.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(worker.stop());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  clock.advance(kIntervalMs);
  ASSERT_NO_FATAL_FAILURE(asksNothingMore(1));
  EXPECT_EQ(target.names(), std::vector<std::string>{"ann"});
}

}  // namespace
