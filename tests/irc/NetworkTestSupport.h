// What the tests on a real IRC network share (scripts/test_ircd.sh: InspIRCd
// with Anope services; scripts/run_tests.sh starts one network that offers
// the IRCv3 capabilities reporting accounts and one that does not): where the
// networks are, the rule for a missing one, users that speak the protocol by
// hand, and a clock that shortens the bot's registration pauses.
#pragma once

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IrcClock.h"
#include "IrcTestSupport.h"
#include "ZelvarinBot.h"

namespace irctest {

inline std::string env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? value : "";
}

// True in continuous integration (CI set to anything but "", "0", "false").
inline bool runningInCi() {
  const std::string ci = env("CI");
  return !ci.empty() && ci != "0" && ci != "false";
}

// A network of scripts/test_ircd.sh as its environment file describes it:
// prefix "ZV_IRC" for the network with the IRCv3 capabilities ("start"),
// "ZV_IRC_PLAIN" for the one without ("start-plain").
struct TestNetwork {
  std::string prefix;
  std::string host;
  int port = 0;
  std::string nickserv;

  explicit TestNetwork(const std::string& variablePrefix) : prefix(variablePrefix) {
    host = env(prefix + "_HOST");
    port = std::atoi(env(prefix + "_PORT").c_str());
    nickserv = env(prefix + "_NICKSERV").empty() ? "NickServ" : env(prefix + "_NICKSERV");
  }
  bool found() const { return !host.empty() && port > 0; }
  std::string missing() const {
    return prefix + "_HOST and " + prefix + "_PORT are not set: this test needs the IRC network of "
           "scripts/test_ircd.sh (scripts/run_tests.sh starts it; by hand: scripts/test_ircd.sh " +
           (prefix == "ZV_IRC" ? "start build/test-ircd.env && . build/test-ircd.env"
                               : "start-plain build/test-ircd-plain.env && . build/test-ircd-plain.env") +
           ")";
  }
};

}  // namespace irctest

// A test that needs the network: skipped where it is not described, but a
// failure in continuous integration, where a missing network is a broken run.
#define ZV_REQUIRE_NETWORK(network)                                             \
  do {                                                                          \
    if (!(network).found()) {                                                   \
      if (irctest::runningInCi()) FAIL() << "in CI: " << (network).missing();   \
      GTEST_SKIP() << (network).missing();                                      \
    }                                                                           \
  } while (false)

namespace irctest {

// One user of the IRC network, speaking the protocol by hand; a thread reads
// and records every line (and answers PING).
class IrcUser {
 public:
  IrcUser(const std::string& host, int port, const std::string& nick) : nick_(nick) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return;
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd_, found->ai_addr, found->ai_addrlen) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    ::freeaddrinfo(found);
    if (fd_ < 0) return;
    reader_ = std::thread([this] { readLoop(); });
    send("NICK " + nick);
    send("USER " + nick + " 0 * :test user");
  }
  ~IrcUser() {
    if (fd_ >= 0) {
      send("QUIT :done");
      ::shutdown(fd_, SHUT_RDWR);
    }
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  IrcUser(const IrcUser&) = delete;
  IrcUser& operator=(const IrcUser&) = delete;

  const std::string& nick() const { return nick_; }
  bool connected() const { return fd_ >= 0; }
  void send(const std::string& line) {
    const std::string text = line + "\r\n";
    if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) < 0) return;
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  size_t lineCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
  }
  // The lines from the index on (a watcher that reads what is new).
  std::vector<std::string> linesFrom(size_t from) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return from < lines_.size() ? std::vector<std::string>(lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end())
                                : std::vector<std::string>();
  }
  std::string transcript() const {
    std::string out;
    for (const std::string& line : lines()) out += line + "\n";
    return out;
  }
  // Lines that contain the text.
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (const std::string& line : lines()) n += line.find(text) != std::string::npos;
    return n;
  }
  bool waitFor(const std::string& text, size_t times = 1, Ms limit = Ms(20000)) const {
    return eventually([&] { return count(text) >= times; }, limit);
  }
  bool registered() const { return waitFor(" 001 "); }
  void say(const std::string& channel, const std::string& text) { send("PRIVMSG " + channel + " :" + text); }

 private:
  void readLoop() {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      pending.append(buffer, static_cast<size_t>(n));
      size_t end;
      while ((end = pending.find("\r\n")) != std::string::npos) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 2);
        if (line.compare(0, 5, "PING ") == 0) send("PONG " + line.substr(5));
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
      }
    }
  }

  std::string nick_;
  int fd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Runs step(second) at second 0, 1, 2, ... of the given seconds on a thread
