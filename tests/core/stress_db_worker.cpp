// The database worker under load from several threads: the engine thread,
// a link thread and the timer thread queue rows while map-start reloads run
// through a slow database; every row arrives, each thread's rows in the
// order it queued them, and the loaded lists reach the managers. (The
// sanctions are permanent: the synchronisation of each reload does not age
// them away.) Rows dropped at unload while a link thread goes on queueing
// reach the error log in whole blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Actions.h"
#include "CoreTestFixture.h"
#include "DatabaseWorker.h"
#include "DbProxy.h"
#include "DroppedBlocks.h"

namespace {

class DbWorkerStress : public CoreDbTestFixture {
 protected:
  void SetUp() override {
    CoreDbTestFixture::SetUp();
    if (HasFatalFailure()) return;
    proxy_ = std::make_unique<DbProxy>();
    proxy_->setDelay(std::chrono::milliseconds(5));
    eng().writeGameFile("addons/zelvarin/zelvarin.ini", proxy_->pluginIni(db().name()));
    db().exec("INSERT INTO filterreplace (id, regexp_filter, text_replace) VALUES (1, 'badword', 'NONE')");
    eng().setTime(100.0f);
    eng().mapStart("de_dust");
    eng().join(1, "Target", "STEAM_0:0:1", 11);
    eng().join(2, "Other", "STEAM_0:0:2", 12);
    settle();
  }
  void TearDown() override {
    CoreDbTestFixture::TearDown();
    proxy_.reset();
  }

  std::unique_ptr<DbProxy> proxy_;
};

// Reasons of one writer, in row order.
std::vector<int> sequenceOf(const std::vector<TestDatabase::Row>& rows, const std::string& writer) {
  std::vector<int> out;
  for (const auto& row : rows) {
    if (row[0].rfind(writer + " ", 0) == 0) out.push_back(std::stoi(row[0].substr(writer.size() + 1)));
  }
  return out;
}

TEST_F(DbWorkerStress, RowsOfEveryThreadArriveInTheirOrderWhileMapsReload) {
  constexpr int kRows = 40;
  std::atomic<bool> stop{false};
  std::thread timer([&stop] {
    while (!stop.load()) {
      zv_TimerTick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Between a map start and the client's return a gag finds him out of
  // the game and writes nothing: the link thread notes what it gave, and
  // goes on until it has given kRows gags to him in the game, however its
  // turns fall between the engine's map changes (he is back in the game
  // after the last one). The bound only ends a broken run.
  std::vector<int> linkGags;
  std::thread link([&linkGags] {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; linkGags.size() < static_cast<size_t>(kRows) && std::chrono::steady_clock::now() < giveUp; ++i) {
      {
        zv::CoreLock lock;
        if (zv_InGame(&players[2])) linkGags.push_back(i);
        zv_doGag(nullptr, &players[2], 0, "link " + std::to_string(i));
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int i = 0; i < kRows; ++i) {
    {
      zv::CoreLock lock;
      zv_doBan(nullptr, slot(1), 0, "engine " + std::to_string(i));
    }
    if (i % 10 == 0) {
      eng().mapEnd();
      eng().mapStart(i % 20 == 0 ? "de_aztec" : "de_dust");
      eng().putInServer(1);
      eng().putInServer(2);
      eng().advance(1.0f);
    }
    eng().frame();
  }
  link.join();
  settle();
  stop.store(true);
  timer.join();
  settle();

  std::vector<int> expected(kRows);
  for (int i = 0; i < kRows; ++i) expected[static_cast<size_t>(i)] = i;
  EXPECT_EQ(sequenceOf(db().query("SELECT reason FROM banned ORDER BY id"), "engine"), expected);
  EXPECT_EQ(linkGags.size(), static_cast<size_t>(kRows));
  EXPECT_EQ(sequenceOf(db().query("SELECT reason FROM gagged ORDER BY id"), "link"), linkGags);
  EXPECT_EQ(db().rowCount("logged"), static_cast<long long>(kRows + linkGags.size()));
  EXPECT_EQ(zv::dbQueuedRows(), 0u);
  // The last map's reload ran after its start: its lists are there once.
  EXPECT_EQ(flm->filterCount(), 1u);
  EXPECT_TRUE(eng().violations().empty());
}

// The plug-in unloads while the database is away and a link thread goes on
// gagging: the rows held go to the error log as one block while the rows
// the link thread queues after the stop go there as blocks of their own, at
// the same time. Each block stays whole, nothing else inside it, so that
// each can be cut out from its heading to its end line; no row is lost.
TEST_F(DbWorkerStress, BlocksOfDroppedRowsStayWholeWhileAnotherThreadDropsRows) {
  constexpr int kHeld = 1000;
  constexpr int kAfterStop = 50;
  proxy_->refuse();
  {
    zv::CoreLock lock;
    for (int i = 0; i < kHeld; ++i) zv_doBan(nullptr, slot(1), 0, "held " + std::to_string(i));
  }
  settle();
  std::atomic<bool> stopped{false};
  int gags = 0;
  std::thread link([&stopped, &gags] {
    for (int after = 0; after < kAfterStop; ++gags) {
      if (stopped.load()) ++after;
      zv::CoreLock lock;
      zv_doGag(nullptr, &players[2], 0, "late " + std::to_string(gags));
    }
  });
  zv::dbStopWorker(std::chrono::milliseconds(0));
  stopped.store(true);
  link.join();
  zv::dbOpenWorker();

  const std::vector<dropped_rows::Block> blocks = dropped_rows::blocksOf(errorLog());
  size_t statements = 0;
  for (const dropped_rows::Block& block : blocks) statements += block.statements.size();
  // Each ban and each gag: its own row and its logged row.
  EXPECT_EQ(statements, static_cast<size_t>(2 * (kHeld + gags)));
  ASSERT_FALSE(blocks.empty());
  EXPECT_GE(blocks.size(), static_cast<size_t>(kAfterStop));
}

}  // namespace
