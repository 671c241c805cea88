/*
 * Reads section Ircbot of the INI file, binds a non-blocking IPv4 listener and runs an accept
 * thread that polls it together with an eventfd used for wake-ups. On each pass the thread
 * releases finished sessions, closes sessions that stayed unauthenticated too long, applies the
 * session limits and builds new sessions through the factory. The session list is shared with the
 * engine and session threads under sessionsMutex_, while connectServer and closeServer are
 * serialised by lifecycleMutex_. The factory and path provider must be set before setupServer and
 * connectServer, and closeServer joins the thread before it tears down any session.
 */
#include "ListenServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "Helpers.h"
#include "IniParser.h"
#include "LibCommonFlavour.h"

namespace {

// strerror_r comes in a GNU and an XSI form; both are handled.
[[maybe_unused]] const char* pickErrorText(int result, const char* buffer) {
  // XSI form: 0 means the text was written into the buffer; any other result gives a fixed text.
  return result == 0 ? buffer : "unknown error";
}
// GNU form: the returned pointer is the text, in the buffer or elsewhere; overload resolution on
// strerror_r's return type picks this one or the other.
[[maybe_unused]] const char* pickErrorText(const char* result, const char* /*buffer*/) { return result; }

std::string errorText(int error) {
  char buffer[128] = {};
  return pickErrorText(::strerror_r(error, buffer, sizeof(buffer)), buffer);
}

// Resetting to -1 makes a second call a no-op, which stopAccepting relies on when it runs after a
// failed or already closed start.
void closeDescriptor(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Errors after which accepting again may work (accept(2) lists the network
// errors that belong to the pending connection, not to the listening socket).
bool isTransientAcceptError(int error) {
  // These lead to AcceptResult::Retry: the loop polls again at once, without a pause.
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// These lead to AcceptResult::OutOfResources: the loop waits kResourceBackoffMs before accepting
// again.
bool isResourceAcceptError(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

ListenServer::ListenServer() = default;

ListenServer::~ListenServer() { closeServer(); }

void ListenServer::setSessionFactory(SessionFactory factory) { factory_ = std::move(factory); }

void ListenServer::setIniPathProvider(IniPathProvider provider) { iniPathProvider_ = std::move(provider); }

bool ListenServer::setupServer() {
  // Without a path nothing is read, so every earlier setting, Enabled included, stays as it was.
  if (!iniPathProvider_) {
    HLPR_Warning("[ZELVARIN] Link not set up: the INI file path is unknown.\n");
    return false;
  }
  StringEx path;
  iniPathProvider_(path);

  // One buffer serves every read: out always takes its contents, and only the returned flag tells
  // a missing key apart.
  char value[zv::kBufferSize];
  const auto read = [&](const char* key, StringEx& out) {
    const bool found = HLPR_GetIniValue(path.c_str(), "Ircbot", key, value);
    out = value;
    return found;
  };

  StringEx ip;
  const bool ipFound = read("Ip", ip);
  // A missing Ip falls back to the address that means no link, so the check below returns false.
  if (!ipFound) ip = "127.0.0.1";
  StringEx portText;
  read("Port", portText);
  StringEx key;
  read("Key", key);
  StringEx challenge;
  read("Challenge", challenge);
  StringEx enabledText;
  enabled_ = read("Enabled", enabledText) && enabledText.compareCase("1") == 0;

  if (ip.compareCase("127.0.0.1") == 0) {
    // The address that means "no link": said when the link is switched on,
    // which would otherwise stay closed without a word.
    if (enabled_) {
      HLPR_Warning("[ZELVARIN] Link not set up although Enabled is 1: Ip of section Ircbot is %s, which means no "
                   "link.\n",
                   ipFound ? "127.0.0.1" : "missing");
    }
    return false;
  }
  // With either text empty the link would run on a well-known key, and anyone
  // could authenticate. The values are never logged.
  if (key.empty() || challenge.empty()) {
    HLPR_Warning("[ZELVARIN] Link not set up: %s of section Ircbot is empty.\n",
                 key.empty() ? "Key" : "Challenge");
    return false;
  }

  ip_ = ip;
  // The port is only parsed here; its range is checked by connectServer, so setup can succeed with
  // a port that will not open.
  port_ = portText.parseInt();
  challenge_ = challenge;
  key_ = key;
  return true;
}

bool ListenServer::connectServer() {
  // stopAccepting runs first so that a reconnect joins the old thread and closes its descriptors
  // before new ones are made.
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
  stopAccepting();
  connected_.store(false);

  // For example port 0 or 70000 is refused here before any socket exists.
  if (port_ < 1 || port_ > 65535) {
    HLPR_Warning("[ZELVARIN] Link not opened: port %d is outside 1-65535.\n", port_);
    return false;
  }
  if (key_.empty() || challenge_.empty()) {
    HLPR_Warning("[ZELVARIN] Link not opened: the link key or challenge is empty.\n");
    return false;
  }
  if (!factory_) {
    HLPR_Warning("[ZELVARIN] Link not opened: no session factory.\n");
    return false;
  }

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // The AF_INET hint makes the first result an IPv4 address, whether ip_ is a host name or a
  // dotted address.
  const int resolved = ::getaddrinfo(ip_.c_str(), nullptr, &hints, &found);
  if (resolved != 0 || found == nullptr) {
    HLPR_Warning("[ZELVARIN] Link not opened: cannot resolve %s (%s).\n", ip_.c_str(), ::gai_strerror(resolved));
    if (found != nullptr) ::freeaddrinfo(found);
    return false;
  }
  // With no service given, the port is set below rather than taken from the resolved address.
  std::memcpy(&address_, found->ai_addr, sizeof(address_));
  ::freeaddrinfo(found);
  address_.sin_family = AF_INET;
  address_.sin_port = htons(static_cast<std::uint16_t>(port_));

  // Non-blocking: the accept thread waits in poll, so that a connection that
  // vanishes between poll and accept cannot block it.
  listenSocket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (listenSocket_ < 0) {
    HLPR_Warning("[ZELVARIN] Link not opened: no socket (%s).\n", errorText(errno).c_str());
    return false;
  }
  // Reopening (zv_resetirc) must work while connections of the old listener linger.
  const int on = 1;
  ::setsockopt(listenSocket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (::bind(listenSocket_, reinterpret_cast<const sockaddr*>(&address_), sizeof(address_)) != 0 ||
      ::listen(listenSocket_, kBacklog) != 0) {
    HLPR_Warning("[ZELVARIN] Link not opened: cannot listen on %s port %d (%s).\n", ip_.c_str(), port_,
                 errorText(errno).c_str());
    closeDescriptor(listenSocket_);
    return false;
  }
  // stopAccepting writes to this descriptor so that poll in the accept thread returns at once
  // instead of after kReapIntervalMs.
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    HLPR_Warning("[ZELVARIN] Link not opened: no wake-up descriptor (%s).\n", errorText(errno).c_str());
    closeDescriptor(listenSocket_);
    return false;
  }

  // The thread reads only these copies, so setKey, setChallenge or setSessionFactory on the engine
  // thread do not touch what it uses.
  acceptFactory_ = factory_;
  acceptKey_ = key_;
  acceptChallenge_ = challenge_;
  stopRequested_.store(false);
  // Set before the thread starts: a thread that fails at once stores false afterwards, and that
  // value is not overwritten.
  connected_.store(true);
  try {
    // std::thread raises std::system_error when no thread can be started.
    acceptThread_ = std::thread(&ListenServer::WaitForConnections, this);
  } catch (const std::system_error&) {
    connected_.store(false);
    HLPR_Warning("[ZELVARIN] Link not opened: cannot start the accept thread.\n");
    closeDescriptor(listenSocket_);
    closeDescriptor(wakeFd_);
    return false;
  }
  return true;
}

void ListenServer::stopAccepting() {
  // Only a started thread is joinable. The written 1 makes the eventfd readable, and the poll that
  // sees it then finds stopRequested_ set.
  if (acceptThread_.joinable()) {
    stopRequested_.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof(one));
    acceptThread_.join();
  }
  // Only now that no thread uses them.
  closeDescriptor(listenSocket_);
  closeDescriptor(wakeFd_);
}

void ListenServer::closeServer() {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
  stopAccepting();
  connected_.store(false);

  // The list is emptied under its mutex and the sessions are torn down after
  // it is released: a session thread may be waiting for it in broadcastMsg.
  std::vector<std::unique_ptr<ICommunicateSession>> closing;
  {
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    closing.swap(sessions_);
  }
  for (std::unique_ptr<ICommunicateSession>& session : closing) {
    // closing owns the sessions now: each is torn down, then deleted by reset.
    session->teardownSession();
    session.reset();
  }
}

void ListenServer::broadcastMsg(const StringEx& text, int number) {
  StringEx payload;
  // For example text "Player" and number 5 give the payload "Player+5" and the packet
  // "NONE!13!Player+5".
  payload.paramString("%s+%i", text.c_str(), number);
  // The list mutex is held while each session's addMsg queues the packet.
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  for (const std::unique_ptr<ICommunicateSession>& session : sessions_) {
    // Peers that have not proven the challenge learn nothing.
    if (session->isConnected() && session->isAuthenticated()) {
      createPacket(session.get(), "NONE", 13, payload);
    }
  }
}

bool ListenServer::createPacket(ICommunicateSession* session, const StringEx& tag, int code,
                                const StringEx& payload) {
  if (session == nullptr) return false;
  StringEx packet;
  // For example tag "NONE", code 13 and payload "a+1" give "NONE!13!a+1".
  packet.paramString("%s%s%i%s%s", tag.c_str(), "!", code, "!", payload.c_str());
  session->addMsg(packet);
  return true;
}

std::size_t ListenServer::sessionCount() const {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  return sessions_.size();
}

// ---- Accept thread ---------------------------------------------------------

void ListenServer::WaitForConnections() {
  // Refusals and replacements are logged once each until a connection finds room.
  bool reportedFull = false;
  bool reportedReplaced = false;
  bool reportedResources = false;
  for (;;) {
    // Reaping before every poll releases ended sessions even when no connection comes, because
    // poll times out every kReapIntervalMs.
    reapSessions();
    int socket = -1;
    switch (newSession(socket)) {
      case AcceptResult::Stop:
        return;
      case AcceptResult::Failed:
        // The thread ends and the listener reports not connected; the socket and eventfd stay open
        // until stopAccepting closes them.
        connected_.store(false);
        return;
      case AcceptResult::Idle:
      case AcceptResult::Retry:
        continue;
      case AcceptResult::OutOfResources:
        if (!reportedResources) {
          HLPR_Warning("[ZELVARIN] Link listener out of descriptors; retrying.\n");
          reportedResources = true;
        }
        // waitForStop returns early on a wake-up, so closeServer is not held up by the back-off.
        if (waitForStop(kResourceBackoffMs)) return;
        continue;
      case AcceptResult::Accepted:
        break;
    }
    // Cleared after a successful accept, so the next shortage of descriptors is reported again.
    reportedResources = false;

    // Reaped again after the wait, so that a slot freed meanwhile counts.
    reapSessions();
    // Full at 8 connected sessions, or at 16 kept ones including shut-down sessions not yet
    // released. With 16 kept, aborting a session frees no kept slot before a reap, so the
    // connection is refused instead.
    if (liveSessionCount() >= kMaxSessions || sessionCount() >= kMaxKeptSessions) {
      const int replaced = sessionCount() < kMaxKeptSessions ? replaceOldestUnauthenticated() : 0;
      if (replaced == 0) {
        ::close(socket);
        if (!reportedFull) {
          HLPR_Warning("[ZELVARIN] Link connection refused: %zu sessions are open.\n", kMaxSessions);
          reportedFull = true;
        }
        continue;
      }
      if (!reportedReplaced) {
        HLPR_Warning("[ZELVARIN] Link session %i closed: replaced by a new connection while %zu sessions are open.\n",
                     replaced, kMaxSessions);
        reportedReplaced = true;
      }
    } else {
      // Room was found, so the next refusal or replacement is logged again.
      reportedFull = false;
      reportedReplaced = false;
    }
    openSession(socket);
  }
}

ListenServer::AcceptResult ListenServer::newSession(int& socket) {
  pollfd fds[2] = {{listenSocket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  const int ready = ::poll(fds, 2, kReapIntervalMs);
  // Checked before the poll result, so a wake-up ends the thread even while a connection is
  // pending.
  if (stopRequested_.load()) return AcceptResult::Stop;
  if (ready < 0) {
    if (errno == EINTR) return AcceptResult::Idle;
    HLPR_Warning("[ZELVARIN] Link listener stopped: poll failed (%s).\n", errorText(errno).c_str());
    return AcceptResult::Failed;
  }
  // POLLERR or POLLHUP on the listener also leads to accept4, whose errno then decides what
  // happens next.
  if (ready == 0 || (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) == 0) return AcceptResult::Idle;

  socket = ::accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
  if (socket >= 0) return AcceptResult::Accepted;
  const int error = errno;
  // EAGAIN here covers a connection that vanished between poll and accept4.
  if (isTransientAcceptError(error)) return AcceptResult::Retry;
  if (isResourceAcceptError(error)) return AcceptResult::OutOfResources;
  HLPR_Warning("[ZELVARIN] Link listener stopped: accept failed (%s).\n", errorText(error).c_str());
  return AcceptResult::Failed;
}

void ListenServer::openSession(int socket) {
  std::unique_ptr<ICommunicateSession> session(acceptFactory_());
  if (!session) {
    ::close(socket);
    return;
  }
  // counter_ is never reset, so ids keep rising across reconnects and start at 1, which leaves 0
  // free as the "none replaced" result.
  session->setID(++counter_);
  session->setSocket(socket);
  session->setKey(acceptKey_);
  session->setChallenge(acceptChallenge_);
  session->setIListenServer(this);
  session->setChannelType(ICommunicate::kChannelAes);
  ICommunicateSession* opened = session.get();
  // Listed before openChannel, so a session whose channel fails is still released by a reap.
  // opened stays valid because only this thread reaps, and closeServer joins this thread before it
  // takes the list.
  addSession(std::move(session));
  // A session whose threads could not all start ends at once and is released
  // by the next reap.
  opened->openChannel();
}

void ListenServer::addSession(std::unique_ptr<ICommunicateSession> session) {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  sessions_.push_back(std::move(session));
}

void ListenServer::reapSessions() {
  std::vector<std::unique_ptr<ICommunicateSession>> ended;
  std::vector<int> expired;
  {
    const auto now = std::chrono::steady_clock::now();
    // The atomic timeout is read once per reap; setAuthTimeoutMs may change it from another
    // thread.
    const auto deadline = std::chrono::milliseconds(authTimeoutMs_.load());
    std::lock_guard<std::mutex> lock(sessionsMutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      ICommunicateSession& session = **it;
      // For example a session accepted 31 s ago that has still not authenticated passes the
      // default 30000 ms deadline.
      if (session.isConnected() && !session.isAuthenticated() && now - session.openedAt() > deadline) {
        // Its threads end by themselves; a later reap releases it.
        session.abortConnection();
        expired.push_back(session.getID());
      }
      // A session aborted just above is normally not finished yet and stays in the list until a
      // later reap.
      if (session.isFinished()) {
        ended.push_back(std::move(*it));
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Logged after the list mutex is released.
  for (int id : expired) {
    HLPR_Warning("[ZELVARIN] Link session %i closed: not authenticated in time.\n", id);
  }
  // Their threads have all ended: teardown only joins them and closes the socket.
  for (std::unique_ptr<ICommunicateSession>& session : ended) {
    session->teardownSession();
    session.reset();
  }
}

int ListenServer::replaceOldestUnauthenticated() {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  // The list is in order of acceptance: the first match is the oldest.
  for (const std::unique_ptr<ICommunicateSession>& session : sessions_) {
    if (session->isConnected() && !session->isAuthenticated()) {
      // Its threads end by themselves and a later reap releases it; the
      // accept thread never waits for a live session's threads.
      session->abortConnection();
      return session->getID();
    }
  }
  return 0;
}

std::size_t ListenServer::liveSessionCount() const {
  std::lock_guard<std::mutex> lock(sessionsMutex_);
  // Only connected sessions count here; shut-down sessions still waiting for their threads count
  // only in sessionCount.
  return static_cast<std::size_t>(
      std::count_if(sessions_.begin(), sessions_.end(),
                    [](const std::unique_ptr<ICommunicateSession>& session) { return session->isConnected(); }));
}

bool ListenServer::waitForStop(int milliseconds) {
  pollfd wake = {wakeFd_, POLLIN, 0};
  ::poll(&wake, 1, milliseconds);
  return stopRequested_.load();
}
