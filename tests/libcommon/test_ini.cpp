/*
 * Tests INI reading through `IniParser::getIniValue` and `HLPR_GetIniValue`. Each test writes its
 * own files into a temporary directory. The format table reads every case both ways. The long-line
 * tests call `findMajor`, `findKey` and `buildValue` directly on an `IniFileLineSource` with a
 * chosen line limit. Other tests install a line-source opener or a warning sink, which are
 * process-wide settings; `TearDown` clears both so no later test inherits them. The globals
 * `g_fakeLines`, `g_openedPath` and `g_warnings` are shared between each test and its callbacks.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Helpers.h"
#include "IniParser.h"
#include "LibCommonFlavour.h"

namespace {

// The value a multi-token line reads as in this build.
std::string joined(std::initializer_list<const char*> tokens) {
  // Puts one blank between tokens only when `zv::kIniJoinWithBlank` is set, so {"game", "db"}
  // gives "game db" in one build and "gamedb" in the other; the table below holds in both.
  std::string out;
  for (const char* t : tokens) {
    if (!out.empty() && zv::kIniJoinWithBlank) {
      out += ' ';
    }
    out += t;
  }
  return out;
}

// A private directory for the files a test writes; removed with its files.
class IniFileTest : public ::testing::Test {
 protected:
  // `mkdtemp` rewrites the XXXXXX in place, so the pattern has to be a writable array; if it
  // fails, the ASSERT ends `SetUp` before `dir_` is set.
  void SetUp() override {
    char pattern[] = "/tmp/zv_ini_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Files go first because `rmdir` fails on a directory that is not empty. Resetting the opener
  // and the sink keeps one test's settings out of the next.
  void TearDown() override {
    for (const std::string& f : files_) {
      std::remove(f.c_str());
    }
    rmdir(dir_.c_str());
    IniParser::setLineSourceOpener(nullptr);
    HLPR_SetWarningSink(nullptr);
  }
  // Names files by how many were written before (zelvarin0.ini, zelvarin1.ini, ...), so one test
  // can write several. The temporary ofstream closes at the end of its statement, so the file is
  // complete before the path is returned.
  std::string write(const std::string& content) {
    const std::string path = dir_ + "/zelvarin" + std::to_string(files_.size()) + ".ini";
    std::ofstream(path, std::ios::binary) << content;
    files_.push_back(path);
    return path;
  }

  std::string dir_;
  std::vector<std::string> files_;
};

// ---- the format, as a table ------------------------------------------------------

struct IniCase {
  const char* name;
  std::string content;
  const char* section;
  const char* key;
  bool found;
  std::string value;
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const IniCase& c, std::ostream* os) { *os << c.name; }

class IniFormat : public IniFileTest, public ::testing::WithParamInterface<IniCase> {};

// The two readers differ on a miss: the parser leaves "untouched" in place, while
// `HLPR_GetIniValue` replaces the "junk" in out with an empty string.
TEST_P(IniFormat, ReadsKeyOfSection) {
  const IniCase& c = GetParam();
  const std::string path = write(c.content);

  IniParser parser;
  parser.setIniFile(path.c_str());
  StringEx value("untouched");
  EXPECT_EQ(parser.getIniValue(c.section, c.key, value), c.found);
  EXPECT_EQ(value, c.found ? c.value : std::string("untouched"));

  char out[zv::kBufferSize];
  std::strcpy(out, "junk");
  EXPECT_EQ(HLPR_GetIniValue(path.c_str(), c.section, c.key, out), c.found);
  EXPECT_EQ(std::string(out), c.found ? c.value : std::string());
}

// Rows with found false keep an empty value, which neither check reads. Multi-token values go
// through `joined`, so "a=b" after a key reads as two tokens: '=' splits inside a value just as
// blanks do.
const IniCase kIniCases[] = {
    {"Crlf", "[Ircbot]\r\nIp=10.0.0.5\r\nPort=27015\r\n", "Ircbot", "Port", true, "27015"},
    {"CarriageReturnDropped", "[Mysql]\nIp=10.0.0.5\r\n", "Mysql", "Ip", true, "10.0.0.5"},
    {"HeaderInOtherCase", "[IRCBOT]\nPort=1\n", "Ircbot", "Port", true, "1"},
    {"KeyInOtherCase", "[irc]\nport=6667\n", "Irc", "Port", true, "6667"},
    {"BlanksInsideBracketsAreName", "[ Ircbot ]\nPort=1\n", "Ircbot", "Port", false, ""},
    {"IndentedHeaderIsNoHeader", " [Ircbot]\nPort=1\n", "Ircbot", "Port", false, ""},
    {"TextAfterBracketIgnored", "[Ircbot] anything\nPort=1\n", "Ircbot", "Port", true, "1"},
    {"FirstDuplicateWins", "[Mysql]\nIp=first\nIp=second\n", "Mysql", "Ip", true, "first"},
    {"KeyOnlyInLaterSection", "[Ircbot]\nPort=1\n[Mysql]\nIp=10.0.0.5\n", "Ircbot", "Ip", false, ""},
    {"CompleteSectionsUnaffected", "[Ircbot]\nPort=1\n[Mysql]\nIp=10.0.0.5\n", "Mysql", "Ip", true, "10.0.0.5"},
    {"KeyBeforeHeaderNotInSection", "Ip=1\n[Mysql]\nPort=2\n", "Mysql", "Ip", false, ""},
    {"SemicolonIsPartOfKey", "[Mysql]\n;Ip=1\n", "Mysql", "Ip", false, ""},
    {"KeyWithoutValue", "[Ircbot]\nPort\n", "Ircbot", "Port", true, ""},
    {"KeyWithEqualsOnly", "[Irc]\nAuthString =\n", "Irc", "AuthString", true, ""},
    {"IndentedKey", "[Ircbot]\n  Port = 27015\n", "Ircbot", "Port", true, "27015"},
    {"TabKept", "[Mysql]\nIp =\t10.0.0.5\n", "Mysql", "Ip", true, "\t10.0.0.5"},
    {"EmptyLinesSkipped", "\n\n[Mysql]\n\n\nIp=1\n", "Mysql", "Ip", true, "1"},
    {"LastLineWithoutLineFeed", "[Mysql]\nIp=1", "Mysql", "Ip", true, "1"},
    {"MissingSection", "[Mysql]\nIp=1\n", "Ircbot", "Ip", false, ""},
    {"EmptyFile", "", "Mysql", "Ip", false, ""},
    {"ValueWithBlank", "[Mysql]\nDatabase = game db\n", "Mysql", "Database", true, joined({"game", "db"})},
    {"ValueWithEquals", "[Mysql]\nDatabase = a=b\n", "Mysql", "Database", true, joined({"a", "b"})},
    {"BlankRunsInsideValue", "[Irc]\nAuthString = PRIVMSG  NickServ :identify $ACCT$ $PASS$\n", "Irc", "AuthString",
     true, joined({"PRIVMSG", "NickServ", ":identify", "$ACCT$", "$PASS$"})},
    {"ValueCaseKept", "[Server1]\nName = Alpha=One\n", "server1", "NAME", true, joined({"Alpha", "One"})},
};

// Test names come from each case's name field, so those names must stay unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Table, IniFormat, ::testing::ValuesIn(kIniCases),
                         [](const ::testing::TestParamInfo<IniCase>& p) { return std::string(p.param.name); });

// ---- missing files ------------------------------------------------------------------

TEST_F(IniFileTest, MissingFileGivesFalseAndEmptyOut) {
  const std::string path = dir_ + "/absent.ini";
  char out[zv::kBufferSize];
  std::strcpy(out, "junk");
  // A file that cannot be opened gives false and still clears the out buffer.
  EXPECT_FALSE(HLPR_GetIniValue(path.c_str(), "Mysql", "Ip", out));
  EXPECT_STREQ(out, "");

  IniParser unset;  // path "NONE" until set
  StringEx value("untouched");
  EXPECT_FALSE(unset.getIniValue("Mysql", "Ip", value));
  EXPECT_EQ(value, "untouched");
}

// ---- line lengths -------------------------------------------------------------------

// Reads "Data" from a file whose key line is length characters long, followed
// by a line "Next=1", with the reader limited to maxLine characters.
struct LongLineResult {
  bool dataFound;
  std::string data;
  bool nextFound;
};

class IniLongLines : public IniFileTest {
 protected:
  LongLineResult readWithLimit(int length, int maxLine) {
    // The line length counts "Data=" (five characters) plus the v's, not the line feed. For
    // example, 1023 gives 1018 v's.
    const std::string path = write("[S]\nData=" + std::string(static_cast<std::size_t>(length - 5), 'v') + "\nNext=1\n");
    LongLineResult r{};
    // Reading uses up lines, so the lookup for "Next" gets its own source, opened afresh. It shows
    // whether reading carries on past the Data line.
    IniFileLineSource dataLines(path.c_str(), maxLine);
    StringEx keyLine;
    // `&&` means `findKey` runs only once the section is found. `buildValue` runs either way, on
    // whatever `keyLine` holds.
    r.dataFound = IniParser::findMajor(dataLines, "S") && IniParser::findKey(dataLines, "Data", keyLine);
    StringEx value;
    IniParser::buildValue(keyLine, value);
    r.data = value;
    IniFileLineSource nextLines(path.c_str(), maxLine);
    r.nextFound = IniParser::findMajor(nextLines, "S") && IniParser::findKey(nextLines, "Next", keyLine);
    return r;
  }
};

TEST_F(IniLongLines, LineAtTheLimitIsWholeAndReadingGoesOn) {
  // These are the plug-ins' limit and the daemon's limit.
  for (const int limit : {1023, 16383}) {
    SCOPED_TRACE(limit);
    const LongLineResult r = readWithLimit(limit, limit);
    EXPECT_TRUE(r.dataFound);
    EXPECT_EQ(r.data.size(), static_cast<std::size_t>(limit - 5));
    EXPECT_TRUE(r.nextFound);
  }
}

TEST_F(IniLongLines, LongerLineIsCutAndEndsTheReading) {
  for (const int limit : {1023, 16383}) {
    SCOPED_TRACE(limit);
    // One character over the limit: for a limit of 1023, the value is cut to 1018 v's, and "Next"
    // is no longer found.
    const LongLineResult r = readWithLimit(limit + 1, limit);
    EXPECT_TRUE(r.dataFound);
    EXPECT_EQ(r.data, std::string(static_cast<std::size_t>(limit - 5), 'v'));
    EXPECT_FALSE(r.nextFound);
  }
}

TEST_F(IniLongLines, FlavourReadsUpToItsOwnLimit) {
  // 2000 characters: beyond the plug-ins' 1023, within the daemon's 16383.
  const std::string path = write("[S]\nData=" + std::string(1995, 'v') + "\nNext=1\n");
  StringEx value;
  IniParser parser;
  parser.setIniFile(path.c_str());
  ASSERT_TRUE(parser.getIniValue("S", "Data", value));
  // With the plug-ins' 1023 limit this is 1018 characters, with the daemon's 16383 it is 1995.
  // "Next" is found only when the limit reaches 2000.
  EXPECT_EQ(value.size(), static_cast<std::size_t>(std::min(zv::kIniMaxLineLength, 2000) - 5));
  EXPECT_EQ(parser.getIniValue("S", "Next", value), zv::kIniMaxLineLength >= 2000);
}

TEST_F(IniLongLines, GetIniValueCutsToTheBuffer) {
  // 5000 characters of value: the line limit cuts it first in the plug-ins,
  // the out buffer in the daemon.
  const std::string path = write("[S]\nData=" + std::string(5000, 'v') + "\n");
  std::vector<char> out(zv::kBufferSize + 64, '#');
  ASSERT_TRUE(HLPR_GetIniValue(path.c_str(), "S", "Data", out.data()));
  // Whichever cut is smaller wins. The '#' at index `kBufferSize` is a sentinel that stays only if
  // nothing was written past the buffer.
  const std::size_t expected = std::min<std::size_t>(zv::kIniMaxLineLength - 5, zv::kBufferSize - 1);
  EXPECT_EQ(std::strlen(out.data()), expected);
  EXPECT_EQ(out[zv::kBufferSize], '#');  // nothing written past the buffer
}

// ---- the line-source seam -------------------------------------------------------------

// Hands out fixed lines the way the daemon's file reader does: each with
// "\r\n" appended, then one last "\r\n" alone.
std::vector<std::string> g_fakeLines;
std::string g_openedPath;

class DaemonStyleLines : public IniLineSource {
 public:
  bool readLine(StringEx& line) override {
    // `next_` runs from 0 to size. At size, the lone "\r\n" is handed out, and every later call
    // returns false, so seven lines give eight successful reads.
    if (next_ > g_fakeLines.size()) {
      return false;
    }
    line = next_ < g_fakeLines.size() ? g_fakeLines[next_] + "\r\n" : std::string("\r\n");
    ++next_;
    return true;
  }

 private:
  std::size_t next_ = 0;
};

// Records the path so the test can check that the opener receives the name passed to
// `HLPR_GetIniValue`.
std::unique_ptr<IniLineSource> openDaemonStyle(const char* path) {
  g_openedPath = path;
  return std::make_unique<DaemonStyleLines>();
}

TEST_F(IniFileTest, ReadsThroughAnInstalledLineSource) {
  // The blank entries and the lowercase lookups below check that empty lines are skipped and that
  // section and key match in any case.
  g_fakeLines = {"", "[Server2]", "Name = beta", "Port=27016", "", "[Mysql]", "User=zv"};
  IniParser::setLineSourceOpener(&openDaemonStyle);

  char out[zv::kBufferSize];
  EXPECT_TRUE(HLPR_GetIniValue("config.ini", "server2", "port", out));
  EXPECT_STREQ(out, "27016");
  EXPECT_EQ(g_openedPath, "config.ini");
  EXPECT_TRUE(HLPR_GetIniValue("config.ini", "Mysql", "User", out));
  EXPECT_STREQ(out, "zv");
  // User exists only under Mysql, so the Server2 lookup stops at the next header.
  EXPECT_FALSE(HLPR_GetIniValue("config.ini", "Server2", "User", out));

  // A value longer than the buffer is cut to kBufferSize-1 characters.
  g_fakeLines = {"[S]", "Data=" + std::string(zv::kBufferSize + 100, 'x')};
  std::vector<char> big(zv::kBufferSize + 64, '#');
  EXPECT_TRUE(HLPR_GetIniValue("config.ini", "S", "Data", big.data()));
  EXPECT_EQ(std::strlen(big.data()), static_cast<std::size_t>(zv::kBufferSize - 1));
  EXPECT_EQ(big[zv::kBufferSize], '#');

  IniParser::setLineSourceOpener(nullptr);  // back to reading files
  // With the opener reset, "config.ini" is read as a real file relative to the working directory,
  // where this test expects none.
  EXPECT_FALSE(HLPR_GetIniValue("config.ini", "S", "Data", out));
}

// ---- secrets with more than one token ----------------------------------------------

std::vector<std::string> g_warnings;
// Collects each warning so the test can count them and search their text.
void collectWarning(const char* message) { g_warnings.emplace_back(message); }

struct SecretCase {
  const char* line;
  const char* key;
  bool warns;
};

class IniSecretWarning : public IniFileTest, public ::testing::WithParamInterface<SecretCase> {};

// Writes a single key line under [Ircbot] and reads it with a warning sink installed. The number
// of warnings must match the case's warns flag. A warning must name the key, must not contain
// "s3cr" or the value as read, and must state how the tokens were combined.
TEST_P(IniSecretWarning, WarnsWithoutTheValue) {
  const SecretCase& c = GetParam();
  const std::string path = write(std::string("[Ircbot]\n") + c.line + "\n");
  g_warnings.clear();
  HLPR_SetWarningSink(&collectWarning);

  char out[zv::kBufferSize];
  ASSERT_TRUE(HLPR_GetIniValue(path.c_str(), "Ircbot", c.key, out));
  ASSERT_EQ(g_warnings.size(), c.warns ? 1u : 0u);
  if (c.warns) {
    const std::string& w = g_warnings[0];
    EXPECT_NE(w.find(c.key), std::string::npos) << w;
    EXPECT_EQ(w.find("s3cr"), std::string::npos) << w;  // no part of the value
    EXPECT_EQ(w.find(out), std::string::npos) << w;     // nor the value as read
    // It says what the value in force is.
    EXPECT_NE(w.find(zv::kIniJoinWithBlank ? "words joined with one blank" : "words run together"), std::string::npos)
        << w;
  }
}

// "password" matches the Password key in another case. A tab does not split tokens, so
// "s3cr3tA\ts3cr3tB" reads as one token, while the KEY line has two because of its blank. Ip warns
// even less: it gets no warning despite having two tokens.
INSTANTIATE_TEST_SUITE_P(Table, IniSecretWarning,
                         ::testing::Values(SecretCase{"Key = s3cr3tA s3cr3tB", "Key", true},
                                           SecretCase{"Challenge = s3cr3tA=s3cr3tB", "Challenge", true},
                                           SecretCase{"password = s3cr3tA s3cr3tB", "Password", true},
                                           SecretCase{"KEY=s3cr3tA\ts3cr3tB x", "key", true},
                                           SecretCase{"Key = s3cr3tA", "Key", false},
                                           SecretCase{"Key = s3cr3tA\ts3cr3tB", "Key", false},  // a tab is no delimiter
                                           SecretCase{"Ip = 10.0.0.5 extra", "Ip", false}));

}  // namespace
