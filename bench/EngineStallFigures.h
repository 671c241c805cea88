// The figures of the engine-stall benchmarks of the two plug-ins
// (bench/source/bench_engine_stall_source.cpp,
// bench/hl1/bench_engine_stall_hl1.cpp): the simulated server's profiler
// times every call into the plug-in, from outside it, and the benchmark
// sorts the times by callback and prints them per database delay.
// bench/bench_engine_stall.cpp (the core on the in-memory engine) uses its
// time helpers.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace stallbench {

using Clock = std::chrono::steady_clock;

// Frames a run lasts at least, and how long it may wait for the reload.
constexpr int kLeastFrames = 1000;
constexpr double kGiveUpMs = 120000.0;
// The database delays measured.
constexpr int kDelaysMs[] = {0, 20, 200};
// Ban commands the later map start's synchronisation runs (ReloadData.h).
constexpr std::size_t kBanCommands = 10000;
// The players who stay (slots 1..kPlayers, chatting in turn) and the
// server's size (the newcomers take the other slots).
constexpr int kPlayers = 8;
constexpr int kMaxClients = 32;
constexpr char kChatLine[] = "say hello there, anyone up for a round of de_dust2 tonight?";

// True when one of the lines the engine ran executes the configuration file.
inline bool configExecuted(const std::vector<std::string>& commandsRun, const char* configExec) {
  for (const std::string& line : commandsRun) {
    if (line.find(configExec) != std::string::npos) return true;
  }
  return false;
}

// The target of the engine thread's wait per chat or connect callback.
constexpr double kTargetP99Ms = 1.0;
constexpr double kTargetMaxMs = 5.0;
// The target of the longest frame callback: the queued engine calls keep to
// the frame budget (zelvarin_framebudget), so that 10,000 ban commands never
// hitch a server running 1000 frames a second.
constexpr double kTargetFrameMs = 1.0;

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

inline double maxOf(const std::vector<double>& values) {
  return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

// The callbacks of one run, by what the engine thread was doing.
struct CallbackTimes {
  // Names of the chat callback and of the frame callback as the simulated
  // server reports them.
  CallbackTimes(const char* chatName, const char* frameName) : chatCallback(chatName), frameCallback(frameName) {}
  const char* chatCallback;
  const char* frameCallback;

  std::vector<double> chat;     // the chat line's callback
  std::vector<double> connect;  // a player connecting, put in, validated, leaving
  std::vector<double> frames;   // the frame callback (queued engine calls, the tick)
  double otherMax = 0.0;        // anything else (message hooks, the config exec's commands)

  void add(const char* callback, std::chrono::nanoseconds took) {
    const double t = ms(took);
    if (std::strcmp(callback, chatCallback) == 0) {
      chat.push_back(t);
    } else if (std::strcmp(callback, frameCallback) == 0) {
      frames.push_back(t);
    } else if (isConnectCallback(callback)) {
      connect.push_back(t);
    } else {
      otherMax = std::max(otherMax, t);
    }
  }

  static bool isConnectCallback(const char* callback) {
    for (const char* name :
         {"ClientConnect", "ClientPutInServer", "ClientActive", "NetworkIDValidated", "ClientDisconnect"}) {
      if (std::strcmp(callback, name) == 0) return true;
    }
    return false;
  }
};

struct Figures {
  Figures(const char* chatCallback, const char* frameCallback) : times(chatCallback, frameCallback) {}

  int frames = 0;
  CallbackTimes times;
  double reloadMs = 0.0;       // map start until the config exec ran
  double databaseMs = 0.0;     // the reload's first connection until then
  std::size_t banCommands = 0;  // "banid" lines the engine ran meanwhile
  int violations = 0;           // what the simulated engine flagged

  // The simulated server's failure handler.
  void engineFailure(const std::string& what) {
    ++violations;
    std::fprintf(stderr, "engine failure: %s\n", what.c_str());
  }
  // The simulated server's profiler.
  std::function<void(const char*, std::chrono::nanoseconds)> profiler() {
    return [this](const char* callback, std::chrono::nanoseconds took) { times.add(callback, took); };
  }
};

[[noreturn]] inline void fail(const char* program, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program, why.c_str());
  std::exit(1);
}

// One run's frames from the later map start: a frame every millisecond,
// at least kLeastFrames of them and on until the engine ran the exec of the
// configuration file (the reload's last engine call).
class ReloadWatch {
 public:
  // `connections`: the database connections made so far (the proxy's);
  // `configExec`: the engine's line that executes the configuration file.
  ReloadWatch(const char* program, Figures& figures, int connections, const char* configExec)
      : program_(program), f_(figures), connectionsBefore_(connections), configExec_(configExec) {}

