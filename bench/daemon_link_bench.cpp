// bench_daemon_link: the daemon's relay against a game server's link
// listener on loopback (the plug-in core with its ContentSession on the
// in-memory engine, in a process of its own). Prints:
//  - request-to-answer time of "-curmap" (Relay::send of "#chan!6!NONE" until
//    the answer reaches the bot), median and 99th percentile;
//  - answers per second on one node with the requests sent without waiting;
//  - how long the answer of a "-curmap" waits when it is sent right behind a
//    command for another game server whose address drops packets (the link
//    to that one is down and being opened; the connect timeout is the
//    default 5 s).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "DaemonConsole.h"
#include "LinkTestPeer.h"
#include "Relay.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kKey[] = "benchmark link key";
const char kChallenge[] = "benchmark challenge";

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bench_daemon_link: %s\n", what);
  std::exit(1);
}

// Counts the answers that reach IRC.
class CountingBot : public IZelvarinBot {
 public:
  bool sendChannel(StringEx) override { return count(); }
  bool sendPrivmsg(StringEx, StringEx) override { return count(); }
  bool sendNotice(StringEx, StringEx) override { return count(); }
  bool sendReply(StringEx, StringEx) override { return count(); }

  long answers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
  }
  // Waits until at least n answers came; false after 10 s.
  bool waitFor(long n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return answers_ >= n; });
  }

 private:
  bool count() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++answers_;
    }
    changed_.notify_all();
    return true;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  long answers_ = 0;
};

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// A node of the relay for a game server on the loopback port.
RelayNode* AddNode(Relay& relay, const char* name, int port, IZelvarinBot& bot) {
  RelayNode* node = relay.add(name);
  node->setIP("127.0.0.1");
  node->setPort(port);
  node->setKey(kKey);
  node->setChallenge(kChallenge);
  node->setBot(&bot);
  return node;
}

}  // namespace

int main() {
  daemontest::ChildProcess server;
  if (!server.start(ZV_PLUGIN_PEER_PATH, {kKey, kChallenge, "de_dust2"})) Fail("cannot start the game server");
  const std::string port = server.waitForLine("PORT ");
  if (port.empty()) Fail("the game server did not start");

  CountingBot bot;
  Relay relay;
  RelayNode* node = AddNode(relay, "bench", std::stoi(port.substr(5)), bot);
  if (!node->openChannel()) Fail("the link did not open");
  node->authenticate();
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!node->isAuthenticated()) {
    if (Clock::now() > deadline) Fail("the link did not authenticate");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::printf("bench_daemon_link: Relay::send to the plug-in listener and ContentSession on loopback\n");
  const StringEx request = "#chan!6!NONE";
  long expected = bot.answers();
  for (int i = 0; i < 200; ++i) {  // warm-up
    relay.send(1, request);
    if (!bot.waitFor(++expected)) Fail("no answer");
  }
  const int rounds = 5000;
  std::vector<double> times;
  times.reserve(rounds);
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    relay.send(1, request);
    if (!bot.waitFor(++expected)) Fail("no answer");
    times.push_back(Micros(Clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  std::printf("request to answer (\"-curmap\"): median %7.1f us, p99 %7.1f us  (%d requests)\n",
              times[times.size() / 2], times[times.size() * 99 / 100], rounds);

  const int burst = 20000;
  const auto start = Clock::now();
  for (int i = 0; i < burst; ++i) relay.send(1, request);
  if (!bot.waitFor(expected + burst)) Fail("answers missing");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("throughput on one node: %9.0f requests answered per second  (%d requests)\n", burst / seconds,
              burst);

  linktest::SilentPort silent;
  AddNode(relay, "silent", silent.port(), bot);
  expected = bot.answers();
  const int behind = 5;
  std::vector<double> waits;
  for (int i = 0; i < behind; ++i) {
    const auto begin = Clock::now();
    relay.send(2, "#chan!8!5 x");
    relay.send(1, request);
    if (!bot.waitFor(++expected)) Fail("no answer behind the command for a server that drops packets");
    waits.push_back(Micros(Clock::now() - begin) / 1000.0);
  }
  std::sort(waits.begin(), waits.end());
  std::printf("answer of \"-curmap\" sent right behind a command for a server whose address drops packets: median "
              "%9.3f ms, max %9.3f ms  (%d rounds)\n",
              waits[waits.size() / 2], waits.back(), behind);

  relay.closeAll();
  if (server.stop() != 0) Fail("the game server did not end cleanly");
  return 0;
}
