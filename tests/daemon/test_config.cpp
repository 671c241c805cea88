// The daemon's file reader and its configuration file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "DaemonConfig.h"
#include "FileReader.h"
#include "Helpers.h"
#include "IniParser.h"
#include "RecordingBot.h"

namespace {

// Writes content to a new file made by mkstemp and removes the file when the object goes out of
// scope; binary mode keeps every line ending exactly as given, which the reader cases rely on.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    char name[] = "/tmp/zv_daemon_cfg_XXXXXX";
    const int fd = ::mkstemp(name);
    path_ = name;
    ::close(fd);
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Calls readLine until the reader stops reporting itself open, so the reader decides how many
// lines come back; opened returns through the reference so a test can tell a failed open from an
// empty result.
std::vector<std::string> ReadAll(const std::string& path, bool& opened) {
  FileReader reader;
  opened = reader.open(path.c_str());
  std::vector<std::string> lines;
  while (opened && reader.isOpen()) lines.push_back(reader.readLine());
  reader.close();
  return lines;
}

}  // namespace

TEST(FileReader, LinesAsTheReaderHandsThemOut) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
  };
  // Per these cases the reader ends every line in CR LF, keeps a CR that already stands before the
  // line feed (one\r becomes one\r\r\n), and hands out one more empty line after a final line feed
  // and for an empty file.
  const std::vector<Case> cases = {
      {"last line without line feed", "one\ntwo", {"one\r\n", "two\r\n"}},
      {"file ending with a line feed", "one\n", {"one\r\n", "\r\n"}},
      {"empty file", "", {"\r\n"}},
      {"CRLF line keeps its CR", "one\r\ntwo\n", {"one\r\r\n", "two\r\n", "\r\n"}},
      {"blank line", "a\n\nb", {"a\r\n", "\r\n", "b\r\n"}},
  };
  for (const Case& c : cases) {
    TempFile f(c.content);
    bool opened = false;
    EXPECT_EQ(ReadAll(f.path(), opened), c.lines) << c.name;
    EXPECT_TRUE(opened) << c.name;
  }
}

// The reader cuts the line to 16383 characters and stops there, so "next" never comes back and
// only one line is read.
TEST(FileReader, ALineOf20000CharactersGivesItsFirst16383AndEndsTheReading) {
  TempFile f(std::string(20000, 'x') + "\nnext\n");
  bool opened = false;
  const auto lines = ReadAll(f.path(), opened);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string(16383, 'x') + "\r\n");
}

TEST(FileReader, AMissingFileDoesNotOpenAndKeepsItsName) {
  FileReader reader;
  EXPECT_FALSE(reader.open("/nonexistent/config.ini"));
  EXPECT_FALSE(reader.isOpen());
  EXPECT_EQ(reader.getName(), "/nonexistent/config.ini");
}

TEST(DaemonConfig, ValuesFollowTheDaemonRules) {
  const std::string longValue(5000, 'v');
  // Together with the cases below, this file shows the rules: section and key names match
  // regardless of case, blanks around = are dropped, a run of blanks becomes one, an = inside a
  // value becomes a blank, a tab stays, and values stop at 4095 characters.
  TempFile f(
      "[IRC]\n"
      "port=6667\n"
      "AuthString = PRIVMSG  NickServ :identify $ACCT$ $PASS$\n"
      "Empty =\n"
      "Tabbed = a\tb\n"
      "[Server1]\n"
      "Name = alpha=one\n"
      "Long = " + longValue + "\n"
      "Key = two words=here\n");
  const StringEx path = f.path().c_str();
  struct Case {
    const char* section;
    const char* key;
    bool found;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"Irc", "Port", true, "6667"},
      {"irc", "AUTHSTRING", true, "PRIVMSG NickServ :identify $ACCT$ $PASS$"},
      {"Irc", "Empty", true, ""},
      {"Irc", "Tabbed", true, "a\tb"},
      {"Server1", "Name", true, "alpha one"},
      {"Server1", "Long", true, std::string(4095, 'v')},
      {"Irc", "Name", false, ""},        // only in a later section
      {"Server2", "Name", false, ""},    // no such section
      {"Irc", "Missing", false, ""},
  };
  for (const Case& c : cases) {
    // Starting from "stale" shows that readValue clears the output when the key or the file is
    // missing.
    StringEx value = "stale";
    EXPECT_EQ(daemonconfig::readValue(path, c.section, c.key, value), c.found) << c.section << "/" << c.key;
    EXPECT_EQ(value, c.value) << c.section << "/" << c.key;
  }
  StringEx key;
  // readJoinedValue drops the blank and the = altogether, so "two words=here" becomes
  // "twowordshere" rather than "two words here".
  ASSERT_TRUE(daemonconfig::readJoinedValue(path, "Server1", "Key", key));
  EXPECT_EQ(key, "twowordshere");  // as the plug-ins read it: both ends derive the same cipher key
  StringEx missing = "stale";
  EXPECT_FALSE(daemonconfig::readValue("/nonexistent/config.ini", "Irc", "Ip", missing));
  EXPECT_EQ(missing, "");
}

