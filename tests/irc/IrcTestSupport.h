// What the IRC client tests share: a scripted IRC server on loopback, a
// client with recording hooks, a clock moved by hand and a configuration
// file in a temporary folder.
#pragma once

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DaemonConsole.h"
#include "Irc.h"
#include "IrcClock.h"

namespace irctest {

using Ms = std::chrono::milliseconds;

// A clock that moves only when told to; a registration pause moves it by the
// pause at once (and is recorded), or, while pauses are held, when the test
// lets it go. Told to follow real time, it also moves with the steady clock
// (for tests that are not about the pace).
class ManualClock : public IrcClock {
 public:
  std::int64_t nowMs() const override {
    std::int64_t now = now_.load();
    if (follow_.load()) now += std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start_).count();
    return now;
  }
  void follow(bool on) {
    start_ = std::chrono::steady_clock::now();
    follow_ = on;
  }
  void sleepMs(int milliseconds) override {
    {
      std::unique_lock<std::mutex> guard(lock_);
      sleeps_.push_back(milliseconds);
      released_.wait(guard, [this] { return !hold_; });
    }
    now_ += milliseconds;
  }
  // While held, a pause waits for holdPauses(false).
  void holdPauses(bool on) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      hold_ = on;
    }
    released_.notify_all();
  }
  void advance(std::int64_t milliseconds) { now_ += milliseconds; }
  std::vector<int> sleeps() const {
    std::lock_guard<std::mutex> guard(lock_);
    return sleeps_;
  }

 private:
  std::atomic<std::int64_t> now_{1000000};
  std::atomic<bool> follow_{false};
  std::chrono::steady_clock::time_point start_;
  mutable std::mutex lock_;
  std::condition_variable released_;
  bool hold_ = false;  // under lock_
  std::vector<int> sleeps_;
};

// A configuration file in a folder of its own, removed with the object.
class TempConfig {
 public:
  explicit TempConfig(const std::string& text) {
    char pattern[] = "/tmp/zv-irc-test.XXXXXX";
    dir_ = ::mkdtemp(pattern);
    path_ = dir_ + "/config.ini";
    write(text);
  }
  ~TempConfig() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  void write(const std::string& text) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

inline std::string ircSection(int port, const std::string& extra = "", const std::string& channel = "#chan") {
  return "[Irc]\nIp = 127.0.0.1\nPort = " + std::to_string(port) + "\nChannel = " + channel +
         "\nUser = Zelbot\nAccount = BotAcct\nPassword = s3cret\n"
         "AuthString = PRIVMSG NickServ :identify $ACCT$ $PASS$\n" +
         extra;
}

// The client with the bot's part recorded.
class RecordingIrc : public Irc {
 public:
  ~RecordingIrc() override { disconnect(); }

  void sendInfo() override {}
  void sendHelp(StringEx) override {}
  void sendAdvert() override {}
  bool onCommand(StringEx nick, StringEx text) override {
    record("command " + nick + " " + text);
    if (commandHook) commandHook();
    return true;
  }
  // Runs on the receive worker inside every onCommand (a test may block it).
  std::function<void()> commandHook;
  void onJoin(StringEx nick) override { record("join " + nick); }
  void onNickChange(StringEx oldNick, StringEx newNick) override { record("nick " + oldNick + " " + newNick); }
  void onPart(StringEx nick) override { record("part " + nick); }
  void onAccount(StringEx nick, StringEx account) override { record("account " + nick + " " + account); }

  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  size_t countEvents(const std::string& event) const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<size_t>(std::count(events_.begin(), events_.end(), event));
  }
  void clearEvents() {
    std::lock_guard<std::mutex> guard(lock_);
    events_.clear();
  }
  // Feeds one line as if it had arrived (tests of the parser without a server).
  bool line(const std::string& text) {
    StringEx sender;
    StringEx body;
    const bool result = parseLine(text, sender, body);
    if (!result) onCommand(sender, body);
    return result;
  }

 private:
  void record(const std::string& event) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(event);
  }
  mutable std::mutex lock_;
  std::vector<std::string> events_;
};

// Ends the process when the test it guards is still running after the limit:
// a fault that makes a thread wait for ever fails the test run at once
// instead of holding it until the runner's own timeout. A fixture declares it
// as its first member, so that it also covers the other members' clean-up.
class Watchdog {
 public:
  explicit Watchdog(std::string what, std::chrono::seconds limit = std::chrono::seconds(60))
      : what_(std::move(what)), limit_(limit), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      done_ = true;
    }
    condition_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void watch() {
    std::unique_lock<std::mutex> guard(lock_);
    if (condition_.wait_for(guard, limit_, [this] { return done_; })) return;
    std::fprintf(stderr, "%s still runs after %lld s: a thread waits for ever; aborting\n", what_.c_str(),
                 static_cast<long long>(limit_.count()));
    std::fflush(stderr);
    std::abort();
  }

  const std::string what_;
  const std::chrono::seconds limit_;
  std::mutex lock_;
  std::condition_variable condition_;
  bool done_ = false;  // under lock_
  std::thread thread_;
};

