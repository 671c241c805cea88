// The Counter-Strike message parsers: team, score, kill and round-end
// messages and the menus, as the game sends them through the hooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InProcess.h"
#include "PlayerManager.h"
#include "Zvtb.h"

namespace {

using hl1test::InProcessTest;
using hlsim::Field;
using hlsim::FieldKind;

class Messages : public InProcessTest {
 protected:
  void teamInfo(int destination, int target, int slot, const std::string& team) {
    s->gameMessage(destination, "TeamInfo", target, {{FieldKind::Byte, slot}, {FieldKind::String, 0, 0, team}});
  }
  // Puts a player on a tracked team as the balancer would.
  void track(int slot, int team) {
    zvtb->adjustTeamCount(players[slot].team, team);
    players[slot].team = team;
  }
};

TEST_F(Messages, TeamInfo) {
  teamInfo(MSG_ONE, 1, 1, "CT");
  EXPECT_EQ(players[1].team, 0) << "a targeted TeamInfo changes nothing";
  struct Case {
    std::string name;
    int team;
  };
  for (const Case& c : {Case{"CT", 2}, Case{"terrorist", 1}, Case{"VIP", 4}, Case{"SPECTATOR", 3}, Case{"", 3}}) {
    teamInfo(MSG_ALL, 0, 1, c.name);
    EXPECT_EQ(players[1].team, c.team) << c.name;
  }
  s->setFlags(2, FL_CLIENT | FL_PROXY);
  teamInfo(MSG_ALL, 0, 2, "CT");
  EXPECT_EQ(players[2].team, 600);
  // Numbers outside the table and slots not in game change nothing.
  teamInfo(MSG_ALL, 0, 0, "CT");
  teamInfo(MSG_ALL, 0, 40, "CT");
  teamInfo(MSG_ALL, 0, 7, "CT");
  EXPECT_EQ(players[7].team, 0);
  // While the balancer runs, it sets the tracked team instead.
  s->setCvar("zelvarin_teambalance", "1");
  teamInfo(MSG_ALL, 0, 1, "CT");
  EXPECT_EQ(players[1].team, 3);
}

TEST_F(Messages, DeathMsgCountsKillsButNotSuicides) {
  s->kill(1, 2);
  EXPECT_EQ(zvtb->getKills(1), 1);
  EXPECT_EQ(zvtb->getDeaths(2), 1);
  s->kill(2, 2);
  s->kill(0, 1);
  EXPECT_EQ(zvtb->getKills(2), 0);
  EXPECT_EQ(zvtb->getDeaths(2), 1);
  EXPECT_EQ(zvtb->getDeaths(1), 0);
}

// "#CTs_Win" with 7 T and 4 CT: the weakest terrorist goes to CT after the
// message has ended (the switch makes the game send messages of its own),
// and the balancer's lines follow half a second later.
TEST_F(Messages, RoundEndEvensTheTeams) {
  s->setCvar("zelvarin_teambalance", "1");
  for (int slot = 3; slot <= 11; ++slot) s->join(slot, "P" + std::to_string(slot), "STEAM_0:0:" + std::to_string(slot));
  s->runFor(1.1f);
  for (int slot = 1; slot <= 11; ++slot) {
    track(slot, slot <= 7 ? 1 : 2);
    s->setPrivateTeamAndModel(slot, slot <= 7 ? 1 : 2, slot <= 7 ? 2 : 1);
    s->spawn(slot);
  }
  ASSERT_EQ(zvtb->getTCount(), 7);
  ASSERT_EQ(zvtb->getCTCount(), 4);
  s->clearRecords();
  s->endRound("#CTs_Win", 0, 1);
  EXPECT_EQ(zvtb->getTCount(), 6);
  EXPECT_EQ(zvtb->getCTCount(), 5);
  int moved = 0;
  for (int slot = 1; slot <= 7; ++slot) {
    if (players[slot].team == 2) {
      ++moved;
      EXPECT_EQ(s->privateTeam(slot), 2);
      EXPECT_EQ(s->consoleOf(slot), std::vector<std::string>{"[TEAMBALANCER] Switching you to CTs!\n"});
    }
    EXPECT_FALSE(players[slot].spawned);
  }
  EXPECT_EQ(moved, 1);
  s->runFor(2.0f);
  std::vector<std::string> lines;
  for (const hlsim::Message& m : s->messages("TextMsg")) {
    if (m.fromPlugin) lines.push_back(m.textAt(1));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"[TEAMBALANCER]: Checking to see if teams are balanced!\n",
                                             "[TEAMBALANCER]: Evening number of players on a team!\n"}));
}

TEST_F(Messages, OtherTextKeys) {
  s->setCvar("zelvarin_teambalance", "1");
  for (const char* key : {"#Game_will_restart_in", "#Round_Draw", "#Game_Commencing"}) {
    s->clearRecords();
    for (int slot = 1; slot <= 2; ++slot) players[slot].spawned = true;
    s->endRound(key, 0, 0);
    s->runFor(2.0f);
    EXPECT_TRUE(players[1].spawned) << key << " ran the balancer";
    for (const hlsim::Message& m : s->messages("TextMsg")) EXPECT_FALSE(m.fromPlugin) << key;
  }
}

