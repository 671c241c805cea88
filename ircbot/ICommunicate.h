// The daemon's link endpoints.
//
// ICommunicate is one TCP connection of the daemon: to the IRC server (plain
// text, channel type 0) or to a game server's link listener (AES, channel
// type 1). Each connection has a receive worker (RecvThread: a producer that
// waits in waitOn for the next message, a worker that hands it to
// processMessage) and a send worker (SendThread: sends every queued text with
// sendMsg). ICommunicateClient adds the address it connects to.
//
// Transport: one message is one cipher text (AES-256-CBC of the whole text,
// key from the MD5 of the key text) written completely with one logical send;
// there is no framing. The bytes on the wire are the common library's
// zv::link (LinkWire.h), shared with the plug-in's endpoint: back-to-back
// cipher texts that arrive in one receive are cut apart by its splitter,
// control bytes in link packets become blanks both ways, and a plain-text
// receive takes at most kMaxPlainText bytes with a NUL byte taken as a blank,
// so every byte the IRC server sends reaches the handler and only a receive
// of 0 bytes or an error ends the connection. What is this endpoint's own:
// bytes that cannot decrypt end the connection (the plug-in's endpoint keeps
// its connection).
//
// Connections: every successful openChannel makes a fresh connection (socket
// and workers); closeChannel ends the current one. The old connection's
// workers never touch a newer one, and its descriptor is closed only after
// both of its workers have ended, so no thread ever uses a descriptor number
// the system has since handed out again. Open and close may be called from
// any thread, also from the endpoint's own workers (the receive producer
// closes the connection when the peer goes; a receive worker may close or
// reopen it from processMessage): a close called on one of the connection's
// own threads only shuts the connection down and leaves its release to the
// next open or close from another thread (or the destructor). No lock is held
// while a thread is waited for. A send from a thread that is not one of the
// connection's own pins the connection without holding a reference to it,
// so such a sender never ends up releasing it (and waiting for its workers)
// from under a lock of its caller; the release waits for the pin instead.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "IProcessMessage.h"
#include "IWaitOn.h"
#include "LibCommonFlavour.h"
#include "LinkWire.h"
#include "StringEx.h"

class StopSignal;

class ICommunicate : public IWaitOn<StringEx>, public IProcessMessage<StringEx> {
 public:
  static constexpr int kChannelPlain = zv::link::kChannelPlain;
  static constexpr int kChannelAes = zv::link::kChannelAes;
  // Longest text sent as one message, and the most plain bytes one receive
  // takes (and hands over whole).
  static constexpr int kMaxPlainText = zv::link::kMaxPlainText;

  ICommunicate();
  // Closes the connection and releases every old one. A concrete endpoint
  // calls closeChannel() in its own destructor (processMessage is its own).
  // Never destroyed on one of its own worker threads.
  ~ICommunicate() override;
  ICommunicate(const ICommunicate&) = delete;
  ICommunicate& operator=(const ICommunicate&) = delete;

  // Receive producer: the next message of the calling worker's connection.
  // When the connection ends (peer close, error, bytes that do not decrypt)
  // the connection is closed and the producer ends without an item.
  void waitOn(StringEx& text) override;
  // Connects and starts fresh workers; true when connected with both running.
  virtual bool openChannel() = 0;
  // One message out on the calling thread (the send worker's connection, or
  // the current connection from any other thread): the text up to its first
  // NUL, at most kMaxPlainText characters, encrypted on channel type 1, sent
  // completely. The byte count sent, -1 when not connected or the socket
  // failed (the connection is then not connected), 0 when encryption failed
  // or the text is empty (nothing sent, the connection stays up).
  int sendMsg(StringEx text) override;
  void processMessage(StringEx text) override = 0;

  void setChannelType(int type) { channelType_.store(type); }
  int getChannelType() const { return channelType_.load(); }
  // The shared key text; the cipher key is derived from the whole text.
  void setKey(const StringEx& keyText);
  StringEx getKey() const;
  bool isConnected() const;

