#include "ICommunicate.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <system_error>

namespace {

// The endpoint whose worker thread is running on this thread, if any: a
// thread must never join itself.
thread_local const ICommunicate* tl_ownEndpoint = nullptr;

// Takes the front text of a queue under its mutex; false when it is empty.
bool popFront(std::mutex& mutex, std::deque<StringEx>& queue, StringEx& text) {
  std::lock_guard<std::mutex> lock(mutex);
  if (queue.empty()) return false;
  text = std::move(queue.front());
  queue.pop_front();
  return true;
}

}  // namespace

ICommunicate::ICommunicate() = default;

ICommunicate::~ICommunicate() { closeChannel(); }

void ICommunicate::setSocket(int socket) {
  socket_ = socket;
  if (socket_ >= 0) {
    // Link messages are small and answered at once: do not hold them back.
    const int on = 1;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }
}

void ICommunicate::setChannelType(int type) { channelType_ = type; }

void ICommunicate::setKey(const StringEx& keyText) {
  key_ = keyText;
  receiver_.setKey(keyText);
}

bool ICommunicate::isFinished() const {
  return threadsStarted_.load() && threadsRunning_.load() == 0;
}

bool ICommunicate::startThreads() {
  if (threadsStarted_.exchange(true)) return false;
  struct Step {
    std::thread* thread;
    void (ICommunicate::*body)();
  };
  const Step steps[] = {{&recvThread_, &ICommunicate::ThreadRecv},
                        {&processThread_, &ICommunicate::ProcessThreadRecv},
                        {&sendThread_, &ICommunicate::ThreadSend}};
  for (const Step& step : steps) {
    threadsRunning_.fetch_add(1);
    try {
      *step.thread = std::thread([this, body = step.body] {
        tl_ownEndpoint = this;
        (this->*body)();
        threadEnded();
      });
    } catch (const std::system_error&) {
      threadsRunning_.fetch_sub(1);
      // The threads already running see the shutdown and end.
      shutdownConnection();
      return false;
    }
  }
  return true;
}

void ICommunicate::addMsg(const StringEx& text) {
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (sendEnded_) return;
    sendQueue_.push_back(text);
  }
  sendCondition_.notify_one();
}

int ICommunicate::sendMsg(const StringEx& text) {
  if (!connected_.load()) return -1;
  const int sent = zv::link::sendMessage(socket_, channelType_, key_, text);
  if (sent < 0) {
    // The connection is unusable: stop the receive side too, so that the
    // threads end and the listener can release the session.
    connected_.store(false);
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  }
  return sent;
}

int ICommunicate::recvMsg(std::vector<StringEx>& messages) {
  const int n = receiver_.receive(socket_, channelType_, messages);
  if (n <= 0) connected_.store(false);
  return n;
}

void ICommunicate::shutdownConnection() {
  closing_.store(true);
  connected_.store(false);
  // The descriptor is closed only after the threads are joined, so this can
  // never hit a number the process has meanwhile given to another file.
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  signalEventSend();
  signalEventRecv();
}

void ICommunicate::closeChannel() {
  if (tl_ownEndpoint == this) {
    shutdownConnection();
    return;
  }
  std::lock_guard<std::mutex> guard(closeMutex_);
  if (closed_) return;
  shutdownConnection();
  for (std::thread* thread : {&recvThread_, &processThread_, &sendThread_}) {
    if (thread->joinable()) thread->join();
  }
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
  }
  closed_ = true;
}

// ---- Threads -------------------------------------------------------------

void ICommunicate::signalEventSend() {
  // Taking the mutex orders the flag changes before the wake-up against the
  // waiter's test of its condition: no wake-up is lost.
  { std::lock_guard<std::mutex> lock(sendMutex_); }
  sendCondition_.notify_all();
}

void ICommunicate::signalEventRecv() {
  { std::lock_guard<std::mutex> lock(recvMutex_); }
  recvCondition_.notify_all();
}

void ICommunicate::waitForSingleSend() {
  std::unique_lock<std::mutex> lock(sendMutex_);
  sendCondition_.wait(lock, [this] { return !sendQueue_.empty() || closing_.load() || !connected_.load(); });
}

void ICommunicate::waitForSignalRecv() {
  std::unique_lock<std::mutex> lock(recvMutex_);
  recvCondition_.wait(lock, [this] { return !recvQueue_.empty() || recvEnded_ || closing_.load(); });
}

bool ICommunicate::getQueueSend(StringEx& text) { return popFront(sendMutex_, sendQueue_, text); }

bool ICommunicate::getQueueRecv(StringEx& text) { return popFront(recvMutex_, recvQueue_, text); }

void ICommunicate::ThreadSend() {
  StringEx text;
  for (;;) {
    waitForSingleSend();
    // Every text leaves the queue after its send, whatever the result: texts
    // queued while not connected are dropped this way.
    while (getQueueSend(text)) sendMsg(text);
    if (!connected_.load() || closing_.load()) break;
  }
  std::lock_guard<std::mutex> lock(sendMutex_);
  sendEnded_ = true;
  sendQueue_.clear();
}

void ICommunicate::ThreadRecv() {
  std::vector<StringEx> received;
  for (;;) {
    received.clear();
    const int result = recvMsg(received);
    if (result == 0 && !closing_.load()) {
      received.emplace_back();  // the peer closed the connection: one empty text says so
    }
    if (!received.empty()) {
      std::lock_guard<std::mutex> lock(recvMutex_);
      for (StringEx& text : received) recvQueue_.push_back(std::move(text));
    }
    if (result <= 0 || !connected_.load()) break;
    if (!received.empty()) recvCondition_.notify_one();
  }
  // The connection has ended: let the process thread finish the queue and
  // the send thread stop.
  connected_.store(false);
  {
    std::lock_guard<std::mutex> lock(recvMutex_);
    recvEnded_ = true;
  }
  recvCondition_.notify_all();
  signalEventSend();
}

void ICommunicate::ProcessThreadRecv() {
  StringEx text;
  for (;;) {
    waitForSignalRecv();
    // processMessage runs without the queue mutex held.
    while (getQueueRecv(text)) processMessage(std::move(text));
    std::lock_guard<std::mutex> lock(recvMutex_);
    if (recvQueue_.empty() && (recvEnded_ || closing_.load())) break;
  }
}

// ---- ICommunicateSession ---------------------------------------------------

ICommunicateSession::~ICommunicateSession() { teardownSession(); }

void ICommunicateSession::setChallenge(StringEx /*challenge*/) {}

bool ICommunicateSession::isAuthenticated() const { return false; }

bool ICommunicateSession::openChannel() {
  openedAt_ = std::chrono::steady_clock::now();
  markConnected();
  return startThreads();
}
