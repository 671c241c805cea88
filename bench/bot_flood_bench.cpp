// bench_bot_flood: how long staff members wait for the bot while others keep
// it busy, on the real IRC networks of scripts/test_ircd.sh: the one WITHOUT
// the IRCv3 account capabilities ("plain", where every command that needs
// rights waits for a WHOIS answer) and the one WITH them ("caps", where the
// server names the sender's account on the command). The bot is driven only
// through its public interface, as the daemon starts it, on the real clock
// (its registration pauses shortened).
//
// Each ask carries a mark of its own that the game-server stand-in echoes,
// so every answer is matched to its ask; the wait is the time from the staff
// line to its answer, "no answer" when none came (the command or its answer
// was dropped; a scene gives up once neither an ask nor an answer came for
// 25 s, the bot holding a command for its WHOIS answer 20 s at most). The
// scenes stream, lateidentify and steady also time, for the staff member
// who joins in them, the wait from her JOIN (when it is sent) to the first
// answer she gets, to whichever of her asks ("no answer" when none came).
// Per ask (and per such JOIN) one line; at the end a table per scene,
// network, crowd, staff member and phase: asks, answered, median and longest
// wait; a table of the JOINs to first answers; and a table of counts of
// lines for "strangers". Nothing is asserted: the exit status is 0 whatever
// the figures, and 2 when ZV_FLOOD_SCENES or ZV_FLOOD_NETWORKS names an
// unknown scene or network, when none of the networks asked for has its
// variables, or when a scene could not be set up (a service missing, the
// bot or a user of the set-up that did not connect, log in or join).
//
// People: "sam" is a staff member the bot knows before (he is in the channel,
// logged in, when it starts); "tess" and "tia" join during a scene, logged
// in to accounts named like their nicks; "lea", "lou" and "lia" join during
// a scene logged in to accounts whose names are NOT their nicks ("IDENTIFY
// <account> <password>" from their nicks), so the bot cannot tell them from
// their nicks; in stream and steady lea logs in before the scene begins and
// joins during it. "ivy" and "ida" join a lateidentify round logged in to
// no account and identify later: ivy to an account whose name is not her
// nick, ida to one named like her nick. Every staff member has every right
// on server 1. Staff ask "-users 1" (private answer) or "-gag 1 5"
// (answered in the channel).
//
// The scenes (F = ZV_FLOOD_SECONDS, 60):
//
// help: K registered members who are not staff (each logged in to an
//   account of its own, which the bot knows) type "-help" at the start of
//   each 31 s round (eight private lines each). sam asks "-users 1" 1 s into
//   the round, gags a player 2 s in and asks again mid-round; after the last
//   round once more in a quiet round ("right after"), then the crowd quits
//   and sam asks again ("after the crowd left").
// helplate: 13 registered members type "-help" (104 lines, which take the
//   bot about 100 s to send); lea, lou and lia join one after another, 1, 21
//   and 41 s later, each asks "-users 1" at once and every 5 s (6 asks each);
//   sam asks with their second, fourth and sixth asks.
// flood: 80 members logged in to no account (ZV_FLOOD_MEMBERS), in the
//   channel long enough for the bot to have asked about each, send 6 commands
//   each at once ("-users", "-kick", "-gag", "-ban", which need rights,
//   "-curmap" and "-info", answered in the channel once per 30 s), then one
//   command each every 2 s for F s. sam asks right after the burst and every
//   5 s; 10 s in tess, lea and lou join: tess asks every 15 s, lea and lou
//   every 25 s. After the flood all ask at once and every 5 s for 15 s.
// flood70: 70 members logged in to no account join and at once send two
//   commands each every 2 s for F s; sam asks every 5 s; lea joins 10 s in
//   and asks 15 s in and every 12 s; both ask at once after and 10 s after.
// impostors: 7 nicks logged in to no account whose nicks are the names of
//   staff accounts (their owners are not online) each type a staff command
//   once a second for F s; sam asks 2 s in and every 5 s; lea joins 10 s in
//   and asks 12 s in and every 10 s; both ask after it like flood70.
// burst: the staff member A sends N "-users 1" in ONE write (N =
//   ZV_BURST_SIZES, "5 15 25", and 35 on caps); 1 s later the staff member B
//   types "-users 1" and half a second later "-gag 1 5" (A and B known
//   before). One round per N, 17 s apart at least.
// burst5: five staff members (s1-s5) each send 20 "-users 1" in one write,
//   side by side; a sixth (s6), not flooding, asks 2, 12 and 22 s later.
// nickchange: the staff member nina (known before) changes nick with every
//   round: "-users 1" and a NICK in one write (8 rounds), "-gag 1 5" and a
//   NICK in one write (3 rounds, 17.5 s apart, between the others), the
//   control "-users 1" with the NICK half a second later (8 rounds); then 20
//   rounds of a NICK and "-users 1" in one write; rounds 2.5 s apart. An
//   answer counts when it reaches her, under whatever nick.
// strangers (counts, not times): six registered members ask "-help"; a
//   second later three of them change nick and three quit, and at once a
//   stranger takes each old nick (not in the channel). A seventh member asks
//   "-help" 2 s later; once his eight lines came (or 150 s passed) the bot's
//   lines are counted: those the strangers received, those that reached the
//   members who changed nick, and the seventh member's.
// all: all at once: 80 members logged in to no account flood as in flood,
//   30 registered members type "-help" (at 0 and 31 s), 7 impostors type a
//   staff command once a second, the staff member ben (known before) sends
//   25 "-users 1" in one write; sam asks right after, 5 s in and every 10 s;
//   10 s in lea, lou (nicks not their accounts' names), tess and tia (nicks
//   their accounts' names) join and ask 12, 14, 16 and 18 s in and every
//   20 s; after it all six ask one after another, 2 s apart, and again 20 s
//   later. (Without the capabilities every staff command costs two lines, a
//   WHOIS and its answer, at one line a second: six staff members asking
//   every 5 or 10 s, or all at once, would ask more than the pace lets out.)
// The three below meet a staff member the bot does not know yet; each also
// times her JOIN to her first answer.
// stream: fresh nicks (logged in to no account, connected side by side
//   before it) join one after another, R a second (R = ZV_STREAM_RATES, "1
//   2 4"), for F s; each sends one staff command that needs rights ("-users
//   1", "-kick", "-gag", "-ban" in turn) as soon as the server confirmed its
//   JOIN. lea, logged in before, joins 5 s into the stream and asks at once
//   and every 10 s while it lasts, and once more right after its last
//   command. One round per R, each with a bot of its own, alone in its
//   channel before.
// lateidentify: ivy joins the bot's channel logged in to no account (so that
//   without the capabilities the bot's WHOIS on her JOIN is answered "no
//   account"), identifies 3 s later, asks 2 s after that and again every
//   5 s, 4 asks in all; just before her first ask N others (logged in to
//   none, connected before) send their JOINs at once (N = ZV_LATE_CROWDS,
//   "0 15 30 100"; 0 is the quiet channel). Then the same round with ida.
//   Each round with a bot of its own, alone in its channel before.
// steady: sam (known before) asks every 2 s for 100 s (50 asks); at 10 s,
//   right after his ask, lea (logged in before) joins and asks at once and
//   every 10 s (9 asks); at 20 s ivy (her nick not her account's name)
//   joins logged in to none, identifies 3 s later and asks at 25 s and
//   every 10 s (8 asks).
//
// The two networks run side by side (each its own IRC server, services and
// bot); a network's scenes run one after another, and each scene's lines
// are printed whole when it ends (those of burst, stream and lateidentify
// when each round ends). The bots' own console lines (what they dropped)
// are printed as they come, from either network's bot.
//
// Needs the networks' variables (ZV_IRC_PLAIN_HOST, _PORT, _NICKSERV;
// ZV_IRC_HOST, _PORT, _NICKSERV) and the private MariaDB's (ZV_TEST_MYSQL_HOST,
// _PORT, _USER, _PASSWORD, and MYSQL_TCP_PORT for the bot; scripts/
// test_mariadb.sh). Knobs:
//   ZV_FLOOD_NETWORKS  "plain caps"  the networks (missing ones are skipped)
//   ZV_FLOOD_SCENES    all thirteen  the scenes, by the names above
//   ZV_HELP_CROWDS     "30"          the crowd sizes K of the help scene
//   ZV_HELP_ROUNDS     2             its rounds of 31 s
//   ZV_FLOOD_MEMBERS   80            the crowd of flood and all
//   ZV_FLOOD_SECONDS   60            F, the steady flood of flood, flood70,
//                                    impostors and all, and the stream
//   ZV_BURST_SIZES     "5 15 25"     N of the burst scene ("5 15 25 35" on
//                                    caps unless set)
//   ZV_STREAM_RATES    "1 2 4"       R, the new nicks a second of stream
//   ZV_LATE_CROWDS     "0 15 30 100" N, the others who join in lateidentify
#include <mysql.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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
using Users = std::vector<IrcUser*>;

