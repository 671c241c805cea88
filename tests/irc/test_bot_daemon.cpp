// The daemon's start-up order, console commands, quit and exit statuses and
// the reload thread's minutes, on a bot that records what it is asked to do
// and a clock the test moves by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "BotTestClock.h"
#include "Daemon.h"
#include "DaemonConsole.h"
#include "IrcTestSupport.h"

namespace {

class RecordingBot : public IDaemonBot {
 public:
  void setConfigFile(const StringEx& path) override { record("config " + path); }
  void loadConfig() override { record("loadConfig"); }
  void loadServers() override { record("loadServers"); }
  void loadStaff() override { record("loadStaff"); }
  bool connectIrc() override {
    record("connect");
    connected = connectSucceeds.load() && connectsLeft.fetch_sub(1) > 0;
    return connected;
  }
  void disconnectIrc() override {
    record("disconnect");
    connected = false;
  }
  bool ircConnected() override {
    ++connectedAsked;
    return connected;
  }
  StringEx ircServerHost() override { return "irc.example.net"; }
  int ircServerPort() override { return 6697; }
  void reconnectServers() override { record("reconnectServers"); }
  void reloadStaff() override { record("reloadStaff"); }
  void sendAdvert() override { record("advert"); }
  void shutdown() override {
    record("shutdown");
    connected = false;
  }

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  int count(const std::string& call) {
    int n = 0;
    for (const std::string& c : calls()) n += c == call;
    return n;
  }
  void forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

  std::atomic<bool> connectSucceeds{true};
  std::atomic<int> connectsLeft{1000};
  std::atomic<bool> connected{false};
  std::atomic<int> connectedAsked{0};