TEST(DaemonConfig, AKeyIsNeverTakenFromAnotherSection) {
  TempFile f(
      "[Irc]\nIp = irc.example.org\n"
      "[Mysql]\nUser = zv\nPassword = dbsecret\n");
  // [Irc] has no Password line, so readIrc must give an empty password instead of the one under
  // [Mysql].
  const daemonconfig::IrcSettings irc = daemonconfig::readIrc(f.path().c_str());
  EXPECT_EQ(irc.ip, "irc.example.org");
  EXPECT_EQ(irc.password, "");  // the database password stays where it is
  const daemonconfig::MysqlSettings db = daemonconfig::readMysql(f.path().c_str());
  EXPECT_EQ(db.user, "zv");
  EXPECT_EQ(db.password, "dbsecret");
}

TEST(DaemonConfig, ServerSectionsDuplicatesGapsAndMasks) {
  daemontest::ConsoleCapture console;
  const auto section = [](int n, const char* name, const char* kick, bool withChallenge) {
    std::string s = "[Server" + std::to_string(n) + "]\nName = " + name + "\nIp = 10.0.0." + std::to_string(n) +
                    "\nPort = 2700" + std::to_string(n) + "\nKick = " + kick + "\nGag = 32\nBan = 64\nKey = k" +
                    std::to_string(n) + "\n";
    if (withChallenge) s += "Challenge = c" + std::to_string(n) + "\n";
    return s;
  };
  // Server2 repeats the name alpha and is skipped with one console line. Server3 keeps its place
  // with a denied Kick and a console line for "abc". Server4 has no Challenge, so reading stops
  // there before Server5, leaving two servers: alpha and beta.
  TempFile f(section(1, "alpha", "16", true) + section(2, "alpha", "16", true) + section(3, "beta", "abc", true) +
             section(4, "gamma", "0", false) + section(5, "delta", "16", true));
  const daemonconfig::ServerSections s = daemonconfig::readServers(f.path().c_str());
  ASSERT_EQ(s.servers.size(), 2u);
  EXPECT_EQ(s.servers[0].name, "alpha");
  EXPECT_EQ(s.servers[0].ip, "10.0.0.1");
  EXPECT_EQ(s.servers[0].port, 27001);
  EXPECT_EQ(s.servers[0].kick, 16);
  EXPECT_EQ(s.servers[0].gag, 32);
  EXPECT_EQ(s.servers[0].ban, 64);
  EXPECT_EQ(s.servers[0].key, "k1");
  EXPECT_EQ(s.servers[0].challenge, "c1");
  EXPECT_EQ(s.servers[1].name, "beta");
  EXPECT_EQ(s.servers[1].kick, daemonconfig::kMaskDenied);
  // Server4 lacks its Challenge (Server5's is not borrowed): the list ends there.
  EXPECT_EQ(s.stoppedAt, 4);
  EXPECT_EQ(console.count("repeats the server name \"alpha\""), 1u);
  EXPECT_EQ(console.count("Kick of section Server3 is not a number"), 1u);
}

