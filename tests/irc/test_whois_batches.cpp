// What the server's answers to WHOIS lines of several nicks settle: which
// nick is answered by its own lines, which is asked again, and what the
// server shows of how it takes lists. Fed event by event, no server needed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WhoisBatches.h"

namespace {

using Lists = WhoisBatches::Lists;

// One reply line as the client reads it: "part bob" (311, 330 or 401 of
// one nick), "end bob" (318 of one nick), "list a,b" (318 naming a list),
// "pong <token>" (the answer to a marker).
struct Case {
  const char* name;
  std::vector<std::vector<std::string>> lines;  // the lines sent, in order; each with a marker "m<n>" while unknown
  std::vector<std::string> replies;
  std::vector<std::string> answered;  // by their own lines, at the list's end
  std::vector<std::string> again;     // to be asked again
  Lists lists;
  size_t open;  // lines still out
};

void feed(WhoisBatches& batches, const std::string& reply, WhoisBatches::Settled& settled) {
  const size_t blank = reply.find(' ');
  const std::string what = reply.substr(0, blank);
  const StringEx arg(reply.substr(blank + 1));
  if (what == "part") {
    batches.part(arg, settled);
  } else if (what == "end") {
    batches.ended(arg, settled);
  } else if (what == "list") {
    batches.listEnded(arg, settled);
  } else if (what == "pong") {
    batches.markerAnswered(arg, settled);
  } else {
    ADD_FAILURE() << reply;
  }
}

std::vector<std::string> texts(const std::vector<StringEx>& nicks) { return {nicks.begin(), nicks.end()}; }

TEST(WhoisBatches, EachNickIsAnsweredOnlyByItsOwnLines) {
  const Case cases[] = {
      {"each nick ended on its own: the server splits lists",
       {{"ann", "bob"}},
       {"part ann", "end ann", "part bob", "end bob", "pong m1"},
       {},
       {},
       Lists::kSplit,
       0},
      {"one end line for the list: each nick's own lines answer it",
       {{"ann", "bob", "carl"}},
       {"part ann", "part ann", "part bob", "part carl", "list ann,bob,carl"},
       {"ann", "bob", "carl"},
       {},
       Lists::kSplit,
       0},
      {"an end line cut short ends its line; a cut token ends no nick of that name",
       {{"ann", "bobby", "carl"}, {"bob"}},
       {"part ann", "part bobby", "list ann,bob"},
       {"ann", "bobby"},
       {"carl"},
       Lists::kSplit,
       0},
      {"only the first nick answered: the marker's answer shows the rest left out",
       {{"ann", "bob", "carl"}},
       {"part ann", "end ann", "pong m1"},
       {},
       {"bob", "carl"},
       Lists::kOneNick,
       0},
      {"the list taken as one name: nobody answered, all asked again",
       {{"ann", "bob"}},
       {"list ann,bob", "pong m1"},
       {},
       {"ann", "bob"},
       Lists::kOneNick,
       0},
      {"a list the client did not ask about is about nobody",
       {{"ann", "bob"}},
       {"list bob,ann", "list carl,dan", "pong m9"},
       {},
       {},
       Lists::kUnknown,
       1},
      {"the answer to a later line ends the lines before it",
       {{"ann", "bob"}, {"carl", "dan"}},
       {"part ann", "end ann", "part carl"},
       {},
       {"bob"},
       Lists::kUnknown,
       1},
      {"a nick answered in other letter case is its line's",
       {{"Ann", "bob"}},
       {"part ann", "end ANN", "part BOB", "end Bob"},
       {},
       {},
       Lists::kSplit,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WhoisBatches batches;
    int marker = 0;
    for (const auto& line : c.lines) {
      const std::vector<StringEx> nicks(line.begin(), line.end());
      batches.sent(nicks, StringEx("m" + std::to_string(++marker)), 0);
    }
    WhoisBatches::Settled settled;
    for (const std::string& reply : c.replies) feed(batches, reply, settled);
    EXPECT_EQ(texts(settled.answered), c.answered);
    EXPECT_EQ(texts(settled.again), c.again);
    EXPECT_EQ(batches.lists(), c.lists);
    EXPECT_EQ(batches.open(), c.open);
    EXPECT_EQ(batches.takeTurnedOneNick(), c.lists == Lists::kOneNick);
    EXPECT_FALSE(batches.takeTurnedOneNick());
  }
}

// A server once found not to split lists stays so for the life of the
// client; one found to split them is asked again on a new connection.
TEST(WhoisBatches, WhatTheServerShowedOfListsOutlivesAConnectionOnlyWhenItDoesNotSplit) {
  WhoisBatches batches;
  WhoisBatches::Settled settled;
  batches.sent({"ann", "bob"}, "m1", 0);
  EXPECT_TRUE(batches.probing());
  batches.ended("ann", settled);
  batches.ended("bob", settled);
  EXPECT_EQ(batches.lists(), Lists::kSplit);
  EXPECT_FALSE(batches.probing());
  batches.newConnection();
  EXPECT_EQ(batches.lists(), Lists::kUnknown);

  batches.sent({"ann", "bob"}, "m2", 0);
  batches.markerAnswered("m2", settled);
  EXPECT_EQ(batches.lists(), Lists::kOneNick);
  batches.newConnection();
  EXPECT_EQ(batches.lists(), Lists::kOneNick);
  EXPECT_TRUE(batches.takeTurnedOneNick());
  // Nothing shows it splits lists after all.
  batches.sent({"carl", "dan"}, "", 0);
  batches.ended("carl", settled);
  batches.ended("dan", settled);
  EXPECT_EQ(batches.lists(), Lists::kOneNick);

  // Lines a server never answers are not kept without bound.
  WhoisBatches silent;
  for (size_t i = 0; i < WhoisBatches::kMaxOpen + 5; ++i) silent.sent({"a" + std::to_string(i), "b"}, "", 0);
  EXPECT_EQ(silent.open(), WhoisBatches::kMaxOpen);
  // Nor for longer than kMaxWaitMs: then what they asked about is asked again.
  WhoisBatches::Settled expired;
  silent.expire(WhoisBatches::kMaxWaitMs - 1, expired);
  EXPECT_EQ(silent.open(), WhoisBatches::kMaxOpen);
  silent.expire(WhoisBatches::kMaxWaitMs, expired);
  EXPECT_EQ(silent.open(), 0u);
  EXPECT_EQ(expired.again.size(), 2 * WhoisBatches::kMaxOpen);
  EXPECT_FALSE(silent.probing());
}

}  // namespace
