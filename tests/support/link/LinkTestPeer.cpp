/*
 * Socket helpers for link tests over IPv4 loopback: ports to bind or reserve, connected pairs, a
 * port whose accept queue is held full, and Peer, which speaks the LinkOracle cipher over one
 * socket. Peer keeps the read-ahead buffer pending_ that next(), cutPending() and readExact()
 * share, so bytes read past one message go to the next call; close() discards them. Waits poll
 * against a deadline and retry on EINTR. WarningCapture installs a file-level sink that appends
 * the library's warnings to a mutex-guarded list.
 */
#include "LinkTestPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Helpers.h"
#include "LinkOracle.h"

namespace linktest {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets bind choose a free port; callers read the choice back with getsockname.
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// A socket listening on a loopback port the system picks, with the backlog;
// address is set to where it listens.
int ListenOnLoopback(int backlog, sockaddr_in& address) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // address is overwritten by getsockname with the bound port, so the caller can connect to it.
  address = Loopback(0);
  socklen_t length = sizeof(address);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::listen(listener, backlog) != 0) {
    throw std::runtime_error("no loopback listener");
  }
  return listener;
}

bool ReadableWithin(int fd, std::chrono::milliseconds limit) {
  pollfd p{};
  p.fd = fd;
  p.events = POLLIN;
  int r;
  do {
    // A listener becomes readable once a connection waits in its accept queue. Each EINTR retry
    // restarts the full limit.
    r = ::poll(&p, 1, static_cast<int>(limit.count()));
  } while (r < 0 && errno == EINTR);
  return r == 1;
}

// The sink is a plain function pointer, so the list it fills lives at file level. WarningCapture
// reads and clears it under this mutex.
std::mutex g_warningsMutex;
std::vector<std::string> g_warnings;

void CollectWarning(const char* message) {
  std::lock_guard<std::mutex> lock(g_warningsMutex);
  g_warnings.emplace_back(message);
}

}  // namespace

// The socket is closed before returning, so the port is only known to be free at that moment.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof(address);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

ReservedPort::ReservedPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof(address);
  // SO_REUSEADDR has to be set before bind so that a later listener with the same option can share
  // the port.
  if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("no port to reserve");
  }
  port_ = ntohs(address.sin_port);
}

ReservedPort::~ReservedPort() { ::close(fd_); }

std::pair<int, int> ConnectedPair() {
  sockaddr_in address{};
  const int listener = ListenOnLoopback(1, address);
  const int near = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (near < 0 || ::connect(near, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    throw std::runtime_error("loopback connect failed");
  }
  // Over loopback the handshake is complete once connect returns, so the connection already waits
  // in the queue of one.
  const int far = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  if (far < 0) throw std::runtime_error("loopback accept failed");
  return {near, far};
}

SilentPort::SilentPort() {
  sockaddr_in address{};
  listener_ = ListenOnLoopback(0, address);
  port_ = ntohs(address.sin_port);
  // A backlog of 0 takes one connection: the filler fills the queue. Once
  // the listener is readable the filler sits in it.
  filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Connecting is not enough: readability confirms that the filler occupies the only queue slot.
  if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      !ReadableWithin(listener_, kWaitLimit)) {
    throw std::runtime_error("the silent port's queue could not be filled");
  }
}

SilentPort::~SilentPort() {
  if (filler_ >= 0) ::close(filler_);
  ::close(listener_);
}

int SilentPort::connectsWaiting() const {
  // "sl local rem st ...": addresses as hex "0100007F:1F90", state 02 is SYN-SENT.
  char remote[32];
  std::snprintf(remote, sizeof(remote), "0100007F:%04X", port_);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  int n = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, rem, state;
    fields >> slot >> local >> rem >> state;
    // Counts only rows whose remote end is this port and whose state is SYN-SENT.
    n += rem == remote && state == "02";
  }
  return n;
}

void SilentPort::letIn() {
  // Accepting the filler frees the queue slot. Setting filler_ to -1 keeps the destructor from
  // closing it again.
  const int filler = AcceptWithin(listener_, kWaitLimit);
  if (filler >= 0) ::close(filler);
  if (filler_ >= 0) ::close(filler_);
  filler_ = -1;
}