// of its own (a flood of channel lines); wait() lets it end, stop() and the
// destructor end it at once.
class EverySecond {
 public:
  EverySecond(int seconds, std::function<void(int second)> step)
      : start_(std::chrono::steady_clock::now()), thread_([this, seconds, step = std::move(step)] {
          for (int second = 0; second < seconds && !stop_; ++second) {
            step(second);
            std::this_thread::sleep_until(start_ + std::chrono::seconds(second + 1));
          }
        }) {}
  ~EverySecond() { stop(); }
  EverySecond(const EverySecond&) = delete;
  EverySecond& operator=(const EverySecond&) = delete;

  std::chrono::steady_clock::time_point started() const { return start_; }
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  void stop() {
    stop_ = true;
    wait();
  }

 private:
  const std::chrono::steady_clock::time_point start_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The user asks NickServ to log it in (the request: REGISTER or IDENTIFY);
// false when it did not connect or was not logged in.
inline bool logIn(IrcUser& user, const TestNetwork& network, const std::string& request) {
  if (!user.registered()) return false;
  user.send("PRIVMSG " + network.nickserv + " :" + request);
  return user.waitFor(" 900 ");
}

// The user joins the channel; false when the server did not confirm it.
inline bool join(IrcUser& user, const std::string& channel) {
  user.send("JOIN " + channel);
  return user.waitFor("JOIN :" + channel);
}

// The user logs in (logIn) and joins the channel once it is; false when
// either did not happen.
inline bool logInAndJoin(IrcUser& user, const TestNetwork& network, const std::string& request,
                         const std::string& channel) {
  return logIn(user, network, request) && join(user, channel);
}

// Registers the user's nick as an account with the network's NickServ (the
// user is then logged in to it) and joins the channel; false when either
// did not happen.
inline bool registerAndJoin(IrcUser& user, const TestNetwork& network, const std::string& password,
                            const std::string& channel) {
  return logInAndJoin(user, network, "REGISTER " + password + " " + user.nick() + "@example.org", channel);
}

// Logs the user in to the account, whatever its nick ("IDENTIFY <account>
// <password>" works from any nick on the test networks); false when it was
// not.
inline bool identify(IrcUser& user, const TestNetwork& network, const std::string& account,
                     const std::string& password) {
  return logIn(user, network, "IDENTIFY " + account + " " + password);
}

// The same, then the user joins the channel; false when either did not
// happen.
inline bool identifyAndJoin(IrcUser& user, const TestNetwork& network, const std::string& account,
                            const std::string& password, const std::string& channel) {
  return identify(user, network, account, password) && join(user, channel);
}

// Registers the accounts with the network's NickServ, side by side, each
// from a connection under the account's name that then leaves (so that the
// account's owner can log in from another nick); false when one was not
// registered.
inline bool registerAccounts(const TestNetwork& network, const std::vector<std::string>& accounts,
                             const std::string& password) {
  std::vector<std::unique_ptr<IrcUser>> owners;
  for (const std::string& account : accounts) {
    owners.push_back(std::make_unique<IrcUser>(network.host, network.port, account));
  }
  for (auto& owner : owners) {
    if (!owner->registered()) return false;
    owner->send("PRIVMSG " + network.nickserv + " :REGISTER " + password + " " + owner->nick() + "@example.org");
  }
  for (auto& owner : owners) {
    if (!owner->waitFor(" 900 ")) return false;
  }
  return true;
}

// The real clock, with the bot's registration pauses (7 s and 2 s) a
// quarter as long: the test network registers a client within a second.
class QuickRegistrationClock : public IrcClock {
 public:
  void sleepMs(int milliseconds) override { IrcClock::sleepMs(milliseconds / 4); }
};

// The configuration of a bot on the network with one game server on loopback
// (every right mask 16); extra is put in between (an [AutoReply] section).
inline std::string networkBotConfig(const TestNetwork& network, const std::string& channel, const std::string& nick,
                                    int serverPort, const std::string& key, const std::string& challenge,
                                    const std::string& extra, const std::string& mysqlSection) {
  return "[Irc]\nIp = " + network.host + "\nPort = " + std::to_string(network.port) + "\nChannel = " + channel +
         "\nUser = " + nick + "\nAccount = " + nick + "\nPassword = unused\nAuthString =\n" + extra +
         "[Server1]\nName = alpha\nIp = 127.0.0.1\nPort = " + std::to_string(serverPort) +
         "\nKick = 16\nGag = 16\nBan = 16\nKey = " + key + "\nChallenge = " + challenge + "\n" + mysqlSection;
}

// Start-up of the bot as the daemon runs it; true when it connected.
inline bool startBot(ZelvarinBot& bot, IrcClock& clock, const std::string& configPath) {
  bot.setClock(&clock);
  bot.setConfigFile(configPath);
  bot.loadConfig();
  bot.loadServers();
  bot.loadStaff();
  return bot.connectIrc();
}

}  // namespace irctest
