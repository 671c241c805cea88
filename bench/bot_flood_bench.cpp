// bench_bot_flood: how long staff members wait for the bot while channel
// members keep it busy, on the real IRC networks of scripts/test_ircd.sh:
// the one WITHOUT the IRCv3 account capabilities ("plain", where every
// command that needs rights waits for a WHOIS answer) and the one WITH them
// ("caps", where the server names the sender's account on the command).
//
// Two scenes, each run on every network asked for:
//
// help: K registered members who are not staff (each logged in to an
//   account of its own, which the bot knows) type "-help" at the start of
//   each 31 s round (eight private lines each). The staff member sam, whose
//   account the bot has seen, asks "-users 1" one second into the round,
//   gags a player ("-gag 1 5", answered in the channel) a second later and
//   asks "-users 1" again mid-round. After the last round sam asks once more
//   at the start of a round in which nobody asks for help ("right after"),
//   then the crowd quits and sam asks again ("after the crowd left").
//
// flood: 80 members logged in to no account send 6 commands each at once
//   (a burst: "-users", "-kick", "-gag", "-ban", which need rights,
//   "-curmap" and "-info", which the bot answers in the channel once per
//   30 s), then one command every 2 s for 90 s, then stop. sam asks
//   "-users 1" right after the burst, every 5 s during the flood, at once
//   after it and every 5 s for 30 s more. The staff member tess, whose
//   account the bot has not seen, joins 10 s into the flood and asks
//   "-users 1" every 15 s from 15 s on, and after the flood like sam.
//
// Each ask carries a mark of its own that the game server echoes, so every
// answer is matched to its ask; the time from the staff line to the answer
// is printed per ask, "no answer" when none came within 60 s of the last ask
// (the command or its answer was dropped). A table at the end gives, per
// scene, network, crowd, staff member and phase: asks, answered, median and
// longest wait. Nothing is asserted.
//
// Needs the networks' variables (ZV_IRC_PLAIN_HOST, _PORT; ZV_IRC_HOST,
// _PORT) and the private MariaDB's (scripts/test_mariadb.sh). Knobs:
//   ZV_FLOOD_NETWORKS  "plain caps"  the networks (missing ones are skipped)
//   ZV_FLOOD_SCENES    "help flood"  the scenes
//   ZV_HELP_CROWDS     "4 10 30"     the crowd sizes K of the help scene
//   ZV_HELP_ROUNDS     3             its rounds of 31 s
//   ZV_FLOOD_MEMBERS   80            the flood scene's crowd
//   ZV_FLOOD_SECONDS   90            its steady flood
// The help scene takes about 2.5 minutes per K and network, the flood scene
// about 5 minutes per network.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CrowdScene.h"
#include "IrcTestSupport.h"
#include "NetworkTestSupport.h"
#include "ZelvarinBot.h"