// A scene gives up its asks once neither an ask nor an answer came for this
// long, and at the latest this long after it began to wait.
constexpr auto kQuietGiveUp = std::chrono::seconds(25);
constexpr auto kLongestGiveUp = std::chrono::seconds(240);
constexpr int kRoundSeconds = 31;
constexpr size_t kHelpLines = 8;

const char* const kDefaultScenes =
    "help helplate flood flood70 impostors burst burst5 nickchange strangers all stream lateidentify steady";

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

// The whole numbers among the variable's words, least or more.
std::vector<int> numbers(const char* name, const char* fallback, int least = 1) {
  std::vector<int> out;
  for (const std::string& w : words(name, fallback)) {
    char* end = nullptr;
    const long n = std::strtol(w.c_str(), &end, 10);
    if (end != w.c_str() && *end == '\0' && n >= least && n <= 100000) out.push_back(static_cast<int>(n));
  }
  return out;
}

std::mutex printLock;

// One network's run: where it is, and the lines of the scene under way,
// printed whole when the scene ends (the networks run side by side).
struct Net {
  Net(const irctest::TestNetwork& n, std::string networkName, int place)
      : network(n), name(std::move(networkName)), order(place) {}
  const irctest::TestNetwork& network;
  std::string name;  // "plain", "caps"
  int order;         // the network's place in ZV_FLOOD_NETWORKS
  int scene = 0;     // the place of the scene under way in ZV_FLOOD_SCENES
  std::string text;

  bool caps() const { return name == "caps"; }
  void line(const char* format, ...) ZV_PRINTF_FORMAT(2, 3) {
    char buffer[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    text += buffer;
    text += '\n';
  }
  void flush() {
    std::lock_guard<std::mutex> lock(printLock);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    text.clear();
  }
};

bool fail(const Net& net, const std::string& what) {
  std::lock_guard<std::mutex> lock(printLock);
  std::fprintf(stderr, "bench_bot_flood (%s network): %s\n", net.name.c_str(), what.c_str());
  return false;
}

// The staff's asks and when their answers arrived, watched on a thread of
// its own. Each ask has a mark of its own in the whole run ("q12z": no mark
// is the start of another), which its answer carries; only lines that came
// after the ask can answer it.
class Asks {
 public:
  explicit Asks(const CrowdScene& scene) : scene_(scene), watcher_([this] { watch(); }) {}
  ~Asks() {
    stop_ = true;
    watcher_.join();
  }
  Asks(const Asks&) = delete;
  Asks& operator=(const Asks&) = delete;

  // Records an ask of "-users 1" that the staff member makes now and returns
  // its line, which the caller sends at once. The answer comes to her under
  // the nick she connected with, or under whatever nick she has (anyNick).
  std::string users(const std::string& staff, const std::string& phase, IrcUser& who, bool anyNick = false) {
    const std::string mark = nextMark('q');
    record(staff, phase, who, anyNick ? scene_.usersAnswerToAnyNick(mark) : scene_.usersAnswerTo(who, mark));
    return scene_.usersLine(mark);
  }
  // The same for "-gag 1 5", answered in the channel.
  std::string gag(const std::string& staff, const std::string& phase, IrcUser& who) {
    const std::string mark = nextMark('g');
    record(staff, phase, who, scene_.gagAnswerTo(mark));
    return scene_.gagLine(mark);
  }
  void asksUsers(const std::string& staff, const std::string& phase, IrcUser& who) {
    who.send(users(staff, phase, who));
  }
  void gags(const std::string& staff, const std::string& phase, IrcUser& who) { who.send(gag(staff, phase, who)); }

  // Waits until every ask is answered, or nothing was asked or answered for
  // kQuietGiveUp, or kLongestGiveUp passed.
  void settle() {
    const auto start = Clock::now();
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool all = std::all_of(asks_.begin(), asks_.end(), [](const Entry& e) { return e.answered; });
        const auto now = Clock::now();
        if (all || now - last_ > kQuietGiveUp || now - start > kLongestGiveUp) return;
      }
      std::this_thread::sleep_for(Ms(20));
    }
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
      out.push_back({e.staff, e.phase, e.answered ? seconds(e.askedAt, e.answeredAt) : -1.0});
    }
    return out;
  }

  // The staff member joins now (when: how, for the table): the time from
  // her JOIN to the first answer she gets, to whichever of her later asks,
  // is reported apart.
  void joins(const std::string& staff, const std::string& when) {
    std::lock_guard<std::mutex> lock(mutex_);
    joins_.push_back({staff, when, Clock::now()});
  }
  // For each JOIN, seconds to her first answer (< 0: none came).
  std::vector<Result> firstAnswers() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Result> out;
    for (const Join& j : joins_) {
      double first = -1.0;
      for (const Entry& e : asks_) {
        if (e.staff != j.staff || !e.answered || e.askedAt < j.at) continue;
        const double wait = seconds(j.at, e.answeredAt);
        if (first < 0 || wait < first) first = wait;
      }
      out.push_back({j.staff, j.when, first});
    }
    return out;
  }

 private:
  struct Entry {
    std::string staff;
    std::string phase;
    IrcUser* who;
    std::string expect;
    size_t from;  // the index of the first line of who after the ask
    Clock::time_point askedAt;
    Clock::time_point answeredAt;
    bool answered;
  };
  struct Join {
    std::string staff;
    std::string when;
    Clock::time_point at;
  };
  static double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  }
  static std::string nextMark(char kind) {
    static std::atomic<int> marks{0};
    return kind + std::to_string(++marks) + "z";
  }
  void record(const std::string& staff, const std::string& phase, IrcUser& who, const std::string& expect) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = Clock::now();
    asks_.push_back({staff, phase, &who, expect, who.lineCount(), last_, {}, false});
  }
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
        const size_t first = seen[user];
        const std::vector<std::string> lines = user->linesFrom(first);
        seen[user] += lines.size();
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < lines.size(); ++i) {
          for (Entry& e : asks_) {
            if (e.who == user && !e.answered && first + i >= e.from &&
                lines[i].find(e.expect) != std::string::npos) {
              e.answered = true;
              e.answeredAt = now;
              last_ = now;
            }
          }
        }
      }
      std::this_thread::sleep_for(Ms(5));
    }
  }

  const CrowdScene& scene_;
  std::mutex mutex_;
  std::vector<Entry> asks_;
  std::vector<Join> joins_;
  Clock::time_point last_ = Clock::now();  // the last ask or answer
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

// The final tables: waits by scene, network, crowd, staff member and phase,
// JOINs to first answers, and the counts of lines of "strangers"; kept in the
// order of the scenes, then of the networks.
struct Row {
  int scene;
  int network;
  std::string sceneName;
  std::string networkName;
  std::string crowd;
  std::string staff;
  std::string phase;
  size_t asks = 0;
  std::vector<double> answered;
};
struct CountRow {
  int scene;
  int network;
  std::string networkName;
  std::string what;
  size_t lines;
  std::string of;
};
std::mutex tableLock;
std::vector<Row> table;
std::vector<CountRow> countTable;
// A staff member's JOIN to her first answer, of the scenes that time it: a
// row per JOIN, its phase how she joined, answered empty when no answer came.
std::vector<Row> joinTable;

