// The plug-in's link listener: it listens on the address and port of section
// Ircbot of the plug-in's INI file, accepts the daemon's connections on a
// thread of its own, makes one session per connection (through a factory, so
// that the core plugs its link-command session in) and relays bans to every
// authenticated session.
//
// Limits that keep the listener sound when anyone can reach its port:
//  - at most kMaxSessions live sessions; a connection beyond that replaces
//    the oldest session whose peer has not authenticated, and is closed at
//    once only when every live session has authenticated (so that idle
//    connections cannot lock the daemon out);
//  - a session whose connection ended is released by the accept thread once
//    its threads have finished (checked at every accept and every
//    kReapIntervalMs);
//  - transient accept errors are retried (running out of descriptors with a
//    short back-off) instead of ending the accept thread;
//  - the link is not opened with an empty Key or Challenge.
//
// Threads: the engine thread sets up, connects and closes; the accept thread
// adds and releases sessions; session process threads and the engine thread
// call broadcastMsg. The session list has a mutex of its own, which is never
// held while a session is torn down, so a session thread calling
// broadcastMsg while the listener closes cannot deadlock.
//
// Only IPv4 is served; the Windows variant is not part of this build.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ICommunicate.h"
#include "StringEx.h"

class IListenServer {
 public:
  virtual ~IListenServer() = default;

  // Reads the settings; true when the link is set up.
  virtual bool setupServer() = 0;
  // The Enabled setting as last read by setupServer.
  virtual bool isEnabled() const = 0;
  // Binds, listens and starts the accept thread; true when all of that worked.
  virtual bool connectServer() = 0;
  // True while the listener listens and its accept thread accepts.
  virtual bool isConnected() const = 0;
  // Stops listening and deletes every session.
  virtual void closeServer() = 0;
  // Relays a ban: queues "NONE!13!<text>+<number>" on every connected,
  // authenticated session.
  virtual void broadcastMsg(const StringEx& text, int number) = 0;
  // Queues the packet "<tag>!<code>!<payload>" on the session; true when queued.
  virtual bool createPacket(ICommunicateSession* session, const StringEx& tag, int code,
                            const StringEx& payload) = 0;
};

class ListenServer : public IListenServer {
 public:
  // Makes the session object of a new connection (the listener owns and
  // deletes it); nullptr closes the connection.
  using SessionFactory = std::function<ICommunicateSession*()>;
  // Writes the path of the plug-in's INI file into its argument.
  using IniPathProvider = std::function<void(StringEx&)>;

  static constexpr std::size_t kMaxSessions = 8;
  // Sessions kept at most, counting those whose connection was shut down but
  // whose threads have not finished yet.
  static constexpr std::size_t kMaxKeptSessions = 2 * kMaxSessions;
  // Pending connections the system holds until the accept thread takes them.
  static constexpr int kBacklog = 1;
  static constexpr int kReapIntervalMs = 250;
  // A connection that has not proven the challenge this long after it was
  // accepted is closed, so that idle or hostile peers cannot hold every
  // session slot. The daemon authenticates with its first packet.
  static constexpr int kDefaultAuthTimeoutMs = 30000;
  // Pause before accepting again when the process is out of descriptors.
  static constexpr int kResourceBackoffMs = 100;

  ListenServer();
  // closeServer.
  ~ListenServer() override;
  ListenServer(const ListenServer&) = delete;
  ListenServer& operator=(const ListenServer&) = delete;

  // Seams set once by the plug-in before the link is first connected.
  void setSessionFactory(SessionFactory factory);
  void setIniPathProvider(IniPathProvider provider);

  // Reads Ip, Port, Key, Challenge and Enabled from section Ircbot. Enabled is
  // taken first, whatever follows. False (earlier settings kept) when there
  // is no INI path, when Ip is missing or "127.0.0.1" (the link is not set
  // up), or when Key or Challenge is empty (logged, without the values).
  bool setupServer() override;
  bool isEnabled() const override { return enabled_; }

  // Stops an earlier accept thread, then binds the ip (host name or dotted
  // address, first IPv4 address found) and port with SO_REUSEADDR, listens
  // and starts the accept thread. False, with a log line, when the port is
  // outside 1-65535, key or challenge is empty, there is no session factory,
  // the name does not resolve, a socket call fails or the thread cannot start.
  bool connectServer() override;
  bool isConnected() const override { return connected_.load(); }

  // Stops the accept thread, closes the listening socket, then tears down and
  // deletes every session. Harmless when already closed.
  void closeServer() override;

  void broadcastMsg(const StringEx& text, int number) override;
  bool createPacket(ICommunicateSession* session, const StringEx& tag, int code,
                    const StringEx& payload) override;

  void setIP(const StringEx& ip) { ip_ = ip; }
  void setPort(int port) { port_ = port; }
  void setKey(const StringEx& key) { key_ = key; }
  void setChallenge(const StringEx& challenge) { challenge_ = challenge; }
  const StringEx& getIP() const { return ip_; }
  int getPort() const { return port_; }

  // Sessions currently kept (connected or not yet released).
  std::size_t sessionCount() const;

  // How long a new connection may stay unauthenticated (tests shorten it).
  void setAuthTimeoutMs(int milliseconds) { authTimeoutMs_.store(milliseconds); }

 private:
  enum class AcceptResult { Accepted, Idle, Retry, OutOfResources, Stop, Failed };

  // The accept thread and its steps.
  void WaitForConnections();
  AcceptResult newSession(int& socket);
  void addSession(std::unique_ptr<ICommunicateSession> session);
  void openSession(int socket);
  void reapSessions();
  // Shuts down the oldest connected session that has not authenticated (the
  // next reap releases it); its id, or 0 when every connected session has
  // authenticated.
  int replaceOldestUnauthenticated();
  // Sessions whose connection is still up.
  std::size_t liveSessionCount() const;
  bool waitForStop(int milliseconds);

  void stopAccepting();

  // Settings (engine thread).
  StringEx ip_ = "127.0.0.1";
  int port_ = 25;
  StringEx challenge_;
  StringEx key_;
  bool enabled_ = false;
  std::atomic<int> authTimeoutMs_{kDefaultAuthTimeoutMs};
  SessionFactory factory_;
  IniPathProvider iniPathProvider_;

  // What the running accept thread works with: copied by connectServer.
  SessionFactory acceptFactory_;
  StringEx acceptKey_;
  StringEx acceptChallenge_;
  int counter_ = 0;  // accept thread

  int listenSocket_ = -1;
  int wakeFd_ = -1;
  sockaddr_in address_{};
  std::thread acceptThread_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> connected_{false};
  std::mutex lifecycleMutex_;  // connectServer / closeServer

  mutable std::mutex sessionsMutex_;
  std::vector<std::unique_ptr<ICommunicateSession>> sessions_;
};