namespace {

using Clock = std::chrono::steady_clock;
using irctest::CrowdScene;
using irctest::eventually;
using irctest::IrcUser;
using irctest::Ms;

constexpr Ms kGiveUpAfter = Ms(60000);
constexpr int kRoundSeconds = 31;

int knob(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

std::vector<std::string> words(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  std::istringstream in(value != nullptr && *value != '\0' ? value : fallback);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// The staff's asks and when their answers arrived, watched on a thread of
// its own.
class Asks {
 public:
  Asks() : watcher_([this] { watch(); }) {}
  ~Asks() {
    stop_ = true;
    watcher_.join();
  }

  // who says the text now; the ask is answered when a line holding expect
  // reaches who.
  void ask(const std::string& staff, const std::string& phase, IrcUser& who, const std::string& expect,
           const std::function<void()>& say) {
    std::lock_guard<std::mutex> lock(mutex_);
    asks_.push_back({staff, phase, &who, expect, Clock::now(), {}, false});
    say();
  }
  bool allAnswered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::all_of(asks_.begin(), asks_.end(), [](const Entry& e) { return e.answered; });
  }

  struct Result {
    std::string staff;
    std::string phase;
    double seconds;  // < 0: no answer
  };
  std::vector<Result> results() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Result> out;
    for (const Entry& e : asks_) {
      out.push_back({e.staff, e.phase,
                     e.answered ? std::chrono::duration<double>(e.answeredAt - e.askedAt).count() : -1.0});
    }
    return out;
  }

 private:
  struct Entry {
    std::string staff;
    std::string phase;
    IrcUser* who;
    std::string expect;
    Clock::time_point askedAt;
    Clock::time_point answeredAt;
    bool answered;
  };
  void watch() {
    std::map<IrcUser*, size_t> seen;
    while (!stop_) {
      std::vector<IrcUser*> users;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Entry& e : asks_) {
          if (std::find(users.begin(), users.end(), e.who) == users.end()) users.push_back(e.who);
        }
      }
      const auto now = Clock::now();
      for (IrcUser* user : users) {
        const std::vector<std::string> lines = user->linesFrom(seen[user]);
        seen[user] += lines.size();
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& line : lines) {
          for (Entry& e : asks_) {
            if (e.who == user && !e.answered && line.find(e.expect) != std::string::npos) {
              e.answered = true;
              e.answeredAt = now;
            }
          }
        }
      }
      std::this_thread::sleep_for(Ms(5));
    }
  }

  std::mutex mutex_;
  std::vector<Entry> asks_;
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

// One row of the final table.
struct Row {
  std::string scene;
  std::string network;
  std::string crowd;
  std::string staff;
  std::string phase;
  size_t asks = 0;
  std::vector<double> answered;
};
std::vector<Row> table;

void printAsksAndCollect(const std::string& scene, const std::string& network, const std::string& crowd,
                         const std::vector<Asks::Result>& results) {
  for (const Asks::Result& r : results) {
    if (r.seconds < 0) {
      std::printf("  %-5s %-34s no answer\n", r.staff.c_str(), r.phase.c_str());
    } else {
      std::printf("  %-5s %-34s %6.2f s\n", r.staff.c_str(), r.phase.c_str(), r.seconds);
    }
    // Rows by staff member and phase, in the order they first appear.
    const std::string phase = r.phase.substr(0, r.phase.find(" #"));
    auto row = std::find_if(table.begin(), table.end(), [&](const Row& x) {
      return x.scene == scene && x.network == network && x.crowd == crowd && x.staff == r.staff && x.phase == phase;
    });
    if (row == table.end()) {
      table.push_back({scene, network, crowd, r.staff, phase, 0, {}});
      row = table.end() - 1;
    }
    ++row->asks;
    if (r.seconds >= 0) row->answered.push_back(r.seconds);
  }
  std::fflush(stdout);
}

void printTable() {
  std::printf("\n| scene | network | crowd | staff | phase | asks | answered | median s | longest s |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (Row& row : table) {
    std::sort(row.answered.begin(), row.answered.end());
    std::printf("| %s | %s | %s | %s | %s | %zu | %zu |", row.scene.c_str(), row.network.c_str(), row.crowd.c_str(),
                row.staff.c_str(), row.phase.c_str(), row.asks, row.answered.size());
    if (row.answered.empty()) {
      std::printf(" - | - |\n");
    } else {
      std::printf(" %.2f | %.2f |\n", row.answered[row.answered.size() / 2], row.answered.back());
    }
  }
  std::fflush(stdout);
}

std::string newTag(const std::string& what) {
  static int run = 0;
  return std::to_string(::getpid() % 100000) + what + std::to_string(run++);
}

bool fail(const char* what) {
  std::fprintf(stderr, "bench_bot_flood: %s\n", what);
  return false;
}

// The bot as the daemon runs it, on a clock whose registration pauses are
// short; false when it did not connect or never learnt sam's account.
bool startBot(ZelvarinBot& bot, IrcClock& clock, CrowdScene& scene) {
  if (!irctest::startBot(bot, clock, scene.configPath())) return fail("the bot did not connect");
  if (!eventually([&] { return bot.channelUsers().getAccount(scene.sam().nick()) == scene.sam().nick(); },
                  Ms(180000))) {
    return fail("the bot never learnt sam's account");
  }
  return true;
}