void printWait(Net& net, const std::string& staff, const std::string& phase, double seconds) {
  if (seconds < 0) {
    net.line("  %-5s %-44s no answer", staff.c_str(), phase.c_str());
  } else {
    net.line("  %-5s %-44s %6.2f s", staff.c_str(), phase.c_str(), seconds);
  }
}

// Waits for the asks to settle, prints each and adds them to the table
// (rows by staff member and phase, the phase up to " #", in the order they
// first appear); the same for each JOIN timed to its first answer.
void collect(Net& net, const std::string& scene, const std::string& crowd, Asks& asks) {
  asks.settle();
  std::lock_guard<std::mutex> lock(tableLock);
  for (const Asks::Result& r : asks.results()) {
    printWait(net, r.staff, r.phase, r.seconds);
    const std::string phase = r.phase.substr(0, r.phase.find(" #"));
    auto row = std::find_if(table.begin(), table.end(), [&](const Row& x) {
      return x.scene == net.scene && x.network == net.order && x.crowd == crowd && x.staff == r.staff &&
             x.phase == phase;
    });
    if (row == table.end()) {
      table.push_back({net.scene, net.order, scene, net.name, crowd, r.staff, phase, 0, {}});
      row = table.end() - 1;
    }
    ++row->asks;
    if (r.seconds >= 0) row->answered.push_back(r.seconds);
  }
  for (const Asks::Result& r : asks.firstAnswers()) {
    printWait(net, r.staff, "from her JOIN (" + r.phase + ") to her first answer", r.seconds);
    joinTable.push_back({net.scene, net.order, scene, net.name, crowd, r.staff, r.phase, 1, {}});
    if (r.seconds >= 0) joinTable.back().answered.push_back(r.seconds);
  }
}

void count(Net& net, const std::string& what, size_t lines, const std::string& of) {
  net.line("  %-70s %zu%s", what.c_str(), lines, of.empty() ? "" : (" of " + of).c_str());
  std::lock_guard<std::mutex> lock(tableLock);
  countTable.push_back({net.scene, net.order, net.name, what, lines, of});
}

void printTables() {
  const auto byScene = [](const auto& a, const auto& b) {
    return a.scene != b.scene ? a.scene < b.scene : a.network < b.network;
  };
  std::stable_sort(table.begin(), table.end(), byScene);
  std::stable_sort(countTable.begin(), countTable.end(), byScene);
  std::stable_sort(joinTable.begin(), joinTable.end(), byScene);
  std::printf(
      "\nTargets. Without capabilities (plain): no staff command dropped; once the flood is under way the median "
      "staff answer within 2 s and the longest within 10 s; a staff member who joins during it has her first "
      "command answered within 10 s. With capabilities (caps): the same within 1 s.\n");
  std::printf("\n| scene | network | crowd | staff | phase | asks | answered | median s | longest s |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (Row& row : table) {
    std::sort(row.answered.begin(), row.answered.end());
    std::printf("| %s | %s | %s | %s | %s | %zu | %zu |", row.sceneName.c_str(), row.networkName.c_str(),
                row.crowd.c_str(), row.staff.c_str(), row.phase.c_str(), row.asks, row.answered.size());
    if (row.answered.empty()) {
      std::printf(" - | - |\n");
    } else {
      std::printf(" %.2f | %.2f |\n", row.answered[row.answered.size() / 2], row.answered.back());
    }
  }
  if (!joinTable.empty()) {
    std::printf("\n| scene | network | crowd | staff | joined | from her JOIN to her first answer s |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Row& row : joinTable) {
      std::printf("| %s | %s | %s | %s | %s |", row.sceneName.c_str(), row.networkName.c_str(), row.crowd.c_str(),
                  row.staff.c_str(), row.phase.c_str());
      if (row.answered.empty()) {
        std::printf(" no answer |\n");
      } else {
        std::printf(" %.2f |\n", row.answered[0]);
      }
    }
  }
  if (!countTable.empty()) {
    std::printf("\n| strangers | network | lines from the bot | count | of |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const CountRow& row : countTable) {
      std::printf("| | %s | %s | %zu | %s |\n", row.networkName.c_str(), row.what.c_str(), row.lines,
                  row.of.empty() ? "-" : row.of.c_str());
    }
  }
  std::fflush(stdout);
}

std::string newTag(char scene) {
  static std::atomic<int> run{0};
  return std::to_string(::getpid() % 100000) + scene + std::to_string(run++);
}

// Seconds into a scene.
class Timeline {
 public:
  void at(double seconds) const {
    std::this_thread::sleep_until(start_ + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(seconds)));
  }
  double now() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

 private:
  const Clock::time_point start_ = Clock::now();
};

// True once the bot knows each user's account, named like the nick.
bool knowsAccounts(ZelvarinBot& bot, const Users& users, Ms limit) {
  return eventually(
      [&] {
        for (IrcUser* u : users) {
          if (bot.channelUsers().getAccount(u->nick()) != u->nick()) return false;
        }
        return true;
      },
      limit);
}

// The bot as the daemon runs it, on a clock whose registration pauses are
// short; false when it did not connect, did not join its channel or never
// learnt the accounts of the staff members in the channel (known).
bool startBot(Net& net, ZelvarinBot& bot, IrcClock& clock, CrowdScene& scene, const Users& known) {
  if (!irctest::startBot(bot, clock, scene.configPath())) return fail(net, "the bot did not connect");
  // It counts itself once its own JOIN came back.
  if (!eventually([&] { return bot.channelUsers().size() > 0; }, Ms(60000))) {
    return fail(net, "the bot did not join its channel");
  }
  if (!knowsAccounts(bot, known, Ms(180000))) return fail(net, "the bot never learnt the staff's accounts");
  return true;
}

// The bot starts alone in its channel and is given 3 s, so that its own
// start-up lines (its WHOIS about itself among them) are out before the
// scene begins.
bool botAlone(Net& net, CrowdScene& scene, ZelvarinBot& bot, IrcClock& clock) {
  if (!startBot(net, bot, clock, scene, {})) return false;
  std::this_thread::sleep_for(std::chrono::seconds(3));
  return true;
}

// sam joins, then the bot starts and learns his account.
bool samThenBot(Net& net, CrowdScene& scene, ZelvarinBot& bot, IrcClock& clock) {
  if (!scene.samJoins()) return fail(net, "sam did not log in and join");
  return startBot(net, bot, clock, scene, {&scene.sam()});
}

// A staff member of a scene besides sam and tess: her label in the table,
// her user and her account.
struct Staff {
  std::string label;
  IrcUser* user;
  std::string account;
};

// Staff members whose nicks are their accounts' names ("<label>x<tag>"),
// connected, not yet logged in.
std::vector<Staff> namedStaff(CrowdScene& scene, const std::string& tag, const std::vector<std::string>& labels) {
  std::vector<Staff> out;
  for (const std::string& label : labels) {
    IrcUser& user = scene.user(label + "x" + tag);
    scene.addStaff(user.nick());
    out.push_back({label, &user, user.nick()});
  }
  return out;
}

// Staff members who log in to their accounts after they connected: nick
// "<label>x<tag>", account "<label>acct<tag>" (their nicks are not their
// accounts' names) or, nickIsAccount, the nick itself. The accounts are
// registered (each from a connection under its name that then leaves), then
// the users connect, not logged in.
bool accountStaff(Net& net, CrowdScene& scene, const std::string& tag, const std::vector<std::string>& labels,
                  std::vector<Staff>& out, bool nickIsAccount = false) {
  std::vector<std::string> accounts;
  for (const std::string& label : labels) {
    accounts.push_back(nickIsAccount ? label + "x" + tag : label + "acct" + tag);
    scene.addStaff(accounts.back());
  }
  if (!scene.registerAccounts(accounts)) return fail(net, "the staff accounts were not registered");
  for (size_t i = 0; i < labels.size(); ++i) {
    out.push_back({labels[i], &scene.user(labels[i] + "x" + tag), accounts[i]});
  }
  return true;
}

