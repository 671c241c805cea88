// bench_link: the plug-in's link listener on loopback with a session that
// echoes every message, and a client that speaks the wire format with the
// library's own cipher and splitter (as the daemon does). Prints:
//  - round-trip latency (median and 99th percentile) of one message at a time;
//  - messages per second echoed on one connection with the client sending
//    without waiting for the answers.
// Targets: median round trip under 250 us, at least 20,000 messages per second.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "Aes.h"
#include "ICommunicate.h"
#include "LinkTestPeer.h"
#include "ListenServer.h"
#include "MessageSplitter.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kKey[] = "benchmark link key";

class EchoSession : public ICommunicateSession {
 public:
  ~EchoSession() override { teardownSession(); }
  bool processMessage(StringEx text) override {
    if (!text.empty()) addMsg(text);
    return true;
  }
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bench_link: %s (errno %d)\n", what, errno);
  std::exit(1);
}

// The daemon's side of one link connection, reduced to what the benchmark needs.
class Client {
 public:
  explicit Client(int port) : peer_(kKey), splitter_(kKey) {
    if (!peer_.connect(port)) Fail("cannot connect to the listener");
  }

  void send(const std::string& text) {
    unsigned char cipher[zv::kBufferSize + 1];
    int length = 0;
    if (AES_Encrypt(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()), kKey,
                    cipher, length) == 0) {
      Fail("encryption failed");
    }
    if (!peer_.writeRaw(std::string(reinterpret_cast<const char*>(cipher), static_cast<std::size_t>(length)))) {
      Fail("send failed");
    }
  }

  std::string receive() {
    while (ready_.empty()) {
      unsigned char buffer[zv::kBufferSize];
      const ssize_t n = ::recv(peer_.fd(), buffer, sizeof(buffer), 0);
      if (n <= 0) Fail("connection ended");
      split_.clear();
      splitter_.feed(buffer, static_cast<std::size_t>(n), split_);
      ready_.insert(ready_.end(), split_.begin(), split_.end());
    }
    std::string text = std::move(ready_.front());
    ready_.pop_front();
    return text;
  }

 private:
  linktest::Peer peer_;  // the socket; the wire format is spoken with the library's own code here
  MessageSplitter splitter_;
  std::vector<std::string> split_;
  std::deque<std::string> ready_;
};

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void RoundTrips(Client& client, const std::string& text, int warmUp, int count) {
  for (int i = 0; i < warmUp; ++i) {
    client.send(text);
    if (client.receive() != text) Fail("wrong echo");
  }
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    client.send(text);
    const std::string echo = client.receive();
    times.push_back(Micros(Clock::now() - start));
    if (echo != text) Fail("wrong echo");
  }
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  const double p99 = times[times.size() * 99 / 100];
  std::printf("round trip, %4zu-character message (%4zu cipher bytes): median %7.1f us, p99 %7.1f us  (%d round trips)%s\n",
              text.size(), 16 * (text.size() / 16 + 1), median, p99, count,
              text.size() < 100 ? (median < 250.0 ? "  [target median < 250 us: met]" : "  [target median < 250 us: MISSED]")
                                : "");
}

void Throughput(Client& client, const std::string& text, int count) {
  const auto start = Clock::now();
  std::thread sender([&] {
    for (int i = 0; i < count; ++i) client.send(text);
  });
  for (int i = 0; i < count; ++i) {
    if (client.receive() != text) Fail("wrong echo");
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sender.join();
  const double rate = count / seconds;
  std::printf("throughput, %4zu-character message: %9.0f messages/s echoed on one connection  (%d messages)%s\n",
              text.size(), rate, count,
              text.size() < 100 ? (rate >= 20000.0 ? "  [target >= 20000/s: met]" : "  [target >= 20000/s: MISSED]")
                                : "");
}

}  // namespace

int main() {
  ListenServer listener;
  const int port = linktest::FreePort();
  listener.setIP("127.0.0.1");
  listener.setPort(port);
  listener.setKey(kKey);
  listener.setChallenge("benchmark challenge");
  listener.setSessionFactory([] { return new EchoSession; });
  if (!listener.connectServer()) Fail("the listener did not open");

  std::printf("bench_link: plug-in link listener on loopback, echo session, one connection\n");
  {
    Client client(port);
    const std::string keepAlive = "NONE!1!NONE";
    const std::string largest(ICommunicate::kMaxPlainText, 'x');
    RoundTrips(client, keepAlive, 2000, 20000);
    RoundTrips(client, largest, 500, 5000);
    Throughput(client, keepAlive, 200000);
    Throughput(client, largest, 20000);
  }
  listener.closeServer();
  return 0;
}
