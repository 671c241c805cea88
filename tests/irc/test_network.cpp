// The IRC client on a real IRC network with services (InspIRCd and Anope,
// started by scripts/test_ircd.sh, which scripts/run_tests.sh runs): it learns
// the account of a user registered with NickServ and not that of a user who
// is not, and the account goes when its holder quits and someone else takes
// the nick. Without the network the test is skipped, except in continuous
// integration (CI set), where it fails.
#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "IrcTestSupport.h"
#include "NetworkTestSupport.h"

namespace {

using irctest::eventually;
using irctest::Ms;
using irctest::RecordingIrc;
using irctest::TempConfig;

// A plain user of the network: registers, answers PING, and reads lines
// until the one the test waits for.
class User {
 public:
  User(const std::string& host, const std::string& port, std::string nick) : nick_(std::move(nick)) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return;
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd_, found->ai_addr, found->ai_addrlen) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    ::freeaddrinfo(found);
    send("NICK " + nick_);
    send("USER " + nick_ + " 0 * :Zelvarin test user");
  }
  ~User() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool ok() const { return fd_ >= 0; }
  const std::string& nick() const { return nick_; }
  void setNick(const std::string& nick) { nick_ = nick; }

  void send(const std::string& line) {
    if (fd_ < 0) return;
    const std::string bytes = line + "\r\n";
    ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  // Reads until a line holds every one of the words (within the timeout);
  // returns that line, or "" on timeout or a closed connection.
  std::string expect(std::initializer_list<std::string> words, Ms timeout = Ms(15000)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      size_t cut;
      while ((cut = buffer_.find("\r\n")) != std::string::npos) {
        const std::string line = buffer_.substr(0, cut);
        buffer_.erase(0, cut + 2);
        log_ += "<< " + line + "\n";
        if (line.compare(0, 5, "PING ") == 0) send("PONG " + line.substr(5));
        bool all = true;
        for (const std::string& w : words) all = all && line.find(w) != std::string::npos;
        if (all) return line;
      }
      const auto left = std::chrono::duration_cast<Ms>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0 || fd_ < 0) return "";
      timeval tv{static_cast<time_t>(left / 1000), static_cast<suseconds_t>((left % 1000) * 1000)};
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
      if (n <= 0) {
        if (n == 0) return "";
        continue;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  const std::string& log() const { return log_; }

 private:
  std::string nick_;
  int fd_ = -1;
  std::string buffer_;
  std::string log_;
};

TEST(IrcNetwork, LearnsRegisteredAccountsAndForgetsThemWithTheirHolder) {
  const irctest::TestNetwork network("ZV_IRC");
  ZV_REQUIRE_NETWORK(network);
  const std::string host = network.host;
  const std::string port = std::to_string(network.port);
  const std::string& nickserv = network.nickserv;
  const std::string tag = std::to_string(std::random_device()() % 100000);
  const std::string channel = "#zvtest" + tag;
  const std::string password = "pw" + tag + "x" + std::to_string(std::random_device()() % 1000000);

  // The server completes registrations on a once-a-second tick: the users
  // connect side by side.
  User registered(host, port, "zvReg" + tag);
  User unregistered(host, port, "zvUnreg" + tag);
  User taker(host, port, "zvTaker" + tag);
  ASSERT_TRUE(registered.ok() && unregistered.ok() && taker.ok());
  for (User* u : {&registered, &unregistered, &taker}) ASSERT_NE(u->expect({" 001 "}), "") << u->log();
  registered.send("PRIVMSG " + nickserv + " :REGISTER " + password);
  ASSERT_NE(registered.expect({"NOTICE", "registered"}), "") << registered.log();
  for (User* u : {&registered, &unregistered}) {
    u->send("JOIN " + channel);
    ASSERT_NE(u->expect({"JOIN", channel}), "") << u->log();
  }

  TempConfig config("[Irc]\nIp = " + host + "\nPort = " + port + "\nChannel = " + channel + "\nUser = zvBot" + tag +
                    "\nAccount = zvBot" + tag + "\nPassword = unused\nAuthString =\n");
  RecordingIrc irc;
  irc.setIniFile(config.path());
  irc.loadConfig();
  ASSERT_TRUE(irc.connect());
  ChannelUserList& users = irc.channelUsers();
  const std::string regNick = registered.nick();
  const std::string unregNick = unregistered.nick();

  // The names list gives both users; WHOIS (one a second) gives the account
  // of the registered one only.
  ASSERT_TRUE(eventually([&] { return users.getLevel(unregNick) != 0; }, Ms(15000)));
  EXPECT_EQ(users.getLevel(regNick), ChannelUserList::kOperator);  // the first one in the channel
  ASSERT_TRUE(eventually([&] { return users.getAccount(regNick).compareCase(regNick) == 0; }, Ms(15000)))
      << "account of " << regNick << ": '" << users.getAccount(regNick) << "'";
  // Give the WHOIS of the other nick (and of the bot) time to be answered.
  std::this_thread::sleep_for(Ms(3500));
  EXPECT_EQ(users.getAccount(unregNick), "");

  // The account holder quits; another user takes the nick and joins.
  registered.send("QUIT :leaving");
  ASSERT_TRUE(eventually([&] { return users.getLevel(regNick) == 0; }, Ms(10000)));
  EXPECT_EQ(users.getAccount(regNick), "");
  taker.send("NICK " + regNick);
  ASSERT_NE(taker.expect({"NICK", regNick}), "") << taker.log();
  taker.send("JOIN " + channel);
  ASSERT_NE(taker.expect({"JOIN", channel}), "") << taker.log();
  ASSERT_TRUE(eventually([&] { return users.getLevel(regNick) != 0; }, Ms(10000)));
  // Its WHOIS ends without an account line; the old account never comes back.
  const auto until = std::chrono::steady_clock::now() + Ms(3500);
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(users.getAccount(regNick), "");
    std::this_thread::sleep_for(Ms(50));
  }
  irc.disconnect();
  taker.send("QUIT :done");
  unregistered.send("QUIT :done");
}

}  // namespace
