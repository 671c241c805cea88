// The pace of outgoing lines, the order of the send queue's lanes, and the
// WHOIS worker's questions: on a clock the test moves by hand, and once on
// the real clock, where the queue's thread and the WHOIS worker meet.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "IrcSendQueue.h"
#include "IrcTestSupport.h"
#include "WhoisThread.h"

namespace {

using irctest::eventually;
using irctest::ManualClock;
using irctest::Ms;
using Standing = WaitingCommands::Standing;
using Kind = IrcSendQueue::Kind;
using Form = OutgoingLine::Form;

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

TEST(SendPacer, ALineThatKeepsLinesFreeWaitsUntilMoreThanThoseAreFree) {
  const std::int64_t t = 50000;
  struct Case {
    int taken;           // lines taken at t
    std::int64_t after;  // when asked, after t
    int keepFree;
    std::int64_t wait;
  } cases[] = {
      {0, 0, IrcSendQueue::kUrgentReserve, 0},    {2, 0, IrcSendQueue::kUrgentReserve, 0},
      {3, 0, IrcSendQueue::kUrgentReserve, 1000}, {3, 0, 0, 0},
      {5, 0, 0, 1000},                            {5, 999, 0, 1},
      {5, 1000, 0, 0},                            {5, 1000, IrcSendQueue::kUrgentReserve, 2000},
      {5, 3000, IrcSendQueue::kUrgentReserve, 0}, {4, 500, 1, 500},
  };
  for (const Case& c : cases) {
    SendPacer pacer;
    for (int i = 0; i < c.taken; ++i) ASSERT_TRUE(pacer.take(t));
    EXPECT_EQ(pacer.waitMs(t + c.after, c.keepFree), c.wait)
        << c.taken << " taken, " << c.after << " ms after, keeping " << c.keepFree;
  }
}

// A private message to the nick.
OutgoingLine privmsg(const std::string& nick, const std::string& text) {
  OutgoingLine line;
  line.form = Form::kPrivmsg;
  line.to = nick;
  line.text = text;
  return line;
}

// One lane's lines as the queue takes them: "<nick it goes to>: <text>".
std::vector<std::string> popAll(SendLane& lane) {
  std::vector<std::string> popped;
  while (!lane.empty()) {
    const OutgoingLine line = lane.pop();
    popped.push_back(line.to + ": " + line.text);
  }
  return popped;
}

// A recipient's lines follow her new nick. When that nick has lines waiting
// too, the two become one recipient: it keeps the turn the new nick had, the
// old nick's turn goes, and the lines merge in the order they came; nothing
// of the old nick's turn is left to serve anyone later.
TEST(SendLane, LinesRenamedIntoANickMergeIntoItsTurn) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> pushed;  // nick, text
    std::vector<std::string> popped;                          // after ann becomes bea
  } cases[] = {
      {"bea has no lines: she takes ann's turn",
       {{"ann", "a1"}, {"otto", "o1"}, {"ann", "a2"}},
       {"bea: a1", "otto: o1", "bea: a2"}},
      {"bea's turn after ann's",
       {{"ann", "a1"}, {"otto", "o1"}, {"bea", "b1"}, {"ann", "a2"}, {"bea", "b2"}},
       {"otto: o1", "bea: a1", "bea: b1", "bea: a2", "bea: b2"}},
      {"bea's turn before ann's",
       {{"bea", "b1"}, {"otto", "o1"}, {"ann", "a1"}, {"bea", "b2"}, {"ann", "a2"}},
       {"bea: b1", "otto: o1", "bea: a1", "bea: b2", "bea: a2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SendLane lane;
    for (const auto& [nick, text] : c.pushed) lane.push(privmsg(nick, text));
    lane.rename("ann", "bea");
    ASSERT_EQ(lane.size(), c.pushed.size());
    EXPECT_EQ(popAll(lane), c.popped);
    // Lines that come next take turns in the order they came.
    for (const char* nick : {"zed", "bea"}) lane.push(privmsg(nick, "later"));
    EXPECT_EQ(popAll(lane), (std::vector<std::string>{"zed: later", "bea: later"}));
  }
}

// A send queue and its WHOIS worker on a clock that stands still until the
// test moves it; what it sends is recorded, and its losses are said on the
// captured console. An automatic reply's template is "expanded" by naming
// its sender.
class QueueTest : public ::testing::Test {
 protected:
  QueueTest()
      : whois(losses),
        queue(
            clock, whois,
            [this](const StringEx& line) {
              std::lock_guard<std::mutex> guard(lock);
              sent.push_back(line.substr(0, line.size() - 2));  // without "\r\n"
            },
            [this] { ++ticks; }, [](const StringEx& text, const StringEx& sender) { return text + " to " + sender; },
            &losses) {
    whois.setInterval(1000);
    queue.setHeld([this] { return holding.load(); });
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
  bool to(const std::string& nick, const std::string& text, Kind kind) { return queue.add(privmsg(nick, text), kind); }
  bool reply(const std::string& sender, const std::string& text) {
    OutgoingLine line;
    line.form = Form::kReply;
    line.to = sender;
    line.text = text;
    return queue.add(line, Kind::kAutomatic);
  }
  void command(const std::string& nick, Standing standing) {
    ASSERT_TRUE(whois.addCommand(nick, standing, clock.nowMs(), clock.nowMs() + 60000, nullptr));
    queue.wake();
  }
  // The burst leaves at once; the clock stands still, so nothing more may.
  void spendTheBurst() {
    for (int i = 0; i < SendPacer::kBurst; ++i) ASSERT_TRUE(queue.add("burst"));
    ASSERT_TRUE(eventually([&] { return sentCount() == static_cast<size_t>(SendPacer::kBurst); }));
  }
  // Nothing more leaves while the thread has had its turns.
  void sendsNothingMore(size_t total) {
    std::this_thread::sleep_for(Ms(3 * IrcSendQueue::kTickMs));
    EXPECT_EQ(sentCount(), total);
  }
  // Moves the clock a second at a time until total lines have left (each
  // second lets one more out, or more where the pace has room for them).
  void paceOut(size_t total) {
    while (sentCount() < total) {
      const size_t before = sentCount();
      clock.advance(1000);
      ASSERT_TRUE(eventually([&] { return sentCount() > before; })) << before + 1 << " lines";
    }
  }

  irctest::ConsoleCapture console;
  ManualClock clock;
  std::mutex lock;
  std::vector<std::string> sent;
  std::atomic<int> ticks{0};
  std::atomic<bool> holding{false};
  LossReport losses;
  WhoisThread whois;
  IrcSendQueue queue;
};

TEST_F(QueueTest, LinesLeaveInOrderAtThePace) {
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(queue.add("line " + std::to_string(i)));
  ASSERT_TRUE(eventually([&] { return sentCount() == 5; }));
  ASSERT_NO_FATAL_FAILURE(sendsNothingMore(5));  // the clock stands still: no sixth line
  clock.advance(1000);
  ASSERT_TRUE(eventually([&] { return sentCount() == 6; }));
  clock.advance(2000);
  ASSERT_TRUE(eventually([&] { return sentCount() == 8; }));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sent[static_cast<size_t>(i)], "line " + std::to_string(i));
  // The quiet-link watch runs while nothing is queued.
  const int before = ticks.load();
  EXPECT_TRUE(eventually([&] { return ticks.load() > before + 1; }));
}

TEST_F(QueueTest, LanesLeaveInOrderAndKeepThePaceFreeForStaff) {
  ASSERT_NO_FATAL_FAILURE(spendTheBurst());
  ASSERT_TRUE(reply("m9", "auto 1"));
  ASSERT_TRUE(to("m1", "help 1", Kind::kMember));
  whois.queueRoutine("r1", clock.nowMs());
  ASSERT_NO_FATAL_FAILURE(command("c1", Standing::kNew));
  ASSERT_NO_FATAL_FAILURE(command("s1", Standing::kStaff));
  ASSERT_TRUE(to("s1", "answer", Kind::kStaff));
  ASSERT_TRUE(to("m1", "help 2", Kind::kMember));
  ASSERT_TRUE(reply("m9", "auto 2"));
  // The staff lane leaves as soon as the pace has room.
  clock.advance(1000);
  ASSERT_TRUE(eventually([&] { return sentCount() == SendPacer::kBurst + 1u; }));
  clock.advance(1000);
  ASSERT_TRUE(eventually([&] { return sentCount() == SendPacer::kBurst + 2u; }));
  // The other lanes leave the reserve free: a second more gives them nothing.
  clock.advance(1000);
  ASSERT_NO_FATAL_FAILURE(sendsNothingMore(SendPacer::kBurst + 2u));
  // A staff line now opens the staff's turns at once: c1's question (a nick
  // never asked about, perhaps a staff member's) takes the questions' turn,
  // then the bot's own line goes first of all, then the staff line.
  ASSERT_TRUE(to("#chan", "kicked", Kind::kStaff));
  ASSERT_TRUE(eventually([&] { return sentCount() == SendPacer::kBurst + 3u; }));
  clock.advance(1000);
  ASSERT_TRUE(queue.add("JOIN #chan"));
  ASSERT_TRUE(eventually([&] { return sentCount() == SendPacer::kBurst + 4u; }));
  clock.advance(1000);
  ASSERT_TRUE(eventually([&] { return sentCount() == SendPacer::kBurst + 5u; }));
  // Once the pace has caught up beyond the reserve, one a second.
  clock.advance(static_cast<std::int64_t>(IrcSendQueue::kUrgentReserve) * SendPacer::kIntervalMs);
  ASSERT_NO_FATAL_FAILURE(paceOut(SendPacer::kBurst + 10u));
  EXPECT_EQ(sentFrom(SendPacer::kBurst),
            (std::vector<std::string>{"WHOIS s1", "PRIVMSG s1 :answer", "WHOIS c1", "JOIN #chan",
                                      "PRIVMSG #chan :kicked", "WHOIS r1", "PRIVMSG m1 :help 1", "PRIVMSG m1 :help 2",
                                      "auto 1 to m9", "auto 2 to m9"}));
}

TEST_F(QueueTest, StaffLinesGoOnePerRecipientAndTakeTurnsWithStaffQuestions) {
  ASSERT_NO_FATAL_FAILURE(spendTheBurst());
  // ann's long answer, then the channel's and bob's, and a question for a
  // command of cat, a staff member.
  for (int i = 1; i <= 6; ++i) ASSERT_TRUE(to("ann", "ann " + std::to_string(i), Kind::kStaff));
  ASSERT_TRUE(to("#chan", "chan 1", Kind::kStaff));
  ASSERT_TRUE(to("#chan", "chan 2", Kind::kStaff));
  ASSERT_TRUE(to("bob", "bob 1", Kind::kStaff));
  ASSERT_NO_FATAL_FAILURE(command("cat", Standing::kStaff));
  ASSERT_NO_FATAL_FAILURE(paceOut(SendPacer::kBurst + 4u));
  // dee's question, when it comes, goes after one line at most.
  ASSERT_NO_FATAL_FAILURE(command("dee", Standing::kStaff));
  ASSERT_NO_FATAL_FAILURE(paceOut(SendPacer::kBurst + 11u));
  EXPECT_EQ(sentFrom(SendPacer::kBurst),
            (std::vector<std::string>{"WHOIS cat", "PRIVMSG ann :ann 1", "PRIVMSG #chan :chan 1", "PRIVMSG bob :bob 1",
                                      "WHOIS dee", "PRIVMSG ann :ann 2", "PRIVMSG #chan :chan 2",
                                      "PRIVMSG ann :ann 3", "PRIVMSG ann :ann 4", "PRIVMSG ann :ann 5",
                                      "PRIVMSG ann :ann 6"}));
}

TEST_F(QueueTest, QuestionsOfOtherNicksTakeTheQuestionsTurnNowAndThen) {
  ASSERT_NO_FATAL_FAILURE(spendTheBurst());
  // ann's long answer holds the staff lane; three nicks the bot does not
  // know as staff send commands (one of them may be a staff member who just
  // joined): the newest, the nearest its deadline, the newest left.
  for (int i = 1; i <= 6; ++i) ASSERT_TRUE(to("ann", "ann " + std::to_string(i), Kind::kStaff));
  for (const char* nick : {"n1", "n2", "n3"}) ASSERT_NO_FATAL_FAILURE(command(nick, Standing::kNew));
  static_assert(IrcSendQueue::kNewQuestionTurnMs == 3000, "one question in three turns of the pace");
  ASSERT_NO_FATAL_FAILURE(paceOut(SendPacer::kBurst + 9u));
  EXPECT_EQ(sentFrom(SendPacer::kBurst),
            (std::vector<std::string>{"WHOIS n3", "PRIVMSG ann :ann 1", "PRIVMSG ann :ann 2", "WHOIS n1",
                                      "PRIVMSG ann :ann 3", "PRIVMSG ann :ann 4", "WHOIS n2", "PRIVMSG ann :ann 5",
                                      "PRIVMSG ann :ann 6"}));
}

// One staff member's steady use (a question and an answer for each of her
// commands) never takes every turn: a nick the bot does not know as staff
// (a staff member who just joined, perhaps) is asked about in turn with her
// questions, no sooner than kNewQuestionTurnMs after the last such turn.
TEST_F(QueueTest, StaffsSteadyUseLeavesOtherCommandsQuestionsTheirTurns) {
  ASSERT_NO_FATAL_FAILURE(spendTheBurst());
  for (int i = 1; i <= 4; ++i) {
    ASSERT_NO_FATAL_FAILURE(command("s" + std::to_string(i), Standing::kStaff));
    ASSERT_TRUE(to("ann", "ann " + std::to_string(i), Kind::kStaff));
  }
  ASSERT_NO_FATAL_FAILURE(command("her", Standing::kNew));
  ASSERT_NO_FATAL_FAILURE(paceOut(SendPacer::kBurst + 8u));
  EXPECT_EQ(sentFrom(SendPacer::kBurst),
            (std::vector<std::string>{"WHOIS s1", "PRIVMSG ann :ann 1", "WHOIS her", "PRIVMSG ann :ann 2",
                                      "WHOIS s2", "PRIVMSG ann :ann 3", "WHOIS s3", "PRIVMSG ann :ann 4"}));
}

// While the client handles lines it received, only the bot's own lines
// leave (a NICK among them moves the others first).
TEST_F(QueueTest, LinesWaitWhileReceivedLinesAreHandled) {
  ASSERT_NO_FATAL_FAILURE(spendTheBurst());
  holding = true;
  ASSERT_TRUE(to("ann", "answer", Kind::kStaff));
  ASSERT_TRUE(to("#chan", "kicked", Kind::kStaff));
  ASSERT_TRUE(to("m1", "help", Kind::kMember));
  ASSERT_NO_FATAL_FAILURE(command("s1", Standing::kStaff));
  ASSERT_TRUE(queue.add("JOIN #chan"));
  clock.advance(5000);
  ASSERT_TRUE(eventually([&] { return sentCount() == SendPacer::kBurst + 1u; }));
  ASSERT_NO_FATAL_FAILURE(sendsNothingMore(SendPacer::kBurst + 1u));
  queue.renamed("ann", "anna");
  holding = false;
  queue.wake();
  // The staff's lines at once; the member's line keeps the reserve free.
  ASSERT_TRUE(eventually([&] { return sentCount() == SendPacer::kBurst + 4u; }));
  clock.advance(static_cast<std::int64_t>(IrcSendQueue::kUrgentReserve) * SendPacer::kIntervalMs);
  ASSERT_TRUE(eventually([&] { return sentCount() == SendPacer::kBurst + 5u; }));
  EXPECT_EQ(sentFrom(SendPacer::kBurst), (std::vector<std::string>{"JOIN #chan", "WHOIS s1", "PRIVMSG anna :answer",
                                                                    "PRIVMSG #chan :kicked", "PRIVMSG m1 :help"}));
}

TEST_F(QueueTest, MemberLinesAndRepliesGoOnePerNickInTurn) {
  ASSERT_NO_FATAL_FAILURE(spendTheBurst());
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(to("m1", "m1 " + std::to_string(i), Kind::kMember));
  for (int i = 1; i <= 2; ++i) ASSERT_TRUE(to("m2", "m2 " + std::to_string(i), Kind::kMember));
  ASSERT_TRUE(to("m3", "m3 1", Kind::kMember));
  ASSERT_TRUE(reply("a1", "r1"));
  ASSERT_TRUE(reply("a1", "r2"));
  ASSERT_TRUE(reply("a2", "r3"));
  clock.advance(static_cast<std::int64_t>(IrcSendQueue::kUrgentReserve) * SendPacer::kIntervalMs);
  ASSERT_NO_FATAL_FAILURE(paceOut(SendPacer::kBurst + 9u));
  EXPECT_EQ(sentFrom(SendPacer::kBurst),
            (std::vector<std::string>{"PRIVMSG m1 :m1 1", "PRIVMSG m2 :m2 1", "PRIVMSG m3 :m3 1", "PRIVMSG m1 :m1 2",
                                      "PRIVMSG m2 :m2 2", "PRIVMSG m1 :m1 3", "r1 to a1", "r3 to a2", "r2 to a1"}));
}

TEST_F(QueueTest, LinesFollowTheirNickAndGoWhenItLeaves) {
  ASSERT_NO_FATAL_FAILURE(spendTheBurst());
  ASSERT_TRUE(to("m1", "help 1", Kind::kMember));
  ASSERT_TRUE(reply("m1", "hello"));
  ASSERT_TRUE(to("s1", "answer", Kind::kStaff));
  ASSERT_TRUE(to("#chan", "kicked", Kind::kStaff));
  ASSERT_TRUE(to("m1", "help 2", Kind::kMember));
  ASSERT_TRUE(to("m2", "help", Kind::kMember));
  // m1 becomes m1b (a stranger may take m1 now), s1 and m2 leave.
  queue.renamed("m1", "m1b");
  queue.left("s1");
  queue.left("m2");
  clock.advance(static_cast<std::int64_t>(IrcSendQueue::kUrgentReserve) * SendPacer::kIntervalMs);
  ASSERT_NO_FATAL_FAILURE(paceOut(SendPacer::kBurst + 4u));
  ASSERT_NO_FATAL_FAILURE(sendsNothingMore(SendPacer::kBurst + 4u));
  EXPECT_EQ(sentFrom(SendPacer::kBurst), (std::vector<std::string>{"PRIVMSG #chan :kicked", "PRIVMSG m1b :help 1",
                                                                    "PRIVMSG m1b :help 2", "hello to m1b"}));
  EXPECT_TRUE(queue.stop());
  EXPECT_EQ(console.lossesSaid("lines dropped: the nick they were for left the channel"), 2u);
}

TEST_F(QueueTest, WhenTheBotLeavesTheChannelOnlyItsOwnAndTheChannelsLinesStay) {
  ASSERT_NO_FATAL_FAILURE(spendTheBurst());
  ASSERT_TRUE(to("m3", "help", Kind::kMember));
  ASSERT_TRUE(to("s3", "answer", Kind::kStaff));
  ASSERT_TRUE(reply("m3", "hi"));
  ASSERT_TRUE(to("#chan", "banned", Kind::kStaff));
  queue.leftAll();
  ASSERT_TRUE(queue.add("JOIN #chan"));
  ASSERT_NO_FATAL_FAILURE(paceOut(SendPacer::kBurst + 2u));
  clock.advance(static_cast<std::int64_t>(SendPacer::kBurst) * SendPacer::kIntervalMs);
  ASSERT_NO_FATAL_FAILURE(sendsNothingMore(SendPacer::kBurst + 2u));
  EXPECT_EQ(sentFrom(SendPacer::kBurst), (std::vector<std::string>{"JOIN #chan", "PRIVMSG #chan :banned"}));
  EXPECT_TRUE(queue.stop());
  EXPECT_EQ(console.lossesSaid("lines dropped: the nick they were for left the channel"), 3u);
}

TEST_F(QueueTest, SharesBoundMembersAndRepliesAndNothingDropsAStaffLine) {
  ASSERT_NO_FATAL_FAILURE(spendTheBurst());
  const size_t autoTried = IrcSendQueue::kAutomaticCapacity + 5;
  const size_t memberTried = IrcSendQueue::kMemberCapacity + 5;
  for (size_t i = 0; i < autoTried; ++i) EXPECT_EQ(reply("m1", "auto"), i < IrcSendQueue::kAutomaticCapacity) << i;
  for (size_t i = 0; i < memberTried; ++i) {
    EXPECT_EQ(to("m" + std::to_string(i % 7), "help", Kind::kMember), i < IrcSendQueue::kMemberCapacity) << i;
  }
  // The staff lane fills the rest, then takes the places of every automatic
  // reply and of every line to a member, newest first; only a queue full of
  // staff lines drops one, and then every other line too, but the bot's own:
  // its line takes the place of the newest staff line.
  for (size_t i = 0; i < IrcSendQueue::kCapacity; ++i) ASSERT_TRUE(to("#chan", "staff", Kind::kStaff)) << i;
  EXPECT_FALSE(to("#chan", "staff too many", Kind::kStaff));
  EXPECT_FALSE(to("m1", "help", Kind::kMember));
  EXPECT_FALSE(reply("m1", "auto"));
  EXPECT_TRUE(queue.add("JOIN #chan"));
  clock.advance(2000);
  ASSERT_TRUE(eventually([&] { return sentCount() == SendPacer::kBurst + 2u; }));
  EXPECT_EQ(sentFrom(SendPacer::kBurst), (std::vector<std::string>{"JOIN #chan", "PRIVMSG #chan :staff"}));
  // Every one of them is counted, by kind, in the last report; so is a line
  // given once the queue has stopped.
  EXPECT_TRUE(queue.stop());
  EXPECT_FALSE(to("#chan", "too late", Kind::kStaff));
  losses.report(clock.nowMs(), true);
  const std::string head = irctest::ConsoleCapture::kLossReportHead;
  EXPECT_EQ(console.startingWith(head),
            (std::vector<std::string>{
                head + "2 s: " + std::to_string(autoTried + 1) + " automatic replies dropped from the full send queue; " +
                    std::to_string(memberTried + 1) + " lines to members dropped: no room for them in the send queue; 2 " +
                    "other lines dropped from the full send queue; " + std::to_string(IrcSendQueue::kCapacity - 2) +
                    " lines still queued when the connection closed.",
                head + "0 s: 1 lines not sent: no connection to the IRC server at the time."}));
}

TEST(SendQueueReport, LossesAreReportedOnceAMinuteAndAtTheStop) {
  irctest::ConsoleCapture console;
  ManualClock clock;
  LossReport report;
  WhoisThread whois(report);
  IrcSendQueue queue(clock, whois, [](const StringEx&) {}, nullptr, nullptr, &report);
  ASSERT_TRUE(queue.startQueue());
  const std::string head = irctest::ConsoleCapture::kLossReportHead;
  report.count(LossReport::kRepliesWithheld);
  report.count(LossReport::kRepliesWithheld);
  report.count(LossReport::kLinesDropped, 3);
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
  LossReport report;
  WhoisThread whois(report);
  std::atomic<int> sent{0};
  IrcSendQueue queue(clock, whois, [&](const StringEx&) { ++sent; }, nullptr, nullptr, &report);
  ASSERT_TRUE(queue.startQueue());
  // The clock stands still: the burst leaves, three lines and an automatic
  // reply stay.
  for (int i = 0; i < SendPacer::kBurst + 3; ++i) queue.add("line");
  OutgoingLine reply;
  reply.form = Form::kReply;
  reply.to = "m1";
  reply.text = "auto";
  queue.add(reply, Kind::kAutomatic);
  ASSERT_TRUE(eventually([&] { return sent.load() == SendPacer::kBurst; }));
  EXPECT_TRUE(queue.stop());
  EXPECT_EQ(console.startingWith(irctest::ConsoleCapture::kLossReportHead),
            std::vector<std::string>{std::string(irctest::ConsoleCapture::kLossReportHead) +
                                     "0 s: 4 lines still queued when the connection closed."});
}

// The WHOIS worker's choice, on times the test gives: no thread is involved.
class WhoisSchedule : public ::testing::Test {
 protected:
  WhoisSchedule() : whois(losses) { whois.setInterval(kIntervalMs); }
  static constexpr int kIntervalMs = 1000;

  void command(const std::string& nick, Standing standing, std::int64_t deadline = kLate,
               WhoisThread::Callback then = nullptr) {
    ASSERT_TRUE(whois.addCommand(nick, standing, now, deadline, std::move(then))) << nick;
  }
  // The questions of the others' lanes, each taken as soon as it may go,
  // until none is left; when each went goes to times.
  std::vector<std::string> otherQuestions(std::vector<std::int64_t>* times = nullptr) {
    std::vector<std::string> asked;
    for (std::vector<StringEx> nicks;;) {
      const std::int64_t at = whois.nextQuestionAt(now);
      if (at < 0) break;
      if (at > now) {
        EXPECT_FALSE(whois.takeQuestions(at - 1, at - 1, nicks)) << "at " << at - 1;
      }
      now = at;
      EXPECT_TRUE(whois.takeQuestions(now, now, nicks)) << "at " << now;
      asked.push_back(line(nicks));
      if (times != nullptr) times->push_back(now);
    }
    return asked;
  }
  std::vector<std::string> staffQuestions() {
    std::vector<std::string> asked;
    for (std::vector<StringEx> nicks; whois.takeStaffQuestions(now, nicks);) asked.push_back(line(nicks));
    return asked;
  }
  // The nicks of one WHOIS line, as the line names them.
  static std::string line(const std::vector<StringEx>& nicks) {
    std::string out;
    for (const StringEx& n : nicks) out += (out.empty() ? "" : ",") + n;
    return out;
  }
  // One line's questions, as the line names them.
  bool takeQuestion(std::int64_t at, std::int64_t slot, StringEx& nicks) {
    std::vector<StringEx> taken;
    const bool took = whois.takeQuestions(at, slot, taken);
    nicks = line(taken);
    return took;
  }
  bool takeStaffQuestion(std::int64_t at, StringEx& nicks) {
    std::vector<StringEx> taken;
    const bool took = whois.takeStaffQuestions(at, taken);
    nicks = line(taken);
    return took;
  }
  // What the losses said so far, of one kind.
  size_t said(const char* phrase) {
    losses.report(now, true);
    return console.lossesSaid(phrase);
  }

  static constexpr std::int64_t kLate = 1000000000;
  std::int64_t now = 100000;
  irctest::ConsoleCapture console;
  LossReport losses;
  WhoisThread whois;
};

TEST_F(WhoisSchedule, StaffFirstThenCommandsNewestAndNearestInTurnThenRoutine) {
  // a1 and a2 were answered (a2 longer ago); nothing waits for them.
  for (const char* nick : {"a2", "a1"}) {
    ASSERT_NO_FATAL_FAILURE(command(nick, Standing::kNew));
    EXPECT_TRUE(whois.answered(nick, now += 10).size() == 1);
  }
  whois.queueRoutine("r1", now);
  ASSERT_NO_FATAL_FAILURE(command("a1", Standing::kStaffName));  // answered: its name stands for nothing
  ASSERT_NO_FATAL_FAILURE(command("a2", Standing::kNew));
  ASSERT_NO_FATAL_FAILURE(command("n1", Standing::kNew));
  now += 1;
  ASSERT_NO_FATAL_FAILURE(command("sn", Standing::kStaffName));
  whois.queueRoutine("r2", now);
  ASSERT_NO_FATAL_FAILURE(command("s1", Standing::kStaff));
  now += 1;
  ASSERT_NO_FATAL_FAILURE(command("n2", Standing::kNew));
  ASSERT_NO_FATAL_FAILURE(command("s2", Standing::kStaff));
  EXPECT_TRUE(whois.staffQuestionWaits(now));
  // Staff's questions do not wait for the interval.
  EXPECT_EQ(staffQuestions(), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_FALSE(whois.staffQuestionWaits(now));
  // The others' commands before every routine question: the newest (n2),
  // the nearest its deadline (n1, which came before sn with the same time
  // left), the newest again; whatever their names. a1 and a2 are asked
  // again only once kReaskAfterMs has passed since their answers.
  EXPECT_EQ(otherQuestions(), (std::vector<std::string>{"n2", "n1", "sn", "r1", "r2", "a2", "a1"}));
  // A nick that joins is new again.
  ASSERT_NO_FATAL_FAILURE(command("a1", Standing::kNew));
  ASSERT_NO_FATAL_FAILURE(command("n3", Standing::kNew));
  EXPECT_EQ(otherQuestions(), (std::vector<std::string>{"n3"}));
  whois.joined("a1", false, now);
  ASSERT_NO_FATAL_FAILURE(command("n4", Standing::kNew));
  EXPECT_EQ(otherQuestions(), (std::vector<std::string>{"n4"}));
  ASSERT_NO_FATAL_FAILURE(command("a1", Standing::kNew));  // its question's out already
  EXPECT_EQ(whois.nextQuestionAt(now), -1);
}

// Where the server takes several nicks per WHOIS, one line asks about as
// many as it allows, in the same order, within the line's length; a nick
// the line names already (in any letter case) waits for the next line. The
// first such line is followed by a marker PING, and until the server has
// shown how it takes lists the lines ask about one nick.
TEST_F(WhoisSchedule, OneLineAsksAboutAsManyNicksAsTheServerAllows) {
  whois.setMaxTargets(3);
  ASSERT_NO_FATAL_FAILURE(command("s1", Standing::kStaff));
  ASSERT_NO_FATAL_FAILURE(command("n1", Standing::kNew));
  now += 1;
  ASSERT_NO_FATAL_FAILURE(command("n2", Standing::kNew));
  whois.queueRoutine("r1", now);
  whois.queueRoutine("r0", now);
  // A staff line fills up with the others' commands (the newest, the
  // nearest its deadline), and a marker follows it.
  EXPECT_EQ(staffQuestions(), (std::vector<std::string>{"s1,n2,n1"}));
  StringEx marker;
  ASSERT_TRUE(whois.takeMarker(marker));
  EXPECT_FALSE(whois.takeMarker(marker));
  // Its answer not over yet: the others' questions wait, a staff question
  // goes alone.
  StringEx line;
  EXPECT_EQ(whois.nextQuestionAt(now), -1);
  EXPECT_FALSE(takeQuestion(now, now, line));
  ASSERT_NO_FATAL_FAILURE(command("s0", Standing::kStaff));
  ASSERT_NO_FATAL_FAILURE(command("n0", Standing::kNew));
  EXPECT_EQ(staffQuestions(), (std::vector<std::string>{"s0"}));
  // The server answers nick by nick: it splits lists, and no marker follows
  // a line any more.
  for (const char* nick : {"s1", "n2", "n1"}) whois.answered(nick, now);
  ASSERT_TRUE(takeQuestion(now, now, line));
  EXPECT_EQ(line, "n0,r1,r0");
  now += kIntervalMs;
  whois.setMaxTargets(5);
  whois.queueRoutine("Ann", now);
  ASSERT_NO_FATAL_FAILURE(command("ann", Standing::kNew));
  ASSERT_NO_FATAL_FAILURE(command("n3", Standing::kNew));
  whois.queueRoutine("r2", now);
  EXPECT_EQ(otherQuestions(), (std::vector<std::string>{"ann,n3,r2", "Ann"}));
  EXPECT_FALSE(whois.takeMarker(marker));
  // A line of the others' questions takes the staff questions that wait too,
  // first; a line of the commands' turn takes the commands' first.
  ASSERT_NO_FATAL_FAILURE(command("n4", Standing::kNew));
  ASSERT_NO_FATAL_FAILURE(command("s2", Standing::kStaff));
  now += kIntervalMs;
  ASSERT_TRUE(takeQuestion(now, now, line));
  EXPECT_EQ(line, "s2,n4");
  ASSERT_NO_FATAL_FAILURE(command("n5", Standing::kNew));
  ASSERT_NO_FATAL_FAILURE(command("s3", Standing::kStaff));
  now += kIntervalMs;
  std::vector<StringEx> nicks;
  ASSERT_TRUE(whois.takeQuestions(now, now, nicks, true));
  EXPECT_EQ(WhoisSchedule::line(nicks), "n5,s3");
}

// A line's nicks fit, with their commas, both into the WHOIS line and into
// the one end line a server may answer the whole line with (":<server> 318
// <bot nick> <list> :End of /WHOIS list."): what the server's name and the
// bot's nick take of its 512 bytes sizes the line. No server's word makes a
// line longer than 20 nicks.
TEST_F(WhoisSchedule, ALinesNicksFitIntoAnEndLineThatNamesThemAll) {
  // The server already showed it splits lists.
  whois.setMaxTargets(2);
  whois.queueRoutine("p1", now);
  whois.queueRoutine("p2", now);
  EXPECT_EQ(otherQuestions(), std::vector<std::string>{"p1,p2"});
  for (const char* nick : {"p1", "p2"}) whois.answered(nick, now);
  whois.setMaxTargets(WhoisThread::kMaxTargets + 5);

  const std::string server = "irc.network.example.org";
  const std::string bot = "ZelvarinBotNick";
  whois.setReplyNames(server.size(), bot.size());
  const size_t room = whois.listBytes();
  const auto endLine = [&](const std::string& list) {
    return ":" + server + " 318 " + bot + " " + list + " :End of /WHOIS list.\r\n";
  };
  // Nicks whose list takes the room exactly go in one line; one byte more,
  // and the last waits for the next line.
  for (size_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    std::vector<std::string> queued;
    size_t bytes = 0;
    for (int i = 0; bytes < room; ++i) {
      std::string nick = "k" + std::to_string(extra) + "n" + std::to_string(i) + "_";
      const size_t left = room - bytes - (queued.empty() ? 0 : 1);
      nick.resize(std::min<size_t>(left, 30), 'x');
      if (left - nick.size() > 0 && left - nick.size() < 6) nick.resize(left - 6, 'x');
      bytes += nick.size() + (queued.empty() ? 0 : 1);
      queued.push_back(nick);
    }
    ASSERT_EQ(bytes, room);
    queued.back() += std::string(extra, 'y');
    for (const std::string& nick : queued) whois.queueRoutine(nick, now);
    const std::vector<std::string> lines = otherQuestions();
    ASSERT_EQ(lines.size(), 1 + extra);
    EXPECT_LE(std::string("WHOIS " + lines[0] + "\r\n").size(), 512u);
    EXPECT_LE(endLine(lines[0]).size(), 512u);
    if (extra == 0) {
      EXPECT_EQ(lines[0].size(), room);
    }
    for (const std::string& nick : lines) whois.answered(nick, now);  // each a single nick here
  }
  // Thirty short nicks: twenty, then ten.
  for (int i = 0; i < 30; ++i) whois.queueRoutine("n" + std::to_string(i), now);
  std::vector<std::string> counts;
  for (const std::string& l : otherQuestions()) {
    counts.push_back(std::to_string(std::count(l.begin(), l.end(), ',') + 1));
  }
  EXPECT_EQ(counts, (std::vector<std::string>{"20", "10"}));
}

// Until a server's names are known, the longest are assumed (a server name
// of 63 bytes, a nick of 30): no line's end line can pass 512 bytes.
TEST(WhoisListRoom, AssumesTheLongestNamesUntilTheServerGivesItsOwn) {
  EXPECT_EQ(WhoisThread::listRoom(63, 30), 512 - (63 + 30 + WhoisThread::kEndLineBytes));
  EXPECT_EQ(WhoisThread::listRoom(0, 0), 512 - WhoisThread::kEndLineBytes);
  EXPECT_EQ(WhoisThread::listRoom(600, 30), 0u);
  LossReport losses;
  WhoisThread whois(losses);
  EXPECT_EQ(whois.listBytes(), WhoisThread::listRoom(63, 30));
  whois.setReplyNames(0, 6);
  EXPECT_EQ(whois.listBytes(), WhoisThread::listRoom(63, 6));
}

// Age counts both ways: a crowd that came before cannot keep a nick that
// comes after it waiting (the newest goes first), and a stream of nicks
// that keeps coming after cannot keep a nick that waits longer from being
// asked within its time (the nearest its deadline goes next). One nick per
// line, as most servers allow.
TEST_F(WhoisSchedule, NoCrowdBeforeOrAfterKeepsANickWaitingPastItsTime) {
  constexpr std::int64_t kWait = 20000;
  // Fifteen nicks send a command in the same second; she sends hers a
  // second later: she is asked first.
  for (int i = 0; i < 15; ++i) ASSERT_NO_FATAL_FAILURE(command("c" + std::to_string(i), Standing::kNew, now + kWait));
  now += 1000;
  ASSERT_NO_FATAL_FAILURE(command("her", Standing::kNew, now + kWait));
  EXPECT_EQ(otherQuestions().front(), "her");

  // A new nick sends a command every half second, twice the pace of the
  // questions; she sends hers at the start of it. She is asked before her
  // command's time runs out, and so is every nick that came before her.
  whois.clear(LossReport::kCommandsClosed);
  const std::int64_t start = now;
  std::int64_t askedAt = -1;
  std::vector<StringEx> nicks;
  for (int step = 0; now < start + 2 * kWait; ++step, now += 500) {
    if (step == 0) {
      ASSERT_NO_FATAL_FAILURE(command("her", Standing::kNew, now + kWait));
    }
    ASSERT_NO_FATAL_FAILURE(command("s" + std::to_string(step), Standing::kNew, now + kWait));
    if (step % 2 == 0 && whois.takeQuestions(now, now, nicks) && nicks.front() == "her") askedAt = now;
  }
  ASSERT_GE(askedAt, start);
  EXPECT_LE(askedAt, start + kWait);
}

// A crowd the network has answered about before, which keeps sending
// commands, keeps its turns by their deadlines only: a nick never asked
// about is the newest whatever came after it.
TEST_F(WhoisSchedule, ACrowdAnsweredBeforeDoesNotKeepANewNickWaiting) {
  for (int i = 0; i < 10; ++i) whois.answered("a" + std::to_string(i), now - WhoisThread::kReaskAfterMs);
  ASSERT_NO_FATAL_FAILURE(command("a0", Standing::kNew));
  now += 100;
  ASSERT_NO_FATAL_FAILURE(command("her", Standing::kNew));
  now += 100;
  for (int i = 1; i < 10; ++i) ASSERT_NO_FATAL_FAILURE(command("a" + std::to_string(i), Standing::kNew));
  const std::vector<std::string> asked = otherQuestions();
  ASSERT_EQ(asked.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.begin() + 2), (std::vector<std::string>{"her", "a0"}));
}

TEST_F(WhoisSchedule, ANickAnsweredBeforeIsAskedAgainNoSoonerThanTheReaskTime) {
  // imp, answered "no account" at t, goes on sending commands once a second
  // (it bears a staff account's name: that counts for nothing now).
  const std::int64_t t = now;
  ASSERT_NO_FATAL_FAILURE(command("imp", Standing::kStaffName));
  whois.answered("imp", t);
  std::vector<std::string> asked;
  std::vector<std::int64_t> times;
  for (int second = 1; second <= 25; ++second) {
    now = t + second * 1000;
    // Four wait at most; the others are dropped.
    whois.addCommand("imp", Standing::kStaffName, now, now + 20000, nullptr);
    StringEx nick;
    if (takeQuestion(now, now, nick)) {
      asked.push_back(nick);
      times.push_back(now);
      whois.answered(nick, now + 50);  // no account again
    }
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"imp", "imp"}));
  EXPECT_EQ(times, (std::vector<std::int64_t>{t + WhoisThread::kReaskAfterMs,
                                              t + 2 * WhoisThread::kReaskAfterMs + 1000}));
  // Meanwhile (imp's last four commands wait) a new nick is asked at once.
  EXPECT_EQ(whois.waitingCommands(), WaitingCommands::kMaxPerNick);
  ASSERT_NO_FATAL_FAILURE(command("new", Standing::kNew));
  EXPECT_EQ(whois.nextQuestionAt(now), now);
  EXPECT_EQ(otherQuestions(&times), (std::vector<std::string>{"new", "imp"}));
  EXPECT_EQ(times.back(), times[1] + 50 + WhoisThread::kReaskAfterMs);
}

