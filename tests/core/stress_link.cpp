// Link commands, engine-thread work and timer ticks at the same time: two
// daemon stand-ins fire every link command while the engine thread connects
// and drops players and runs its frames, a timer thread ticks and a third
// thread asks for the ban synchronisation. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CoreTestFixture.h"
#include "CoreThreading.h"
#include "Lifecycle.h"
#include "LinkTestFixture.h"
#include "Sync.h"

namespace {

class LinkStressTest : public LinkFixture<CoreTestFixture> {};

TEST_F(LinkStressTest, LinkCommandsEngineFramesAndTicksTogether) {
  constexpr int kRounds = 100;
  constexpr int kSlots = 8;
  const std::vector<std::string> packets = {
      "NONE!1!alive",      "#c!6!NONE",          "#c!7!NONE",    "#c!8!P%d kicked for stress",
      "#c!9!P%d gagged",   "#c!10!P%d banned",   "nick!11!NONE", "NONE!13!STEAM_0:0:%d+5",
      "x!14!STEAM_0:0:%d", "#c!8!nobody reason", "#c!99!bad",    "#c!10!%d"};

  std::atomic<int> clientsDone{0};
  std::vector<std::string> lastAnswer(2);
  std::vector<std::thread> clients;
  for (int c = 0; c < 2; ++c) {
    clients.emplace_back([&, c] {
      auto client = connectClient();
      for (int round = 0; round < kRounds; ++round) {
        for (std::string packet : packets) {
          const size_t at = packet.find("%d");
          if (at != std::string::npos) packet.replace(at, 2, std::to_string(round % kSlots + 1));
          client->send(packet);
        }
      }
      const std::string end = "NONE!1!end" + std::to_string(c);
      client->send(end);
      // Everything before the end marker is answered first, in order.
      for (std::string m = client->next(); m != "<nothing>" && m != "<closed>"; m = client->next()) {
        lastAnswer[static_cast<size_t>(c)] = m;
        if (m == "NONE!2!end" + std::to_string(c)) break;
      }
      ++clientsDone;
    });
  }

  std::atomic<bool> stop{false};
  std::thread timer([&] {
    while (!stop.load()) {
      zv_TimerTick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread reload([&] {
    while (!stop.load()) {
      zv_Reload();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });

  bool present[kSlots + 1] = {};
  for (int i = 0; clientsDone.load() < 2; ++i) {
    const int s = i % kSlots + 1;
    if (present[s]) {
      eng().disconnect(s);
    } else {
      eng().join(s, "P" + std::to_string(s), "STEAM_0:0:" + std::to_string(s), 1000 + i);
    }
    present[s] = !present[s];
    eng().advance(0.6f);
    eng().frame();
    ASSERT_LT(i, 1000000);
  }
  stop.store(true);
  timer.join();
  reload.join();
  for (std::thread& t : clients) t.join();
  eng().frame();

  EXPECT_EQ(lastAnswer[0], "NONE!2!end0");
  EXPECT_EQ(lastAnswer[1], "NONE!2!end1");
  EXPECT_TRUE(eng().violations().empty());
  EXPECT_GT(eng().serverCommands().size(), 0u);
}

}  // namespace
