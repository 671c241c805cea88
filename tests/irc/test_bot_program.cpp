// The ZelvarinIrcBot program itself, started from a folder that holds its
// config.ini, against the scripted IRC server and a game-server stand-in:
// its exit statuses, the fatal start without IRC, what it says first without
// its config.ini, and life without a console.
// The program is a deliverable of the release build; the sanitizer builds,
// which do not build it, skip these tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BotTestProcess.h"
#include "Branding.h"
#include "GameServerStandIn.h"
#include "IrcTestSupport.h"

namespace {

using irctest::eventually;
using irctest::Ms;

const char* const kKey = "program-link-key";
const char* const kChallenge = "program-challenge";

// The program running in the folder of its configuration.
class Program : public ChildProcess {
 public:
  explicit Program(const std::string& configPath)
      : ChildProcess(ZV_IRCBOT_PROGRAM, {}, configPath.substr(0, configPath.rfind('/'))) {}
};

class BotProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(ZV_IRCBOT_PROGRAM, X_OK) != 0) GTEST_SKIP() << "ZelvarinIrcBot is built by the release preset only";
    ASSERT_TRUE(server.listen());
  }

  std::string configText(int ircPort, const std::string& databasePassword = "x") {
    return irctest::ircSection(ircPort) + "[Server1]\nName = alpha\nIp = 127.0.0.1\nPort = " +
           std::to_string(server.port()) + "\nKick = 16\nGag = 16\nBan = 16\nKey = " + kKey +
           "\nChallenge = " + kChallenge + "\n[Mysql]\nUser = nobody\nPassword = " + databasePassword +
           "\nIp = 127.0.0.1\nDatabase = none\n";
  }

  GameServerStandIn server{kKey, kChallenge};
};

TEST_F(BotProgram, QuittiuqClosesEverythingAndExitsWithZero) {
  irctest::ScriptedIrcServer irc;
  irctest::TempConfig config(configText(irc.port()));
  Program program(config.path());
  ASSERT_TRUE(program.started());
  // Registration takes its two pauses (about 9 s) before the JOIN.
  ASSERT_TRUE(irc.waitFor("JOIN #chan", 1, Ms(20000)));
  ASSERT_TRUE(server.waitForReceived(1));
  EXPECT_EQ(server.received()[0], "1!12!" + linktest::Md5Hex(kChallenge));
  program.type("quit");
  program.type("exit");
  program.type("   QuitTiuq  ");
  EXPECT_EQ(program.waitExit(), 0);
  EXPECT_TRUE(eventually([&] { return server.open() == 0; }));
  const std::string out = program.output();
  // The banner names the maker's address; the quit prints nothing more.
  EXPECT_NE(out.find(zv::kWebAddress), std::string::npos) << out;
  EXPECT_EQ(out.find("Fatal"), std::string::npos) << out;
}

TEST_F(BotProgram, UnreachableIrcIsFatalAfterTheServerLinksOpened) {
  // A port that was free a moment ago: nobody listens there.
  irctest::TempConfig config(configText(linktest::FreePort()));
  Program program(config.path());
  ASSERT_TRUE(program.started());
  program.type("quittiuq");
  EXPECT_EQ(program.waitExit(), 1);
  const std::string out = program.output();
  const size_t unable = out.find("Unable to connect to network.\n");
  const size_t fatal = out.find("Zelvarin IRCBot: Fatal Error. Couldn't connect to the network.\n");
  ASSERT_NE(unable, std::string::npos) << out;
  ASSERT_NE(fatal, std::string::npos) << out;
  EXPECT_LT(unable, fatal);
  // The game server's link had been opened before IRC was tried, and is
  // closed again. Its authentication packet is queued for the link's send
  // worker, which may not have had its turn before the fatal exit closed the
  // link: when anything arrived, it is the authentication.
  EXPECT_EQ(server.accepted(), 1);
  EXPECT_TRUE(eventually([&] { return server.open() == 0; }));
  const std::vector<std::string> received = server.received();
  if (!received.empty()) {
    EXPECT_EQ(received[0], "1!12!" + linktest::Md5Hex(kChallenge));
  }
}

TEST_F(BotProgram, WithoutConfigIniTheFirstLineSaysSo) {
  irctest::TempConfig config("");
  std::remove(config.path().c_str());
  Program program(config.path());
  ASSERT_TRUE(program.started());
  program.type("quittiuq");
  // Nothing to connect to: the start-up ends as without an IRC network.
  EXPECT_EQ(program.waitExit(), 1);
  const std::string out = program.output();
  const std::string first = out.substr(0, out.find('\n'));
  EXPECT_EQ(first, "Zelvarin IRCBot: Could not read " + config.path() +
                       " (No such file or directory); every setting counts as missing.")
      << out;
  // What follows from it comes after it.
  EXPECT_NE(out.find("No game server is configured"), std::string::npos) << out;
}

TEST_F(BotProgram, WithoutAConsoleTheDaemonKeepsItsLinksAndDoesNotSpin) {
  irctest::ScriptedIrcServer irc;
  // A database password not read as written is said once, at start-up, not
  // again at the reload that reads the [Mysql] section afresh.
  irctest::TempConfig config(configText(irc.port(), "two  blanks"));
  Program program(config.path());
  ASSERT_TRUE(program.started());
  program.type("reload");
  program.closeInput();
  // The reload's connection (the second) registers and joins.
  ASSERT_TRUE(eventually(
      [&] {
        for (const std::string& line : irc.texts(2)) {
          if (line == "JOIN #chan") return true;
        }
        return false;
      },
      Ms(40000)))
      << program.output();
  const long before = program.cpuTicks();
  std::this_thread::sleep_for(Ms(1500));
  const long after = program.cpuTicks();
  // Still running, links up, and (nearly) idle: no loop on the ended input.
  EXPECT_EQ(program.waitExit(Ms(10)), -1);
  EXPECT_EQ(server.open(), 1);
  EXPECT_LT(after - before, 50) << "processor ticks used in 1.5 s";
  // The reload ran once, the end of the input did not repeat it.
  const std::string out = program.output();
  size_t resets = 0;
  for (size_t at = out.find("Resetting Admin Userlist"); at != std::string::npos;
       at = out.find("Resetting Admin Userlist", at + 1)) {
    ++resets;
  }
  EXPECT_EQ(resets, 1u) << out;
  EXPECT_EQ(irc.connections(), 2);
  const std::string warning = "Zelvarin IRCBot: The value of key \"Password\" in section \"Mysql\" of \"" +
                              config.path() + "\" holds \"=\" or a run of blanks";
  const size_t warned = out.find(warning);
  EXPECT_NE(warned, std::string::npos) << out;
  EXPECT_EQ(out.find(warning, warned + 1), std::string::npos) << out;
  EXPECT_EQ(out.find("two  blanks"), std::string::npos) << out;
}

}  // namespace