int SilentPort::acceptFd(std::chrono::milliseconds limit) { return AcceptWithin(listener_, limit); }

int AcceptWithin(int listener, std::chrono::milliseconds limit) {
  if (listener < 0 || !ReadableWithin(listener, limit)) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

bool Peer::connect(int port) {
  // Drops any earlier socket and its unread bytes, so the new connection starts clean.
  close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(port);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close();
    return false;
  }
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  return true;
}

void Peer::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  pending_.clear();
}

bool Peer::writeRaw(const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    // MSG_NOSIGNAL makes a closed connection fail with an error instead of raising SIGPIPE.
    // Partial sends keep looping.
    const ssize_t n = ::send(fd_, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

bool Peer::send(const std::string& text) { return writeRaw(Encrypt(key_, text)); }

bool Peer::waitReadable(std::chrono::steady_clock::time_point deadline) const {
  for (;;) {
    // The time left is recomputed on every pass, so EINTR retries never stretch past the deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready = {fd_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled > 0) return true;
    if (polled == 0 || errno != EINTR) return false;
  }
}

bool Peer::readExact(std::size_t count, std::string& bytes, std::chrono::milliseconds limit) {
  // Read-ahead bytes go first: with count 32 and 48 bytes pending, 32 are taken and 16 stay.
  const std::size_t early = std::min(count, pending_.size());
  bytes.assign(pending_, 0, early);
  pending_.erase(0, early);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  while (bytes.size() < count) {
    if (!waitReadable(deadline)) return false;
    // Asks only for the bytes still missing, so nothing past count is read and pending_ is left
    // alone.
    const ssize_t n = ::recv(fd_, buffer, std::min(sizeof(buffer), count - bytes.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

std::string Peer::receive(std::size_t plainLength) {
  std::string cipher;
  // The length follows the padding rule: plainLength 5 gives 16 bytes, and 16 gives 32.
  if (!readExact(16 * (plainLength / 16 + 1), cipher)) return "<nothing>";
  std::string plain;
  return Decrypt(key_, cipher, plain) ? plain : "<undecryptable>";
}

bool Peer::cutPending(std::string& message) {
  // Cuts at the first of 16, 32, ... bytes that decrypts; a tail shorter than a block waits for
  // more data.
  for (std::size_t end = 16; end <= pending_.size(); end += 16) {
    if (Decrypt(key_, pending_.substr(0, end), message)) {
      pending_.erase(0, end);
      return true;
    }
  }
  return false;
}

std::string Peer::next(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    std::string message;
    // Buffered messages are returned before any wait, so several that arrived in one read come out
    // without a delay.
    if (cutPending(message)) return message;
    if (!waitReadable(deadline)) return "<nothing>";
    const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "<closed>";
    // The whole chunk is kept and may hold several messages or part of one.
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::vector<std::string> Peer::next(std::size_t count) {
  std::vector<std::string> messages;
  // Each call gets the full default limit, so the total wait can reach count times kWaitLimit.
  for (std::size_t i = 0; i < count; ++i) messages.push_back(next());
  return messages;
}

bool Peer::waitClosed(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  while (waitReadable(deadline)) {
    const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
    // Data arriving before the end is thrown away; a reset counts as a close.
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

WarningCapture::WarningCapture() {
  {
    std::lock_guard<std::mutex> lock(g_warningsMutex);
    // Clearing first keeps lines from an earlier capture out of count() and waitFor().
    g_warnings.clear();
  }
  HLPR_SetWarningSink(&CollectWarning);
}

WarningCapture::~WarningCapture() { HLPR_SetWarningSink(nullptr); }

std::vector<std::string> WarningCapture::lines() const {
  std::lock_guard<std::mutex> lock(g_warningsMutex);
  return g_warnings;
}

std::size_t WarningCapture::count(const std::string& text) const {
  std::size_t found = 0;
  for (const std::string& line : lines()) {
    if (line.find(text) != std::string::npos) ++found;
  }
  return found;
}

bool WarningCapture::waitFor(const std::string& text, std::size_t times) const {
  // count() copies the list under the lock on each poll, every 2 ms until kWaitLimit.
  return WaitUntil([&] { return count(text) >= times; });
}

}  // namespace linktest
