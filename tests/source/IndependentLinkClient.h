// A link client of the tests' own, sharing no code with the link library:
// its own sockets, the tests' OpenSSL oracle of the wire format
// (tests/support/link/LinkOracle), one message per write, and a reader that
// splits cipher texts arriving together at the first prefix that decrypts to
// a packet ("tag!code!payload").
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "LinkOracle.h"

namespace source_test {

class IndependentLinkClient {
 public:
  explicit IndependentLinkClient(std::string keyText) : keyText_(std::move(keyText)) {}
  ~IndependentLinkClient() { close(); }
  IndependentLinkClient(const IndependentLinkClient&) = delete;
  IndependentLinkClient& operator=(const IndependentLinkClient&) = delete;

  static std::string md5Hex(const std::string& bytes) { return linktest::Md5Hex(bytes); }

  // A port on that loopback address that was free a moment ago.
  static int freePort(const char* ip) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &addr.sin_addr);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
  }

  bool connect(const char* ip, int port) {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &addr.sin_addr);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      close();
      return false;
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return true;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_.clear();
  }

  bool send(const std::string& packet) {
    const std::string cipher = linktest::Encrypt(keyText_, packet);
    size_t sent = 0;
    while (sent < cipher.size()) {
      const ssize_t n = ::send(fd_, cipher.data() + sent, cipher.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // The next packet, or "<nothing>" when none came within the limit.
  std::string next(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      std::string packet;
      if (takePacket(packet)) return packet;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || fd_ < 0) return "<nothing>";
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) return "<closed>";
      pending_.append(buf, static_cast<size_t>(n));
    }
  }

  // Authenticates with the challenge text; true on "~VALID~".
  bool authenticate(const std::string& challenge) {
    return send("auth!12!" + md5Hex(challenge)) && next() == "auth!12!~VALID~";
  }

 private:
  static bool looksLikePacket(const std::string& text) {
    const size_t first = text.find('!');
    if (first == std::string::npos || first + 1 >= text.size()) return false;
    const size_t second = text.find('!', first + 1);
    if (second == std::string::npos || second == first + 1) return false;
    for (size_t i = first + 1; i < second; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
  }

  bool takePacket(std::string& packet) {
    for (size_t length = 16; length <= pending_.size(); length += 16) {
      std::string plain;
      if (linktest::Decrypt(keyText_, pending_.substr(0, length), plain) && looksLikePacket(plain)) {
        pending_.erase(0, length);
        packet = plain;
        return true;
      }
    }
    return false;
  }

  std::string keyText_;
  int fd_ = -1;
  std::string pending_;
};

}  // namespace source_test
