// The bot end to end on a real IRC network (scripts/test_ircd.sh: InspIRCd
// with Anope services), the private MariaDB server for the staff rows and two
// game servers, each the core on the in-memory engine with its link listener
// in a process of its own (bot_game_server).
//
// "ann" registers her nick as an account with NickServ and is staff with the
// kick right on both servers; "dan" is not registered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BotTestDatabase.h"
#include "BotTestProcess.h"
#include "IrcTestSupport.h"
#include "LinkTestPeer.h"
#include "NetworkTestSupport.h"
#include "ZelvarinBot.h"

namespace {

using irctest::eventually;
using irctest::Ms;

using irctest::IrcUser;

// A game server process (bot_game_server) and what it printed.
class GameServerProcess {
 public:
  GameServerProcess(int port, const std::string& key, const std::string& challenge, int serverId)
      : folder_(makeFolder()),
        process_(ZV_BOT_GAME_SERVER, {std::to_string(port), key, challenge, std::to_string(serverId)}, folder_) {}
  ~GameServerProcess() {
    process_.type("quit");
    process_.closeInput();
    if (process_.waitExit(Ms(10000)) < 0) std::fprintf(stderr, "bot_game_server did not end; killed\n");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  void type(const std::string& line) { process_.type(line); }
  std::string output() const { return process_.output(); }
  bool waitFor(const std::string& text) const { return process_.waitFor(text); }

 private:
  static std::string makeFolder() {
    char pattern[] = "/tmp/zv-bot-gs.XXXXXX";
    return ::mkdtemp(pattern);
  }
  std::string folder_;
  ChildProcess process_;
};

TEST(BotNetwork, StaffCommandsFromARealChannelReachTheGameServers) {
  const irctest::TestNetwork network("ZV_IRC");
  ASSERT_TRUE(network.found()) << network.missing();
  const std::string host = network.host;
  const int port = network.port;
  // Nicks registered with NickServ stay registered: each run of the test in
  // this process (a repeated run) takes nicks of its own.
  static int run = 0;
  const std::string tag = std::to_string(::getpid() % 100000) + (run > 0 ? "r" + std::to_string(run) : "");
  ++run;
  const std::string channel = "#zvbot" + tag;
  const std::string botNick = "Zbot" + tag;
  const std::string annNick = "ann" + tag;
  const std::string danNick = "dan" + tag;

  // Two game servers.
  const int port1 = linktest::FreePort();
  const int port2 = linktest::FreePort();
  GameServerProcess server1(port1, "key-one", "challenge-one", 1);
  GameServerProcess server2(port2, "key-two", "challenge-two", 2);
  ASSERT_TRUE(server1.waitFor("listening")) << server1.output();
  ASSERT_TRUE(server2.waitFor("listening")) << server2.output();

  // ann's account is her nick; she may kick on both servers.
  BotTestDatabase db;
  db.addStaff(annNick, {{1, 16}, {2, 16}});
  irctest::TempConfig config(
      "[Irc]\nIp = " + host + "\nPort = " + std::to_string(port) + "\nChannel = " + channel + "\nUser = " + botNick +
      "\nAccount = " + botNick + "\nPassword = unused\nAuthString =\n"
      "[Server1]\nName = alpha\nIp = 127.0.0.1\nPort = " + std::to_string(port1) +
      "\nKick = 16\nGag = 16\nBan = 16\nKey = key-one\nChallenge = challenge-one\n"
      "[Server2]\nName = beta\nIp = 127.0.0.1\nPort = " + std::to_string(port2) +
      "\nKick = 16\nGag = 16\nBan = 16\nKey = key-two\nChallenge = challenge-two\n" +
      db.mysqlSection());

  // The users register side by side with the bot.
  IrcUser ann(host, port, annNick);
  IrcUser dan(host, port, danNick);
  ASSERT_TRUE(ann.connected());
  ASSERT_TRUE(dan.connected());
  ZelvarinBot bot;
  bot.setConfigFile(config.path());
  bot.loadConfig();
  bot.loadServers();
  bot.loadStaff();
  ASSERT_TRUE(ann.registered());
  ASSERT_TRUE(dan.registered());
  ann.send("PRIVMSG NickServ :REGISTER annpassword1 " + annNick + "@example.org");
  ASSERT_TRUE(bot.connectIrc());
  ann.send("JOIN " + channel);
  dan.send("JOIN " + channel);
  ASSERT_TRUE(ann.waitFor("JOIN :" + channel)) << [&] {
    std::string t;
    for (const std::string& l : ann.lines()) t += l + "\n";
    return t;
  }();
  // The bot learns ann's account from WHOIS.
  ASSERT_TRUE(eventually([&] { return bot.channelUsers().getAccount(annNick) == annNick; }, Ms(30000)));

  // A registered staff nick kicks a player off server 1.
  ann.say(channel, "-kick 1 5 reason");
  EXPECT_TRUE(ann.waitFor("Player5 was kicked from alpha.")) << server1.output();
  EXPECT_TRUE(server1.waitFor("command: kickid 5")) << server1.output();

  // An unregistered nick gets nothing.
  dan.say(channel, "-kick 1 12 reason");
  // A repeat of ann's within 15 s gets the flood notice.
  ann.say(channel, "-kick 1 12 again");
  EXPECT_TRUE(ann.waitFor("NOTICE " + annNick + " :Flood Warning: Must wait 15 seconds between commands."));

  // The player list reaches ann as a private message.
  ann.say(channel, "-users 1");
  EXPECT_TRUE(ann.waitFor("PRIVMSG " + annNick + " :")) << ann.lines().size();
  EXPECT_EQ(server1.output().find("kickid 12"), std::string::npos) << server1.output();
  EXPECT_EQ(dan.count("PRIVMSG " + danNick), 0u);
  EXPECT_EQ(dan.count("NOTICE " + danNick + " :Flood"), 0u);

  // A ban typed in game on server 1 reaches server 2 through the daemon.
  server1.type("ban");
  EXPECT_TRUE(server1.waitFor("command: banid 30")) << server1.output();
  EXPECT_TRUE(server2.waitFor("STEAM_0:1:2")) << server2.output();

  // ann quits; someone else takes her nick without her account: "-kick" does nothing.
  ann.send("QUIT :bye");
  ASSERT_TRUE(eventually([&] { return bot.channelUsers().getAccount(annNick).empty(); }, Ms(20000)));
  IrcUser impostor(host, port, annNick);
  ASSERT_TRUE(impostor.registered());
  impostor.send("JOIN " + channel);
  ASSERT_TRUE(impostor.waitFor("JOIN :" + channel));
  std::this_thread::sleep_for(Ms(3000));  // the bot's WHOIS of the newcomer
  impostor.say(channel, "-kick 2 5 taken");
  std::this_thread::sleep_for(Ms(3000));
  EXPECT_EQ(server2.output().find("kickid 5"), std::string::npos) << server2.output();
  EXPECT_EQ(impostor.count("was kicked"), 0u);

  bot.shutdown();
}

}  // namespace
