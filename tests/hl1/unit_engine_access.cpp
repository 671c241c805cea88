// The Half-Life 1 engine access functions and the spawn placement, called
// directly: this test program links the plug-in itself and hands its entry
// points to the simulated server, which records what reaches the engine.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "InProcess.h"

namespace {

class EngineAccess : public hl1test::InProcessTest {};

std::vector<int> ints(const hlsim::Message& m) {
  std::vector<int> out;
  for (const hlsim::Field& f : m.fields) {
    if (f.kind != hlsim::FieldKind::String) out.push_back(f.value);
  }
  return out;
}

TEST_F(EngineAccess, MenuGoesOutInPiecesOf175) {
  struct Case {
    size_t length;
    std::vector<size_t> pieces;
  };
  for (const Case& c : {Case{400, {175, 175, 50}}, Case{175, {175}}, Case{600, {175, 175, 161}}, Case{0, {}}}) {
    s->clearRecords();
    UTIL_ShowMenu(&players[1], 3, 30, StringEx(std::string(c.length, 'm')));
    const std::vector<hlsim::Message> menus = s->messages("ShowMenu");
    ASSERT_EQ(menus.size(), c.pieces.size()) << c.length;
    for (size_t i = 0; i < menus.size(); ++i) {
      EXPECT_EQ(menus[i].recipients, std::vector<int>{1});
      EXPECT_EQ(ints(menus[i]), (std::vector<int>{3, 30, i + 1 < menus.size() ? 1 : 0}));
      EXPECT_EQ(menus[i].textAt(3).size(), c.pieces[i]);
    }
  }
  // Nobody to show it to.
  s->clearRecords();
  UTIL_ShowMenu(&players[5], 3, 30, "menu");
  UTIL_ShowMenu(nullptr, 3, 30, "menu");
  EXPECT_TRUE(s->messages().empty());
}

TEST_F(EngineAccess, HudTextLayoutAndCut) {
  hudtextparms_t params;
  params.x = -1.0f;
  params.y = 0.25f;
  params.effect = 2;
  params.r1 = 10;
  params.g1 = 20;
  params.b1 = 30;
  params.a1 = 40;
  params.fadeinTime = 0.5f;
  params.fadeoutTime = 300.0f;
  params.holdTime = 10.0f;
  params.fxTime = 2.0f;
  params.channel = 3;
  UTIL_HudMessageAll(params, StringEx(std::string(600, 'h')));
  params.effect = 0;
  UTIL_HudMessageAll(params, "short");
  const std::vector<hlsim::Message> all = s->messages();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, SVC_TEMPENTITY);
  EXPECT_EQ(all[0].destination, MSG_ALL);
  EXPECT_EQ(ints(all[0]), (std::vector<int>{29, 3, -8192, 2048, 2, 10, 20, 30, 40, 0, 0, 0, 0, 128, 65535, 2560, 512}));
  EXPECT_EQ(all[0].fields.back().text.size(), 511u);
  // Without effect 2 the effect-time field is left out.
  EXPECT_EQ(ints(all[1]), (std::vector<int>{29, 3, -8192, 2048, 0, 10, 20, 30, 40, 0, 0, 0, 0, 128, 65535, 2560}));
  EXPECT_EQ(all[1].fields.back().text, "short");
}

TEST_F(EngineAccess, ChatAndShakeMessages) {
  UTIL_ClientPrint(&players[1], kPrintChat, StringEx(std::string(300, 'c')));
  UTIL_ClientPrintTotal(kPrintCenter, "to all");
  UTIL_Shake(&players[2], false);
  UTIL_ClientPrint(&players[7], kPrintChat, "nobody");
  const std::vector<hlsim::Message> all = s->messages();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].name, "TextMsg");
  EXPECT_EQ(all[0].recipients, std::vector<int>{1});
  // Cut to what one user message carries.
  EXPECT_EQ(all[0].textAt(1).size(), 190u);
  EXPECT_EQ(all[1].name, "TextMsg");
  EXPECT_EQ(all[1].recipients, (std::vector<int>{1, 2}));
  EXPECT_EQ(ints(all[1]), std::vector<int>{4});
  EXPECT_EQ(all[2].name, "ScreenShake");
  EXPECT_EQ(all[2].recipients, std::vector<int>{2});
  EXPECT_EQ(ints(all[2]), (std::vector<int>{60000, 65000, 200}));
}

