// The plug-in's recipient filter on its own, over a table of edicts: what
// it hands the engine decides who receives a user message.
#include <gtest/gtest.h>

#include "MRecipientFilter.h"
#include "eiface.h"

// The engine interface the filter asks for edicts.
IVEngineServer* engine = nullptr;

namespace {

// An engine with six edicts, of which 1, 2 and 4 are in use; the filter reaches it only through
// the global engine pointer.
class EdictTable : public IVEngineServer {
 public:
  EdictTable() {
    // Each edict's index equals its slot, so IndexOfEdict(PEntityOfEntIndex(i)) returns i.
    for (int i = 0; i < kCount; ++i) edicts[i].m_iIndex = i;
    for (int i : {1, 2, 4}) edicts[i].m_fStateFlags = 0;  // 3 and 5 are free
  }
  float Time() override { return 0.0f; }
  void ChangeLevel(const char*, const char*) override {}
  void ClientPrintf(edict_t*, const char*) override {}
  int IndexOfEdict(const edict_t* e) override { return e != nullptr ? e->m_iIndex : -1; }
  // Indexes outside 0..5 give null, for example 6 or -1.
  edict_t* PEntityOfEntIndex(int index) override { return index >= 0 && index < kCount ? &edicts[index] : nullptr; }
  void ServerCommand(const char*) override {}
  void ClientCommand(edict_t*, const char*) override {}
  void LogPrint(const char*) override {}
  void GetGameDir(char* buf, int maxLength) override {
    if (maxLength > 0) buf[0] = '\0';
  }

  static constexpr int kCount = 6;
  edict_t edicts[kCount];
};

class RecipientFilter : public ::testing::Test {
 protected:
  // The filter reads the global engine, so the table has to be installed before any filter call;
  // TearDown clears it so no later test sees this fixture's table.
  void SetUp() override { engine = &table; }
  void TearDown() override { engine = nullptr; }
  EdictTable table;
};

// Adding a duplicate keeps a single entry, and first-added order is preserved (4 before 2).
// Indexes outside 0..count-1 return -1.
TEST_F(RecipientFilter, AddRecipientTwiceKeepsOne) {
  MRecipientFilter filter;
  filter.AddRecipient(4);
  filter.AddRecipient(4);
  filter.AddRecipient(2);
  ASSERT_EQ(filter.GetRecipientCount(), 2);
  EXPECT_EQ(filter.GetRecipientIndex(0), 4);
  EXPECT_EQ(filter.GetRecipientIndex(1), 2);
  EXPECT_EQ(filter.GetRecipientIndex(-1), -1);
  EXPECT_EQ(filter.GetRecipientIndex(2), -1);
  EXPECT_FALSE(filter.IsReliable());
  EXPECT_FALSE(filter.IsInitMessage());
}

// AddAllPlayers replaces the list instead of appending: the earlier 5 is gone, and the free edicts
// 3 and 5 are skipped. A limit of 0 leaves the list empty.
TEST_F(RecipientFilter, AllPlayersSkipsFreeEdictsAndReplacesTheList) {
  MRecipientFilter filter;
  filter.AddRecipient(5);
  filter.AddAllPlayers(5);
  ASSERT_EQ(filter.GetRecipientCount(), 3);
  EXPECT_EQ(filter.GetRecipientIndex(0), 1);
  EXPECT_EQ(filter.GetRecipientIndex(1), 2);
  EXPECT_EQ(filter.GetRecipientIndex(2), 4);
  filter.AddAllPlayers(0);
  EXPECT_EQ(filter.GetRecipientCount(), 0);
}

}  // namespace