TEST_F(WhoisSchedule, QuestionsOfOthersLeaveOneIntervalApart) {
  whois.queueRoutine("r1", now);
  whois.queueRoutine("r2", now);
  whois.queueRoutine("r1", now);  // waits once
  StringEx nick;
  ASSERT_TRUE(takeQuestion(now, now, nick));
  EXPECT_EQ(nick, "r1");
  EXPECT_EQ(whois.nextQuestionAt(now), now + kIntervalMs);
  EXPECT_FALSE(takeQuestion(now + kIntervalMs - 1, now, nick));
  // A staff member's does not wait for it, nor hold the others back.
  ASSERT_NO_FATAL_FAILURE(command("s1", Standing::kStaff));
  ASSERT_TRUE(takeStaffQuestion(now, nick));
  EXPECT_EQ(nick, "s1");
  EXPECT_EQ(whois.nextQuestionAt(now), now + kIntervalMs);
  ASSERT_TRUE(takeQuestion(now + kIntervalMs, now + kIntervalMs, nick));
  EXPECT_EQ(nick, "r2");
  EXPECT_EQ(whois.nextQuestionAt(now + kIntervalMs), -1);
}

TEST_F(WhoisSchedule, OneAnswerServesEveryCommandThatWaitsWhenItComes) {
  std::vector<std::string> ran;
  const auto note = [&ran](const char* what) {
    return [&ran, what](const StringEx&, const StringEx& account) { ran.push_back(std::string(what) + "@" + account); };
  };
  ASSERT_NO_FATAL_FAILURE(command("ann", Standing::kStaff, kLate, note("first")));
  StringEx nick;
  ASSERT_TRUE(takeStaffQuestion(now, nick));
  // A command that comes while the question is out waits for its answer,
  // and so does the channel list (a names list naming her).
  ASSERT_NO_FATAL_FAILURE(command("ann", Standing::kStaff, kLate, note("second")));
  whois.queueRoutine("ann", now);
  EXPECT_FALSE(whois.staffQuestionWaits(now));
  EXPECT_EQ(whois.nextQuestionAt(now), -1);
  for (auto& then : whois.answered("ann", now)) then("ann", "annacct");
  EXPECT_EQ(ran, (std::vector<std::string>{"first@annacct", "second@annacct"}));
  EXPECT_EQ(whois.waitingCommands(), 0u);
}