bool helpScene(const irctest::TestNetwork& network, const std::string& networkName, int members, int rounds) {
  CrowdScene scene(network, newTag("h"), members, CrowdScene::Crowd::kRegistered);
  if (!scene.prepare()) return fail("the game-server stand-in cannot listen");
  if (!scene.samJoins()) return fail("sam did not log in and join");
  if (!scene.crowdJoins()) return fail("the crowd did not register and join");
  irctest::QuickRegistrationClock ircClock;
  ZelvarinBot bot;
  if (!startBot(bot, ircClock, scene)) return false;
  // Every member's account is known (the names list is asked about one
  // nick a second): each "-help" is answered with the eight lines.
  const bool known = eventually(
      [&] {
        for (const auto& m : scene.crowd()) {
          if (bot.channelUsers().getAccount(m->nick()) != m->nick()) return false;
        }
        return true;
      },
      Ms(1000 * (members + 60)));
  if (!known) return fail("the bot never learnt every member's account");
  std::this_thread::sleep_for(std::chrono::seconds(3));

  std::printf("bench_bot_flood help: %s network, %d registered members ask for help at the start of each %d s round, "
              "%d rounds\n",
              networkName.c_str(), members, kRoundSeconds, rounds);
  std::fflush(stdout);
  IrcUser& sam = scene.sam();
  Asks asks;
  int marks = 0;
  // The phase, the kind of answer, and the round's number after " #".
  const auto asksUsers = [&](const std::string& phase, const std::string& n = "") {
    const std::string mark = "q" + std::to_string(++marks);
    asks.ask("sam", phase + " (users)" + n, sam, scene.usersAnswerTo(sam, mark), [&] { scene.asksUsers(sam, mark); });
  };
  const auto gags = [&](const std::string& phase, const std::string& n = "") {
    const std::string mark = "g" + std::to_string(++marks);
    asks.ask("sam", phase + " (gag)" + n, sam, scene.gagAnswerTo(mark), [&] { scene.gags(sam, mark); });
  };
  const auto start = Clock::now();
  const auto at = [&](int seconds) { std::this_thread::sleep_until(start + std::chrono::seconds(seconds)); };
  for (int r = 0; r < rounds; ++r) {
    const int round = r * kRoundSeconds;
    const std::string n = " #" + std::to_string(r + 1);
    at(round);
    scene.askHelp();
    at(round + 1);
    asksUsers("during, 1 s into the round", n);
    at(round + 2);
    gags("during, 2 s into the round", n);
    at(round + 16);
    asksUsers("during, mid-round", n);
  }
  const int after = rounds * kRoundSeconds;
  at(after + 1);
  asksUsers("right after, 1 s into a quiet round");
  at(after + 2);
  gags("right after, 2 s into a quiet round");
  at(after + 16);
  scene.crowdLeaves();
  at(after + 21);
  asksUsers("after the crowd left");
  at(after + 22);
  gags("after the crowd left");
  eventually([&] { return asks.allAnswered(); }, kGiveUpAfter);
  printAsksAndCollect("help", networkName, "K = " + std::to_string(members), asks.results());
  bot.shutdown();
  return true;
}

