/*
 * Checks StringEx and StringHasher through table-driven gtest suites, where each row is a plain
 * struct of C strings fed to a TEST_P. Where a method has overloads for const char*, char* and
 * StringEx, one test runs the same row through each of them and expects one answer, so the
 * overloads must stay in step. The tables fix edge cases as rules: 1-based token numbers,
 * ASCII-only case folding, unsigned byte ordering, a 4095-character cap on formatted text,
 * clamping of parsed integers, and reading a text only up to its first NUL.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unordered_map>
#include <vector>

#include "StringEx.h"

namespace {

// compareCase only promises a sign, so results are reduced to -1, 0 or 1 before comparing;
// sign(-32) is -1.
int sign(int v) { return (v > 0) - (v < 0); }

// ---- construction, assignment, value semantics -----------------------------

TEST(StringExValue, ConstructsAndAssignsFromEveryTextKind) {
  // A char array, not a literal, so the char* constructor and assign overloads are the ones
  // called.
  char mutableText[] = "mutable";
  const std::string standard = "standard";
  const StringEx other("other");

  EXPECT_EQ(StringEx(), "");
  EXPECT_EQ(StringEx("const"), "const");
  EXPECT_EQ(StringEx(mutableText), "mutable");
  EXPECT_EQ(StringEx(standard), "standard");
  EXPECT_EQ(StringEx(other), "other");

  StringEx s("old text");
  EXPECT_EQ(s.assign("const"), "const");
  EXPECT_EQ(s.assign(mutableText), "mutable");
  EXPECT_EQ(s.assign(standard), "standard");
  EXPECT_EQ(s.assign(other), "other");
  s = "by operator";
  EXPECT_EQ(s, "by operator");
  s = standard + "!";  // a standard string result is taken as it is
  EXPECT_EQ(s, "standard!");
}

TEST(StringExValue, CopiesAreIndependent) {
  StringEx original("steam");
  StringEx copy = original;
  copy.toLower();
  copy += "_changed";
  // c_non_str hands out writable storage; writing through the copy's pointer must leave the
  // original as "steam", so the two never share a buffer.
  copy.c_non_str()[0] = 'X';
  EXPECT_EQ(original, "steam");
  EXPECT_EQ(copy, "Xteam_changed");
}

TEST(StringExValue, StandardOperationsWorkDirectly) {
  StringEx s("kick bob");
  EXPECT_EQ(s.find(' '), 4u);
  // substr returns a standard string, wrapped here to compare as StringEx.
  EXPECT_EQ(StringEx(s.substr(5)), "bob");
  s.append(" now");
  EXPECT_EQ(s.length(), 12u);
  EXPECT_TRUE(StringEx("a") < StringEx("b"));
}

// ---- paramString -----------------------------------------------------------

TEST(StringExParamString, ReplacesTheWholeText) {
  StringEx s("something long that was here before");
  s.paramString("%s+%i", "STEAM_0:1:2", 30);
  EXPECT_EQ(s, "STEAM_0:1:2+30");
}

TEST(StringExParamString, OldTextMayBeAnArgument) {
  StringEx s("abc");
  // Both %s arguments point into s itself while s is overwritten, yet the result must be built
  // from the old "abc".
  s.paramString("[%s|%s|%d]", s.c_str(), s.c_str(), static_cast<int>(s.size()));
  EXPECT_EQ(s, "[abc|abc|3]");
}

TEST(StringExParamString, CutsResultsTo4095Characters) {
  const std::string big(5000, 'x');
  StringEx s;
  // 4 + 5000 characters are cut to 4095, so the text starts "headx".
  s.paramString("%s%s", "head", big.c_str());
  ASSERT_EQ(s.size(), 4095u);
  EXPECT_EQ(s.substr(0, 5), "headx");
  // The old text, itself at the limit, as the argument of a longer format.
  s.paramString("%s%s", s.c_str(), s.c_str());
  EXPECT_EQ(s.size(), 4095u);
}

TEST(StringExAppendInt, AppendsDecimal) {
  StringEx s("n=");
  s.appendInt(-42);
  s.appendInt(0);
  // INT_MIN, whose magnitude does not fit in int, must still come out as -2147483648.
  s.appendInt(INT_MIN);
  EXPECT_EQ(s, "n=-420-2147483648");
}

// ---- getTokenAt --------------------------------------------------------------

struct TokenCase {
  const char* text;
  const char* delimiters;
  int n;
  bool found;
  const char* token;  // expected token, or the untouched out when not found
};

class StringExTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(StringExTokens, FindsTokenN) {
  const TokenCase& c = GetParam();
  const StringEx text(c.text);
  // Both delimiter forms give the same answer.
  StringEx outFromStringEx("untouched");
  StringEx outFromCText("untouched");
  // Both calls start from "untouched", so a failed lookup must not write to out at all.
  EXPECT_EQ(text.getTokenAt(c.n, StringEx(c.delimiters), outFromStringEx), c.found);
  EXPECT_EQ(text.getTokenAt(c.n, c.delimiters, outFromCText), c.found);
  EXPECT_EQ(outFromStringEx, c.token);
  EXPECT_EQ(outFromCText, c.token);
  EXPECT_EQ(text, c.text);  // the text itself never changes
}

// Tokens count from 1 and runs of delimiters, leading or repeated, make no empty tokens: in "
// kick   bob " token 2 is "bob" and token 3 does not exist. An n of 0 or -1 fails, as does any n
// on an empty or all-delimiter text.
INSTANTIATE_TEST_SUITE_P(
    Table, StringExTokens,
    ::testing::Values(TokenCase{"  kick   bob ", " ", 1, true, "kick"}, TokenCase{"  kick   bob ", " ", 2, true, "bob"},
                      TokenCase{"  kick   bob ", " ", 3, false, "untouched"},
                      TokenCase{"[Ircbot]\r", "[]\n\r", 1, true, "Ircbot"},
                      TokenCase{"[Ircbot]\r", "[]\n\r", 2, false, "untouched"},
                      TokenCase{"Name = a b=c", "= \n\r", 1, true, "Name"},
                      TokenCase{"Name = a b=c", "= \n\r", 2, true, "a"}, TokenCase{"Name = a b=c", "= \n\r", 3, true, "b"},
                      TokenCase{"Name = a b=c", "= \n\r", 4, true, "c"},
                      TokenCase{"Name = a b=c", "= \n\r", 5, false, "untouched"},
                      TokenCase{"kick bob", " ", 0, false, "untouched"}, TokenCase{"kick bob", " ", -1, false, "untouched"},
                      TokenCase{"", " ", 1, false, "untouched"}, TokenCase{"   ", " ", 1, false, "untouched"},
                      TokenCase{"a b", "", 1, true, "a b"},  // no delimiter: the whole text is token 1
                      TokenCase{"a, b,c", ", ", 3, true, "c"}));

// ---- advanceToken --------------------------------------------------------------

struct AdvanceCase {
  const char* text;
  const char* delimiters;
  bool secondToken;
  const char* after;
};

class StringExAdvance : public ::testing::TestWithParam<AdvanceCase> {};

TEST_P(StringExAdvance, DropsTheFirstToken) {
  const AdvanceCase& c = GetParam();
  StringEx fromCText(c.text);
  StringEx fromStringEx(c.text);
  EXPECT_EQ(fromCText.advanceToken(c.delimiters), c.secondToken);
  EXPECT_EQ(fromStringEx.advanceToken(StringEx(c.delimiters)), c.secondToken);
  EXPECT_EQ(fromCText, c.after);
  EXPECT_EQ(fromStringEx, c.after);
}

// advanceToken drops token 1 and rejoins the remaining tokens with the whole delimiter string.
// "chat: hi there" with delimiters "chat:" splits into " ", "i " and "ere"; dropping " " and
// joining the rest with "chat:" gives "i chat:ere". It returns whether a second token existed;
// with one token or none the text becomes empty.
INSTANTIATE_TEST_SUITE_P(Table, StringExAdvance,
                         ::testing::Values(AdvanceCase{"a", " ", false, ""}, AdvanceCase{"a b", " ", true, "b"},
                                           AdvanceCase{"zv_kick  bob   now", " ", true, "bob now"},
                                           AdvanceCase{"zv_kick", " ", false, ""}, AdvanceCase{"", " ", false, ""},
                                           AdvanceCase{"   ", " ", false, ""},
                                           AdvanceCase{"a, b,c", ", ", true, "b, c"},
                                           // every character of "chat:" is a delimiter, and the joiner
                                           AdvanceCase{"chat: hello", "chat:", true, "ello"},
                                           AdvanceCase{"chat: hi there", "chat:", true, "i chat:ere"}));

// ---- compareCase / findCase / compareCHRat ----------------------------------------

struct CompareCase {
  const char* text;
  const char* other;
  int expectedSign;
};

class StringExCompareCase : public ::testing::TestWithParam<CompareCase> {};

TEST_P(StringExCompareCase, ComparesIgnoringAsciiCase) {
  const CompareCase& c = GetParam();
  const StringEx text(c.text);
  std::string mutableCopy(c.other);
  EXPECT_EQ(sign(text.compareCase(c.other)), c.expectedSign);
  // &mutableCopy[0] selects the char* overload, which must answer like the const char* one.
  EXPECT_EQ(sign(text.compareCase(&mutableCopy[0])), c.expectedSign);
  EXPECT_EQ(sign(text.compareCase(StringEx(c.other))), c.expectedSign);
}

// Bytes compare as unsigned, so 0xE9 sorts after 'z' (0x7A); '[' (0x5B) and '{' (0x7B) lie 0x20
// apart like a letter pair but are not folded.
INSTANTIATE_TEST_SUITE_P(Table, StringExCompareCase,
                         ::testing::Values(CompareCase{"STEAM_0:1:2", "steam_0:1:2", 0}, CompareCase{"abc", "abd", -1},
                                           CompareCase{"abc", "ab", 1}, CompareCase{"ab", "abc", -1},
                                           CompareCase{"", "", 0}, CompareCase{"", "a", -1},
                                           CompareCase{"\xE9", "z", 1},   // bytes compare unsigned
                                           CompareCase{"\xC9", "\xE9", -1},  // only ASCII letters fold
                                           CompareCase{"[", "{", -1}));    // no folding outside A-Z

struct FindCase {
  const char* text;
  const char* needle;
  int index;
};

class StringExFindCase : public ::testing::TestWithParam<FindCase> {};

TEST_P(StringExFindCase, FindsIgnoringAsciiCase) {
  const FindCase& c = GetParam();
  const StringEx text(c.text);
  const StringEx needle(c.needle);
  EXPECT_EQ(text.findCase(c.needle), c.index);
  EXPECT_EQ(text.findCase(needle), c.index);
  EXPECT_EQ(needle, c.needle);  // the argument is left as it was
}

// findCase returns the first index or -1; an empty needle matches at 0 even in an empty text.
// "aaab" with "AAB" gives 1, so a partial match at 0 must not skip past index 1.
INSTANTIATE_TEST_SUITE_P(Table, StringExFindCase,
                         ::testing::Values(FindCase{"xxbOBxx", "Bob", 2}, FindCase{"xxbOBxx", "", 0},
                                           FindCase{"", "z", -1}, FindCase{"", "", 0}, FindCase{"abc", "abcd", -1},
                                           FindCase{"say chat: HI", "CHAT:", 4}, FindCase{"aaab", "AAB", 1}));

struct ChrAtCase {
  const char* text;
  int position;
  const char* c;
  bool equal;
};

class StringExCompareChrAt : public ::testing::TestWithParam<ChrAtCase> {};

// The match is exact: "m" differs in case at index 1, and an empty or two-character needle, a
// negative position or one at the length all give false.
TEST_P(StringExCompareChrAt, MatchesOneCharacterExactly) {
  const ChrAtCase& c = GetParam();
  EXPECT_EQ(StringEx(c.text).compareCHRat(c.position, StringEx(c.c)), c.equal);
}

INSTANTIATE_TEST_SUITE_P(Table, StringExCompareChrAt,
                         ::testing::Values(ChrAtCase{"", 0, "[", false}, ChrAtCase{"[Mysql]", 0, "[", true},
                                           ChrAtCase{" [Mysql]", 0, "[", false}, ChrAtCase{"[Mysql]", 1, "m", false},
                                           ChrAtCase{"[Mysql]", 6, "]", true}, ChrAtCase{"[Mysql]", 7, "]", false},
                                           ChrAtCase{"[Mysql]", -1, "[", false}, ChrAtCase{"[Mysql]", 0, "", false},
                                           ChrAtCase{"[Mysql]", 0, "[M", false}));

// ---- trim / strSubst / toLower ---------------------------------------------------

struct TrimCase {
  const char* text;
  const char* trimmed;
};

class StringExTrim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(StringExTrim, CutsTheFourBlanks) {
  StringEx s(GetParam().text);
  s.trim();
  EXPECT_EQ(s, GetParam().trimmed);
}

// Only space, tab, CR and LF are cut, from both ends; a text made only of those four, such as "
// ", is returned unchanged rather than emptied.
INSTANTIATE_TEST_SUITE_P(Table, StringExTrim,
                         ::testing::Values(TrimCase{"   ", "   "}, TrimCase{"\t ab c \r\n", "ab c"}, TrimCase{"", ""},
                                           TrimCase{"x", "x"}, TrimCase{" \n\t\r", " \n\t\r"},
                                           TrimCase{"\v a \f", "\v a \f"}));  // vertical tab, form feed stay

struct SubstCase {
  const char* text;
  const char* find;
  const char* replacement;
  const char* result;
};

class StringExStrSubst : public ::testing::TestWithParam<SubstCase> {};

TEST_P(StringExStrSubst, ReplacesEveryOccurrence) {
  const SubstCase& c = GetParam();
  StringEx viaStringEx(c.text);
  viaStringEx.strSubst(StringEx(c.find), StringEx(c.replacement));
  EXPECT_EQ(viaStringEx, c.result);

  std::string find(c.find);
  std::string replacement(c.replacement);
  StringEx viaCText(c.text);
  // &find[0] and &replacement[0] pass char*, so the same row also runs through the C-text
  // overload.
  viaCText.strSubst(&find[0], &replacement[0]);
  EXPECT_EQ(viaCText, c.result);
}

// With ab -> b, "aaab" becomes "aab", then "ab", then "b", since each replacement is searched
// again.
INSTANTIATE_TEST_SUITE_P(
    Table, StringExStrSubst,
    ::testing::Values(SubstCase{"abc", "", "x", "abc"},            // empty find
                      SubstCase{"abc", "b", "b", "abc"},           // find equals replacement
                      SubstCase{"ab", "abc", "", "ab"},            // find longer than the text
                      SubstCase{"a/b/c", "/", "\\", "a\\b\\c"}, SubstCase{" a b ", " ", "", "ab"},
                      // produced text is searched again
                      SubstCase{"abbb", "ab", "a", "a"}, SubstCase{"aaab", "ab", "b", "b"},
                      SubstCase{"abcbc", "bc", "", "a"}, SubstCase{"xabcbcy", "bc", "", "xay"},
                      // the replacement holds the find text: one pass, each occurrence once
                      SubstCase{"banana", "a", "aa", "baanaanaa"}, SubstCase{"aaa", "a", "ba", "bababa"},
                      SubstCase{"a/b", "/", "//", "a//b"}, SubstCase{"abab", "ab", "xabx", "xabxxabx"}));

TEST(StringExToLower, FoldsAsciiLettersOnly) {
  // Bytes above 127, digits and the brackets around Z stay as they are.
  StringEx s("ABC xyz [Z] \xC9\xE9 09");
  s.toLower();
  EXPECT_EQ(s, "abc xyz [z] \xC9\xE9 09");
}

// ---- parseInt / charAt --------------------------------------------------------------

struct ParseIntCase {
  const char* text;
  int value;
};

class StringExParseInt : public ::testing::TestWithParam<ParseIntCase> {};

TEST_P(StringExParseInt, ConvertsAndClamps) { EXPECT_EQ(StringEx(GetParam().text).parseInt(), GetParam().value); }

// Leading blanks and one sign are skipped, reading stops at the first non-digit, no digits give 0,
// and values beyond int clamp to INT_MAX or INT_MIN, even ones that overflow 64 bits.
INSTANTIATE_TEST_SUITE_P(Table, StringExParseInt,
                         ::testing::Values(ParseIntCase{" 42abc", 42}, ParseIntCase{"-7", -7}, ParseIntCase{"+15", 15},
                                           ParseIntCase{"\t\n 8", 8}, ParseIntCase{"abc", 0}, ParseIntCase{"", 0},
                                           ParseIntCase{"2147483647", INT_MAX}, ParseIntCase{"-2147483648", INT_MIN},
                                           ParseIntCase{"2147483648", INT_MAX}, ParseIntCase{"99999999999", INT_MAX},
                                           ParseIntCase{"-99999999999", INT_MIN},
                                           ParseIntCase{"999999999999999999999999", INT_MAX},
                                           ParseIntCase{"-999999999999999999999999", INT_MIN}));

TEST(StringExCharAt, SignExtendsAndStopsAtTheEnd) {
  const StringEx s("a\xE9");
  EXPECT_EQ(s.charAt(0), 'a');
  // charAt returns the byte as a signed char: 0xE9 is 233 - 256 = -23. Index -1 and index 2, the
  // length, both give 0.
  EXPECT_EQ(s.charAt(1), -23);
  EXPECT_EQ(s.charAt(2), 0);  // at the length
  EXPECT_EQ(s.charAt(-1), 0);
}

// ---- texts taken in their NUL-terminated form ----------------------------------------

TEST(StringExNulForm, CopiesStopAtTheFirstNul) {
  // An 8-byte text with a NUL at index 2; the methods below see only "ab", so the space is never
  // reached and "cd" is never found.
  const StringEx s(std::string("ab\0cd ef", 8));
  StringEx token;
  EXPECT_TRUE(s.getTokenAt(1, " ", token));
  EXPECT_EQ(token, "ab");
  EXPECT_FALSE(s.getTokenAt(2, " ", token));
  EXPECT_EQ(s.findCase("cd"), -1);
  EXPECT_EQ(s.compareCase("AB"), 0);
}

// ---- StringHasher ------------------------------------------------------------------

struct HashCase {
  const char* text;
  std::size_t hash;
};

class StringHasherValues : public ::testing::TestWithParam<HashCase> {};

TEST_P(StringHasherValues, HashesSignedBytesTimes31) {
  EXPECT_EQ(StringHasher()(StringEx(GetParam().text)), GetParam().hash);
}

// The hash is h * 31 + byte with signed bytes, kept to 32 bits: "ab" is 97 * 31 + 98 = 3105, and
// 0xE9 is -23, which wraps to 2^32 - 23 = 4294967273.
INSTANTIATE_TEST_SUITE_P(Table, StringHasherValues,
                         ::testing::Values(HashCase{"", 0u}, HashCase{"ab", 3105u}, HashCase{"\xE9", 4294967273u},
                                           HashCase{"a\xE9", 97u * 31u - 23u},
                                           HashCase{"aaaaaaa", 3058106369u}));  // wraps at 32 bits

TEST(StringHasherOrdering, IsByteWiseLessThan) {
  // The same StringHasher also orders StringEx by unsigned, case-sensitive bytes, so 'z' comes
  // before 0xE9 and 'A' before 'a'.
  const StringHasher less;
  EXPECT_TRUE(less(StringEx("a"), StringEx("b")));
  EXPECT_FALSE(less(StringEx("b"), StringEx("a")));
  EXPECT_FALSE(less(StringEx("a"), StringEx("a")));
  EXPECT_TRUE(less(StringEx("z"), StringEx("\xE9")));  // unsigned bytes
  EXPECT_TRUE(less(StringEx("A"), StringEx("a")));     // case counts
}

TEST(StringHasherContainer, KeysCompareExactly) {
  // Key equality is case-sensitive, so "Bob" and "bob" are two entries.
  std::unordered_map<StringEx, int, StringHasher> map;
  map[StringEx("Bob")] = 1;
  map[StringEx("bob")] = 2;
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(StringEx("Bob")), 1);
}

}  // namespace