// A question asked within its command's time keeps the command for the
// answer's way back: an answer up to kAnswerGraceMs after the question still
// runs it, one that comes later finds it dropped (counted).
TEST_F(WhoisSchedule, AQuestionAskedInTimeKeepsItsCommandsForTheAnswer) {
  std::vector<std::string> ran;
  const auto note = [&ran](const StringEx& nick, const StringEx&) { ran.push_back(nick); };
  // Both due 100 ms from now; their questions go out at 90 ms.
  ASSERT_NO_FATAL_FAILURE(command("ann", Standing::kStaff, now + 100, note));
  ASSERT_NO_FATAL_FAILURE(command("bob", Standing::kStaff, now + 100, note));
  now += 90;
  EXPECT_EQ(staffQuestions(), (std::vector<std::string>{"ann", "bob"}));
  const std::int64_t asked = now;
  for (auto& then : whois.answered("ann", asked + WhoisThread::kAnswerGraceMs)) then("ann", "annacct");
  for (auto& then : whois.answered("bob", asked + WhoisThread::kAnswerGraceMs + 1)) then("bob", "bobacct");
  EXPECT_EQ(ran, std::vector<std::string>{"ann"});
  now = asked + WhoisThread::kAnswerGraceMs + 1;
  EXPECT_EQ(said("staff commands dropped: no WHOIS answer in time"), 1u);
  EXPECT_EQ(whois.waitingCommands(), 0u);
}