bool floodScene(const irctest::TestNetwork& network, const std::string& networkName, int members, int floodSeconds) {
  CrowdScene scene(network, newTag("f"), members);
  if (!scene.prepare()) return fail("the game-server stand-in cannot listen");
  if (!scene.samJoins()) return fail("sam did not log in and join");
  if (!scene.crowdJoins()) return fail("the crowd did not join");
  if (!scene.tess().registered()) return fail("tess did not connect");
  irctest::QuickRegistrationClock ircClock;
  ZelvarinBot bot;
  if (!startBot(bot, ircClock, scene)) return false;
  // The names list is asked about one nick a second: wait until every nick
  // has had its turn, so that the flood meets a settled bot.
  std::this_thread::sleep_for(std::chrono::seconds(members + 5));

  std::printf("bench_bot_flood flood: %s network, %d members logged in to no account; a burst of %zu commands each, "
              "then one command each every 2 s for %d s; tess joins 10 s into it\n",
              networkName.c_str(), members, CrowdScene::kCommandCount, floodSeconds);
  std::fflush(stdout);
  IrcUser& sam = scene.sam();
  IrcUser& tess = scene.tess();
  Asks asks;
  int marks = 0;
  const auto asksUsers = [&](const char* staff, IrcUser& who, const std::string& phase) {
    const std::string mark = "q" + std::to_string(++marks);
    asks.ask(staff, phase, who, scene.usersAnswerTo(who, mark), [&] { scene.asksUsers(who, mark); });
  };
  scene.burst();
  asksUsers("sam", sam, "right after the burst");
  irctest::EverySecond flood(floodSeconds, [&](int second) { scene.floodSecond(second); });
  bool tessIn = false;
  for (int t = 5; t < floodSeconds; t += 5) {
    std::this_thread::sleep_until(flood.started() + std::chrono::seconds(t));
    if (t == 10) tessIn = scene.tessJoins();
    asksUsers("sam", sam, "during the flood #" + std::to_string(t));
    if (tessIn && t % 15 == 0) asksUsers("tess", tess, "during the flood, joined in it #" + std::to_string(t));
  }
  flood.wait();
  const auto floodEnd = Clock::now();
  for (int t = 0; t <= 30; t += 5) {
    std::this_thread::sleep_until(floodEnd + std::chrono::seconds(t));
    const std::string phase = t == 0 ? "at once after the flood" : "after the flood #" + std::to_string(t);
    asksUsers("sam", sam, phase);
    if (tessIn) asksUsers("tess", tess, phase);
  }
  if (!tessIn) std::printf("  tess did not log in and join\n");
  eventually([&] { return asks.allAnswered(); }, kGiveUpAfter);
  printAsksAndCollect("flood", networkName, std::to_string(members) + " without accounts", asks.results());
  bot.shutdown();
  return true;
}

}  // namespace

int main() {
  const std::map<std::string, std::string> prefixes = {{"plain", "ZV_IRC_PLAIN"}, {"caps", "ZV_IRC"}};
  std::vector<int> crowds;
  for (const std::string& k : words("ZV_HELP_CROWDS", "4 10 30")) {
    if (std::atoi(k.c_str()) > 0) crowds.push_back(std::atoi(k.c_str()));
  }
  const int rounds = knob("ZV_HELP_ROUNDS", 3);
  const int members = knob("ZV_FLOOD_MEMBERS", 80);
  const int floodSeconds = knob("ZV_FLOOD_SECONDS", 90);
  const std::vector<std::string> scenes = words("ZV_FLOOD_SCENES", "help flood");
  int ran = 0;
  bool ok = true;
  for (const std::string& name : words("ZV_FLOOD_NETWORKS", "plain caps")) {
    const auto prefix = prefixes.find(name);
    if (prefix == prefixes.end()) {
      std::fprintf(stderr, "bench_bot_flood: unknown network \"%s\" (plain, caps)\n", name.c_str());
      return 2;
    }
    const irctest::TestNetwork network(prefix->second);
    if (!network.found()) {
      std::fprintf(stderr, "bench_bot_flood: skipping the %s network: %s\n", name.c_str(), network.missing().c_str());
      continue;
    }
    ++ran;
    for (const std::string& scene : scenes) {
      if (scene == "help") {
        for (const int k : crowds) ok = helpScene(network, name, k, rounds) && ok;
      } else if (scene == "flood") {
        ok = floodScene(network, name, members, floodSeconds) && ok;
      } else {
        std::fprintf(stderr, "bench_bot_flood: unknown scene \"%s\" (help, flood)\n", scene.c_str());
        return 2;
      }
    }
  }
  if (ran == 0) return 2;
  printTable();
  return ok ? 0 : 2;
}
