// The room of the commands that wait for a WHOIS answer: who gets a place,
// whose place a known staff member's command takes, and what each drop
// reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WaitingCommands.h"

namespace {

using Standing = WaitingCommands::Standing;
constexpr std::size_t kPerNick = WaitingCommands::kMaxPerNick;
constexpr std::size_t kNicks = WaitingCommands::kMaxNicks;
constexpr std::int64_t kDeadline = 100000;

std::string other(std::size_t i) { return "m" + std::to_string(i); }

// Fills the commands of "others" (nicks not known as staff) nick by nick,
// then those of the staff nick "sam".
void fill(WaitingCommands& waiting, std::size_t nicks, std::size_t perNick, std::size_t staffCommands) {
  for (std::size_t i = 0; i < nicks; ++i) {
    for (std::size_t c = 0; c < perNick; ++c) {
      ASSERT_TRUE(waiting.add(other(i), Standing::kOther, kDeadline, nullptr).admitted);
    }
  }
  for (std::size_t c = 0; c < staffCommands; ++c) {
    ASSERT_TRUE(waiting.add("sam", Standing::kStaff, kDeadline, nullptr).admitted);
  }
}

TEST(WaitingCommands, RoomByKindOfSender) {
  struct Case {
    const char* what;
    std::size_t nicks, perNick, staffCommands;  // what waits already
    const char* nick;                           // the new command's sender
    Standing standing;
    bool admitted, first;
    std::size_t displaced;
    const char* shrinks;  // the nick that lost its newest command, if any
  } cases[] = {
      {"nothing waits", 0, 0, 0, "m0", Standing::kOther, true, true, 0, nullptr},
      {"a nick's second", 1, 1, 0, "m0", Standing::kOther, true, false, 0, nullptr},
      {"a nick's fifth", 1, kPerNick, 0, "m0", Standing::kOther, false, false, 0, nullptr},
      {"a new nick when 64 wait", kNicks, 1, 0, "new", Standing::kOther, false, false, 0, nullptr},
      {"a waiting nick's next when 64 wait", kNicks, 1, 0, "m3", Standing::kOther, true, false, 0, nullptr},
      {"a new nick when 63 wait", kNicks - 1, kPerNick, 0, "new", Standing::kOther, true, true, 0, nullptr},
      {"staff does not count as one of the 64", kNicks - 1, 1, 1, "new", Standing::kOther, true, true, 0, nullptr},
      {"others when staff took the last places", kNicks, kPerNick - 1, kNicks, "m0", Standing::kOther, false, false,
       0, nullptr},
      {"staff when there is room", 3, 2, 0, "sam", Standing::kStaff, true, true, 0, nullptr},
      {"staff when 64 nicks wait", kNicks, 1, 0, "sam", Standing::kStaff, true, true, 0, nullptr},
      {"staff when every place is taken", kNicks, kPerNick, 0, "sam", Standing::kStaff, true, true, 1, "m63"},
      {"staff's fifth when every place is taken", kNicks - 1, kPerNick, kPerNick, "sam", Standing::kStaff, true,
       false, 1, "m62"},
      {"staff when staff holds every place", 0, 0, WaitingCommands::kMaxCommands, "sam", Standing::kStaff, false,
       false, 0, nullptr},
      {"a staff name when 64 nicks wait", kNicks, 1, 0, "sam", Standing::kStaffName, true, true, 0, nullptr},
      {"a staff name when every place is taken", kNicks, kPerNick, 0, "sam", Standing::kStaffName, true, true, 1,
       "m63"},
      {"a staff name's fifth", 0, 0, kPerNick, "sam", Standing::kStaffName, false, false, 0, nullptr},
      {"a staff name when staff holds every place", 0, 0, WaitingCommands::kMaxCommands, "sam",
       Standing::kStaffName, false, false, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaitingCommands waiting;
    ASSERT_NO_FATAL_FAILURE(fill(waiting, c.nicks, c.perNick, c.staffCommands));
    const std::size_t before = waiting.size();
    const std::size_t shrinkingBefore = c.shrinks != nullptr ? waiting.waitingFor(c.shrinks) : 0;
    const WaitingCommands::Added added = waiting.add(c.nick, c.standing, kDeadline, nullptr);
    EXPECT_EQ(added.admitted, c.admitted);
    EXPECT_EQ(added.firstOfNick, c.first);
    EXPECT_EQ(added.displaced, c.displaced);
    EXPECT_EQ(waiting.size(), before + (c.admitted ? 1 : 0) - c.displaced);
    EXPECT_LE(waiting.size(), WaitingCommands::kMaxCommands);
    if (c.shrinks != nullptr) {
      EXPECT_EQ(waiting.waitingFor(c.shrinks), shrinkingBefore - 1);
    }
  }
}

TEST(WaitingCommands, StaffTakesTheNewestPlacesOneByOne) {
  // Every place taken by others, the last nick's commands newest: four
  // commands of staff empty that nick, the fifth takes the place of the
  // newest command of the nick before it, which then leaves room for a new
  // nick of others no more (the places are full again).
  WaitingCommands waiting;
  ASSERT_NO_FATAL_FAILURE(fill(waiting, kNicks, kPerNick, 0));
  for (std::size_t c = 0; c < kPerNick; ++c) {
    EXPECT_EQ(waiting.add("sam", Standing::kStaff, kDeadline, nullptr).displaced, 1u);
  }
  EXPECT_EQ(waiting.waitingFor(other(kNicks - 1)), 0u);
  EXPECT_EQ(waiting.add("sam", Standing::kStaff, kDeadline, nullptr).displaced, 1u);
  EXPECT_EQ(waiting.waitingFor(other(kNicks - 2)), kPerNick - 1);
  EXPECT_FALSE(waiting.add("new", Standing::kOther, kDeadline, nullptr).admitted);
  EXPECT_EQ(waiting.waitingFor("sam"), kPerNick + 1);
  EXPECT_EQ(waiting.size(), WaitingCommands::kMaxCommands);
}

TEST(WaitingCommands, TakeRunsInOrderAndEveryDropIsCounted) {
  WaitingCommands waiting;
  std::vector<std::string> ran;
  const auto note = [&ran](const char* what) {
    return [&ran, what](const StringEx& account) { ran.push_back(std::string(what) + "@" + account); };
  };
  waiting.add("ann", Standing::kStaff, 5000, note("first"));
  waiting.add("ann", Standing::kStaff, 9000, note("second"));
  waiting.add("ann", Standing::kStaff, 9500, note("third"));
  waiting.add("bob", Standing::kOther, 4000, note("bob's"));
  waiting.add("carl", Standing::kOther, 6000, note("carl's"));
  waiting.add("dan", Standing::kOther, 9000, note("dan's"));
  // Due at 4000 and 5000: overdue after them, not at them.
  EXPECT_EQ(waiting.dropOverdue(5000), 1u);
  EXPECT_EQ(waiting.dropOverdue(5001), 1u);
  for (auto& then : waiting.take("ann")) then("acct");
  EXPECT_EQ(ran, (std::vector<std::string>{"second@acct", "third@acct"}));
  EXPECT_TRUE(waiting.take("ann").empty());
  EXPECT_EQ(waiting.drop("carl"), 1u);
  EXPECT_EQ(waiting.drop("carl"), 0u);
  EXPECT_EQ(waiting.clear(), 1u);
  EXPECT_EQ(waiting.size(), 0u);
  // An emptied nick waits for nothing: its next command asks again.
  EXPECT_TRUE(waiting.add("ann", Standing::kOther, 9000, nullptr).firstOfNick);
}

TEST(WaitingCommands, ACommandThatTakesItsOwnNicksLastPlaceAsksNoSecondWhois) {
  // Every place taken, x's one command (of a nick not known as staff) the
  // newest; x then counts as staff (a reload of the rights) and its next
  // command takes the place of x's own: x's question is out already, and
  // its answer serves the new command.
  WaitingCommands waiting;
  ASSERT_NO_FATAL_FAILURE(fill(waiting, kNicks - 1, kPerNick, kPerNick - 1));
  ASSERT_TRUE(waiting.add("x", Standing::kOther, kDeadline, nullptr).firstOfNick);
  ASSERT_EQ(waiting.size(), WaitingCommands::kMaxCommands);
  EXPECT_FALSE(waiting.staffWaitsFor("x"));
  const WaitingCommands::Added added = waiting.add("x", Standing::kStaff, kDeadline, nullptr);
  EXPECT_TRUE(added.admitted);
  EXPECT_EQ(added.displaced, 1u);
  EXPECT_FALSE(added.firstOfNick);
  EXPECT_EQ(waiting.waitingFor("x"), 1u);
  EXPECT_TRUE(waiting.staffWaitsFor("x"));
}

}  // namespace