  bool running() const { return f_.frames < kLeastFrames || !reloaded_; }
  int frame() const { return f_.frames; }

  // After each frame: the connections made so far and the server commands
  // the engine ran in the frame. Then waits for the next millisecond.
  void afterFrame(int connections, const std::vector<std::string>& commandsRun) {
    const Clock::time_point now = Clock::now();
    if (firstConnection_ == Clock::time_point() && connections > connectionsBefore_) firstConnection_ = now;
    for (const std::string& line : commandsRun) {
      if (line.compare(0, 6, "banid ") == 0) ++f_.banCommands;
    }
    if (!reloaded_ && configExecuted(commandsRun, configExec_)) {
      reloaded_ = true;
      f_.reloadMs = ms(now - mapStart_);
      if (firstConnection_ != Clock::time_point()) f_.databaseMs = ms(now - firstConnection_);
    }
    if (ms(now - mapStart_) > kGiveUpMs) fail(program_, "the reload did not end within two minutes");
    ++f_.frames;
    due_ += std::chrono::milliseconds(1);
    std::this_thread::sleep_until(due_);
  }

 private:
  const char* program_;
  Figures& f_;
  int connectionsBefore_;
  const char* configExec_;
  Clock::time_point mapStart_ = Clock::now();
  Clock::time_point due_ = mapStart_;
  Clock::time_point firstConnection_{};
  bool reloaded_ = false;
};

inline void printHeader(const char* server) {
  std::printf("%s: engine thread during a later map-start reload (10,000 bans applied by command, 100 filters, "
              "50 animals, 200 staff), a chat line every frame, a player connecting every 10th frame; "
              "callback times measured by the engine (target for chat and connect: p99 < %.0f ms, max < %.0f ms):\n",
              server, kTargetP99Ms, kTargetMaxMs);
}

// One line per delay; true when the chat and connect callbacks met the
// target.
inline bool printFigures(int delayMs, const Figures& f) {
  std::vector<double> waits = f.times.chat;
  waits.insert(waits.end(), f.times.connect.begin(), f.times.connect.end());
  const double p99 = percentile(waits, 0.99);
  const double max = maxOf(waits);
  const bool met = p99 < kTargetP99Ms && max < kTargetMaxMs;
  const double longestFrame = maxOf(f.times.frames);
  std::printf("  database +%3d ms: %5d frames | chat p99 %6.3f max %6.3f ms (%zu) | connect p99 %6.3f max %6.3f ms "
              "(%zu) | chat+connect p99 %6.3f max %6.3f ms %s | longest frame callback %7.2f ms %s | longest other "
              "callback %6.3f ms | reload %8.1f ms (database part %8.1f ms), %zu ban commands\n",
              delayMs, f.frames, percentile(f.times.chat, 0.99), maxOf(f.times.chat), f.times.chat.size(),
              percentile(f.times.connect, 0.99), maxOf(f.times.connect), f.times.connect.size(), p99, max,
              met ? "(target met)" : "(TARGET MISSED)", longestFrame,
              longestFrame < kTargetFrameMs ? "(target met)" : "(TARGET MISSED)", f.times.otherMax, f.reloadMs,
              f.databaseMs, f.banCommands);
  std::fflush(stdout);
  return met;
}

// The program: measure(delay) at each delay, its figures printed. Exit
// status 1 when the private MariaDB server's environment is missing, or a
// run did not apply the bans or had the engine flag a failure.
template <class Measure>
int runAllDelays(const char* program, const char* server, Measure measure) {
  if (std::getenv("ZV_TEST_MYSQL_HOST") == nullptr) {
    std::fprintf(stderr, "%s needs the private MariaDB server (scripts/test_mariadb.sh)\n", program);
    return 1;
  }
  printHeader(server);
  int failures = 0;
  for (int delay : kDelaysMs) {
    const Figures f = measure(delay);
    printFigures(delay, f);
    if (f.banCommands != kBanCommands) {
      std::fprintf(stderr, "%s: %zu ban commands ran, not %zu\n", program, f.banCommands, kBanCommands);
      ++failures;
    }
    if (f.violations != 0) {
      std::fprintf(stderr, "%s: the engine flagged %d failures\n", program, f.violations);
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace stallbench