TEST_F(Messages, Menus) {
  s->setCvar("zelvarin_teambalance", "1");
  auto vgui = [&](int destination, int target, int menu) {
    s->gameMessage(destination, "VGUIMenu", target, {{FieldKind::Byte, menu}, {FieldKind::Short, 3}});
  };
  auto showMenu = [&](int target, const std::string& text) {
    s->gameMessage(MSG_ONE, "ShowMenu", target,
                   {{FieldKind::Short, 3}, {FieldKind::Char, -1}, {FieldKind::Byte, 0}, {FieldKind::String, 0, 0, text}});
  };
  zvtb->setTeamMenuOpen(&players[1], false);
  vgui(MSG_ONE, 1, -2);
  EXPECT_TRUE(zvtb->getTeamMenuOpen(&players[1]));
  vgui(MSG_ONE, 2, 26);
  EXPECT_TRUE(zvtb->getClassMenuOpen(&players[2]));
  zvtb->setTeamMenuOpen(&players[2], false);
  vgui(MSG_ALL, 0, 2);
  EXPECT_FALSE(zvtb->getTeamMenuOpen(&players[2]));
  showMenu(2, "#ig_team_select_spect");
  EXPECT_TRUE(zvtb->getTeamMenuOpen(&players[2]));
  zvtb->setClassMenuOpen(&players[1], false);
  showMenu(1, "#CT_Select");
  EXPECT_TRUE(zvtb->getClassMenuOpen(&players[1]));
}

TEST_F(Messages, ResetHudCorrectsTheTeam) {
  s->setCvar("zelvarin_teambalance", "1");
  s->addEntity("info_player_deathmatch", 800, 0, 0);
  s->addEntity("info_player_start", -800, 0, 0);
  // Agreeing teams: only spawned. A tracked model of 0 is no preference.
  track(1, 2);
  players[1].model = 0;
  s->setPrivateTeamAndModel(1, 2, 6);
  s->spawn(1);
  EXPECT_TRUE(players[1].spawned);
  EXPECT_EQ(s->client(1).spawns, 1);
  EXPECT_EQ(s->privateModel(1), 6);

  // Disagreeing: switched, moved to a free T point and respawned once.
  track(2, 1);
  players[2].model = 3;
  s->setPrivateTeamAndModel(2, 2, 6);
  s->spawn(2);
  EXPECT_EQ(s->client(2).spawns, 2);
  EXPECT_EQ(s->privateTeam(2), 1);
  EXPECT_EQ(s->privateModel(2), 3);
  EXPECT_EQ(s->origin(2), (std::vector<float>{800, 0, 0}));
  s->spawn(2);
  EXPECT_EQ(s->client(2).spawns, 3);

  // Nothing is corrected while the map changes.
  s->setPrivateTeamAndModel(2, 2, 6);
  changing_maps = true;
  s->spawn(2);
  changing_maps = false;
  EXPECT_EQ(s->client(2).spawns, 4);
  EXPECT_EQ(s->privateTeam(2), 2);
}

TEST_F(Messages, ConditionZeroBotQuota) {
  gametype = 5;
  s->setCvar("zelvarin_czbot_control", "1");
  pm->setMaxPlayers(20);
  auto score = [&] { s->gameMessage(MSG_ALL, "TeamScore", 0, {{FieldKind::String, 0, 0, "CT"}, {FieldKind::Short, 1}}); };
  s->addBot(3, "Bot1");
  s->addBot(4, "Bot2");
  s->join(5, "Carol", "STEAM_0:0:5");
  score();
  EXPECT_EQ(s->cvar("bot_quota"), "14");
  for (int slot = 6; slot <= 11; ++slot) s->join(slot, "P" + std::to_string(slot), "STEAM_0:0:" + std::to_string(slot));
  score();
  EXPECT_EQ(s->cvar("bot_quota"), "8");
  for (int slot = 12; slot <= 20; ++slot) s->join(slot, "P" + std::to_string(slot), "STEAM_0:0:" + std::to_string(slot));
  score();
  EXPECT_EQ(s->cvar("bot_quota"), "0");
  s->setCvar("zelvarin_czbot_control", "0");
  s->setCvar("bot_quota", "5");
  score();
  EXPECT_EQ(s->cvar("bot_quota"), "5");
  gametype = 1;
}

}  // namespace

namespace {

// Team scores feed the streaks: CT winning six rounds in a row is a streak
// above the default of 5, and the balancer names CT as too strong.
TEST_F(Messages, TeamScoresMakeAStreak) {
  auto score = [&](const char* team, int value) {
    s->gameMessage(MSG_ALL, "TeamScore", 0, {{FieldKind::String, 0, 0, team}, {FieldKind::Short, value}});
  };
  for (int round = 1; round <= 6; ++round) {
    score("TERRORIST", 0);
    score("CT", round);
  }
  EXPECT_EQ(zvtb->calculateNeedToBalanceTeam(), 2);
  score("terrorist", 5);  // a T increase ends the CT streak; the lead is 1
  EXPECT_EQ(zvtb->calculateNeedToBalanceTeam(), 0);
  // A targeted TeamScore is not the game's score board.
  s->gameMessage(MSG_ONE, "TeamScore", 1, {{FieldKind::String, 0, 0, "TERRORIST"}, {FieldKind::Short, 40}});
  EXPECT_EQ(zvtb->calculateNeedToBalanceTeam(), 0);
}

}  // namespace
