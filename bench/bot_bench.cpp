// bench_bot: "-curmap 1" typed in the channel to the bot's answer in the
// channel. Each request goes IRC server -> bot (parse, rights, flood table)
// -> link to the game server (AES) -> answer -> bot -> IRC server; the time is
// taken from the moment the IRC server sends the command to the moment it
// has received the whole answer line.
//
// The flood limit is lifted by moving the bot's clock on 31 s before each
// request, and the requests are spaced so that the IRC send pacing (which
// lets a burst of lines out at once) never holds an answer back: the figure
// is the bot's own latency. The IRC client's clock runs a hundred times as
// fast as the real one, so the registration takes no time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BotTestClock.h"
#include "GameServerStandIn.h"
#include "IrcTestSupport.h"
#include "ZelvarinBot.h"

namespace {

const char* const kKey = "bench-link-key";
const char* const kChallenge = "bench-challenge";
const char* const kAnswer = "PRIVMSG #chan :Current map on alpha is: de_dust2.";

void BM_BotCurmapRoundTrip(benchmark::State& state) {
  GameServerStandIn server(kKey, kChallenge);
  if (!server.listen()) {
    state.SkipWithError("game-server stand-in cannot listen");
    return;
  }
  server.answer(6, "de_dust2");
  irctest::ScriptedIrcServer irc;
  irctest::TempConfig config(irctest::ircSection(irc.port()) + "[Server1]\nName = alpha\nIp = 127.0.0.1\nPort = " +
                             std::to_string(server.port()) + "\nKick = 16\nGag = 16\nBan = 16\nKey = " + kKey +
                             "\nChallenge = " + kChallenge + "\n");
  MinuteGateClock clock;
  FastIrcClock ircClock(100);
  auto bot = std::make_unique<ZelvarinBot>(clock);
  bot->setClock(&ircClock);
  bot->setConfigFile(config.path());
  bot->loadConfig();
  bot->loadServers();
  if (!bot->connectIrc() || !irc.waitFor("JOIN #chan") || !server.waitForReceived(1)) {
    state.SkipWithError("bot did not come up");
    return;
  }

  std::vector<double> micros;
  size_t answered = 0;
  for (auto _ : state) {
    clock.advanceSeconds(31);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));  // the pacer's credit is back
    const auto sent = std::chrono::steady_clock::now();
    irc.send(":ann!user@host.test PRIVMSG #chan :-curmap 1");
    ++answered;
    std::chrono::steady_clock::time_point at{};
    for (;;) {
      size_t seen = 0;
      for (const auto& line : irc.lines()) {
        if (line.text == kAnswer && ++seen == answered) at = line.at;
      }
      if (seen >= answered) break;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    const double us = std::chrono::duration<double, std::micro>(at - sent).count();
    micros.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  bot->shutdown();

  std::sort(micros.begin(), micros.end());
  const double median = micros[micros.size() / 2];
  const double p99 = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  state.counters["median_us"] = median;
  state.counters["p99_us"] = p99;
  std::printf("IRC \"-curmap 1\" to the channel answer: median %.1f us, p99 %.1f us (%zu requests)\n", median, p99,
              micros.size());
}

BENCHMARK(BM_BotCurmapRoundTrip)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
