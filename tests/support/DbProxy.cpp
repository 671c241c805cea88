/*
 * Implements DbProxy behind a private Impl. The constructor tries random 127.x.y.z addresses until
 * one binds on MYSQL_TCP_PORT, then starts a single proxy thread. That thread polls a wake pipe,
 * the listener and both sockets of every connection. Test threads change the mode, delay and cut
 * settings under lock_ and poke the pipe. Each round the thread copies the settings, opens or
 * closes the listener, and publishes the change counter it acted on through applied_. Client bytes
 * are queued as timed chunks and sent to the server once due; server bytes go back at once.
 */
#include "DbProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "TestDatabase.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Mode { kForward, kSilent, kRefuse };

// due is the receipt time plus the delay in force when the chunk was read, so a later setDelay
// does not move chunks already queued.
struct Chunk {
  Clock::time_point due;
  std::string bytes;
};

struct Connection {
  int client = -1;
  int server = -1;  // -1 in silent mode
  std::deque<Chunk> toServer;
  // Counts recv calls discarded in silent mode, not bytes.
  std::size_t swallowed = 0;
};

// Resetting to -1 makes a repeated close harmless, and run's fd >= 0 tests then treat the socket
// as gone.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Loops over partial sends. MSG_NOSIGNAL turns a closed peer into an error return instead of
// SIGPIPE, and a zero or failed send returns false.
bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

sockaddr_in loopback(const std::string& address, unsigned port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  return addr;
}

}  // namespace

