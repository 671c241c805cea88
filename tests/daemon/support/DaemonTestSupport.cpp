/*
 * Provides a TCP listener on the loopback address with a port the system picks, whose accepted
 * connections become link test peers, and a client endpoint that records every message it
 * receives. accept wraps the descriptor from acceptFd in a peer, and the peer keeps a descriptor
 * of -1 when nobody connected.
 */
#include "DaemonTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace daemontest {

LoopbackListener::LoopbackListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a port; getsockname below reads it back, and after a failed bind
  // or listen port_ stays 0.
  address.sin_port = 0;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd_, 16) != 0) {
    close();
    return;
  }
  socklen_t length = sizeof(address);
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { close(); }

void LoopbackListener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int LoopbackListener::acceptFd(std::chrono::milliseconds limit) { return linktest::AcceptWithin(fd_, limit); }

linktest::Peer LoopbackListener::accept(const std::string& keyText, std::chrono::milliseconds limit) {
  linktest::Peer peer(keyText);
  const int fd = acceptFd(limit);
  if (fd >= 0) peer.adopt(fd);
  return peer;
}

void RecordingClient::processMessage(StringEx text) {
  const std::string s = text;
  // onMessage runs before the mutex is taken, so the handler can call messages() on the same
  // client without deadlocking.
  if (onMessage) onMessage(*this, s);
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back(s);
}

std::vector<std::string> RecordingClient::messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

bool RecordingClient::waitForCount(std::size_t count) const {
  // True as soon as at least count messages are recorded, including ones that arrived before the
  // call.
  return linktest::WaitUntil([&] { return messages().size() >= count; });
}

}  // namespace daemontest