TEST_F(EngineAccess, TeamModelAndNeutralValues) {
  gametype = 1;
  s->setFlags(1, FL_CLIENT | FL_PROXY);
  players[2].team = 3;
  EXPECT_EQ(UTIL_GetPlayerTeam(&players[1]), 600);
  EXPECT_EQ(UTIL_GetPlayerTeam(&players[2]), 3);
  gametype = 2;
  EXPECT_EQ(UTIL_GetPlayerTeam(&players[1]), 600);
  s->setFlags(2, FL_CLIENT | FL_SPECTATOR);
  EXPECT_EQ(UTIL_GetPlayerTeam(&players[2]), 3);
  s->setFlags(2, FL_CLIENT);
  s->edict(2)->v.team = 2;
  EXPECT_EQ(UTIL_GetPlayerTeam(&players[2]), 2);
  gametype = 1;

  s->setPrivateTeamAndModel(2, 2, 6);
  EXPECT_EQ(UTIL_GetPlayerEngineTeam(&players[2]), 2);
  EXPECT_EQ(UTIL_GetPlayerEngineModel(&players[2]), 6);

  int ping = 0;
  int loss = 0;
  UTIL_GetPlayerConnectionInfo(&players[9], ping, loss);
  EXPECT_EQ(ping, 500);
  EXPECT_EQ(loss, 100);
  s->setPing(1, 77, 3);
  UTIL_GetPlayerConnectionInfo(&players[1], ping, loss);
  EXPECT_EQ(ping, 77);
  EXPECT_EQ(loss, 3);

  StringEx text;
  UTIL_GetName(&players[9], text);
  EXPECT_EQ(text, "NONE");
  UTIL_GetSteamID(nullptr, text);
  EXPECT_EQ(text, "STEAM_ID_PENDING");
  EXPECT_EQ(UTIL_GetServerID(&players[9]), -1);
  EXPECT_EQ(UTIL_GetPlayerTeam(&players[9]), 0);
  EXPECT_FALSE(UTIL_SetPlayerHealth(&players[9], 50));
  int x = 1, y = 1, z = 1;
  EXPECT_FALSE(UTIL_GetPlayerPosition(&players[9], x, y, z));
  EXPECT_EQ(x + y + z, 0);
  UTIL_GetZelvarinRootModDir(text);
  EXPECT_EQ(text, hl1test::scratchDir() + "/cstrike");
}

TEST_F(EngineAccess, SwitchPlayerWritesTheGamesData) {
  UTIL_SwitchPlayer(&players[1], 2, 7);
  EXPECT_EQ(players[1].team, 2);
  EXPECT_EQ(players[1].model, 7);
  EXPECT_EQ(s->privateTeam(1), 2);
  EXPECT_EQ(s->privateModel(1), 7);
  // The game read the player's info again and applied the model.
  EXPECT_EQ(s->client(1).appliedModel, 7);
  UTIL_SwitchPlayer(&players[1], 1, 0);
  EXPECT_EQ(s->privateModel(1), 7);
  EXPECT_EQ(players[1].model, 7);
  changing_maps = true;
  UTIL_SwitchPlayer(&players[1], 2, 5);
  changing_maps = false;
  EXPECT_EQ(s->privateTeam(1), 1);
}

// Team and model live in the game's private data, which a player has only
// between being put in the server and leaving: without it nothing is read
// from or written into it, and the game still reads the player's info again.
TEST_F(EngineAccess, NoPrivateDataNoTeamOrModelInIt) {
  ASSERT_TRUE(s->hasPrivateData(1));
  s->freePrivateData(1);
  EXPECT_EQ(UTIL_GetPlayerEngineTeam(&players[1]), 0);
  EXPECT_EQ(UTIL_GetPlayerEngineModel(&players[1]), 0);
  UTIL_SwitchPlayer(&players[1], 2, 7);
  EXPECT_FALSE(s->hasPrivateData(1));
  EXPECT_EQ(players[1].team, 2);
  EXPECT_EQ(players[1].model, 7);
  // A connected player not yet put in the server has none either.
  s->connect(3, "Carol");
  EXPECT_FALSE(s->hasPrivateData(3));
  players[3].inGame = true;
  UTIL_SwitchPlayer(&players[3], 1, 2);
  EXPECT_FALSE(s->hasPrivateData(3));
  EXPECT_EQ(UTIL_GetPlayerEngineTeam(&players[3]), 0);
}

TEST_F(EngineAccess, FreeSpawnPoint) {
  const int first = s->addEntity("info_player_deathmatch", 0, 0, 0);
  const int second = s->addEntity("info_player_deathmatch", 500, 0, 0);
  const int third = s->addEntity("info_player_deathmatch", 1000, 0, 0, 90.0f);
  s->addEntity("info_player_start", 3000, 0, 0);
  s->setOrigin(1, 10, 0, 0);
  s->setOrigin(2, 1010, 0, 0);
  // Alice stands by the first point, Bob by the third.
  EXPECT_EQ(UTIL_GetFreeSpawnPoint(kSpawnT), second);
  s->setOrigin(2, 520, 50, 0);
  EXPECT_EQ(UTIL_GetFreeSpawnPoint(kSpawnT), third);
  s->join(3, "Carol", "STEAM_0:1:3");
  s->setOrigin(3, 1000, 90, 0);
  EXPECT_EQ(UTIL_GetFreeSpawnPoint(kSpawnT), -1);
  EXPECT_FALSE(UTIL_FindSphereByClass(0));
  EXPECT_EQ(UTIL_FindEntByClass(first, kSpawnT), second);

  // A terrorist goes to a free T point with its angles.
  gametype = 1;
  players[3].team = 1;
  s->setOrigin(3, 5000, 0, 0);
  EXPECT_TRUE(UTIL_PutPlayerInCorrectSpawn(&players[3]));
  EXPECT_EQ(s->origin(3), (std::vector<float>{1000, 0, 0}));
  EXPECT_FLOAT_EQ(s->edict(3)->v.angles[1], 90.0f);
  float ax = 0, ay = 0, az = 0;
  EXPECT_FALSE(UTIL_GetEntityVector(third, 3, ax, ay, az));
  EXPECT_FALSE(UTIL_GetEntityVector(0, kVectorOrigin, ax, ay, az));
}

}  // namespace
