// The room of the commands that wait for a WHOIS answer: who gets a place,
// whose place a command of a higher standing takes, and what each drop
// reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "WaitingCommands.h"

namespace {

using Standing = WaitingCommands::Standing;
constexpr std::size_t kPerNick = WaitingCommands::kMaxPerNick;
constexpr std::size_t kAll = WaitingCommands::kMaxCommands;
constexpr std::int64_t kDeadline = 100000;

// What waits before a case: commands of nicks "<prefix><i>", perNick each,
// in this order (the last group's commands are the newest).
struct Group {
  const char* prefix;
  Standing standing;
  std::size_t nicks;
  std::size_t perNick;
};

void fill(WaitingCommands& waiting, const std::vector<Group>& groups) {
  for (const Group& g : groups) {
    for (std::size_t i = 0; i < g.nicks; ++i) {
      for (std::size_t c = 0; c < g.perNick; ++c) {
        ASSERT_TRUE(waiting.add(g.prefix + std::to_string(i), g.standing, kDeadline, nullptr).admitted);
      }
    }
  }
}

TEST(WaitingCommands, RoomByStanding) {
  const std::size_t quarter = kAll / kPerNick / 4;  // nicks in a quarter of the places
  struct Case {
    const char* what;
    std::vector<Group> before;
    const char* nick;  // the new command's sender
    Standing standing;
    bool admitted;
    const char* displaced;  // whose command it took the place of ("" when none)
  } cases[] = {
      {"nothing waits", {}, "x", Standing::kNew, true, ""},
      {"a nick's fourth", {{"x", Standing::kNew, 1, kPerNick - 1}}, "x0", Standing::kNew, true, ""},
      {"a nick's fifth", {{"x", Standing::kNew, 1, kPerNick}}, "x0", Standing::kNew, false, ""},
      {"a staff name's fifth", {{"x", Standing::kStaffName, 1, kPerNick}}, "x0", Standing::kStaffName, false, ""},
      {"staff has no count of its own", {{"s", Standing::kStaff, 1, 3 * kPerNick}}, "s0", Standing::kStaff, true, ""},
      {"new when answered nicks hold every place",
       {{"a", Standing::kAnswered, kAll / kPerNick, kPerNick}}, "x", Standing::kNew, true, "a63"},
      {"answered when new nicks hold every place",
       {{"n", Standing::kNew, kAll / kPerNick, kPerNick}}, "a", Standing::kAnswered, false, ""},
      {"a nick's first takes a place of the busiest nick of its standing",
       {{"a", Standing::kAnswered, kAll / kPerNick, kPerNick}}, "x", Standing::kAnswered, true, "a63"},
      {"the busiest nick's place, not the newest command's",
       {{"n", Standing::kNew, kAll / kPerNick - 2, kPerNick}, {"m", Standing::kNew, 2 * kPerNick, 1}}, "x",
       Standing::kNew, true, "n61"},
      {"a nick's second when every place is taken",
       {{"n", Standing::kNew, kAll / kPerNick - 1, kPerNick}, {"x", Standing::kNew, 1, kPerNick - 1},
        {"y", Standing::kNew, 1, 1}},
       "x0", Standing::kNew, false, ""},
      {"a nick's first when every nick waits with one",
       {{"n", Standing::kNew, kAll, 1}}, "x", Standing::kNew, false, ""},
      {"the lowest standing goes first, its newest command",
       {{"a", Standing::kAnswered, quarter, kPerNick},
        {"n", Standing::kNew, 3 * quarter, kPerNick}},
       "x", Standing::kStaffName, true, "a15"},
      {"a staff name takes a new nick's place",
       {{"n", Standing::kNew, kAll / kPerNick, kPerNick}}, "x", Standing::kStaffName, true, "n63"},
      {"a staff name never a staff member's",
       {{"s", Standing::kStaff, 1, kAll}}, "x", Standing::kStaffName, false, ""},
      {"staff takes a staff name's place",
       {{"t", Standing::kStaffName, kAll / kPerNick, kPerNick}}, "s", Standing::kStaff, true, "t63"},
      {"staff when staff holds every place", {{"s", Standing::kStaff, 1, kAll}}, "s0", Standing::kStaff, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaitingCommands waiting;
    ASSERT_NO_FATAL_FAILURE(fill(waiting, c.before));
    const std::size_t before = waiting.size();
    const std::size_t victimBefore = *c.displaced != '\0' ? waiting.waitingFor(c.displaced) : 0;
    const WaitingCommands::Added added = waiting.add(c.nick, c.standing, kDeadline, nullptr);
    EXPECT_EQ(added.admitted, c.admitted);
    EXPECT_EQ(added.displaced, *c.displaced != '\0' ? 1u : 0u);
    EXPECT_EQ(added.displacedNick, StringEx(c.displaced));
    EXPECT_EQ(waiting.size(), before + (c.admitted ? 1 : 0) - added.displaced);
    EXPECT_LE(waiting.size(), kAll);
    if (*c.displaced != '\0') {
      EXPECT_EQ(waiting.waitingFor(c.displaced), victimBefore - 1);
      // Its drop is counted by the standing it had.
      const auto group = std::find_if(c.before.begin(), c.before.end(),
                                      [&](const Group& g) { return *g.prefix == *c.displaced; });
      ASSERT_NE(group, c.before.end());
      EXPECT_EQ(added.displacedStanding, group->standing);
    }
  }
}

TEST(WaitingCommands, TakeRunsInOrderAndEveryDropIsCounted) {
  WaitingCommands waiting;
  std::vector<std::string> ran;
  const auto note = [&ran](const char* what) {
    return [&ran, what](const StringEx&, const StringEx& account) { ran.push_back(std::string(what) + "@" + account); };
  };
  waiting.add("ann", Standing::kStaff, 5000, note("first"));
  waiting.add("ann", Standing::kStaff, 9000, note("second"));
  waiting.add("ann", Standing::kStaff, 9500, note("third"));
  waiting.add("bob", Standing::kNew, 4000, note("bob's"));
  waiting.add("carl", Standing::kNew, 6000, note("carl's"));
  waiting.add("dan", Standing::kNew, 9000, note("dan's"));
  waiting.add("eve", Standing::kStaffName, 9000, note("eve's"));
  // Due at 4000 and 5000: overdue after them, not at them; counted by the
  // standing of each (answered, new, staff name, staff).
  using Counts = WaitingCommands::Counts;
  EXPECT_EQ(waiting.dropOverdue(5000), (Counts{0, 1, 0, 0}));
  EXPECT_EQ(waiting.dropOverdue(5001), (Counts{0, 0, 0, 1}));
  for (auto& then : waiting.take("ann")) then("ann", "acct");
  EXPECT_EQ(ran, (std::vector<std::string>{"second@acct", "third@acct"}));
  EXPECT_TRUE(waiting.take("ann").empty());
  EXPECT_EQ(waiting.drop("carl"), 1u);
  EXPECT_EQ(waiting.drop("carl"), 0u);
  // dan's question went out at 8000: his command waits for the answer a
  // while longer than its own time, eve's (never asked) does not.
  waiting.asked("dan", 8000, 2000);
  EXPECT_EQ(waiting.dropOverdue(9001), (Counts{0, 0, 1, 0}));
  EXPECT_EQ(waiting.waitingFor("dan"), 1u);
  EXPECT_EQ(waiting.dropOverdue(10001), (Counts{0, 1, 0, 0}));
  waiting.add("fay", Standing::kNew, 20000, nullptr);
  EXPECT_EQ(waiting.clear(), 1u);
  EXPECT_EQ(waiting.size(), 0u);
}

// A question that goes out gives its nick's commands the answer's grace at
// least: a deadline that comes sooner is put off to the grace's end, a later
// one stays as it was (the answer may take longer than the grace).
TEST(WaitingCommands, AQuestionOutPutsOffADeadlineAndNeverBringsOneForward) {
  constexpr std::int64_t kAskedAt = 8000;
  constexpr std::int64_t kGrace = 2000;
  const struct {
    const char* what;
    std::int64_t deadline;
    std::int64_t lastKept;  // the last time it still waits
  } cases[] = {
      {"due within the grace", kAskedAt + 1000, kAskedAt + kGrace},
      {"due as the grace ends", kAskedAt + kGrace, kAskedAt + kGrace},
      {"due long after the grace", kAskedAt + 15000, kAskedAt + 15000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WaitingCommands waiting;
    ASSERT_TRUE(waiting.add("ann", Standing::kStaff, c.deadline, nullptr).admitted);
    waiting.asked("ann", kAskedAt, kGrace);
    std::int64_t deadline = 0;
    ASSERT_TRUE(waiting.earliestDeadline("ann", deadline));
    EXPECT_EQ(deadline, c.lastKept);
    EXPECT_EQ(waiting.dropOverdue(c.lastKept), (WaitingCommands::Counts{}));
    EXPECT_EQ(waiting.waitingFor("ann"), 1u);
    EXPECT_EQ(waiting.dropOverdue(c.lastKept + 1), (WaitingCommands::Counts{0, 0, 0, 1}));
  }
}

TEST(WaitingCommands, CommandsFollowTheirNickInTheOrderTheyCame) {
  WaitingCommands waiting;
  std::vector<std::string> ran;
  const auto note = [&ran](const char* what) {
    return [&ran, what](const StringEx&, const StringEx&) { ran.push_back(what); };
  };
  waiting.add("ann", Standing::kNew, kDeadline, note("1"));
  waiting.add("anna", Standing::kStaff, kDeadline, note("2"));
  waiting.add("ann", Standing::kStaffName, kDeadline, note("3"));
  waiting.rename("ann", "anna");
  EXPECT_EQ(waiting.waitingFor("ann"), 0u);
  EXPECT_EQ(waiting.waitingFor("anna"), 3u);
  Standing highest = Standing::kAnswered;
  ASSERT_TRUE(waiting.highestStanding("anna", highest));
  EXPECT_EQ(highest, Standing::kStaff);
  EXPECT_FALSE(waiting.highestStanding("ann", highest));
  for (auto& then : waiting.take("anna")) then("anna", "acct");
  EXPECT_EQ(ran, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(waiting.size(), 0u);
}

}  // namespace