TEST_F(WhoisSchedule, AQuestionAndItsCommandsFollowTheNickAndAreAskedAgainThere) {
  std::vector<std::string> ran;
  ASSERT_NO_FATAL_FAILURE(
      command("ann", Standing::kStaff, kLate,
              [&ran](const StringEx&, const StringEx& account) { ran.push_back(account); }));
  whois.queueRoutine("bob", now);
  StringEx nick;
  ASSERT_TRUE(takeStaffQuestion(now, nick));
  // ann's question is out when she changes nick; bob's still waits.
  whois.renamed("ann", "anna", now);
  whois.renamed("bob", "bobby", now);
  // The answer about "ann" is about whoever holds it now: it serves nothing.
  EXPECT_TRUE(whois.answered("ann", now).empty());
  ASSERT_TRUE(takeStaffQuestion(now, nick));
  EXPECT_EQ(nick, "anna");
  EXPECT_EQ(otherQuestions(), std::vector<std::string>{"bobby"});
  for (auto& then : whois.answered("anna", now)) then("anna", "annacct");
  EXPECT_EQ(ran, std::vector<std::string>{"annacct"});
  EXPECT_EQ(said("WHOIS questions not asked"), 0u);
}

TEST_F(WhoisSchedule, WhatNobodyNeedsAnyMoreIsDroppedAndCounted) {
  // Commands of a nick that leaves, with its question; a routine question of
  // another; a staff member's command whose time runs out before its turn:
  // none is asked, in the staff's lane or the others'.
  ASSERT_NO_FATAL_FAILURE(command("c1", Standing::kNew));
  ASSERT_NO_FATAL_FAILURE(command("c1", Standing::kNew));
  whois.queueRoutine("r1", now);
  ASSERT_NO_FATAL_FAILURE(command("s1", Standing::kStaff, now + 100));
  ASSERT_NO_FATAL_FAILURE(command("s2", Standing::kStaff, now + 100));
  whois.queueRoutine("s2", now);
  whois.left("c1");
  whois.left("r1");
  now += 200;
  EXPECT_FALSE(whois.staffQuestionWaits(now));
  EXPECT_EQ(otherQuestions(), std::vector<std::string>{"s2"});  // its routine question stays
  EXPECT_EQ(said("commands dropped: their sender left the channel"), 2u);
  EXPECT_EQ(said("staff commands dropped: no WHOIS answer in time"), 2u);
  EXPECT_EQ(said("commands dropped: no WHOIS answer in time"), 0u);
  EXPECT_EQ(said("WHOIS questions not asked"), 3u);  // c1, r1, s1
  EXPECT_EQ(whois.waitingCommands(), 0u);
}