// lea (accountStaff), logged in to her account before she joins.
bool leaLoggedIn(Net& net, CrowdScene& scene, const std::string& tag, std::vector<Staff>& out) {
  if (!accountStaff(net, scene, tag, {"lea"}, out)) return false;
  return scene.identifies(*out[0].user, out[0].account) || fail(net, "lea did not log in");
}

// They log in (from their nicks) and join.
bool otherNickStaffJoin(CrowdScene& scene, const std::vector<Staff>& staff) {
  bool all = true;
  for (const Staff& s : staff) all = scene.identifiesAndJoins(*s.user, s.account) && all;
  return all;
}

Users usersOf(const std::vector<Staff>& staff) {
  Users out;
  for (const Staff& s : staff) out.push_back(s.user);
  return out;
}

// n users "<prefix><i>x<tag>", connected, not in the channel.
Users people(CrowdScene& scene, const std::string& prefix, int n, const std::string& tag) {
  Users out;
  for (int i = 1; i <= n; ++i) out.push_back(&scene.user(prefix + std::to_string(i) + "x" + tag));
  return out;
}

// n "-users 1" asks of the staff member, to be sent in one write.
std::vector<std::string> usersBurst(Asks& asks, const std::string& staff, const std::string& phase, IrcUser& who,
                                    int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.push_back(asks.users(staff, phase, who));
  return lines;
}

// The staff commands an impostor types in turn.
void impostorsSecond(CrowdScene& scene, const Users& impostors, int second) {
  for (size_t i = 0; i < impostors.size(); ++i) {
    impostors[i]->say(scene.channel(), CrowdScene::rightsCommand(static_cast<size_t>(second) + i));
  }
}

// ---- the scenes ----------------------------------------------------------

