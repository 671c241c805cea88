// The tags of the bot's link requests (ReplyTags): the channel's tag for a
// name in any bytes, the tag a nick's request gets, and where an answer under
// a tag goes as people change nick and leave, across IRC connections, after
// the keeping time and past the bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "ReplyTags.h"

namespace {

constexpr std::int64_t kT0 = 1000000;
constexpr std::uint64_t kConnection = 1;

// What a game server takes as a tag: printable ASCII without blanks, and no
// "!", the packet's separator.
bool gameServerTakes(const std::string& tag) {
  if (tag.empty()) return false;
  for (char c : tag) {
    if (c <= 0x20 || c >= 0x7F || c == '!') return false;
  }
  return true;
}

using Route = ReplyTags::Route;

// Where an answer under the tag goes now: the nick, "<gone>" or "<unknown>".
std::string routeOf(ReplyTags& tags, const StringEx& tag, std::int64_t now = kT0,
                    std::uint64_t connection = kConnection) {
  StringEx nick;
  switch (tags.route(tag, now, connection, nick)) {
    case Route::kNick:
      return nick;
    case Route::kGone:
      return "<gone>";
    case Route::kUnknown:
      break;
  }
  return "<unknown>";
}

TEST(ReplyTags, TheChannelsTag) {
  const struct {
    const char* what;
    std::string channel;
    std::string tag;
  } cases[] = {
      {"ASCII as it is", "#chan", "#chan"},
      {"ASCII with a percent sign as it is", "#50%", "#50%"},
      {"UTF-8 escaped", "#z\xC3\xA9lvarin", "#z%C3%A9lvarin"},
      {"latin1 escaped", "#z\xE9lvarin", "#z%E9lvarin"},
      {"the separator escaped", "#z!lvarin", "#z%21lvarin"},
      {"a percent sign escaped beside other escapes", "#50%\xC3\xA9", "#50%25%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplyTags::channelTag(c.channel), c.tag) << c.what;

  // Every byte a channel name may hold, alone inside a name: a tag the game
  // servers take, and no two names share one.
  std::set<std::string> seen;
  for (int byte = 0x21; byte <= 0xFF; ++byte) {
    const std::string channel = std::string("#a") + static_cast<char>(byte) + "b";
    const std::string tag = ReplyTags::channelTag(channel);
    EXPECT_TRUE(gameServerTakes(tag)) << "byte " << byte << ": " << tag;
    EXPECT_TRUE(seen.insert(tag).second) << "byte " << byte << ": " << tag;
  }
}

TEST(ReplyTags, ANicksTag) {
  ReplyTags tags;
  // A nick that is a tag is its own tag, again for the same person, also
  // under the nick she has taken since.
  EXPECT_EQ(tags.tagFor("ann", kT0, kConnection), "ann");
  EXPECT_EQ(tags.tagFor("ann", kT0 + 1, kConnection), "ann");
  tags.renamed("ann", "ann2");
  EXPECT_EQ(tags.tagFor("ann2", kT0 + 2, kConnection), "ann");
  // Nicks that are no tag get a numbered one, each its own.
  std::set<std::string> numbered;
  for (const std::string nick : {"NONE", "z\xC3\xA9", "z\xE9"}) {
    const std::string tag = tags.tagFor(nick, kT0, kConnection);
    EXPECT_EQ(tag.rfind('~', 0), 0u) << nick << ": " << tag;
    EXPECT_TRUE(gameServerTakes(tag)) << nick << ": " << tag;
    EXPECT_TRUE(numbered.insert(tag).second) << nick << ": " << tag;
    EXPECT_EQ(routeOf(tags, tag), nick);
  }
}

// A tag still held for somebody else is not given to whoever has that nick
// now: the answers still to come under it are not theirs.
TEST(ReplyTags, ATagHeldForSomebodyElseIsNotShared) {
  const struct {
    const char* what;
    void (*change)(ReplyTags&);
    const char* firstAnswersGoTo;
  } cases[] = {
      {"she left", [](ReplyTags& t) { t.left("ann"); }, "<gone>"},
      {"she changed nick", [](ReplyTags& t) { t.renamed("ann", "ann2"); }, "ann2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReplyTags tags;
    ASSERT_EQ(tags.tagFor("ann", kT0, kConnection), "ann");
    c.change(tags);
    const std::string next = tags.tagFor("ann", kT0 + 1, kConnection);
    EXPECT_NE(next, "ann");
    EXPECT_EQ(next.rfind('~', 0), 0u) << next;
    EXPECT_EQ(routeOf(tags, "ann"), c.firstAnswersGoTo);
    EXPECT_EQ(routeOf(tags, next), "ann");
  }
}

TEST(ReplyTags, WhereAnAnswerGoes) {
  ReplyTags tags;
  const StringEx ann = tags.tagFor("ann", kT0, kConnection);
  const StringEx bob = tags.tagFor("bob", kT0, kConnection);
  const StringEx cid = tags.tagFor("cid", kT0, kConnection);
  tags.renamed("ann", "ann2");
  tags.renamed("ann2", "ann3");
  tags.left("bob");
  EXPECT_EQ(routeOf(tags, ann), "ann3");
  EXPECT_EQ(routeOf(tags, bob), "<gone>");
  EXPECT_EQ(routeOf(tags, cid), "cid");
  EXPECT_EQ(routeOf(tags, "dan"), "<unknown>");
  // Another connection to IRC: the nicks seen on the last one are nobody's.
  EXPECT_EQ(routeOf(tags, cid, kT0, kConnection + 1), "<gone>");
  EXPECT_NE(tags.tagFor("cid", kT0, kConnection + 1), cid);
  // The bot left the channel.
  tags.leftAll();
  EXPECT_EQ(routeOf(tags, ann), "<gone>");
  EXPECT_EQ(routeOf(tags, cid), "<gone>");
}

TEST(ReplyTags, ATagIsKeptWhileItsAnswersComeAndThenFreed) {
  ReplyTags tags;
  const std::int64_t keep = ReplyTags::kKeepSeconds;
  ASSERT_EQ(tags.tagFor("ann", kT0, kConnection), "ann");
  // The packets of a player list keep it.
  EXPECT_EQ(routeOf(tags, "ann", kT0 + keep), "ann");
  EXPECT_EQ(routeOf(tags, "ann", kT0 + 2 * keep), "ann");
  EXPECT_EQ(routeOf(tags, "ann", kT0 + 3 * keep + 1), "<unknown>");
  // A tag held for somebody who left is freed after the keeping time.
  ASSERT_EQ(tags.tagFor("bob", kT0, kConnection), "bob");
  tags.left("bob");
  EXPECT_EQ(tags.tagFor("bob", kT0 + keep, kConnection).rfind('~', 0), 0u);
  tags.left("bob");
  EXPECT_EQ(tags.tagFor("bob", kT0 + 2 * keep + 1, kConnection), "bob");
}

// The keeping time is two minutes from the tag's last use (her request, a
// later request of hers, or the answer before): an answer 119 s after it
// still reaches her, one 121 s after finds the tag gone.
TEST(ReplyTags, AnAnswerReachesHerUntilTwoMinutesAfterTheTagsLastUse) {
  const struct {
    const char* what;
    std::int64_t usedAfter;  // seconds after the request at kT0
    void (*use)(ReplyTags&, std::int64_t now);
  } lastUses[] = {
      {"her request", 0, [](ReplyTags&, std::int64_t) {}},
      {"a later request", 100, [](ReplyTags& t, std::int64_t now) { EXPECT_EQ(t.tagFor("ann", now, kConnection), "ann"); }},
      {"the answer before", 100, [](ReplyTags& t, std::int64_t now) { EXPECT_EQ(routeOf(t, "ann", now), "ann"); }},
  };
  const struct {
    std::int64_t after;  // seconds after the last use
    const char* goesTo;
  } answers[] = {{119, "ann"}, {121, "<unknown>"}};
  for (const auto& use : lastUses) {
    for (const auto& answer : answers) {
      SCOPED_TRACE(std::to_string(answer.after) + " s after " + use.what);
      ReplyTags tags;
      ASSERT_EQ(tags.tagFor("ann", kT0, kConnection), "ann");
      use.use(tags, kT0 + use.usedAfter);
      EXPECT_EQ(routeOf(tags, "ann", kT0 + use.usedAfter + answer.after), answer.goesTo);
    }
  }
}

TEST(ReplyTags, AtMostMaxTagsAreKeptTheLeastRecentlyUsedGoingFirst) {
  ReplyTags tags;
  const int n = static_cast<int>(ReplyTags::kMaxTags);
  ASSERT_EQ(tags.tagFor("n0", kT0, kConnection), "n0");
  ASSERT_EQ(tags.tagFor("n1", kT0, kConnection), "n1");
  // n0's answers keep coming: n1 is the one used least recently.
  ASSERT_EQ(routeOf(tags, "n0", kT0 + 1), "n0");
  for (int i = 2; i <= n; ++i) {
    const std::string nick = "n" + std::to_string(i);
    ASSERT_EQ(tags.tagFor(nick, kT0 + 1, kConnection), nick);
  }
  EXPECT_EQ(routeOf(tags, "n1", kT0 + 1), "<unknown>");
  for (int i = 0; i <= n; ++i) {
    const std::string nick = "n" + std::to_string(i);
    if (i != 1) {
      EXPECT_EQ(routeOf(tags, nick, kT0 + 1), nick);
    }
  }
}

}  // namespace
