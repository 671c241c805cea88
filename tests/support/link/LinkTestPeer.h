// The far end of a link connection in the tests (the link tests' peer and
// the core tests' daemon stand-in alike), plus the small helpers they share:
// free ports, thread and descriptor counts, waiting for a condition, and
// capturing the library's warnings.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace linktest {

constexpr std::chrono::milliseconds kWaitLimit{10000};

// Polls the condition until it holds or the time is up; its last value.
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = kWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A loopback port that was free a moment ago (another socket may take it
// before it is bound: callers retry).
int FreePort();

// A loopback port held for the lifetime of the object: a socket bound to it
// with SO_REUSEADDR that never listens, so the system gives the port to no
// other socket, while a listener that sets SO_REUSEADDR (as the link
// listener does) binds and listens on it. Connecting to it is refused until
// such a listener listens.
class ReservedPort {
 public:
  ReservedPort();
  ~ReservedPort();
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port that answers no connect, as a host that drops packets:
// its listener takes a backlog of 0 and holds one connection of its own
// that it never accepts, so its accept queue is full and the system drops
// the SYN of every further connect, which then waits until its own
// timeout. letIn() makes room for one: the next SYN a waiting connect sends
// again (the system resends it after 1 s, 3 s, 7 s ...) is answered, and
// acceptFd() takes the connection. Once the object is gone, that SYN is
// refused.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  int port() const { return port_; }
  // Connects to the port that wait for an answer (sockets of the system in
  // SYN-SENT towards it, from /proc/net/tcp).
  int connectsWaiting() const;
  void letIn();
  // The next connection let in, -1 when none came within the limit.
  int acceptFd(std::chrono::milliseconds limit = kWaitLimit);

 private:
  int listener_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

// The next connection a listening socket accepts, -1 when none came within
// the limit.
int AcceptWithin(int listener, std::chrono::milliseconds limit);

// Both ends of a fresh TCP connection over loopback: {near, far}.
std::pair<int, int> ConnectedPair();

// One peer socket that speaks the wire format through OpenSSL.
class Peer {
 public:
  explicit Peer(std::string keyText) : key_(std::move(keyText)) {}
  ~Peer() { close(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  Peer(Peer&& other) noexcept
      : key_(std::move(other.key_)), fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)) {}

  bool connect(int port);
  void adopt(int fd) { fd_ = fd; }
  int fd() const { return fd_; }
  void close();

  bool writeRaw(const std::string& bytes);
  // One message: its cipher text in one write.
  bool send(const std::string& text);
  // Exactly count bytes within the limit (bytes next() read ahead come
  // first); false when the connection ended or the time ran out.
  bool readExact(std::size_t count, std::string& bytes, std::chrono::milliseconds limit = kWaitLimit);
  // The next message, whose plain text is known to have plainLength bytes;
  // "<undecryptable>" or "<nothing>" when it does not come as such.
  std::string receive(std::size_t plainLength);
  // The next message of unknown length: the shortest run of whole 16-byte
  // blocks that decrypts. "<nothing>" when none is complete within the
  // limit, "<closed>" when the other side closed the connection first.
  std::string next(std::chrono::milliseconds limit = kWaitLimit);
  // The next count messages, each as next() gives it.
  std::vector<std::string> next(std::size_t count);
  // True when the other side closes the connection within the limit.
  bool waitClosed(std::chrono::milliseconds limit = kWaitLimit);

 private:
  // True when the socket has something to read (data or its end) before the deadline.
  bool waitReadable(std::chrono::steady_clock::time_point deadline) const;
  // Cuts the first whole message off pending_; false when none is complete.
  bool cutPending(std::string& message);

  std::string key_;
  int fd_ = -1;
  // Bytes read from the socket but not yet handed out (next() reads ahead).
  std::string pending_;
};

// Routes HLPR_Warning into a list for the lifetime of the object.
class WarningCapture {
 public:
  WarningCapture();
  ~WarningCapture();
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;

  std::vector<std::string> lines() const;
  // Lines that contain the text.
  std::size_t count(const std::string& text) const;
  bool waitFor(const std::string& text, std::size_t times = 1) const;
};

}  // namespace linktest