// The registered crowd and sam join, the bot starts and learns every
// account (the names list is asked about one nick a second), so that each
// "-help" is answered with the eight lines.
bool helpCrowdReady(Net& net, CrowdScene& scene, ZelvarinBot& bot, IrcClock& clock) {
  if (!scene.crowdJoins()) return fail(net, "the crowd did not register and join");
  if (!samThenBot(net, scene, bot, clock)) return false;
  const Users members = CrowdScene::members(scene.crowd());
  if (!knowsAccounts(bot, members, Ms(1000 * (static_cast<int>(members.size()) + 60)))) {
    return fail(net, "the bot never learnt every member's account");
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  return true;
}

bool helpScene(Net& net, int members, int rounds) {
  CrowdScene scene(net.network, newTag('h'), members, CrowdScene::Crowd::kRegistered);
  if (!scene.prepare()) return fail(net, "the game-server stand-in cannot listen");
  irctest::QuickRegistrationClock ircClock;
  ZelvarinBot bot;
  if (!helpCrowdReady(net, scene, bot, ircClock)) return false;

  net.line("bench_bot_flood help: %s network, %d registered members ask for help at the start of each %d s round, "
           "%d rounds",
           net.name.c_str(), members, kRoundSeconds, rounds);
  IrcUser& sam = scene.sam();
  Asks asks(scene);
  const Timeline t;
  for (int r = 0; r < rounds; ++r) {
    const int round = r * kRoundSeconds;
    const std::string n = " #" + std::to_string(r + 1);
    t.at(round);
    scene.askHelp();
    t.at(round + 1);
    asks.asksUsers("sam", "during, 1 s into the round (users)" + n, sam);
    t.at(round + 2);
    asks.gags("sam", "during, 2 s into the round (gag)" + n, sam);
    t.at(round + 16);
    asks.asksUsers("sam", "during, mid-round (users)" + n, sam);
  }
  const int after = rounds * kRoundSeconds;
  t.at(after + 1);
  asks.asksUsers("sam", "right after, 1 s into a quiet round (users)", sam);
  t.at(after + 2);
  asks.gags("sam", "right after, 2 s into a quiet round (gag)", sam);
  t.at(after + 16);
  scene.crowdLeaves();
  t.at(after + 21);
  asks.asksUsers("sam", "after the crowd left (users)", sam);
  t.at(after + 22);
  asks.gags("sam", "after the crowd left (gag)", sam);
  collect(net, "help", "K = " + std::to_string(members), asks);
  bot.shutdown();
  return true;
}

bool helpLateScene(Net& net) {
  constexpr int kMembers = 13;
  const std::string tag = newTag('l');
  CrowdScene scene(net.network, tag, kMembers, CrowdScene::Crowd::kRegistered);
  if (!scene.prepare()) return fail(net, "the game-server stand-in cannot listen");
  std::vector<Staff> late;
  if (!accountStaff(net, scene, tag, {"lea", "lou", "lia"}, late)) return false;
  irctest::QuickRegistrationClock ircClock;
  ZelvarinBot bot;
  if (!helpCrowdReady(net, scene, bot, ircClock)) return false;

  net.line("bench_bot_flood helplate: %s network, %d registered members ask for help (%zu lines); lea, lou and lia "
           "(their nicks are not their accounts' names) join 1, 21 and 41 s later and each asks at once and every 5 s",
           net.name.c_str(), kMembers, kMembers * kHelpLines);
  IrcUser& sam = scene.sam();
  Asks asks(scene);
  const Timeline t;
  scene.askHelp();
  for (size_t n = 0; n < late.size(); ++n) {
    t.at(1 + 20 * n);
    if (!otherNickStaffJoin(scene, {late[n]})) return fail(net, late[n].label + " did not log in and join");
    const double joined = t.now();
    for (int i = 0; i < 6; ++i) {
      t.at(joined + 5 * i);
      asks.asksUsers(late[n].label,
                     i == 0 ? "just joined, first ask" : "just joined, later asks #" + std::to_string(i + 1),
                     *late[n].user);
      if (i % 2 == 1) asks.asksUsers("sam", "known before #" + std::to_string(3 * n + i / 2 + 1), sam);
    }
  }
  collect(net, "helplate", std::to_string(kMembers) + " registered ask -help", asks);
  bot.shutdown();
  return true;
}

// A staff member who joins 10 s into a flood and asks at first s and every
// every s after that.
struct Latecomer {
  std::string label;
  std::string kind;  // the start of her phases ("nick = account, ")
  IrcUser* user;
  std::function<bool()> joins;
  int first;
  int every;
  bool in = false;
};

Latecomer latecomer(CrowdScene& scene, const Staff& s, int first, int every, const std::string& kind = "") {
  return {s.label, kind, s.user, [&scene, s] { return scene.identifiesAndJoins(*s.user, s.account); }, first, every};
}

// The staff's asks through a steady flood of floodSeconds, whose step runs
// once a second on a thread of its own: sam asks at samFirst s and every
// samEvery s, the latecomers join 10 s in and ask on their schedules; after
// the flood sam, the others known before (steady) and the latecomers who
// came ask at once (or one after another, stagger s apart) and every
// afterEvery s up to afterUntil s.
void asksThroughFlood(Net& net, Asks& asks, IrcUser& sam, int floodSeconds, const std::function<void(int)>& step,
                      int samFirst, std::vector<Latecomer>& late, const std::vector<Staff>& steady, int afterEvery,
                      int afterUntil, int samEvery = 5, int stagger = 0) {
  const Timeline t;
  irctest::EverySecond flood(floodSeconds, step);
  for (int s = 1; s < floodSeconds; ++s) {
    const bool samAsks = s >= samFirst && (s - samFirst) % samEvery == 0;
    bool any = samAsks || s == 10;
    for (const Latecomer& x : late) any = any || (s >= x.first && (s - x.first) % x.every == 0);
    if (!any) continue;
    t.at(s);
    if (samAsks) asks.asksUsers("sam", "during the flood #" + std::to_string(s), sam);
    for (Latecomer& x : late) {
      if (s == 10) x.in = x.joins();
      if (x.in && s >= x.first && (s - x.first) % x.every == 0) {
        asks.asksUsers(x.label,
                       x.kind + (s == x.first ? "joined in it, first ask"
                                              : "joined in it, later asks #" + std::to_string(s)),
                       *x.user);
      }
    }
  }
  flood.wait();
  const Timeline after;
  for (int s = 0; s <= afterUntil; s += afterEvery) {
    const std::string phase = s == 0 ? "at once after the flood" : "after the flood #" + std::to_string(s);
    int n = 0;
    const auto ask = [&](const std::string& label, IrcUser& who) {
      after.at(s + stagger * n++);
      asks.asksUsers(label, phase, who);
    };
    ask("sam", sam);
    for (const Staff& x : steady) ask(x.label, *x.user);
    for (const Latecomer& x : late) {
      if (x.in) ask(x.label, *x.user);
    }
  }
  for (const Latecomer& x : late) {
    if (!x.in) net.line("  %s did not log in and join", x.label.c_str());
  }
}

bool floodScene(Net& net, int members, int floodSeconds) {
  const std::string tag = newTag('f');
  CrowdScene scene(net.network, tag, members);
  if (!scene.prepare()) return fail(net, "the game-server stand-in cannot listen");
  std::vector<Staff> others;
  if (!accountStaff(net, scene, tag, {"lea", "lou"}, others)) return false;
  if (!scene.tess().registered()) return fail(net, "tess did not connect");
  irctest::QuickRegistrationClock ircClock;
  ZelvarinBot bot;
  if (!samThenBot(net, scene, bot, ircClock)) return false;
  if (!scene.crowdJoins()) return fail(net, "the crowd did not join");
  // Each JOIN makes the bot ask about the member, one nick a second: wait
  // until every nick has had its turn, so that the flood meets a settled bot.
  std::this_thread::sleep_for(std::chrono::seconds(members + 5));

  net.line("bench_bot_flood flood: %s network, %d members logged in to no account; a burst of %zu commands each, "
           "then one command each every 2 s for %d s; tess, lea and lou (whose nicks are not their accounts' names) "
           "join 10 s into it",
           net.name.c_str(), members, CrowdScene::kCommandCount, floodSeconds);
  std::vector<Latecomer> late = {
      {"tess", "", &scene.tess(), [&scene] { return scene.tessJoins(); }, 15, 15},
      latecomer(scene, others[0], 25, 25),
      latecomer(scene, others[1], 25, 25),
  };
  Asks asks(scene);
  scene.burst();
  asks.asksUsers("sam", "right after the burst", scene.sam());
  asksThroughFlood(net, asks, scene.sam(), floodSeconds, [&](int second) { scene.floodSecond(second); }, 5, late, {},
                   5, 15);
  collect(net, "flood", std::to_string(members) + " without accounts", asks);
  bot.shutdown();
  return true;
}

bool flood70Scene(Net& net, int floodSeconds) {
  constexpr int kMembers = 70;
  const std::string tag = newTag('s');
  CrowdScene scene(net.network, tag, kMembers);
  if (!scene.prepare()) return fail(net, "the game-server stand-in cannot listen");
  std::vector<Staff> others;
  if (!accountStaff(net, scene, tag, {"lea"}, others)) return false;
  irctest::QuickRegistrationClock ircClock;
  ZelvarinBot bot;
  if (!samThenBot(net, scene, bot, ircClock)) return false;
  if (!scene.crowdJoins()) return fail(net, "the crowd did not join");

  net.line("bench_bot_flood flood70: %s network, %d members logged in to no account join and send two commands each "
           "every 2 s for %d s; lea (her nick is not her account's name) joins 10 s into it",
           net.name.c_str(), kMembers, floodSeconds);
  std::vector<Latecomer> late = {latecomer(scene, others[0], 15, 12)};
  Asks asks(scene);
  asksThroughFlood(net, asks, scene.sam(), floodSeconds, [&](int second) { scene.floodSecond(second, 2); }, 5, late,
                   {}, 10, 10);
  collect(net, "flood70", "70 x 2 commands / 2 s", asks);
  bot.shutdown();
  return true;
}

bool impostorsScene(Net& net, int floodSeconds) {
  const std::string tag = newTag('i');
  CrowdScene scene(net.network, tag, 0);
  if (!scene.prepare()) return fail(net, "the game-server stand-in cannot listen");
  const Users impostors = people(scene, "imp", 7, tag);
  for (IrcUser* u : impostors) scene.addStaff(u->nick());
  std::vector<Staff> others;
  if (!accountStaff(net, scene, tag, {"lea"}, others)) return false;
  irctest::QuickRegistrationClock ircClock;
  ZelvarinBot bot;
  if (!samThenBot(net, scene, bot, ircClock)) return false;
  if (!scene.groupJoins(impostors, CrowdScene::Crowd::kAnonymous)) return fail(net, "the impostors did not join");

  net.line("bench_bot_flood impostors: %s network, 7 nicks logged in to no account, named like staff accounts, each "
           "type a staff command once a second for %d s; lea (her nick is not her account's name) joins 10 s in",
           net.name.c_str(), floodSeconds);
  std::vector<Latecomer> late = {latecomer(scene, others[0], 12, 10)};
  Asks asks(scene);
  asksThroughFlood(net, asks, scene.sam(), floodSeconds,
                   [&](int second) { impostorsSecond(scene, impostors, second); }, 2, late, {}, 10, 10);
  collect(net, "impostors", "7 impostors, a command/s each", asks);
  bot.shutdown();
  return true;
}

bool burstScene(Net& net, const std::vector<int>& sizes) {
  const std::string tag = newTag('b');
  CrowdScene scene(net.network, tag, 0);
  if (!scene.prepare()) return fail(net, "the game-server stand-in cannot listen");
  const std::vector<Staff> staff = namedStaff(scene, tag, {"A", "B"});
  if (!scene.groupJoins(usersOf(staff), CrowdScene::Crowd::kRegistered)) return fail(net, "A and B did not join");
  irctest::QuickRegistrationClock ircClock;
  ZelvarinBot bot;
  if (!startBot(net, bot, ircClock, scene, usersOf(staff))) return false;
  IrcUser& a = *staff[0].user;
  IrcUser& b = *staff[1].user;
  Clock::time_point next = Clock::now();
  for (const int n : sizes) {
    std::this_thread::sleep_until(next);
    net.line("bench_bot_flood burst: %s network, A sends %d \"-users 1\" in one write; B asks 1 s later",
             net.name.c_str(), n);
    Asks asks(scene);
    const Timeline t;
    const auto roundStart = Clock::now();
    CrowdScene::saysAtOnce(a, usersBurst(asks, "A", "all in one write", a, n));
    t.at(1);
    asks.asksUsers("B", "1 s after A's (users)", b);
    t.at(1.5);
    asks.gags("B", "1.5 s after A's (gag)", b);
    collect(net, "burst", "A: " + std::to_string(n) + " at once", asks);
    net.flush();
    // B's gag is limited to one per 15 s.
    next = std::max(Clock::now() + std::chrono::seconds(2), roundStart + std::chrono::seconds(17));
  }
  bot.shutdown();
  return true;
}

bool burst5Scene(Net& net) {
  constexpr int kEach = 20;
  const std::string tag = newTag('v');
  CrowdScene scene(net.network, tag, 0);
  if (!scene.prepare()) return fail(net, "the game-server stand-in cannot listen");
  const std::vector<Staff> staff = namedStaff(scene, tag, {"s1", "s2", "s3", "s4", "s5", "s6"});
  if (!scene.groupJoins(usersOf(staff), CrowdScene::Crowd::kRegistered)) return fail(net, "the staff did not join");
  irctest::QuickRegistrationClock ircClock;
  ZelvarinBot bot;
  if (!startBot(net, bot, ircClock, scene, usersOf(staff))) return false;

  net.line("bench_bot_flood burst5: %s network, five staff members send %d \"-users 1\" each in one write; a sixth "
           "asks 2, 12 and 22 s later",
           net.name.c_str(), kEach);
  Asks asks(scene);
  const Timeline t;
  std::vector<std::vector<std::string>> writes;
  for (int i = 0; i < 5; ++i) {
    writes.push_back(usersBurst(asks, staff[i].label, std::to_string(kEach) + " in one write", *staff[i].user, kEach));
  }
  for (int i = 0; i < 5; ++i) CrowdScene::saysAtOnce(*staff[i].user, writes[i]);
  for (const int s : {2, 12, 22}) {
    t.at(s);
    asks.asksUsers("s6", "after the burst #" + std::to_string(s), *staff[5].user);
  }
  collect(net, "burst5", "5 x 20 at once", asks);
  bot.shutdown();
  return true;
}

bool nickChangeScene(Net& net) {
  const std::string tag = newTag('n');
  CrowdScene scene(net.network, tag, 0);
  if (!scene.prepare()) return fail(net, "the game-server stand-in cannot listen");
  const std::vector<Staff> staff = namedStaff(scene, tag, {"nina"});
  IrcUser& nina = *staff[0].user;
  if (!scene.registersAndJoins(nina)) return fail(net, "nina did not log in and join");
  irctest::QuickRegistrationClock ircClock;
  ZelvarinBot bot;
  if (!startBot(net, bot, ircClock, scene, {&nina})) return false;

  net.line("bench_bot_flood nickchange: %s network, nina changes nick with every command", net.name.c_str());
  Asks asks(scene);
  int renames = 0;
  const auto nick = [&] { return "NICK nina" + tag + "r" + std::to_string(++renames); };
  const std::string usersAndNick = "users and NICK in one write";
  const std::string gagAndNick = "gag and NICK in one write";
  const std::string control = "users, NICK 0.5 s later (control)";
  const std::string nickAndUsers = "NICK then users in one write";
  // Rounds 2.5 s apart; the gags 17.5 s apart (one per 15 s).
  const char* const kRounds = "guuuuuuguuccccgcccc";
  const Timeline t;
  int slot = 0;
  for (const char* r = kRounds; *r != '\0'; ++r, ++slot) {
    t.at(2.5 * slot);
    if (*r == 'g') {
      CrowdScene::saysAtOnce(nina, {asks.gag("nina", gagAndNick, nina), nick()});
    } else if (*r == 'u') {
      CrowdScene::saysAtOnce(nina, {asks.users("nina", usersAndNick, nina, true), nick()});
    } else {
      nina.send(asks.users("nina", control, nina, true));
      t.at(2.5 * slot + 0.5);
      nina.send(nick());
    }
  }
  for (int i = 0; i < 20; ++i) {
    t.at(2.5 * (slot + i));
    CrowdScene::saysAtOnce(nina, {nick(), asks.users("nina", nickAndUsers, nina, true)});
  }
  collect(net, "nickchange", "nina changes nick", asks);
  bot.shutdown();
  return true;
}

// The lines the bot sent to the user (PRIVMSG and NOTICE), from the index on.
size_t linesFromBot(const IrcUser& user, const std::string& botNick, size_t from = 0) {
  size_t n = 0;
  for (const std::string& line : user.linesFrom(from)) {
    if (line.compare(0, botNick.size() + 2, ":" + botNick + "!") == 0 &&
        (line.find(" PRIVMSG ") != std::string::npos || line.find(" NOTICE ") != std::string::npos)) {
      ++n;
    }
  }
  return n;
}

bool strangersScene(Net& net) {
  const std::string tag = newTag('g');
  CrowdScene scene(net.network, tag, 0);
  if (!scene.prepare()) return fail(net, "the game-server stand-in cannot listen");
  const Users askers = people(scene, "m", 6, tag);
  const Users strangers = people(scene, "sg", 6, tag);
  IrcUser& control = scene.user("ctlx" + tag);
  Users members = askers;
  members.push_back(&control);
  if (!scene.samJoins()) return fail(net, "sam did not log in and join");
  if (!scene.groupJoins(members, CrowdScene::Crowd::kRegistered)) return fail(net, "the members did not join");
  // Their old nicks stay with the strangers: NickServ is not to take them
  // back from a nick that is not logged in.
  for (IrcUser* m : askers) m->send("PRIVMSG " + net.network.nickserv + " :SET KILL OFF");
  for (IrcUser* m : askers) {
    if (!m->waitFor("Protection is now")) return fail(net, "a member's nick protection stayed on");
  }
  for (IrcUser* s : strangers) {
    if (!s->registered()) return fail(net, "a stranger did not connect");
  }
  irctest::QuickRegistrationClock ircClock;
  ZelvarinBot bot;
  if (!startBot(net, bot, ircClock, scene, {&scene.sam()})) return false;
  if (!knowsAccounts(bot, members, Ms(60000))) return fail(net, "the bot never learnt every member's account");
  std::this_thread::sleep_for(std::chrono::seconds(2));

  net.line("bench_bot_flood strangers: %s network, six registered members ask for help; a second later three change "
           "nick and three quit, and strangers take their nicks; a seventh asks 2 s later",
           net.name.c_str());
  const std::string botNick = scene.botNick();
  const Timeline t;
  scene.askHelp(askers);
  t.at(1);
  for (size_t i = 0; i < askers.size(); ++i) {
    askers[i]->send(i < 3 ? "NICK " + askers[i]->nick() + "n" : "QUIT :gone");
  }
  std::vector<size_t> changedAt(askers.size(), 0);
  for (size_t i = 0; i < askers.size(); ++i) {
    // The old nick is free once the server confirmed the change or closed
    // the link; the stranger takes it.
    if (!askers[i]->waitFor(i < 3 ? " NICK :" + askers[i]->nick() + "n" : "ERROR ")) {
      return fail(net, "a member's NICK or QUIT was not confirmed");
    }
    changedAt[i] = askers[i]->lineCount();
    strangers[i]->send("NICK " + askers[i]->nick());
  }
  for (size_t i = 0; i < strangers.size(); ++i) {
    if (!strangers[i]->waitFor(" NICK :" + askers[i]->nick())) return fail(net, "a stranger could not take a nick");
  }
  t.at(3);
  scene.askHelp({&control});
  eventually([&] { return linesFromBot(control, botNick) >= kHelpLines; }, Ms(150000));
  std::this_thread::sleep_for(std::chrono::seconds(5));

  size_t toChangersStrangers = 0;
  size_t toQuittersStrangers = 0;
  size_t toChangers = 0;
  size_t toChangersAfter = 0;
  for (size_t i = 0; i < askers.size(); ++i) {
    (i < 3 ? toChangersStrangers : toQuittersStrangers) += linesFromBot(*strangers[i], botNick);
    if (i < 3) {
      toChangers += linesFromBot(*askers[i], botNick);
      toChangersAfter += linesFromBot(*askers[i], botNick, changedAt[i]);
    }
  }
  count(net, "to strangers holding the old nicks of the 3 who changed nick", toChangersStrangers, "");
  count(net, "to strangers holding the nicks of the 3 who quit", toQuittersStrangers, "");
  count(net, "help lines that reached the 3 who changed nick (any nick)", toChangers, std::to_string(3 * kHelpLines));
  count(net, "... of them after the change, under the new nick", toChangersAfter, "");
  count(net, "help lines to the seventh member, who asked 2 s later", linesFromBot(control, botNick),
        std::to_string(kHelpLines));
  bot.shutdown();
  return true;
}

bool allScene(Net& net, int members, int floodSeconds) {
  constexpr int kHelpers = 30;
  const std::string tag = newTag('a');
  CrowdScene scene(net.network, tag, members);
  if (!scene.prepare()) return fail(net, "the game-server stand-in cannot listen");
  const Users helpers = people(scene, "h", kHelpers, tag);
  const Users impostors = people(scene, "imp", 7, tag);
  for (IrcUser* u : impostors) scene.addStaff(u->nick());
  std::vector<Staff> otherNicks;
  if (!accountStaff(net, scene, tag, {"lea", "lou"}, otherNicks)) return false;
  const std::vector<Staff> named = namedStaff(scene, tag, {"ben", "tia"});
  IrcUser& ben = *named[0].user;
  IrcUser& tia = *named[1].user;
  if (!scene.samJoins() || !scene.registersAndJoins(ben)) return fail(net, "sam or ben did not log in and join");
  if (!scene.groupJoins(helpers, CrowdScene::Crowd::kRegistered)) return fail(net, "the members did not join");
  if (!scene.tess().registered() || !tia.registered()) return fail(net, "tess or tia did not connect");
  irctest::QuickRegistrationClock ircClock;
  ZelvarinBot bot;
  if (!startBot(net, bot, ircClock, scene, {&scene.sam(), &ben})) return false;
  if (!knowsAccounts(bot, helpers, Ms(1000 * (kHelpers + 60)))) {
    return fail(net, "the bot never learnt every member's account");
  }
  if (!scene.crowdJoins() || !scene.groupJoins(impostors, CrowdScene::Crowd::kAnonymous)) {
    return fail(net, "the crowd did not join");
  }

  net.line("bench_bot_flood all: %s network, %d members logged in to no account flood as in flood for %d s, %d "
           "registered members ask for help, 7 impostors type a staff command a second, ben sends 25 \"-users 1\" in "
           "one write; lea, lou, tess and tia join 10 s in",
           net.name.c_str(), members, floodSeconds, kHelpers);
  std::vector<Latecomer> late = {
      latecomer(scene, otherNicks[0], 12, 20, "nick not account, "),
      latecomer(scene, otherNicks[1], 14, 20, "nick not account, "),
      {"tess", "nick = account, ", &scene.tess(), [&scene] { return scene.tessJoins(); }, 16, 20},
      {"tia", "nick = account, ", &tia, [&scene, &tia] { return scene.registersAndJoins(tia); }, 18, 20},
  };
  Asks asks(scene);
  scene.burst();
  scene.askHelp(helpers);
  CrowdScene::saysAtOnce(ben, usersBurst(asks, "ben", "25 in one write", ben, 25));
  asks.asksUsers("sam", "right after the burst", scene.sam());
  const auto step = [&](int second) {
    scene.floodSecond(second);
    impostorsSecond(scene, impostors, second);
    if (second == kRoundSeconds) scene.askHelp(helpers);
  };
  // Every staff command costs two lines without the capabilities (its WHOIS
  // and its answer) at one line a second: six staff members asking every
  // 5 s would ask more than the pace lets out, whatever the order.
  asksThroughFlood(net, asks, scene.sam(), floodSeconds, step, 5, late, {named[0]}, 20, 20, 10, 2);
  collect(net, "all", std::to_string(members) + " + 30 help + 7 impostors + 25 at once", asks);
  bot.shutdown();
  return true;
}

// Fresh nicks (connected, logged in to no account) join the channel one
// after another, rate a second, on a thread of its own; each sends a staff
// command once the server has confirmed its JOIN. The stream ends once the
// last has sent its command, or 5 s after the last JOIN went out.
class JoinStream {
 public:
  JoinStream(CrowdScene& scene, const Users& users, int rate)
      : scene_(scene), users_(users), rate_(rate), thread_([this] { run(); }) {}
  ~JoinStream() { wait(); }
  JoinStream(const JoinStream&) = delete;
  JoinStream& operator=(const JoinStream&) = delete;

  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  // How many joined and sent their command.
  size_t asked() const { return asked_; }

 private:
  void run() {
    const Timeline t;
    std::vector<size_t> joining;  // sent their JOIN, not yet their command
    double lastJoin = 0;
    for (size_t next = 0; next < users_.size() || !joining.empty();) {
      if (next < users_.size() && t.now() >= static_cast<double>(next) / rate_) {
        scene_.joinAtOnce({users_[next]});
        joining.push_back(next++);
        lastJoin = t.now();
      }
      for (auto i = joining.begin(); i != joining.end();) {
        if (scene_.asksOnceIn(*users_[*i], *i)) {
          ++asked_;
          i = joining.erase(i);
        } else {
          ++i;
        }
      }
      if (next == users_.size() && t.now() - lastJoin > 5) return;
      std::this_thread::sleep_for(Ms(2));
    }
  }

  CrowdScene& scene_;
  const Users users_;
  const int rate_;
  std::atomic<size_t> asked_{0};
  std::thread thread_;
};

bool streamScene(Net& net, int rate, int streamSeconds) {
  const std::string tag = newTag('r');
  CrowdScene scene(net.network, tag, 0);
  if (!scene.prepare()) return fail(net, "the game-server stand-in cannot listen");
  // Connecting takes up to a second on the test network: the stream's nicks
  // connect side by side before it begins.
  const Users fresh = people(scene, "n", rate * streamSeconds, tag);
  std::vector<Staff> staff;
  if (!leaLoggedIn(net, scene, tag, staff)) return false;
  IrcUser& lea = *staff[0].user;
  if (!CrowdScene::connected(fresh)) return fail(net, "the stream's nicks did not connect");
  irctest::QuickRegistrationClock ircClock;
  ZelvarinBot bot;
  if (!botAlone(net, scene, bot, ircClock)) return false;

  net.line("bench_bot_flood stream: %s network, %zu fresh nicks (logged in to no account) join one after another, %d "
           "a second, each sending a staff command once in; lea (logged in, her nick is not her account's name) "
           "joins 5 s into it and asks at once, every 10 s and right after",
           net.name.c_str(), fresh.size(), rate);
  const std::string stream = "a stream of " + std::to_string(rate) + "/s";
  Asks asks(scene);
  const Timeline t;
  JoinStream joins(scene, fresh, rate);
  t.at(5);
  asks.joins("lea", "5 s into " + stream + ", logged in");
  if (!scene.joins(lea)) return fail(net, "lea did not join");
  for (int s = 5; s < streamSeconds; s += 10) {
    t.at(s);
    asks.asksUsers("lea", "joined 5 s into " + stream + (s == 5 ? ", first ask" : ", later asks #" + std::to_string(s)),
                   lea);
  }
  joins.wait();
  asks.asksUsers("lea", "right after " + stream, lea);
  net.line("  %zu of the %zu fresh nicks joined and sent their command, in %.0f s", joins.asked(), fresh.size(),
           t.now());
  collect(net, "stream", std::to_string(rate) + " new nicks/s for " + std::to_string(streamSeconds) + " s", asks);
  net.flush();
  bot.shutdown();
  return true;
}

// She joins logged in to no account, identifies 3 s later and asks 2 s
// after that; the others join as she first asks.
bool lateIdentifyScene(Net& net, int others, bool nickIsAccount) {
  const std::string tag = newTag('k');
  CrowdScene scene(net.network, tag, 0);
  if (!scene.prepare()) return fail(net, "the game-server stand-in cannot listen");
  std::vector<Staff> staff;
  if (!accountStaff(net, scene, tag, {nickIsAccount ? "ida" : "ivy"}, staff, nickIsAccount)) return false;
  const Staff& her = staff[0];
  const Users crowd = people(scene, "c", others, tag);
  if (!CrowdScene::connected(crowd)) return fail(net, "the others did not connect");
  if (!CrowdScene::connected({her.user})) return fail(net, her.label + " did not connect");
  irctest::QuickRegistrationClock ircClock;
  ZelvarinBot bot;
  if (!botAlone(net, scene, bot, ircClock)) return false;

  const std::string kind = nickIsAccount ? "nick = account, " : "nick not account, ";
  net.line("bench_bot_flood lateidentify: %s network, %s (%s) joins logged in to no account, identifies 3 s later and "
           "asks 2 s after that and every 5 s; %d others (logged in to none) join as she first asks",
           net.name.c_str(), her.label.c_str(), nickIsAccount ? "her nick is her account's name"
                                                              : "her nick is not her account's name", others);
  Asks asks(scene);
  const Timeline t;
  asks.joins(her.label, kind + "logged in to none, identifies 3 s later");
  if (!scene.joins(*her.user)) return fail(net, her.label + " did not join");
  t.at(3);
  if (!scene.identifies(*her.user, her.account)) return fail(net, her.label + " did not log in");
  for (int i = 0; i < 4; ++i) {
    t.at(5 + 5 * i);
    if (i == 0) scene.joinAtOnce(crowd);
    asks.asksUsers(her.label,
                   kind + (i == 0 ? "2 s after she identified, first ask"
                                  : "later asks, every 5 s #" + std::to_string(i + 1)),
                   *her.user);
  }
  if (!scene.inChannel(crowd)) net.line("  not all of the %d others joined", others);
  collect(net, "lateidentify",
          others == 0 ? "N = 0, quiet channel" : "N = " + std::to_string(others) + " join at her first ask", asks);
  net.flush();
  bot.shutdown();
  return true;
}

bool steadyScene(Net& net) {
  constexpr int kSeconds = 100;
  const std::string tag = newTag('y');
  CrowdScene scene(net.network, tag, 0);
  if (!scene.prepare()) return fail(net, "the game-server stand-in cannot listen");
  std::vector<Staff> staff;
  if (!leaLoggedIn(net, scene, tag, staff)) return false;
  IrcUser& lea = *staff[0].user;
  std::vector<Staff> late;
  if (!accountStaff(net, scene, tag, {"ivy"}, late, false)) return false;
  IrcUser& ivy = *late[0].user;
  if (!CrowdScene::connected({&ivy})) return fail(net, "ivy did not connect");
  irctest::QuickRegistrationClock ircClock;
  ZelvarinBot bot;
  if (!samThenBot(net, scene, bot, ircClock)) return false;
  std::this_thread::sleep_for(std::chrono::seconds(3));

  net.line("bench_bot_flood steady: %s network, sam (known before) asks every 2 s for %d s; lea (logged in, her nick "
           "is not her account's name) joins 10 s in and asks at once and every 10 s; ivy (likewise, but logged in to "
           "none) joins 20 s in, identifies 3 s later and asks 2 s after that and every 10 s",
           net.name.c_str(), kSeconds);
  IrcUser& sam = scene.sam();
  Asks asks(scene);
  const Timeline t;
  bool leaIn = false;
  bool ivyIn = false;
  for (int s = 0; s < kSeconds; ++s) {
    t.at(s);
    if (s % 2 == 0) asks.asksUsers("sam", "known before, every 2 s #" + std::to_string(s), sam);
    if (s == 10) {
      asks.joins("lea", "10 s in, logged in");
      leaIn = scene.joins(lea);
      if (!leaIn) net.line("  lea did not join");
    }
    if (leaIn && s % 10 == 0) {
      asks.asksUsers("lea", s == 10 ? "joined 10 s in, first ask" : "joined 10 s in, later asks #" + std::to_string(s),
                     lea);
    }
    if (s == 20) {
      asks.joins("ivy", "20 s in, logged in to none, identifies 3 s later");
      ivyIn = scene.joins(ivy);
      if (!ivyIn) net.line("  ivy did not join");
    }
    if (ivyIn && s == 23 && !scene.identifies(ivy, late[0].account)) {
      net.line("  ivy did not log in");
      ivyIn = false;
    }
    if (ivyIn && s >= 25 && s % 10 == 5) {
      asks.asksUsers("ivy",
                     s == 25 ? "identified after joining, first ask" : "identified after joining, later asks #" +
                                                                            std::to_string(s),
                     ivy);
    }
  }
  collect(net, "steady", "sam asks every 2 s", asks);
  bot.shutdown();
  return true;
}

// Runs the scene once per value; false when a round could not be set up.
bool rounds(const std::vector<int>& values, const std::function<bool(int)>& round) {
  bool ok = true;
  for (const int v : values) ok = round(v) && ok;
  return ok;
}

// Runs the scenes on one network, one after another.
bool runNetwork(Net& net, const std::vector<std::string>& scenes) {
  const std::vector<int> crowds = numbers("ZV_HELP_CROWDS", "30");
  const int helpRounds = knob("ZV_HELP_ROUNDS", 2);
  const int members = knob("ZV_FLOOD_MEMBERS", 80);
  const int floodSeconds = knob("ZV_FLOOD_SECONDS", 60);
  const std::vector<int> bursts = numbers("ZV_BURST_SIZES", net.caps() ? "5 15 25 35" : "5 15 25");
  const std::vector<int> rates = numbers("ZV_STREAM_RATES", "1 2 4");
  const std::vector<int> lateCrowds = numbers("ZV_LATE_CROWDS", "0 15 30 100", 0);
  const std::map<std::string, std::function<bool()>> runs = {
      {"help", [&] { return rounds(crowds, [&](int k) { return helpScene(net, k, helpRounds); }); }},
      {"helplate", [&] { return helpLateScene(net); }},
      {"flood", [&] { return floodScene(net, members, floodSeconds); }},
      {"flood70", [&] { return flood70Scene(net, floodSeconds); }},
      {"impostors", [&] { return impostorsScene(net, floodSeconds); }},
      {"burst", [&] { return burstScene(net, bursts); }},
      {"burst5", [&] { return burst5Scene(net); }},
      {"nickchange", [&] { return nickChangeScene(net); }},
      {"strangers", [&] { return strangersScene(net); }},
      {"all", [&] { return allScene(net, members, floodSeconds); }},
      {"stream", [&] { return rounds(rates, [&](int rate) { return streamScene(net, rate, floodSeconds); }); }},
      {"lateidentify",
       [&] {
         return rounds(lateCrowds, [&](int n) {
           const bool otherNick = lateIdentifyScene(net, n, false);
           return lateIdentifyScene(net, n, true) && otherNick;
         });
       }},
      {"steady", [&] { return steadyScene(net); }},
  };
  bool ok = true;
  for (size_t i = 0; i < scenes.size(); ++i) {
    net.scene = static_cast<int>(i);
    const auto start = Clock::now();
    try {
      ok = runs.at(scenes[i])() && ok;
    } catch (const std::exception& e) {
      ok = fail(net, scenes[i] + ": " + e.what());
    }
    net.line("  (%s on %s took %.0f s)", scenes[i].c_str(), net.name.c_str(),
             std::chrono::duration<double>(Clock::now() - start).count());
    net.flush();
  }
  return ok;
}

}  // namespace