// Polls until the condition holds or the time is up.
inline bool eventually(const std::function<bool()>& condition, Ms timeout = Ms(5000)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(Ms(5));
  }
  return condition();
}

// The daemon's console lines while the object lives (one at a time).
class ConsoleCapture {
 public:
  ConsoleCapture() {
    std::lock_guard<std::mutex> guard(mutex());
    store().clear();
    ZV_SetConsoleSink([](const char* line) {
      std::lock_guard<std::mutex> lock(mutex());
      store().push_back(line);
    });
  }
  ~ConsoleCapture() { ZV_SetConsoleSink(nullptr); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> guard(mutex());
    return store();
  }
  // Lines equal to the text.
  int count(const std::string& line) const {
    int n = 0;
    for (const std::string& l : lines()) n += l == line;
    return n;
  }
  // Lines that start with the text.
  std::vector<std::string> startingWith(const std::string& head) const {
    std::vector<std::string> out;
    for (const std::string& l : lines()) {
      if (l.compare(0, head.size(), head) == 0) out.push_back(l);
    }
    return out;
  }
  // Lines that hold the text anywhere.
  std::vector<std::string> containing(const std::string& piece) const {
    std::vector<std::string> out;
    for (const std::string& l : lines()) {
      if (l.find(piece) != std::string::npos) out.push_back(l);
    }
    return out;
  }
  // The sum of the counts "N <what>" in the client's loss reports so far.
  size_t lossesSaid(const std::string& what) const {
    size_t sum = 0;
    for (const std::string& l : startingWith(kLossReportHead)) {
      for (size_t at = l.find(" " + what); at != std::string::npos; at = l.find(" " + what, at + 1)) {
        size_t digits = at;
        while (digits > 0 && l[digits - 1] >= '0' && l[digits - 1] <= '9') --digits;
        if (digits < at) sum += std::stoul(l.substr(digits, at - digits));
      }
    }
    return sum;
  }
  static constexpr const char* kLossReportHead = "Zelvarin IRCBot: Not sent or not carried out in the last ";

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& store() {
    static std::vector<std::string> lines;
    return lines;
  }
};

// An IRC server of our own on 127.0.0.1 (free port): it accepts one client
// connection at a time, records every line it receives (with the steady and
// the client's clock time), sends what the test scripts, and can answer
// WHOIS for the accounts it is told about.
class ScriptedIrcServer {
 public:
  struct Line {
    int connection;
    std::string text;
    std::chrono::steady_clock::time_point at;
    std::int64_t clockMs;
  };

