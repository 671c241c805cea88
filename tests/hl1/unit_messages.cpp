// The Counter-Strike message parsers: team, score, kill and round-end
// messages and the menus, as the game sends them through the hooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InProcess.h"
#include "PlayerManager.h"
#include "PositionManager.h"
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
  // The balancer on, slots 1..count in the game, 1..terrorists on T and the
  // rest on CT (tracked and in the game's data alike), everybody spawned.
  void balancedTeams(int count, int terrorists) {
    s->setCvar("zelvarin_teambalance", "1");
    for (int slot = 3; slot <= count; ++slot) s->join(slot, "P" + std::to_string(slot), "STEAM_0:0:" + std::to_string(slot));
    s->runFor(1.1f);
    for (int slot = 1; slot <= count; ++slot) {
      const bool t = slot <= terrorists;
      track(slot, t ? 1 : 2);
      s->setPrivateTeamAndModel(slot, t ? 1 : 2, t ? 2 : 1);
      s->spawn(slot);
    }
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
  balancedTeams(11, 7);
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

namespace {

using Fields = std::vector<hlsim::Field>;

hlsim::Field B(int v) { return {FieldKind::Byte, v}; }
hlsim::Field C(int v) { return {FieldKind::Char, v}; }
hlsim::Field S(int v) { return {FieldKind::Short, v}; }
hlsim::Field L(int v) { return {FieldKind::Long, v}; }
hlsim::Field T(const std::string& text) { return {FieldKind::String, 0, 0, text}; }

// A message of a known name with another layout than Counter-Strike's (as
// another game or plug-in may send it) is ignored whole: nothing the parsers
// feed changes, and no field is read as a kind it is not (the first two
// cases read past their buffers under the address sanitizer when it is).
TEST_F(Messages, MessagesThatDoNotFitAreIgnored) {
  struct Case {
    const char* what;
    int destination;
    int target;
    std::string name;
    Fields fields;
    bool balancing;
  };
  const std::vector<Case> cases = {
      {"TeamInfo whose slot is an empty text", MSG_ALL, 0, "TeamInfo", {T(""), T("CT")}, false},
      {"TeamScore whose team is a long", MSG_ALL, 0, "TeamScore", {L(7), S(9)}, false},
      {"TeamInfo whose team is a short", MSG_ALL, 0, "TeamInfo", {B(1), S(2)}, false},
      {"TeamInfo with a third field", MSG_ALL, 0, "TeamInfo", {B(1), T("CT"), B(0)}, false},
      {"TeamInfo without its team", MSG_ALL, 0, "TeamInfo", {B(1)}, false},
      {"TeamScore whose score is a text", MSG_ALL, 0, "TeamScore", {T("CT"), T("9")}, false},
      {"TeamScore with a third field", MSG_ALL, 0, "TeamScore", {T("CT"), S(9), S(9)}, false},
      {"DeathMsg without the headshot field", MSG_ALL, 0, "DeathMsg", {B(1), B(2), T("crowbar")}, false},
      {"DeathMsg with a fifth field", MSG_ALL, 0, "DeathMsg", {B(1), B(2), B(0), T("ak47"), B(1)}, false},
      {"DeathMsg whose killer is a text", MSG_ALL, 0, "DeathMsg", {T("1"), B(2), B(0), T("ak47")}, false},
      {"TextMsg whose destination is a short", MSG_ALL, 0, "TextMsg", {S(4), T("#Game_Commencing")}, false},
      {"round-end TextMsg whose destination is a short", MSG_ALL, 0, "TextMsg", {S(4), T("#CTs_Win")}, true},
      {"TextMsg whose key is a long", MSG_ALL, 0, "TextMsg", {B(4), L(5)}, true},
      {"TextMsg with seven fields", MSG_ALL, 0, "TextMsg",
       {B(4), T("#CTs_Win"), T("a"), T("b"), T("c"), T("d"), T("e")}, true},
      {"ShowMenu whose keys are a byte", MSG_ONE, 1, "ShowMenu", {B(3), C(-1), B(0), T("#Team_Select")}, true},
      {"ShowMenu whose text is a short", MSG_ONE, 1, "ShowMenu", {S(3), C(-1), B(0), S(7)}, true},
      {"ShowMenu without its text", MSG_ONE, 1, "ShowMenu", {S(3), C(-1), B(0)}, true},
      {"VGUIMenu whose menu is a short", MSG_ONE, 1, "VGUIMenu", {S(2), S(3)}, true},
      {"VGUIMenu with a sixth field", MSG_ONE, 1, "VGUIMenu", {B(26), S(3), C(-1), B(0), T("x"), B(0)}, true},
      {"VGUIMenu to everybody", MSG_ALL, 0, "VGUIMenu", {B(2), S(3)}, true},
      {"ResetHUD with a short", MSG_ONE, 1, "ResetHUD", {S(0)}, false},
      {"ResetHUD with two bytes", MSG_ONE, 1, "ResetHUD", {B(0), B(0)}, false},
  };
  // What the parsers feed: tracked teams, spawned flags, the balancer's menu
  // flags, kills, deaths and streaks, the idle warnings.
  auto state = [] {
    return std::vector<int>{players[1].team,
                            players[2].team,
                            players[1].spawned,
                            players[2].spawned,
                            zvtb->getTeamMenuOpen(&players[1]),
                            zvtb->getClassMenuOpen(&players[1]),
                            zvtb->getKills(1),
                            zvtb->getDeaths(2),
                            zvtb->calculateNeedToBalanceTeam(),
                            posm->getAfkWarn(1)};
  };
  for (const Case& c : cases) {
    s->setCvar("zelvarin_teambalance", c.balancing ? "1" : "0");
    zvtb->setTeamMenuOpen(&players[1], false);
    zvtb->setClassMenuOpen(&players[1], false);
    players[1].spawned = true;
    players[2].spawned = false;
    posm->setAfkWarn(1, 2);
    const std::vector<int> before = state();
    s->clearRecords();
    s->gameMessage(c.destination, c.name, c.target, c.fields);
    s->runFor(1.0f);
    EXPECT_EQ(state(), before) << c.what;
    for (const hlsim::Message& m : s->messages()) EXPECT_FALSE(m.fromPlugin) << c.what << ": " << m.name;
  }
}

// Counter-Strike's layouts, also with the optional fields they may carry, are
// read.
TEST_F(Messages, CounterStrikeLayoutsAreRead) {
  s->gameMessage(MSG_ALL, "TeamInfo", 0, {B(1), T("TERRORIST")});
  EXPECT_EQ(players[1].team, 1);
  s->gameMessage(MSG_ALL, "DeathMsg", 0, {B(2), B(1), B(1), T("deagle")});
  EXPECT_EQ(zvtb->getKills(2), 1);
  EXPECT_EQ(zvtb->getDeaths(1), 1);
  posm->setAfkWarn(1, 2);
  s->gameMessage(MSG_ALL, "TextMsg", 0, {B(4), T("#Game_will_restart_in"), T("3"), T("SECONDS")});
  EXPECT_EQ(posm->getAfkWarn(1), 0);
  s->setCvar("zelvarin_teambalance", "1");
  s->gameMessage(MSG_ONE, "VGUIMenu", 1, {B(2), S(0x223), C(-1), B(0), T("#Team_Select")});
  EXPECT_TRUE(zvtb->getTeamMenuOpen(&players[1]));
  s->gameMessage(MSG_ONE, "VGUIMenu", 2, {B(26)});
  EXPECT_TRUE(zvtb->getClassMenuOpen(&players[2]));
  players[1].spawned = false;
  s->gameMessage(MSG_ONE, "ResetHUD", 1, {B(0)});
  EXPECT_TRUE(players[1].spawned);
}

// Every key that ends a round, and the restarts, start the idle and camper
// checks afresh; other keys leave them.
TEST_F(Messages, PositionsResetOnRoundEndAndRestartKeys) {
  struct Case {
    const char* key;
    bool resets;
  };
  for (const Case& c : {Case{"#CTs_Win", true}, Case{"#Terrorists_Win", true}, Case{"#Target_Bombed", true},
                        Case{"#Bomb_Defused", true}, Case{"#Target_Saved", true}, Case{"#Hostages_Not_Rescued", true},
                        Case{"#All_Hostages_Rescued", true}, Case{"#game_commencing", true},
                        Case{"#Game_will_restart_in", true}, Case{"#Round_Draw", false}, Case{"#CTs_Win2", false},
                        Case{"", false}}) {
    posm->setAfkWarn(1, 2);
    posm->setCamperWarn(2, 1);
    s->gameMessage(MSG_ALL, "TextMsg", 0, {B(4), T(c.key)});
    EXPECT_EQ(posm->getAfkWarn(1), c.resets ? 0 : 2) << c.key;
    EXPECT_EQ(posm->getCamperWarn(2), c.resets ? 0 : 1) << c.key;
  }
}

// A game library that respawns a player whose team its info change moved:
// the round-end balancing then makes the game send a ResetHUD inside the
// end of the round-end message. That ResetHUD is handled once, as its own
// message; the probe clears the player's spawned flag right after, so that a
// second run of the last message's end handler after the balancing shows.
DLL_FUNCTIONS g_respawningGame;
gamedll_funcs_t g_respawningGameFunctions;
void (*g_gameInfoChanged)(edict_t*, char*) = nullptr;
hlsim::HlServer* g_respawningServer = nullptr;
int g_respawns = 0;

void respawnOnInfoChange(edict_t* edict, char* info) {
  const int slot = zvhl1::indexOfEdict(edict);
  const int teamBefore = g_respawningServer->edict(slot)->v.team;
  g_gameInfoChanged(edict, info);
  if (g_respawningServer->edict(slot)->v.team == teamBefore) return;
  ++g_respawns;
  g_respawningServer->spawn(slot);
  players[slot].spawned = false;  // the probe
}

TEST_F(Messages, RoundEndRunsItsOwnEndNotTheLastNestedOne) {
  balancedTeams(6, 4);
  gamedll_funcs_t* const realGame = gpGamedllFuncs;
  g_respawningGame = *realGame->dllapi_table;
  g_gameInfoChanged = g_respawningGame.pfnClientUserInfoChanged;
  g_respawningGame.pfnClientUserInfoChanged = respawnOnInfoChange;
  g_respawningGameFunctions = *realGame;
  g_respawningGameFunctions.dllapi_table = &g_respawningGame;
  g_respawningServer = s;
  g_respawns = 0;
  gpGamedllFuncs = &g_respawningGameFunctions;

  s->endRound("#CTs_Win", 0, 1);
  gpGamedllFuncs = realGame;

  ASSERT_EQ(g_respawns, 1) << "the balancing switched one terrorist";
  int moved = 0;
  for (int slot = 1; slot <= 4; ++slot) {
    if (players[slot].team != 2) continue;
    ++moved;
    EXPECT_EQ(s->client(slot).spawns, 2) << "spawned at the start and by the game's reaction only";
    EXPECT_FALSE(players[slot].spawned) << "the game's ResetHUD was handled a second time";
  }
  EXPECT_EQ(moved, 1);
}

}  // namespace

namespace {

// The last slot of a full server is a slot like any other: a kill by or of
// slot 32 of 32 counts, and its TeamInfo sets its team.
TEST_F(Messages, LastSlotOfAFullServer) {
  ASSERT_EQ(maxplayers, 32);
  s->join(32, "Zed", "STEAM_0:0:32");
  ASSERT_TRUE(players[32].inGame);
  struct Kill {
    int killer;
    int victim;
  };
  for (const Kill& k : {Kill{32, 1}, Kill{2, 32}}) {
    const int kills = zvtb->getKills(k.killer);
    const int deaths = zvtb->getDeaths(k.victim);
    s->gameMessage(MSG_ALL, "DeathMsg", 0, {B(k.killer), B(k.victim), B(0), T("ak47")});
    EXPECT_EQ(zvtb->getKills(k.killer), kills + 1) << k.killer << " killed " << k.victim;
    EXPECT_EQ(zvtb->getDeaths(k.victim), deaths + 1) << k.killer << " killed " << k.victim;
  }
  s->gameMessage(MSG_ALL, "TeamInfo", 0, {B(32), T("CT")});
  EXPECT_EQ(players[32].team, 2);
  s->gameMessage(MSG_ALL, "TeamInfo", 0, {B(32), T("TERRORIST")});
  EXPECT_EQ(players[32].team, 1);
}

// A TeamScore whose score is not a short (Counter-Strike's kind) is no score
// board of this game: scores and streaks stay as they were. CT has won five
// rounds in a row (a streak of 5, as long as the limit and not above it);
// one more round read, CT's or the terrorists', would make a streak the
// balancer acts on. The short is the control: it is read.
TEST_F(Messages, TeamScoreOfAnotherKindLeavesScoresAndStreaks) {
  auto score = [&](const char* team, int value) {
    s->gameMessage(MSG_ALL, "TeamScore", 0, {T(team), S(value)});
  };
  struct Case {
    const char* team;
    const char* kind;
    hlsim::Field value;  // the score field
    int need;            // the team the balancer then names (0: none)
  };
  const std::vector<Case> cases = {
      {"CT", "byte", B(6), 0},        {"CT", "char", C(6), 0},        {"CT", "long", L(6), 0},
      {"CT", "short", S(6), 2},       {"TERRORIST", "byte", B(9), 0}, {"TERRORIST", "char", C(9), 0},
      {"TERRORIST", "long", L(9), 0}, {"TERRORIST", "short", S(9), 1},
  };
  for (const Case& c : cases) {
    zvtb->reset();
    for (int round = 1; round <= 5; ++round) {
      score("TERRORIST", 0);
      score("CT", round);
    }
    ASSERT_EQ(zvtb->calculateNeedToBalanceTeam(), 0) << "a streak of 5 is not above the limit";
    s->gameMessage(MSG_ALL, "TeamScore", 0, {T(c.team), c.value});
    EXPECT_EQ(zvtb->calculateNeedToBalanceTeam(), c.need) << c.team << " score as a " << c.kind;
  }
}

}  // namespace