// Room: once the network has answered about a nick, the standing its name
// would give (a staff account's name) is gone. A nick never asked about
// takes the place of its command, never the reverse.
TEST_F(WhoisSchedule, ANickAnsweredBeforeYieldsItsRoomToNewNicksWhateverItsName) {
  const size_t nicks = WaitingCommands::kMaxCommands / WaitingCommands::kMaxPerNick;
  for (size_t i = 0; i < nicks; ++i) {
    const std::string nick = "a" + std::to_string(i);
    whois.answered(nick, now);
    for (size_t c = 0; c < WaitingCommands::kMaxPerNick; ++c) {
      ASSERT_NO_FATAL_FAILURE(command(nick, Standing::kStaffName));
    }
  }
  EXPECT_TRUE(whois.addCommand("new", Standing::kNew, now, kLate, nullptr));
  EXPECT_EQ(said("commands dropped: no room to wait for their WHOIS answer"), 1u);

  whois.clear(LossReport::kCommandsClosed);
  for (size_t i = 0; i < nicks; ++i) {
    for (size_t c = 0; c < WaitingCommands::kMaxPerNick; ++c) {
      ASSERT_NO_FATAL_FAILURE(command("n" + std::to_string(i), Standing::kNew));
    }
  }
  whois.answered("old", now);
  EXPECT_FALSE(whois.addCommand("old", Standing::kStaffName, now, kLate, nullptr));
  EXPECT_EQ(said("commands dropped: no room to wait for their WHOIS answer"), 2u);
  EXPECT_EQ(whois.waitingCommands(), WaitingCommands::kMaxCommands);
}

