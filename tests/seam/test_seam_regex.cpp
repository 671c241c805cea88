// Regular expressions of the name, address and chat checks.
#include <gtest/gtest.h>

#include <string>

#include "Regex.h"

namespace {

struct SearchCase {
  const char* pattern;
  std::string text;
  bool found;
  const char* matched;  // the leftmost match when found
};

class RegexSearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(RegexSearchTest, LeftmostCaselessMatch) {
  const SearchCase& tc = GetParam();
  Regex re(StringEx(tc.pattern));
  ASSERT_TRUE(re.valid()) << re.error();
  // The sentinel "unchanged" must be overwritten with the match whenever one is found; after a
  // failed search its value is not checked.
  StringEx matched("unchanged");
  EXPECT_EQ(re.search(StringEx(tc.text), &matched), tc.found) << tc.pattern << " in " << tc.text;
  if (tc.found) {
    EXPECT_EQ(matched, tc.matched);
  }
  // The overload without an output argument must report the same found or not found result.
  EXPECT_EQ(re.search(StringEx(tc.text)), tc.found);
}

// "fr[a-z]g" in "You FROG and frog" yields "FROG": the search is caseless and takes the leftmost
// match. The empty pattern matches an empty string at the start, so it counts as found with ""
// matched.
INSTANTIATE_TEST_SUITE_P(
    Seam, RegexSearchTest,
    ::testing::Values(SearchCase{"(\\d+)(\\.\\d+){3}", "x1.2.3.4", true, "1.2.3.4"},
                      SearchCase{"(\\d+)(\\.\\d+){3}", "10.0.0.1 fan", true, "10.0.0.1"},
                      SearchCase{"(\\d+)(\\.\\d+){3}", "1.2.3", false, ""},
                      SearchCase{"\\[T7\\]", "Bob[t7]", true, "[t7]"},
                      SearchCase{"fr[a-z]g", "You FROG and frog", true, "FROG"},
                      SearchCase{"caf\xE9", std::string("CAF\xE9 au lait"), true, "CAF\xE9"},
                      SearchCase{"^192\\.168\\.", "192.168.1.5:27005", true, "192.168."},
                      SearchCase{"^192\\.168\\.", "10.192.168.1", false, ""},
                      SearchCase{"", "anything", true, ""}));

TEST(RegexTest, InvalidPatternNeverMatchesAndSaysWhy) {
  Regex re(StringEx("(unclosed"));
  EXPECT_FALSE(re.valid());
  EXPECT_FALSE(re.error().empty());
  EXPECT_EQ(re.pattern(), "(unclosed");
  // A pattern that failed to compile matches nothing, not even its own text.
  EXPECT_FALSE(re.search(StringEx("(unclosed")));
  // Compiling a good pattern afterwards clears the error.
  EXPECT_TRUE(re.compile(StringEx("ok")));
  EXPECT_TRUE(re.error().empty());
  EXPECT_TRUE(re.search(StringEx("OK")));
}

TEST(RegexTest, CatastrophicBacktrackingGivesUpAsNoMatch) {
  // Without a match limit this search would run for ages.
  Regex re(StringEx("^(a+)+$"));
  ASSERT_TRUE(re.valid());
  // The nested quantifier on 40 a's followed by b would backtrack explosively; the search must
  // stop and report no match.
  EXPECT_FALSE(re.search(StringEx(std::string(40, 'a') + "b")));
  EXPECT_TRUE(re.search(StringEx(std::string(40, 'a'))));
}

TEST(RegexTest, MovedPatternKeepsMatching) {
  Regex a(StringEx("tag"));
  // The moved-to object keeps the compiled pattern; the moved-from object is not checked.
  Regex b(std::move(a));
  EXPECT_TRUE(b.search(StringEx("my TAG")));
}

}  // namespace
