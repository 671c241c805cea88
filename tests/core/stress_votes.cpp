// A vote decided from two threads at the same moment: the last vote on one
// thread and the finish job (or a second finish) on another must carry out
// the action exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CoreTestFixture.h"
#include "CoreThreading.h"
#include "PlayerManager.h"
#include "TimeManager.h"
#include "VoteManager.h"

namespace {

constexpr int kVoteLevel = 2;
constexpr int kTarget = 8;

class VoteRaceTest : public CoreTestFixture {
 protected:
  void SetUp() override {
    CoreTestFixture::SetUp();
    {
      zv::CoreLock lock;
      maxplayers = kMaxClients;
      pm->setMaxPlayers(kMaxClients);
    }
    for (int i = 1; i <= 3; ++i) {
      eng().join(i, "Voter" + std::to_string(i), "STEAM_0:0:" + std::to_string(i), 100 + i);
      slot(i)->userlevel = kVoteLevel;
    }
    eng().join(kTarget, "Target", "STEAM_0:0:8", 108);
    eng().clearRecords();
  }

  // Starts a kick vote with two yes votes, the third voter still to answer,
  // and moves the engine time past the vote's finish job.
  void prepareVote() {
    {
      zv::CoreLock lock;
      vm->startVoting(slot(1), slot(kTarget), eng().time(), kVoteKick, "race");
      vm->setPlayerVote(slot(1), 1);
      vm->setPlayerVote(slot(2), 1);
    }
    eng().advance(21.0f);
  }

  // Runs both functions on two threads released at the same moment.
  static void race(const std::function<void()>& a, const std::function<void()>& b) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    auto wrap = [&](const std::function<void()>& fn) {
      return std::thread([&ready, &go, fn] {
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        fn();
      });
    };
    std::thread ta = wrap(a);
    std::thread tb = wrap(b);
    while (ready.load() < 2) std::this_thread::yield();
    go.store(true);
    ta.join();
    tb.join();
  }
};

struct RaceCase {
  const char* what;
  std::function<void()> first;
  std::function<void()> second;
};

TEST_F(VoteRaceTest, ActionIsCarriedOutOnceWhateverThreadDecides) {
  const std::vector<RaceCase> cases = {
      {"last vote against the finish job",
       [] {
         zv::CoreLock lock;  // engine callback
         vm->setPlayerVote(&players[3], 1);
       },
       [] {
         zv::CoreLock lock;  // timer tick
         tmgr->getNextQueue();
       }},
      {"two finish calls", [] { vm->finishVoting(); }, [] { vm->finishVoting(); }},
  };
  constexpr int kRounds = 40;
  for (const RaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    eng().clearRecords();
    for (int round = 0; round < kRounds; ++round) {
      prepareVote();
      race(c.first, c.second);
      eng().frame();  // the engine calls queued by the two threads
      ASSERT_FALSE(vm->isVoting());
      {
        zv::CoreLock lock;
        tmgr->getNextQueue();  // whatever is left of the finish job
      }
    }
    EXPECT_EQ(countOf(eng().serverCommands(), "kickid 108\n"), static_cast<size_t>(kRounds)) << eng().dump();
    EXPECT_EQ(countOf(eng().chatTo(1), "Sucessful vote! Action: Kick Target due to race.\n"),
              static_cast<size_t>(kRounds));
  }
}

}  // namespace
