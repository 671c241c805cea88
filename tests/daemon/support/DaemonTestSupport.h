// What the daemon tests share: a loopback listener that stands in for a game
// server's link listener (each accepted connection becomes a link test peer),
// and a daemon endpoint that records what reaches its handler.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ICommunicate.h"
#include "LinkTestPeer.h"

namespace daemontest {

// A listening socket on 127.0.0.1 with a port the system picked.
class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  // The next accepted connection as a peer with the key; its fd() is -1
  // when nobody connected within the limit.
  linktest::Peer accept(const std::string& keyText,
                        std::chrono::milliseconds limit = linktest::kWaitLimit);
  // The next accepted descriptor, -1 when none came within the limit.
  int acceptFd(std::chrono::milliseconds limit = linktest::kWaitLimit);
  void close();

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A client endpoint whose handler records every message; a message equal to
// one of the trigger words makes the handler act on its own endpoint.
class RecordingClient : public ICommunicateClient {
 public:
  ~RecordingClient() override { closeChannel(); }

  void processMessage(StringEx text) override;

  std::vector<std::string> messages() const;
  bool waitForCount(std::size_t count) const;

  // Runs on the receive worker for every message before it is recorded.
  std::function<void(RecordingClient&, const std::string&)> onMessage;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

}  // namespace daemontest
