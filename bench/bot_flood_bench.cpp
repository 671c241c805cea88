// bench_bot_flood: how long a staff member waits for the bot while a crowd of
// channel members floods it with commands, on the real IRC network WITHOUT
// the IRCv3 account capabilities (scripts/test_ircd.sh start-plain), where
// every command that needs rights waits for a WHOIS answer.
//
// The scene: one staff member ("sam", logged in to his staff account) and
// 80 members logged in to no account sit in the channel with the bot. Each
// member sends 6 commands at once (a burst: "-users", "-kick", "-gag",
// "-ban", which need rights, "-curmap" and "-info", which the bot answers in
// the channel once per 30 s), then one command every 2 s (a steady flood)
// for 90 s, then stops. Sam asks "-users 1" right after the burst, every 5 s
// during the steady flood, at once after it and every 5 s for 30 s more.
// Each ask carries a mark of its own that the game server echoes, so every
// answer is matched to its ask; the time from sam's line to the answer is
// printed per ask, and "no answer" when none came within 30 s of the last
// ask (the command was dropped). Then the median and the longest wait during
// and after the flood. Nothing is asserted.
//
// Needs the plain network's variables (ZV_IRC_PLAIN_HOST, _PORT) and the
// private MariaDB's (scripts/test_mariadb.sh). Knobs: ZV_FLOOD_MEMBERS (80),
// ZV_FLOOD_SECONDS (90).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CrowdScene.h"
#include "IrcTestSupport.h"
#include "NetworkTestSupport.h"
#include "ZelvarinBot.h"

namespace {

using Clock = std::chrono::steady_clock;
using irctest::eventually;
using irctest::Ms;

constexpr Ms kGiveUpAfter = Ms(30000);

int knob(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// Sam's asks and when their answers arrived, watched on a thread of its own.
class Asks {
 public:
  explicit Asks(irctest::CrowdScene& scene) : scene_(scene), watcher_([this] { watch(); }) {}
  ~Asks() {
    stop_ = true;
    watcher_.join();
  }

  void ask(const std::string& when) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string mark = "q" + std::to_string(asks_.size() + 1);
    asks_.push_back({when, mark, Clock::now(), {}, false});
    scene_.samAsks(mark);
  }
  bool allAnswered() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : asks_) {
      if (!e.answered) return false;
    }
    return true;
  }
  // Seconds per ask, < 0 for no answer, in the order asked.
  std::vector<std::pair<std::string, double>> results() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<std::string, double>> out;
    for (const Entry& e : asks_) {
      out.push_back({e.when, e.answered ? std::chrono::duration<double>(e.answeredAt - e.askedAt).count() : -1.0});
    }
    return out;
  }

 private:
  struct Entry {
    std::string when;
    std::string mark;
    Clock::time_point askedAt;
    Clock::time_point answeredAt;
    bool answered;
  };
  void watch() {
    const std::string head = scene_.answerTo("");
    size_t seen = 0;
    while (!stop_) {
      const std::vector<std::string> lines = scene_.sam().lines();
      const auto now = Clock::now();
      for (; seen < lines.size(); ++seen) {
        const size_t at = lines[seen].find(head);
        if (at == std::string::npos) continue;
        const std::string mark = lines[seen].substr(at + head.size());
        std::lock_guard<std::mutex> lock(mutex_);
        for (Entry& e : asks_) {
          if (e.mark == mark && !e.answered) {
            e.answered = true;
            e.answeredAt = now;
          }
        }
      }
      std::this_thread::sleep_for(Ms(5));
    }
  }

  irctest::CrowdScene& scene_;
  std::mutex mutex_;
  std::vector<Entry> asks_;
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

void summarise(const char* what, const std::vector<std::pair<std::string, double>>& results, size_t from, size_t to) {
  std::vector<double> answered;
  for (size_t i = from; i < to; ++i) {
    if (results[i].second >= 0) answered.push_back(results[i].second);
  }
  std::sort(answered.begin(), answered.end());
  if (answered.empty()) {
    std::printf("%s: %zu asks, none answered\n", what, to - from);
    return;
  }
  std::printf("%s: %zu asks, %zu answered, %zu not; median %.2f s, longest %.2f s\n", what, to - from,
              answered.size(), to - from - answered.size(), answered[answered.size() / 2], answered.back());
}

}  // namespace

int main() {
  const irctest::TestNetwork network("ZV_IRC_PLAIN");
  if (!network.found()) {
    std::fprintf(stderr, "%s\n", network.missing().c_str());
    return 2;
  }
  const int members = knob("ZV_FLOOD_MEMBERS", 80);
  const int floodSeconds = knob("ZV_FLOOD_SECONDS", 90);
  const auto fail = [](const char* what) {
    std::fprintf(stderr, "bench_bot_flood: %s\n", what);
    return 2;
  };
  irctest::CrowdScene scene(network, std::to_string(::getpid() % 100000), members);
  if (!scene.prepare()) return fail("the game-server stand-in cannot listen");
  if (!scene.samJoins()) return fail("sam did not log in and join");
  if (!scene.crowdJoins()) return fail("the crowd did not join");

  irctest::QuickRegistrationClock ircClock;
  ZelvarinBot bot;
  if (!irctest::startBot(bot, ircClock, scene.configPath())) return fail("the bot did not connect");
  // The names list is asked about one nick a second: wait until every nick
  // has had its turn, so that the flood meets a settled bot.
  if (!eventually([&] { return bot.channelUsers().getAccount(scene.sam().nick()) == scene.sam().nick(); },
                  Ms(180000))) {
    return fail("the bot never learnt sam's account");
  }
  std::this_thread::sleep_for(std::chrono::seconds(members + 5));

  std::printf("bench_bot_flood: plain network, %d members; a burst of %zu commands each, then one command each every "
              "2 s for %d s\n",
              members, irctest::CrowdScene::kCommandCount, floodSeconds);
  std::fflush(stdout);
  Asks asks(scene);
  scene.burst();
  asks.ask("right after the burst");

  irctest::EverySecond flood(floodSeconds, [&](int second) { scene.floodSecond(second); });
  for (int t = 5; t < floodSeconds; t += 5) {
    std::this_thread::sleep_until(flood.started() + std::chrono::seconds(t));
    asks.ask("flood +" + std::to_string(t) + " s");
  }
  flood.wait();
  const auto floodEnd = Clock::now();
  const size_t during = asks.results().size();
  asks.ask("at once after the flood");
  for (int t = 5; t <= 30; t += 5) {
    std::this_thread::sleep_until(floodEnd + std::chrono::seconds(t));
    asks.ask("after the flood +" + std::to_string(t) + " s");
  }
  eventually([&] { return asks.allAnswered(); }, kGiveUpAfter);

  const auto results = asks.results();
  for (const auto& [when, seconds] : results) {
    if (seconds < 0) {
      std::printf("  %-28s no answer\n", when.c_str());
    } else {
      std::printf("  %-28s %6.2f s\n", when.c_str(), seconds);
    }
  }
  summarise("during the flood", results, 0, during);
  summarise("after the flood", results, during, results.size());
  bot.shutdown();
  return 0;
}
