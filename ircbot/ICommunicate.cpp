#include "ICommunicate.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "DaemonClock.h"
#include "LinkWorkers.h"

namespace {

// How long bytes that hold no whole message may wait for the rest of their
// cipher text. A peer writes each cipher text at once, so a block-aligned
// remainder that nothing completes in this time does not decrypt.
constexpr int kCompletionWaitMs = 500;

bool readableWithin(int socket, int milliseconds) {
  pollfd p{};
  p.fd = socket;
  p.events = POLLIN;
  int r;
  do {
    r = ::poll(&p, 1, milliseconds);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

}  // namespace

// One connection: its socket, its two workers and what its producer has
// received but not yet handed over. Destroying it waits for the workers and
// then closes the socket; it is never destroyed on one of its own workers.
struct ICommunicate::Connection {
  Connection(ICommunicate* endpoint, int fd, std::uint64_t n, const StringEx& key)
      : socket(fd), number(n), recv(endpoint, endpoint), send(endpoint), receiver(key) {}
  ~Connection() {
    recv.stop();
    send.stop();
    if (socket >= 0) ::close(socket);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ownsCallingThread() const {
    const Thread* t = Thread::current();
    return t != nullptr && (t == &recv || t == &send);
  }
  void shutDown() {
    alive.store(false);
    ::shutdown(socket, SHUT_RDWR);
  }

  const int socket;
  const std::uint64_t number;
  std::atomic<bool> alive{true};
  // The peer closed it while this end still used it.
  std::atomic<bool> peerClosed{false};
  // Sends in progress on a thread that is not one of the connection's own
  // (under the endpoint's connectionMutex_). Such a sender holds no
  // reference: the connection is released only by a reaper, and only once
  // no send is pinned to it.
  int pins = 0;
  RecvThread recv;
  SendThread send;
  // Producer thread only.
  zv::link::Receiver receiver;
  std::vector<StringEx> received;
  std::deque<StringEx> ready;
};

ICommunicate::ICommunicate() = default;

ICommunicate::~ICommunicate() {
  detachCurrent();
  reapRetired();
}

void ICommunicate::setKey(const StringEx& keyText) {
  std::lock_guard<std::mutex> lock(keyMutex_);
  key_ = keyText;
}

StringEx ICommunicate::getKey() const {
  std::lock_guard<std::mutex> lock(keyMutex_);
  return key_;
}

bool ICommunicate::isConnected() const {
  std::lock_guard<std::mutex> lock(connectionMutex_);
  return current_ != nullptr && current_->alive.load();
}

std::uint64_t ICommunicate::currentConnection() const {
  std::lock_guard<std::mutex> lock(connectionMutex_);
  return current_ != nullptr ? current_->number : 0;
}

std::uint64_t ICommunicate::callersConnection() const {
  const Connection* own = ownConnection();
  return own != nullptr ? own->number : 0;
}

ICommunicate::Connection* ICommunicate::ownConnection() const {
  if (Thread::current() == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(connectionMutex_);
  if (current_ != nullptr && current_->ownsCallingThread()) return current_.get();
  for (const auto& c : retired_) {
    if (c->ownsCallingThread()) return c.get();
  }
  return nullptr;
}

bool ICommunicate::beginConnection(int socket) {
  const int on = 1;
  // Link messages are small and answered at once: do not hold them back.
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    current_ = std::make_shared<Connection>(this, socket, ++connectionCounter_, getKey());
  }
  if (startThreads()) return true;
  // A connection without both workers is useless: end it at once, so that
  // the owner's reconnect checks see it down.
  detachCurrent();
  return false;
}

bool ICommunicate::startThreads() {
  std::shared_ptr<Connection> c;
  {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    c = current_;
  }
  if (c == nullptr) return false;
  return c->recv.startWorkers() && c->send.startWorker();
}

void ICommunicate::signalEnd(Connection& c) {
  c.shutDown();  // a receive or send in progress returns at once
  c.recv.signalStop();
  c.send.signalStop();
}

bool ICommunicate::detachCurrent(const Connection* only) {
  // Everything under the lock: a reaper on another thread may take the
  // retired connection at once, and a worker must never hold the last
  // reference to its own connection.
  std::lock_guard<std::mutex> lock(connectionMutex_);
  if (current_ == nullptr || (only != nullptr && current_.get() != only)) return false;
  signalEnd(*current_);
  retired_.push_back(std::move(current_));
  current_.reset();
  return true;
}

void ICommunicate::reapRetired() {
  std::vector<std::shared_ptr<Connection>> done;
  {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    // A worker of this endpoint (a receive worker that reopens) only takes
    // connections whose threads have all ended: two workers waiting for each
    // other's connections would never finish. Any other thread takes all.
    bool onWorker = false;
    for (const auto& c : retired_) onWorker = onWorker || c->ownsCallingThread();
    onWorker = onWorker || (current_ != nullptr && current_->ownsCallingThread());
    auto keep = [onWorker](const std::shared_ptr<Connection>& c) {
      return c->ownsCallingThread() || (onWorker && !(c->recv.threadsEnded() && c->send.threadsEnded()));
    };
    auto other = std::stable_partition(retired_.begin(), retired_.end(), keep);
    done.assign(std::make_move_iterator(other), std::make_move_iterator(retired_.end()));
    retired_.erase(other, retired_.end());
  }
  {
    // A send from another thread still pinned to one of them returns soon:
    // its connection has been shut down.
    std::unique_lock<std::mutex> lock(connectionMutex_);
    unpinned_.wait(lock, [&done] {
      return std::all_of(done.begin(), done.end(), [](const std::shared_ptr<Connection>& c) { return c->pins == 0; });
    });
  }
  done.clear();  // outside every lock: their workers may still call into this endpoint
}

void ICommunicate::closeChannel() {
  Connection* own = ownConnection();
  if (own != nullptr) {
    // On one of a connection's own workers: end that connection (when it is
    // still the current one it is detached), never a newer one, and wait for
    // nothing. Its release is left to the next open or close elsewhere. (The
    // connection cannot go away under its own running worker.)
    if (!detachCurrent(own)) signalEnd(*own);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(sequenceMutex_);
    detachCurrent();
  }
  reapRetired();
}

void ICommunicate::abortConnection() {
  std::lock_guard<std::mutex> lock(connectionMutex_);
  if (current_ != nullptr) current_->shutDown();
}

void ICommunicate::addMsg(const StringEx& text) {
  std::lock_guard<std::mutex> lock(connectionMutex_);
  if (current_ != nullptr && current_->send.isRunning()) current_->send.addItem(text);
}

void ICommunicate::markFailed(Connection& connection) { connection.alive.store(false); }

int ICommunicate::sendMsg(StringEx text) {
  // A worker sends on its own connection (the send worker, or a receive
  // worker answering at once); any other thread on the current one, pinned
  // so that its descriptor stays open during the send. A pin is no
  // reference: the sender never ends up releasing the connection (that
  // would wait for its workers, perhaps from under a lock one of them needs).
  Connection* c = ownConnection();
  if (c != nullptr) return sendOn(*c, text);
  {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    c = current_.get();
    if (c == nullptr) return -1;
    ++c->pins;
  }
  const int result = sendOn(*c, text);
  {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    --c->pins;
  }
  unpinned_.notify_all();
  return result;
}

int ICommunicate::sendOn(Connection& c, const StringEx& text) {
  if (!c.alive.load()) return -1;
  const int sent = zv::link::sendMessage(c.socket, getChannelType(), getKey(), text);
  if (sent < 0) markFailed(c);
  return sent;
}

int ICommunicate::receiveOnce(Connection& c, bool& gotMessage, StringEx& text) {
  gotMessage = false;
  if (!c.ready.empty()) {
    text = std::move(c.ready.front());
    c.ready.pop_front();
    gotMessage = true;
    return static_cast<int>(text.size());
  }
  const bool aes = getChannelType() == kChannelAes;
  const std::size_t before = c.receiver.pendingSize();
  c.received.clear();
  const int n = c.receiver.receive(c.socket, getChannelType(), c.received);
  if (n <= 0) {
    // A shut-down of this end's own also ends the receive with 0 bytes; it
    // has marked the connection not alive first.
    if (n == 0 && c.alive.load()) c.peerClosed.store(true);
    markFailed(c);
    return n;
  }
  for (StringEx& message : c.received) c.ready.push_back(std::move(message));
  if (aes) {
    const std::size_t pending = c.receiver.pendingSize();
    const bool dropped = before + static_cast<std::size_t>(n) > MessageSplitter::kLimit && pending == 0 &&
                         c.received.empty();
    const bool stuck = c.ready.empty() && pending > 0 && pending % MessageSplitter::kBlockSize == 0 &&
                       !readableWithin(c.socket, kCompletionWaitMs);
    if (dropped || stuck) {
      // Bytes that do not decrypt under the key: the link is not usable.
      markFailed(c);
      return 0;
    }
  }
  if (!c.ready.empty()) {
    text = std::move(c.ready.front());
    c.ready.pop_front();
    gotMessage = true;
  }
  return n;
}

int ICommunicate::recvMsg(StringEx& text) {
  Connection* c = ownConnection();
  if (c == nullptr) return -1;
  bool got = false;
  return receiveOnce(*c, got, text);
}

void ICommunicate::waitOn(StringEx& text) {
  Connection* c = ownConnection();
  if (c == nullptr) {
    // Not a producer of this endpoint: nothing to wait on.
    if (Thread* t = Thread::current()) t->signalStop();
    return;
  }
  for (;;) {
    bool got = false;
    const int n = receiveOnce(*c, got, text);
    if (n <= 0) {
      // End this producer's own connection, never a newer one: by now a
      // closer on another thread may have taken it from the retired ones,
      // and closeChannel would then take this thread for a stranger's. The
      // producer then sees its stop and queues nothing.
      if (!detachCurrent(c)) {
        signalEnd(*c);
      } else if (c->peerClosed.load()) {
        onPeerClosed();
      }
      return;
    }
    if (got) return;
    // Part of a cipher text: receive the rest.
  }
}

// ---- ICommunicateClient ------------------------------------------------------

ICommunicateClient::ICommunicateClient() : ip_("127.0.0.1") {}

ICommunicateClient::~ICommunicateClient() { closeChannel(); }

void ICommunicateClient::setIP(const StringEx& ip) {
  std::lock_guard<std::mutex> lock(ipMutex_);
  ip_ = ip;
}

StringEx ICommunicateClient::getIP() const {
  std::lock_guard<std::mutex> lock(ipMutex_);
  return ip_;
}

namespace {

// Waits until the connect in progress on fd ends, the timeout runs out or
// stop (when given) is raised; poll's result: 1 when it ended.
int awaitConnect(int fd, int timeoutMs, const StopSignal* stop) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd p{};
  p.fd = fd;
  p.events = POLLOUT;
  for (;;) {
    if (stop != nullptr && stop->raised()) return 0;
    const long long left = std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    // A stop is looked at between slices; without one the wait is one poll.
    const long long slice = stop != nullptr ? std::min<long long>(left, ICommunicateClient::kStopCheckMs) : left;
    const int r = ::poll(&p, 1, static_cast<int>(slice));
    if (r > 0 || (r < 0 && errno != EINTR)) return r;
    if (r == 0 && slice == left) return 0;  // the whole time went by
  }
}

// A TCP connection to the first IPv4 address of host, within the timeout;
// -1 when the host does not resolve, the connect fails or stop is raised.
int connectWithTimeout(const StringEx& host, int port, int timeoutMs, const StopSignal* stop) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return -1;
  }
  sockaddr_in address{};
  std::memcpy(&address, found->ai_addr, std::min<std::size_t>(sizeof(address), found->ai_addrlen));
  ::freeaddrinfo(found);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  if (r != 0 && errno == EINPROGRESS) {
    r = awaitConnect(fd, timeoutMs, stop);
    int error = 0;
    socklen_t length = sizeof(error);
    r = (r == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) ? 0 : -1;
  }
  if (r != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, flags);
  return fd;
}

}  // namespace

bool ICommunicateClient::openChannel() { return open(nullptr); }

bool ICommunicateClient::openChannel(const StopSignal& stop) { return open(&stop); }

bool ICommunicateClient::open(const StopSignal* stop) {
  // The previous connection ends first; its workers and socket are not reused.
  closeChannel();
  bool opened = false;
  {
    std::lock_guard<std::mutex> lock(sequenceMutex());
    detachCurrent();  // opened meanwhile by another thread
    const int fd = connectWithTimeout(getIP(), getPort(), connectTimeoutMs_.load(), stop);
    opened = fd >= 0 && beginConnection(fd);
  }
  reapRetired();
  return opened;
}