TEST_F(WhoisSchedule, RoutineQuestionsAndWhatWasAnsweredAreBounded) {
  for (size_t i = 0; i <= WhoisThread::kMaxRoutine; ++i) whois.queueRoutine("r" + std::to_string(i), now);
  EXPECT_EQ(said("WHOIS questions not asked"), 1u);
  whois.clear(LossReport::kCommandsClosed);
  // The oldest answer is forgotten first: n0 is new again, n1 is not.
  for (size_t i = 0; i <= WhoisThread::kMaxAnswered; ++i) whois.answered("n" + std::to_string(i), now + i);
  ASSERT_NO_FATAL_FAILURE(command("n1", Standing::kNew));
  ASSERT_NO_FATAL_FAILURE(command("n0", Standing::kNew));
  now += WhoisThread::kMaxAnswered + 1;
  EXPECT_EQ(otherQuestions(), (std::vector<std::string>{"n0", "n1"}));
}

// On the real clock, the send queue's thread and the WHOIS worker meet: when
// the pace opens after the burst, the questions of waiting commands go
// before the lines to members that waited first, whichever thread looks
// first.
TEST(SendQueueOnTheRealClock, CommandQuestionsLeaveBeforeLinesToMembers) {
  std::mutex lock;
  std::vector<std::string> sent;
  LossReport losses;
  WhoisThread whois(losses);
  IrcSendQueue queue(IrcClock::system(), whois, [&](const StringEx& line) {
    std::lock_guard<std::mutex> guard(lock);
    sent.push_back(line.substr(0, line.size() - 2));
  }, nullptr, nullptr, &losses);
  ASSERT_TRUE(queue.startQueue());
  const auto count = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return sent.size();
  };
  for (int i = 0; i < SendPacer::kBurst; ++i) ASSERT_TRUE(queue.add("burst"));
  ASSERT_TRUE(eventually([&] { return count() == static_cast<size_t>(SendPacer::kBurst); }));
  for (int i = 1; i <= 8; ++i) {
    OutgoingLine line;
    line.form = Form::kPrivmsg;
    line.to = "m" + std::to_string(i);
    line.text = "help";
    ASSERT_TRUE(queue.add(line, Kind::kMember));
  }
  for (const char* nick : {"c1", "c2", "c3"}) {
    const std::int64_t now = IrcClock::system().nowMs();
    ASSERT_TRUE(whois.addCommand(nick, Standing::kNew, now, now + 60000, nullptr));
    queue.wake();
  }
  ASSERT_TRUE(eventually([&] { return count() >= SendPacer::kBurst + 3u; }, Ms(10000)));
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(std::vector<std::string>(sent.begin() + SendPacer::kBurst, sent.begin() + SendPacer::kBurst + 3),
            (std::vector<std::string>{"WHOIS c3", "WHOIS c1", "WHOIS c2"}));
}

}  // namespace