 private:
  void record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

const char* const kResetLine = "Zelvarin IRCBot: Resetting Admin Userlist and Connections to All Servers.";
const char* const kFatalLine = "Zelvarin IRCBot: Fatal Error. Couldn't connect to the network.";

using irctest::ConsoleCapture;

}  // namespace

TEST(DaemonStartUp, RunsTheStepsInOrderThenReadsTheConsole) {
  RecordingBot bot;
  MinuteGateClock clock;
  std::istringstream console("quittiuq\n");
  ConsoleCapture out;
  Daemon daemon(bot, console, clock);
  EXPECT_EQ(daemon.run(), Daemon::kExitQuit);
  std::vector<std::string> expected = {"config config.ini", "loadConfig", "loadServers", "loadStaff", "connect",
                                       "shutdown"};
  EXPECT_EQ(bot.calls(), expected);
  EXPECT_TRUE(out.lines().empty());
}

TEST(DaemonStartUp, IrcUnreachableIsFatalSaysWhereItLookedAndClosesTheServerLinks) {
  irctest::TempConfig existing("[Irc]\nIp = irc.example.net\n");
  const std::string cwd = std::filesystem::current_path().string();
  const std::string tried = "; tried the IRC server \"irc.example.net\" port 6697.";
  struct Case {
    std::string file;  // as the daemon is given it; empty: the default
    std::string line;  // what follows the fatal line
  } cases[] = {
      {"", "Zelvarin IRCBot: Could not read " + cwd + "/config.ini" + tried},
      {existing.path(), "Zelvarin IRCBot: Read " + existing.path() + tried},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    RecordingBot bot;
    bot.connectSucceeds = false;
    MinuteGateClock clock;
    std::istringstream console("reload\nquittiuq\n");
    ConsoleCapture out;
    Daemon daemon(bot, console, clock);
    if (!c.file.empty()) daemon.setConfigFile(c.file);
    EXPECT_EQ(daemon.run(), Daemon::kExitFatal);
    EXPECT_EQ(out.lines(), (std::vector<std::string>{kFatalLine, c.line}));
    // The game-server links were opened before the connect and are closed
    // again; no console command was read and no reload thread ever paused.
    std::vector<std::string> expected = {"config " + (c.file.empty() ? std::string("config.ini") : c.file),
                                         "loadConfig", "loadServers", "loadStaff", "connect", "shutdown"};
    EXPECT_EQ(bot.calls(), expected);
    EXPECT_EQ(console.tellg(), 0);
    EXPECT_TRUE(clock.pauses().empty());
  }
}

TEST(DaemonConsole, ReloadAndQuitSpellings) {
  struct Case {
    const char* input;
    int reloads;
    bool quits;
  } cases[] = {
      {"reload\nquittiuq\n", 1, true},
      {"RELOAD\nquittiuq\n", 1, true},
      {"ReLoAd\nquittiuq\n", 1, true},
      {"  reload \t\r\nquittiuq\n", 1, true},
      {"reload now\nquittiuq\n", 0, true},
      {"\n   \nquit\nexit\nstop\nquittiuq\n", 0, true},
      {"QUITTIUQ\nreload\n", 0, true},
      {" QuitTiuq \r\n", 0, true},
      {"reload\nreload\nquittiuq\n", 2, true},
  };
  for (const Case& c : cases) {
    RecordingBot bot;
    MinuteGateClock clock;
    std::istringstream console(c.input);
    ConsoleCapture out;
    Daemon daemon(bot, console, clock);
    EXPECT_EQ(daemon.run(), Daemon::kExitQuit) << c.input;
    EXPECT_EQ(out.count(kResetLine), c.reloads) << c.input;
    EXPECT_EQ(bot.count("reconnectServers"), c.reloads) << c.input;
    EXPECT_EQ(bot.count("reloadStaff"), c.reloads) << c.input;
    EXPECT_EQ(bot.count("shutdown"), 1) << c.input;
    EXPECT_EQ(bot.calls().back(), "shutdown") << c.input;
  }
}

TEST(DaemonConsole, ReloadReconnectsIrcThenServersThenStaff) {
  RecordingBot bot;
  MinuteGateClock clock;
  std::istringstream console("reload\nquittiuq\n");
  ConsoleCapture out;
  Daemon daemon(bot, console, clock);
  EXPECT_EQ(daemon.run(), Daemon::kExitQuit);
  std::vector<std::string> expected = {"config config.ini", "loadConfig",       "loadServers", "loadStaff",
                                       "connect",           "disconnect",       "connect",     "reconnectServers",
                                       "reloadStaff",       "shutdown"};
  EXPECT_EQ(bot.calls(), expected);
  // The pause between disconnect and connect.
  std::vector<int> pauses = clock.pauses();
  EXPECT_NE(std::find(pauses.begin(), pauses.end(), 5000), pauses.end());
}

TEST(DaemonConsole, ReloadWhileIrcIsDownStillResets) {
  RecordingBot bot;
  bot.connectsLeft = 1;  // the IRC server is gone after the start-up connect
  MinuteGateClock clock;
  std::istringstream console("reload\nquittiuq\n");
  ConsoleCapture out;
  Daemon daemon(bot, console, clock);
  EXPECT_EQ(daemon.run(), Daemon::kExitQuit);
  EXPECT_EQ(bot.count("connect"), 2);
  EXPECT_EQ(bot.count("reconnectServers"), 1);
  EXPECT_EQ(out.count(kResetLine), 1);
}

TEST(DaemonConsole, EndOfInputKeepsTheDaemonUpUntilAskedToQuit) {
  RecordingBot bot;
  MinuteGateClock clock;
  std::istringstream console("reload\n");
  ConsoleCapture out;
  Daemon daemon(bot, console, clock);
  auto status = std::async(std::launch::async, [&] { return daemon.run(); });
  clock.waitForMinutePause();
  EXPECT_EQ(status.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // The last command is not repeated and nothing is shut down.
  EXPECT_EQ(bot.count("reconnectServers"), 1);
  EXPECT_EQ(bot.count("shutdown"), 0);
  // The links stay looked after: the reload thread still repairs IRC.
  bot.connected = false;
  clock.passMinutes(1);
  EXPECT_EQ(bot.count("connect"), 3);
  daemon.requestQuit();
  EXPECT_EQ(status.get(), Daemon::kExitQuit);
  EXPECT_EQ(bot.count("shutdown"), 1);
}

TEST(DaemonQuit, AQuitWhileTheMinuteThreadReconnectsConnectsNothingMore) {
  RecordingBot bot;
  MinuteGateClock clock;
  std::istringstream console("");  // no console: the daemon runs until asked to quit
  Daemon daemon(bot, console, clock);
  auto status = std::async(std::launch::async, [&] { return daemon.run(); });
  clock.waitForMinutePause();
  // IRC dropped; at the next minute the thread disconnects and pauses before
  // its connect, and the quit comes in that pause.
  bot.connected = false;
  clock.holdNextPause(5000);
  clock.endMinute();
  clock.waitForHeldPause();
  EXPECT_EQ(bot.calls().back(), "disconnect");
  bot.forget();
  daemon.requestQuit();
  ASSERT_EQ(status.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(status.get(), Daemon::kExitQuit);
  // The pause was cut short: no connect, before the links were shut or after.
  EXPECT_EQ(bot.calls(), std::vector<std::string>{"shutdown"});
  EXPECT_FALSE(bot.connected);
}

class ReloadThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bot.connected = true;
    thread = std::make_unique<ReloadThread>(bot, reconnector, clock);
    ASSERT_TRUE(thread->start());
  }
  void TearDown() override { thread->stop(); }

  RecordingBot bot;
  MinuteGateClock clock;
  IrcReconnector reconnector{bot, clock};
  std::unique_ptr<ReloadThread> thread;
};

TEST_F(ReloadThreadTest, AdvertEverySixtiethMinute) {
  clock.passMinutes(59);
  EXPECT_EQ(bot.count("advert"), 0);
  clock.passMinutes(1);
  EXPECT_EQ(bot.count("advert"), 1);
  clock.passMinutes(59);
  EXPECT_EQ(bot.count("advert"), 1);
  clock.passMinutes(1);
  EXPECT_EQ(bot.count("advert"), 2);
  // The link never dropped: no reconnect in two hours.
  EXPECT_EQ(bot.count("disconnect"), 0);
  EXPECT_EQ(bot.count("connect"), 0);
}

TEST_F(ReloadThreadTest, DroppedIrcIsRepairedAtTheNextMinute) {
  clock.passMinutes(2);
  EXPECT_EQ(bot.count("connect"), 0);
  bot.connected = false;
  bot.connectSucceeds = false;
  clock.passMinutes(1);
  std::vector<std::string> expected = {"disconnect", "connect"};
  EXPECT_EQ(bot.calls(), expected);
  std::vector<int> pauses = clock.pauses();
  ASSERT_GE(pauses.size(), 2u);
  EXPECT_EQ(pauses[pauses.size() - 2], 5000);
  // A failed connect is tried again a minute later, and only then.
  clock.passMinutes(1);
  EXPECT_EQ(bot.count("connect"), 2);
  bot.connectSucceeds = true;
  clock.passMinutes(1);
  EXPECT_EQ(bot.count("connect"), 3);
  clock.passMinutes(3);
  EXPECT_EQ(bot.count("connect"), 3);
}

TEST_F(ReloadThreadTest, AMinuteDuringAReloadLeavesTheReloadsConnectionAlone) {
  // A console reload is under way: it has disconnected and pauses before its
  // connect.
  clock.holdNextPause(5000);
  auto reload = std::async(std::launch::async, [&] { return reconnector.reconnect(nullptr); });
  clock.waitForHeldPause();
  ASSERT_FALSE(bot.connected);
  // The minute ends meanwhile. Give the thread the chance to look at the
  // link while it is down (before it waits for the reload).
  const int asked = bot.connectedAsked.load();
  clock.endMinute();
  irctest::eventually([&] { return bot.connectedAsked.load() > asked; }, irctest::Ms(300));
  clock.releaseHeld();
  EXPECT_TRUE(reload.get());
  // Back in its next minute pause, the thread has done all it does for this
  // minute: the reload's fresh connection is untouched.
  clock.waitForMinutePause();
  EXPECT_EQ(bot.calls(), (std::vector<std::string>{"disconnect", "connect"}));
  EXPECT_TRUE(bot.connected);
}

TEST_F(ReloadThreadTest, StopEndsTheMinuteAtOnceWithoutAdvertOrReconnect) {
  clock.passMinutes(59);
  bot.connected = false;
  bot.forget();
  thread->stop();
  EXPECT_FALSE(thread->isRunning());
  EXPECT_TRUE(bot.calls().empty());
}