class DbProxy::Impl {
 public:
  Impl() {
    const char* port = std::getenv("MYSQL_TCP_PORT");
    if (port == nullptr || port[0] == '\0') {
      throw std::runtime_error("DbProxy: MYSQL_TCP_PORT is not set: start the private MariaDB server first");
    }
    port_ = static_cast<unsigned>(std::stoul(port));
    if (::pipe(wake_) != 0) throw std::runtime_error("DbProxy: pipe failed");
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 200 && listener_ < 0; ++attempt) {
      address_ = "127." + std::to_string(1 + random() % 250) + "." + std::to_string(random() % 256) + "." +
                 std::to_string(2 + random() % 250);
      listen();
    }
    if (listener_ < 0) throw std::runtime_error("DbProxy: no free loopback address for port " + std::to_string(port_));
    // The thread starts only after a listener exists, so its first round already finds forward
    // mode in force.
    thread_ = std::thread([this] { run(); });
  }

  // The poke wakes a thread blocked in poll so it can see stop_. The join comes before the closes
  // because the thread uses these descriptors.
  ~Impl() {
    stop_.store(true);
    poke();
    thread_.join();
    closeFd(listener_);
    for (Connection& c : connections_) {
      closeFd(c.client);
      closeFd(c.server);
    }
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  // Returns once the proxy thread applied the mode (listens again, or
  // refuses), so that a connect made next meets the new mode. Throws when it
  // did not within kModeWait: a test must not go on in the mode before.
  void setMode(Mode mode) {
    std::unique_lock<std::mutex> guard(lock_);
    mode_ = mode;
    // wanted is this change's number; the wait ends once the thread has published a count at least
    // that high. If two switches come close together, one round may satisfy both.
    const unsigned long wanted = ++modeChanges_;
    poke();
    if (!applied_.wait_for(guard, kModeWait, [&]() { return modesApplied_ >= wanted; })) {
      throw std::runtime_error("DbProxy: the proxy thread did not put the new mode in force within " +
                               std::to_string(kModeWait.count()) + " s");
    }
  }

  void setDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> guard(lock_);
    delay_ = delay;
  }

  void cutOn(const std::string& needle, std::set<int> cuts) {
    std::lock_guard<std::mutex> guard(lock_);
    needle_ = needle;
    cuts_ = std::move(cuts);
    // Numbering starts at 1 again after each cutOn.
    matches_ = 0;
  }

  int matches() const {
    std::lock_guard<std::mutex> guard(lock_);
    return matches_;
  }

  const std::string& address() const { return address_; }
  int accepted() const { return accepted_.load(); }
  std::size_t held() const { return held_.load(); }

 private:
  void poke() {
    // A single byte makes the pipe's poll entry readable; run reads up to 64 KiB, so several pokes
    // are drained at once.
    const char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
  }

  // On failure listener_ stays -1. SO_REUSEADDR allows listening again on the same address after
  // refuse mode has closed it.
  void listen() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in addr = loopback(address_, port_);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
      ::close(fd);
      return;
    }
    listener_ = fd;
  }

  int connectServer() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = loopback("127.0.0.1", port_);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }

  // A request to count; true when it is one to cut.
  bool cutHere(const std::string& request) {
    std::lock_guard<std::mutex> guard(lock_);
    if (needle_.empty() || request.find(needle_) == std::string::npos) return false;
    // Counts per recv chunk containing the needle; with cuts {2}, the first match is forwarded and
    // the second drops the connection.
    return cuts_.count(++matches_) != 0;
  }

  // The entry stays in connections_ with client -1 and is erased at the start of the next round,
  // because callers are in the middle of iterating the vector.
  void dropConnection(Connection& c) {
    closeFd(c.client);
    closeFd(c.server);
    c.toServer.clear();
    c.swallowed = 0;
  }

  void run() {
    char buffer[65536];
    while (!stop_.load()) {
      Mode mode;
      std::chrono::milliseconds delay;
      unsigned long changes = 0;
      {
        std::lock_guard<std::mutex> guard(lock_);
        mode = mode_;
        delay = delay_;
        changes = modeChanges_;
      }
      // In refuse mode every round closes the listener and drops every connection, so connections
      // accepted just before the switch also go.
      if (mode == Mode::kRefuse) {
        closeFd(listener_);
        for (Connection& c : connections_) dropConnection(c);
      } else if (listener_ < 0) {
        listen();
      }
      // In force once it listens or not as the mode says; a listen that
      // failed (the address taken meanwhile) is tried again next round.
      if ((listener_ >= 0) == (mode != Mode::kRefuse)) {
        {
          std::lock_guard<std::mutex> guard(lock_);
          modesApplied_ = changes;
        }
        applied_.notify_all();
      }
      // Removes the entries that dropConnection left behind.
      connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                        [](const Connection& c) { return c.client < 0; }),
                         connections_.end());

      // Chunks that are due go to the server.
      const Clock::time_point now = Clock::now();
      // The 50 ms cap bounds each wait, so queued chunks and settings are checked at least that
      // often.
      Clock::time_point next = now + std::chrono::milliseconds(50);
      std::size_t held = 0;
      for (Connection& c : connections_) {
        while (!c.toServer.empty() && c.toServer.front().due <= now) {
          if (!sendAll(c.server, c.toServer.front().bytes.data(), c.toServer.front().bytes.size())) {
            dropConnection(c);
            break;
          }
          c.toServer.pop_front();
        }
        if (!c.toServer.empty() && c.toServer.front().due < next) next = c.toServer.front().due;
        // Queued chunks plus swallowed reads; held() reports this as of the last round.
        held += c.toServer.size() + c.swallowed;
      }
      held_.store(held);

      std::vector<pollfd> fds;
      fds.push_back({wake_[0], POLLIN, 0});
      if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
      for (const Connection& c : connections_) {
        if (c.client >= 0) fds.push_back({c.client, POLLIN, 0});
        if (c.server >= 0) fds.push_back({c.server, POLLIN, 0});
      }
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      // Adding 1 ms rounds up so the earliest chunk is due on waking. A timeout, error or EINTR
      // just starts the next round.
      if (::poll(fds.data(), fds.size(), static_cast<int>(wait < 0 ? 0 : wait + 1)) <= 0) continue;

      for (const pollfd& p : fds) {
        if (p.revents == 0) continue;
        if (p.fd == wake_[0]) {
          (void)!::read(wake_[0], buffer, sizeof buffer);
          continue;
        }
        if (p.fd == listener_) {
          const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
          if (client < 0) continue;
          ++accepted_;
          const int one = 1;
          ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          Connection c;
          c.client = client;
          // The mode as it is now: a switch made while poll() waited must
          // already hold for a client that connected after it.
          {
            std::lock_guard<std::mutex> guard(lock_);
            // The mode is read again here because the copy made at the top of the round may be
            // stale after poll.
            mode = mode_;
          }
          if (mode == Mode::kForward) {
            c.server = connectServer();
            // If the server is unreachable the client is closed at once, but it still counts in
            // accepted().
            if (c.server < 0) {
              ::close(client);
              continue;
            }
          }
          connections_.push_back(std::move(c));
          continue;
        }
        for (Connection& c : connections_) {
          if (p.fd == c.client && c.client >= 0) {
            const ssize_t n = ::recv(c.client, buffer, sizeof buffer, 0);
            if (n <= 0) {
              dropConnection(c);
            } else if (c.server >= 0 && cutHere(std::string(buffer, static_cast<std::size_t>(n)))) {
              dropConnection(c);
            } else if (c.server < 0) {
              ++c.swallowed;
            } else {
              // Uses the delay read at the top of this round.
              c.toServer.push_back(Chunk{Clock::now() + delay, std::string(buffer, static_cast<std::size_t>(n))});
            }
            break;
          }
          if (p.fd == c.server && c.server >= 0) {
            const ssize_t n = ::recv(c.server, buffer, sizeof buffer, 0);
            // Server bytes are passed back synchronously; a failure on either side drops both
            // sockets.
            if (n <= 0 || !sendAll(c.client, buffer, static_cast<std::size_t>(n))) dropConnection(c);
            break;
          }
        }
      }
    }
  }

  static constexpr std::chrono::seconds kModeWait{10};

  unsigned port_ = 0;
  std::string address_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  // The proxy thread alone reads and changes these, so no lock guards them.
  std::vector<Connection> connections_;  // proxy thread only
  mutable std::mutex lock_;
  std::condition_variable applied_;  // the proxy thread applied a mode
  unsigned long modeChanges_ = 0;
  // The proxy thread sets this to the modeChanges_ value it copied once the listener state matches
  // the mode; setMode waits on it.
  unsigned long modesApplied_ = 0;
  Mode mode_ = Mode::kForward;
  std::string needle_;
  std::set<int> cuts_;
  int matches_ = 0;
  std::chrono::milliseconds delay_{0};
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<std::size_t> held_{0};
  std::thread thread_;
};

// Any exception from Impl's constructor (port unset, pipe failure, no free address) propagates out
// of this constructor.
DbProxy::DbProxy() : impl_(std::make_unique<Impl>()) {}
DbProxy::~DbProxy() = default;

const std::string& DbProxy::address() const { return impl_->address(); }
void DbProxy::setDelay(std::chrono::milliseconds delay) { impl_->setDelay(delay); }
void DbProxy::forward() { impl_->setMode(Mode::kForward); }
void DbProxy::silent() { impl_->setMode(Mode::kSilent); }
void DbProxy::refuse() { impl_->setMode(Mode::kRefuse); }
int DbProxy::accepted() const { return impl_->accepted(); }
std::size_t DbProxy::held() const { return impl_->held(); }
void DbProxy::cutOn(const std::string& needle, std::set<int> cuts) { impl_->cutOn(needle, std::move(cuts)); }
int DbProxy::matches() const { return impl_->matches(); }

// No Port line is written: the client uses its default port, which is the port the proxy listens
// on.
std::string DbProxy::pluginIni(const std::string& database) const {
  return "[Mysql]\nUsername = " + TestDatabase::user() + "\nPassword = " + TestDatabase::password() +
         "\nIp = " + address() + "\nDatabase = " + database + "\n";
}