  // Starts the current connection's receive and send workers; true when both run.
  bool startThreads();
  // Ends the current connection: not connected, socket shut down, workers
  // told to stop (texts still queued are dropped). From any thread but the
  // connection's own it returns after its workers have ended and its socket
  // is closed. On an endpoint that is already closed it changes nothing.
  void closeChannel();
  // Shuts the current connection down without waiting for anything; its
  // producer then closes it. Safe from any thread.
  void abortConnection();
  // Queues a copy of the text on the current connection's send worker; from
  // any thread, never waits for the network. Dropped when not open.
  void addMsg(const StringEx& text);
  // One receive on the calling worker's connection (used by waitOn): the
  // byte count, with text set to the first whole message when one arrived
  // (others wait in the connection for the next call); 0 when the peer closed
  // or the bytes received cannot hold a message, -1 on error.
  int recvMsg(StringEx& text);

  // Every connection gets a number (1, 2, ...); 0 means none. The current
  // connection's, and that of the connection whose worker calls.
  std::uint64_t currentConnection() const;
  std::uint64_t callersConnection() const;

 protected:
  struct Connection;

  // Takes over a connected socket as the new current connection and starts
  // its workers. Called by openChannel of the concrete endpoint.
  bool beginConnection(int socket);
  // Serialises the open and close sequences of this endpoint. Never held
  // while a thread is waited for.
  std::mutex& sequenceMutex() const { return sequenceMutex_; }
  // Ends the current connection without waiting (shut down, workers
  // signalled) and moves it to the retired ones; false when there was none.
  // With only given, just when that connection is the current one.
  bool detachCurrent(const Connection* only = nullptr);
  // Waits for the retired connections' workers and closes their sockets;
  // the calling thread's own connection stays retired, and on a worker of
  // this endpoint so do those whose threads still run. Never call it with a
  // lock held that a worker may take.
  void reapRetired();
  // The peer closed the current connection (this end did not end it); on
  // the connection's receive producer, after the connection was ended.
  virtual void onPeerClosed() {}

 private:
  // The connection whose worker thread calls, or nullptr.
  Connection* ownConnection() const;
  void markFailed(Connection& connection);
  // One message out on the connection (see sendMsg).
  int sendOn(Connection& c, const StringEx& text);
  static void signalEnd(Connection& connection);
  int receiveOnce(Connection& connection, bool& gotMessage, StringEx& text);

  std::atomic<int> channelType_{kChannelPlain};
  mutable std::mutex keyMutex_;
  StringEx key_;  // under keyMutex_

  mutable std::mutex sequenceMutex_;
  mutable std::mutex connectionMutex_;
  std::shared_ptr<Connection> current_;                // under connectionMutex_
  std::vector<std::shared_ptr<Connection>> retired_;  // under connectionMutex_
  std::condition_variable unpinned_;                   // a pinned send ended
  std::uint64_t connectionCounter_ = 0;                // under connectionMutex_
};

// The connecting endpoint: resolves its IP text (host name or dotted IPv4
// address), connects with a timeout and starts the connection's workers.
class ICommunicateClient : public ICommunicate {
 public:
  // How long a connect may take before the server counts as unreachable.
  static constexpr int kDefaultConnectTimeoutMs = 5000;

  ICommunicateClient();
  ~ICommunicateClient() override;

  void setIP(const StringEx& ip);
  StringEx getIP() const;
  void setPort(int port) { port_.store(port); }
  int getPort() const { return port_.load(); }
  void setConnectTimeout(int milliseconds) { connectTimeoutMs_.store(milliseconds); }

  // Closes the previous connection, then resolves, connects and starts fresh
  // workers. False, not connected, when the host does not resolve, the
  // socket cannot be made, the connect fails or times out, or a worker
  // cannot be started.
  bool openChannel() override;
  // The same, but the connect is given up within kStopCheckMs once stop is
  // raised (false, not connected): a thread that opens a link on its own can
  // be stopped without sitting out the connect timeout.
  bool openChannel(const StopSignal& stop);
  static constexpr int kStopCheckMs = 20;

 private:
  bool open(const StopSignal* stop);

  mutable std::mutex ipMutex_;
  StringEx ip_;  // under ipMutex_
  std::atomic<int> port_{0};
  std::atomic<int> connectTimeoutMs_{kDefaultConnectTimeoutMs};
};