int main() {
  const auto start = Clock::now();
  const std::map<std::string, std::string> prefixes = {{"plain", "ZV_IRC_PLAIN"}, {"caps", "ZV_IRC"}};
  const std::vector<std::string> scenes = words("ZV_FLOOD_SCENES", kDefaultScenes);
  const std::string known = kDefaultScenes;
  for (const std::string& scene : scenes) {
    if ((" " + known + " ").find(" " + scene + " ") == std::string::npos) {
      std::fprintf(stderr, "bench_bot_flood: unknown scene \"%s\" (%s)\n", scene.c_str(), kDefaultScenes);
      return 2;
    }
  }
  std::vector<std::unique_ptr<irctest::TestNetwork>> networks;
  std::vector<std::unique_ptr<Net>> nets;
  for (const std::string& name : words("ZV_FLOOD_NETWORKS", "plain caps")) {
    const auto prefix = prefixes.find(name);
    if (prefix == prefixes.end()) {
      std::fprintf(stderr, "bench_bot_flood: unknown network \"%s\" (plain, caps)\n", name.c_str());
      return 2;
    }
    networks.push_back(std::make_unique<irctest::TestNetwork>(prefix->second));
    if (!networks.back()->found()) {
      std::fprintf(stderr, "bench_bot_flood: skipping the %s network: %s\n", name.c_str(),
                   networks.back()->missing().c_str());
      continue;
    }
    nets.push_back(std::make_unique<Net>(*networks.back(), name, static_cast<int>(nets.size())));
  }
  if (nets.empty()) return 2;
  // The client library sets itself up once, before the threads use it.
  mysql_library_init(0, nullptr, nullptr);
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  for (auto& net : nets) {
    threads.emplace_back([&ok, &scenes, n = net.get()] {
      if (!runNetwork(*n, scenes)) ok = false;
    });
  }
  for (std::thread& t : threads) t.join();
  printTables();
  std::printf("\nbench_bot_flood took %.0f s\n", std::chrono::duration<double>(Clock::now() - start).count());
  mysql_library_end();
  return ok ? 0 : 2;
}
