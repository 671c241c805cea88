// A game server's link listener as the bot tests need it: it listens on a
// loopback port, accepts the daemon's connections, answers the challenge
// (code 12) when the digest matches, answers requests from a table of
// payloads per code (at once, or when the test releases the answers it
// holds) and records every message it receives, in order. The
// wire format is spoken through the OpenSSL oracle, apart from the code
// under test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LinkOracle.h"
#include "LinkTestPeer.h"

class GameServerStandIn {
 public:
  GameServerStandIn(std::string key, std::string challenge) : key_(std::move(key)), challenge_(std::move(challenge)) {}
  ~GameServerStandIn() { stop(); }
  GameServerStandIn(const GameServerStandIn&) = delete;
  GameServerStandIn& operator=(const GameServerStandIn&) = delete;

  // Listens on a free loopback port (port 0: the system picks one).
  bool listen() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) return false;
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    if (::listen(listener_, 8) != 0) return false;
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
  }

  int port() const { return port_; }

  // The payload answered to a request with this code (tag and code echoed);
  // "$ARGS$" in it stands for the request's own arguments.
  void answer(int code, const std::string& payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[code] = payload;
  }
  // While held, the answer to a request waits (and the messages after it)
  // until the answers are released: the test says when it arrives.
  void holdAnswers(bool on) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = on;
    }
    released_.notify_all();
  }
  // Answers the challenge with this payload instead of judging the digest.
  void answerChallenge(const std::string& payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    challengeAnswer_ = payload;
  }

  std::vector<std::string> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  // Received messages other than the challenge and keep-alives.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const std::string& m : received()) {
      if (isRequest(m)) out.push_back(m);
    }
    return out;
  }
  bool waitForRequest(const std::string& request) {
    return linktest::WaitUntil([&] {
      for (const std::string& r : requests()) {
        if (r == request) return true;
      }
      return false;
    });
  }
  bool waitForReceived(size_t count) {
    return linktest::WaitUntil([&] { return received().size() >= count; });
  }
  void forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
  }
  int accepted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
  }
  int open() {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (auto& c : connections_) n += c->open.load();
    return n;
  }

  // Sends a packet on every open connection (a ban relayed by the plug-in).
  void sendToDaemon(const std::string& packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& c : connections_) {
      if (c->open) c->peer.send(packet);
    }
  }

  // Closes every connection (the plug-in restarted).
  void dropConnections() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& c : connections_) {
      if (c->open.exchange(false)) ::shutdown(c->peer.fd(), SHUT_RDWR);
    }
  }

  void stop() {
    if (stopping_.exchange(true)) return;
    holdAnswers(false);
    if (listener_ >= 0) {
      ::shutdown(listener_, SHUT_RDWR);
      ::close(listener_);
    }
    if (acceptThread_.joinable()) acceptThread_.join();
    dropConnections();
    std::vector<std::unique_ptr<Connection>> connections;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& c : connections) {
      if (c->reader.joinable()) c->reader.join();
    }
  }

 private:
  static bool isRequest(const std::string& message) {
    return message.find("!12!") == std::string::npos && message != "NONE!1!NONE";
  }

  struct Connection {
    explicit Connection(const std::string& key) : peer(key) {}
    linktest::Peer peer;
    std::atomic<bool> open{true};
    std::thread reader;
  };

  void acceptLoop() {
    while (!stopping_) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      ++accepted_;
      auto connection = std::make_unique<Connection>(key_);
      connection->peer.adopt(fd);
      Connection* c = connection.get();
      connection->reader = std::thread([this, c] { readLoop(*c); });
      connections_.push_back(std::move(connection));
    }
  }

  void readLoop(Connection& c) {
    while (c.open && !stopping_) {
      std::string message = c.peer.next(std::chrono::milliseconds(50));
      if (message == "<nothing>") continue;
      if (message == "<closed>" || message == "<undecryptable>") break;
      std::string reply;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        received_.push_back(message);
        reply = replyTo(message);
        if (isRequest(message)) released_.wait(lock, [this] { return !held_; });
      }
      if (!reply.empty()) c.peer.send(reply);
    }
    c.open = false;
  }

  // Under mutex_.
  std::string replyTo(const std::string& message) {
    size_t first = message.find('!');
    size_t second = first == std::string::npos ? first : message.find('!', first + 1);
    if (second == std::string::npos) return "";
    std::string tag = message.substr(0, first);
    int code = std::atoi(message.substr(first + 1, second - first - 1).c_str());
    std::string payload = message.substr(second + 1);
    if (code == 12) {
      std::string verdict = challengeAnswer_;
      if (verdict.empty()) verdict = payload == linktest::Md5Hex(challenge_) ? "~VALID~" : "~ERROR~";
      return tag + "!12!" + verdict;
    }
    if (code == 1) return "NONE!2!NONE";
    auto it = answers_.find(code);
    if (it == answers_.end()) return "";
    std::string reply = it->second;
    const size_t args = reply.find("$ARGS$");
    if (args != std::string::npos) reply.replace(args, 6, payload);
    return tag + "!" + std::to_string(code) + "!" + reply;
  }

  std::string key_;
  std::string challenge_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::mutex mutex_;
  std::map<int, std::string> answers_;
  std::string challengeAnswer_;
  bool held_ = false;  // under mutex_
  std::condition_variable released_;
  std::vector<std::string> received_;
  std::vector<std::unique_ptr<Connection>> connections_;
  int accepted_ = 0;
};