TEST(DaemonConfig, AMissingFileGivesNoServersAndEmptySettings) {
  const StringEx path = "/nonexistent/config.ini";
  const daemonconfig::ServerSections s = daemonconfig::readServers(path);
  EXPECT_TRUE(s.servers.empty());
  // stoppedAt names the first section that could not be read, here Server1.
  EXPECT_EQ(s.stoppedAt, 1);
  const daemonconfig::IrcSettings irc = daemonconfig::readIrc(path);
  EXPECT_EQ(irc.ip, "");
  EXPECT_EQ(irc.port, 0);
  EXPECT_EQ(daemonconfig::readMysql(path).database, "");
}

TEST(DaemonConfig, PasswordsNotReadAsWrittenAreSaidOnceNamingTheKeyNotTheValue) {
  struct Case {
    const char* line;  // the password's line as written in both sections
    bool warned;
  };
  // Only an = inside the value or a run of two or more blanks warns; a single blank, a tab, blanks
  // around the value and a trailing CR are read as written and stay silent.
  const Case cases[] = {
      {"Password = secret", false},
      {"Password=secret\r", false},
      {"Password = two words", false},  // a single blank is read as written
      {"Password =   padded   ", false},
      {"Password = a\tb", false},
      {"", false},  // no password at all
      {"Password = a=b", true},
      {"Password = a  b", true},
      {"Password = =lead", true},
      {"Password = trail=", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The same line goes into both sections, so each case expects a warning in both or in neither:
    // two console lines or none.
    TempFile f(std::string("[Irc]\nIp = irc.example.net\n") + c.line + "\n[Mysql]\nUser = zv\n" + c.line +
               "\nDatabase = zelvarin\n");
    daemontest::ConsoleCapture console;
    daemonconfig::warnAboutPasswords(f.path().c_str());
    for (const char* section : {"Irc", "Mysql"}) {
      const std::string warning = std::string("Zelvarin IRCBot: The value of key \"Password\" in section \"") +
                                  section + "\" of \"" + f.path() + "\" holds \"=\" or a run of blanks";
      EXPECT_EQ(console.count(warning), c.warned ? 1u : 0u) << section;
    }
    EXPECT_EQ(console.lines().size(), c.warned ? 2u : 0u);
    // The value never reaches the console.
    for (const std::string& line : console.lines()) {
      EXPECT_EQ(line.find("=b"), std::string::npos) << line;
      EXPECT_EQ(line.find("a  b"), std::string::npos) << line;
      EXPECT_EQ(line.find("=lead"), std::string::npos) << line;
      EXPECT_EQ(line.find("trail="), std::string::npos) << line;
    }
  }
}

// Only plain unsigned decimal text is a mask: empty text, letters, trailing characters and a minus
// sign all give kMaskDenied.
TEST(DaemonConfig, MasksAreNumbersOrDenied) {
  const std::vector<std::pair<const char*, int>> cases = {
      {"0", 0}, {"16", 16}, {"112", 112}, {"", daemonconfig::kMaskDenied}, {"abc", daemonconfig::kMaskDenied},
      {"16x", daemonconfig::kMaskDenied}, {"-16", daemonconfig::kMaskDenied}};
  for (const auto& c : cases) EXPECT_EQ(daemonconfig::parseMask(c.first), c.second) << c.first;
}

TEST(DaemonConfig, TheIniReaderCanTakeItsLinesThroughTheFileReader) {
  TempFile f("[Irc]\r\nChannel = #zelvarin\r\n");
  // From here HLPR_GetIniValue reads its lines through FileReader, and the CR LF endings of the
  // file do not end up in the value.
  daemonconfig::installFileReader();
  char out[zv::kBufferSize];
  EXPECT_TRUE(HLPR_GetIniValue(f.path().c_str(), "Irc", "Channel", out));
  EXPECT_STREQ(out, "#zelvarin");
  // Removes the opener again so the tests that follow do not inherit it.
  IniParser::setLineSourceOpener(nullptr);
}