  explicit ScriptedIrcServer(const IrcClock* clock = nullptr) : clock_(clock) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener_, 4);
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  // Every reader ends: their connections are shut down from this side, and
  // they are waited for without the lock (a reader takes it to finish).
  ~ScriptedIrcServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listener_);
    std::vector<std::thread> readers;
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
      readers.swap(readers_);
    }
    for (auto& reader : readers) {
      if (reader.joinable()) reader.join();
    }
  }

  int port() const { return port_; }

  // Bytes to the current client, exactly as given.
  bool sendRaw(const std::string& bytes) {
    int fd;
    {
      std::lock_guard<std::mutex> guard(lock_);
      fd = client_;
    }
    if (fd < 0) return false;
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  bool send(const std::string& line) { return sendRaw(line + "\r\n"); }

  // Ends the current client connection from the server side.
  void closeClient() {
    std::lock_guard<std::mutex> guard(lock_);
    if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
  }

  // Capability negotiation: the lines answering "CAP LS" (each as sent after
  // the server prefix, e.g. "CAP * LS * :a b" then "CAP * LS :c"), and
  // whether a "CAP REQ" is acknowledged (else refused).
  void offerCapabilities(std::vector<std::string> lines, bool acknowledge = true) {
    std::lock_guard<std::mutex> guard(lock_);
    capLines_ = std::move(lines);
    acknowledge_ = acknowledge;
  }

  // WHOIS answers: a nick with an account gets a 330, every nick a 318.
  void answerWhois(bool on) { answerWhois_ = on; }
  // How a WHOIS of several nicks ("a,b") is answered, as servers do:
  enum class WhoisLists {
    kSplit,       // nick by nick, each ended by its own 318
    kOneEndLine,  // nick by nick, then one 318 that names the list
    kFirstOnly,   // only the first nick
    kAsOneName,   // the list taken as one name: "401 a,b", "318 a,b"
  };
  void whoisLists(WhoisLists lists) { whoisLists_ = lists; }
  // Every reply line longer than this (with its line end) is cut to it, as a
  // server cuts a line at 512 bytes; 0: none is cut.
  void cutRepliesAt(size_t bytes) { cutAt_ = bytes; }
  // "PING :x" from the client is answered ":irc.test PONG irc.test :x".
  void answerPings(bool on) { answerPings_ = on; }
  void setAccount(const std::string& nick, const std::string& account) {
    std::lock_guard<std::mutex> guard(lock_);
    accounts_[nick] = account;
  }
  void clearAccount(const std::string& nick) {
    std::lock_guard<std::mutex> guard(lock_);
    accounts_.erase(nick);
  }

  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  std::vector<std::string> texts(int connection = 0) const {
    std::vector<std::string> out;
    for (const Line& line : lines()) {
      if (connection == 0 || line.connection == connection) out.push_back(line.text);
    }
    return out;
  }
  int connections() const { return connections_.load(); }
  size_t count(const std::string& prefix) const {
    size_t n = 0;
    for (const Line& line : lines()) n += line.text.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
  }
  bool waitFor(const std::string& prefix, size_t times = 1, Ms timeout = Ms(5000)) const {
    return eventually([&] { return count(prefix) >= times; }, timeout);
  }

 private:
  void acceptLoop() {
    while (!stopping_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
      std::lock_guard<std::mutex> guard(lock_);
      if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
      client_ = fd;
      open_.push_back(fd);
      const int connection = ++connections_;
      readers_.emplace_back([this, fd, connection] { readLoop(fd, connection); });
    }
  }

  void readLoop(int fd, int connection) {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      size_t end;
      while ((end = pending.find("\r\n")) != std::string::npos) {
        const std::string text = pending.substr(0, end);
        pending.erase(0, end + 2);
        {
          std::lock_guard<std::mutex> guard(lock_);
          lines_.push_back({connection, text, std::chrono::steady_clock::now(), clock_ ? clock_->nowMs() : 0});
        }
        if (answerWhois_ && text.compare(0, 6, "WHOIS ") == 0) replyWhois(text.substr(6));
        if (answerPings_ && text.compare(0, 6, "PING :") == 0) {
          sendRaw(":irc.test PONG irc.test :" + text.substr(6) + "\r\n");
        }
        if (text.compare(0, 7, "CAP LS ") == 0 || text.compare(0, 8, "CAP REQ ") == 0) replyCap(text);
      }
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (client_ == fd) client_ = -1;
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
    ::close(fd);
  }

  void replyCap(const std::string& text) {
    std::string reply;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (capLines_.empty()) return;  // a server that knows no capabilities
      if (text.compare(0, 7, "CAP LS ") == 0) {
        for (const std::string& line : capLines_) reply += ":irc.test " + line + "\r\n";
      } else {
        const size_t colon = text.find(':');
        reply = std::string(":irc.test CAP * ") + (acknowledge_ ? "ACK" : "NAK") + " :" +
                (colon == std::string::npos ? "" : text.substr(colon + 1)) + "\r\n";
      }
    }
    sendRaw(reply);
  }

  // "WHOIS a,b,c" is answered as whoisLists says (nick by nick, each reply
  // ended by its 318, unless told otherwise).
  void replyWhois(const std::string& nicks) {
    const WhoisLists lists = whoisLists_.load();
    const bool list = nicks.find(',') != std::string::npos;
    std::vector<std::string> lines;
    if (list && lists == WhoisLists::kAsOneName) {
      lines.push_back(":irc.test 401 Zelbot " + nicks + " :No such nick");
      lines.push_back(":irc.test 318 Zelbot " + nicks + " :End of /WHOIS list.");
    } else {
      for (size_t from = 0; from <= nicks.size();) {
        const size_t comma = std::min(nicks.find(',', from), nicks.size());
        const std::string nick = nicks.substr(from, comma - from);
        from = lists == WhoisLists::kFirstOnly ? nicks.size() + 1 : comma + 1;
        std::string account;
        {
          std::lock_guard<std::mutex> guard(lock_);
          const auto it = accounts_.find(nick);
          if (it != accounts_.end()) account = it->second;
        }
        lines.push_back(":irc.test 311 Zelbot " + nick + " user host.test * :real name");
        if (!account.empty()) lines.push_back(":irc.test 330 Zelbot " + nick + " " + account + " :is logged in as");
        if (lists != WhoisLists::kOneEndLine) lines.push_back(":irc.test 318 Zelbot " + nick + " :End of /WHOIS list.");
      }
      if (lists == WhoisLists::kOneEndLine) lines.push_back(":irc.test 318 Zelbot " + nicks + " :End of /WHOIS list.");
    }
    std::string reply;
    const size_t cut = cutAt_.load();
    for (std::string& line : lines) {
      if (cut > 2 && line.size() + 2 > cut) line.resize(cut - 2);
      reply += line + "\r\n";
    }
    sendRaw(reply);
  }

  const IrcClock* clock_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> answerWhois_{false};
  std::atomic<WhoisLists> whoisLists_{WhoisLists::kSplit};
  std::atomic<size_t> cutAt_{0};
  std::atomic<bool> answerPings_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  mutable std::mutex lock_;
  int client_ = -1;
  std::vector<std::thread> readers_;
  std::vector<int> open_;  // the readers' descriptors not yet closed
  std::vector<Line> lines_;
  std::map<std::string, std::string> accounts_;
  std::vector<std::string> capLines_;
  bool acknowledge_ = true;
};

}  // namespace irctest
