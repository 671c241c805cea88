// The game and engine hooks: chat, client commands, team menus with the
// balancer, votes, shield purchases, forced and filtered names, voice of
// gagged players, shots of players who have not spawned, and the tick.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FilterManager.h"
#include "InProcess.h"
#include "PlayerManager.h"
#include "PositionManager.h"
#include "TimeManager.h"
#include "VoteManager.h"
#include "Zvtb.h"

namespace {

using hl1test::InProcessTest;

// Rights of the default masks.
constexpr int kVote = 2;
constexpr int kAdmin = 4;
constexpr int kChat = 16;

class Hooks : public InProcessTest {};

std::vector<std::string> texts(const std::vector<hlsim::Message>& messages) {
  std::vector<std::string> out;
  for (const hlsim::Message& m : messages) out.push_back(m.textAt(1));
  return out;
}

// Each hook of the tables handed to Metamod is the plug-in's function for
// that slot (slot numbers of the engine's and the game's tables).
TEST_F(Hooks, EachHookIsTheFunctionOfItsSlot) {
  struct Case {
    const void* table;
    size_t slot;
    const void* hook;
  };
  auto fn = [](auto f) { return reinterpret_cast<const void*>(f); };
  const void* pre = &s->gameHooks();
  const void* post = &s->gameHooksPost();
  const void* engine = &s->engineHooks();
  const void* enginePost = &s->engineHooksPost();
  const std::vector<Case> cases = {
      {pre, 15, fn(zvhl1::ClientConnect)},
      {pre, 16, fn(zvhl1::ClientDisconnect)},
      {pre, 18, fn(zvhl1::ClientPutInServer)},
      {pre, 19, fn(zvhl1::ClientCommand)},
      {pre, 20, fn(zvhl1::ClientUserInfoChanged)},
      {pre, 22, fn(zvhl1::ServerDeactivate)},
      {pre, 25, fn(zvhl1::StartFrame)},
      {post, 15, fn(zvhl1::ClientConnect_Post)},
      {post, 21, fn(zvhl1::ServerActivate_Post)},
      {engine, 31, fn(zvhl1::TraceLine)},
      {engine, 46, fn(zvhl1::MessageBegin)},
      {engine, 47, fn(zvhl1::MessageEnd)},
      {engine, 48, fn(zvhl1::WriteByte)},
      {engine, 49, fn(zvhl1::WriteChar)},
      {engine, 50, fn(zvhl1::WriteShort)},
      {engine, 51, fn(zvhl1::WriteLong)},
      {engine, 52, fn(zvhl1::WriteAngle)},
      {engine, 53, fn(zvhl1::WriteCoord)},
      {engine, 54, fn(zvhl1::WriteString)},
      {engine, 55, fn(zvhl1::WriteEntity)},
      {engine, 142, fn(zvhl1::Voice_SetClientListening)},
      {enginePost, 47, fn(zvhl1::MessageEnd_Post)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<void* const*>(c.table)[c.slot], c.hook) << "slot " << c.slot;
  }
}

TEST_F(Hooks, SayTable) {
  players[1].userlevel = kChat;
  struct Case {
    int slot;
    std::string line;
    META_RES result;
  };
  const std::vector<Case> cases = {
      {1, "say", MRES_IGNORED},
      {1, "say hi", MRES_IGNORED},                    // six characters or fewer
      {1, "say timeleft", MRES_SUPERCEDE},
      {1, "say \"  timeleft  \"", MRES_SUPERCEDE},    // trimmed
      {1, "say timeleft now", MRES_IGNORED},
      {1, "say_team nextmap", MRES_SUPERCEDE},
      {1, "say chat: to the staff", MRES_SUPERCEDE},
      {2, "say chat: to the staff", MRES_IGNORED},    // no chat right
      {2, "say admin: please help", MRES_SUPERCEDE},
      {2, "say Admin: please help", MRES_IGNORED},
      {2, "say good game all", MRES_IGNORED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command(c.slot, c.line), c.result) << c.line;
  }
  EXPECT_EQ(s->gameChat().size(), 6u);
  players[2].isGagged = true;
  EXPECT_EQ(command(2, "say hello there"), MRES_SUPERCEDE);
  EXPECT_EQ(command(2, "say"), MRES_IGNORED);
  EXPECT_EQ(s->gameChat().size(), 7u);
}

TEST_F(Hooks, CommandWords) {
  EXPECT_EQ(command(1, "fullupdate"), MRES_SUPERCEDE);
  EXPECT_EQ(command(1, "FullUpdate"), MRES_SUPERCEDE);
  EXPECT_EQ(s->countLog("Alice is attempting to use the command fullupdate. BLOCK IT!\n"), 2u);
  // Not core commands: too short or an unknown fourth letter.
  for (const char* word : {"zv", "zv_", "zv_q", "zv_zap"}) EXPECT_EQ(command(1, word), MRES_IGNORED) << word;
  EXPECT_TRUE(s->consoleOf(1).empty());
  // Upper case is lower-cased and dispatched; without the right the engine
  // gets it.
  EXPECT_EQ(command(1, "ZV_KICK Bob spam"), MRES_IGNORED);
  players[1].userlevel = 16;
  EXPECT_EQ(command(1, "ZV_KICK Bob spam"), MRES_SUPERCEDE);
  EXPECT_EQ(s->serverCommands(), std::vector<std::string>{"kick #" + std::to_string(s->userId(2)) + "\n"});
}

TEST_F(Hooks, TeamMenuWithTheBalancer) {
  s->setCvar("zelvarin_teambalance", "1");
  ASSERT_EQ(gametype, 1);
  // Bob answers the team menu of his join with CT; the tracked model is the
  // one the game gives for class key 1.
  s->pushRandom({0});
  EXPECT_EQ(command(2, "menuselect 2"), MRES_IGNORED);
  EXPECT_EQ(players[2].team, 2);
  EXPECT_EQ(players[2].model, 1);
  EXPECT_EQ(zvtb->getCTCount(), 1);
  EXPECT_EQ(command(2, "menuselect 1"), MRES_IGNORED);
  EXPECT_EQ(s->client(2).spawns, 1);
  EXPECT_TRUE(players[2].spawned);

  // On a team, the menu cannot move a non-admin.
  s->gameMessage(MSG_ONE, "ShowMenu", 2,
                 {{hlsim::FieldKind::Short, 3}, {hlsim::FieldKind::Char, -1}, {hlsim::FieldKind::Byte, 0},
                  {hlsim::FieldKind::String, 0, 0, "#IG_Team_Select"}});
  EXPECT_EQ(command(2, "menuselect 6"), MRES_SUPERCEDE);
  EXPECT_EQ(players[2].team, 2);

  // A spectator's choice is passed on and leaves the counts alone.
  EXPECT_EQ(command(1, "menuselect 6"), MRES_IGNORED);
  EXPECT_EQ(players[1].team, 0);
  EXPECT_EQ(zvtb->getCTCount(), 1);
  EXPECT_EQ(zvtb->getTCount(), 0);

  // An admin may switch.
  players[2].userlevel = kAdmin;
  EXPECT_EQ(command(2, "jointeam 1"), MRES_IGNORED);
  EXPECT_EQ(players[2].team, 1);
  EXPECT_EQ(zvtb->getTCount(), 1);
  EXPECT_EQ(zvtb->getCTCount(), 0);
}

TEST_F(Hooks, MenuKeysWithoutTheBalancer) {
  EXPECT_EQ(command(2, "menuselect 2"), MRES_IGNORED);
  EXPECT_EQ(players[2].team, 2);  // from the game's TeamInfo
  EXPECT_EQ(command(2, "jointeam 1"), MRES_IGNORED);
  EXPECT_EQ(command(2, "menuselect"), MRES_IGNORED);
}

TEST_F(Hooks, VoteKeys) {
  players[1].userlevel = kVote;
  players[2].userlevel = kVote;
  s->setCvar("zelvarin_num_mods", "2");
  vm->startVoting(&players[1], &players[2], s->time(), 1, "testing");
  s->clearRecords();
  EXPECT_EQ(command(1, "menuselect 3"), MRES_HANDLED);
  EXPECT_FALSE(vm->hasPersonVoted(&players[1]));
  EXPECT_EQ(command(1, "menuselect 1"), MRES_HANDLED);
  EXPECT_TRUE(vm->hasPersonVoted(&players[1]));
  EXPECT_EQ(s->consoleOf(1), std::vector<std::string>{"Vote entered for option #1"});
  EXPECT_EQ(texts(s->messagesTo(2, "TextMsg")), std::vector<std::string>{"Alice voted for option #1\n"});
  // A second vote is not taken.
  EXPECT_EQ(command(1, "menuselect 2"), MRES_HANDLED);
  EXPECT_EQ(s->consoleOf(1).size(), 1u);
}

TEST_F(Hooks, ShieldAndAutobuy) {
  struct Case {
    std::string line;
    META_RES result;
    std::vector<std::string> clientRuns;
  };
  const std::vector<Case> cases = {
      {"shield", MRES_SUPERCEDE, {"primammo\n"}},
      {"cl_setautobuy m4a1 shield", MRES_SUPERCEDE, {"cl_setautobuy \"m4a1 \"\n"}},
      {"cl_setautobuy shield", MRES_SUPERCEDE, {"primammo\n"}},
      // Any case; the text sent back cannot end the command.
      {"cl_setautobuy m4a1 SHIELD ak47", MRES_SUPERCEDE, {"cl_setautobuy \"m4a1  ak47\"\n"}},
      {"cl_setautobuy m4a1;quit shield", MRES_SUPERCEDE, {"cl_setautobuy \"m4a1quit \"\n"}},
      {"cl_setautobuy m4a1 ak47", MRES_IGNORED, {}},
  };
  for (const Case& c : cases) {
    s->clearRecords();
    EXPECT_EQ(command(1, c.line), c.result) << c.line;
    EXPECT_EQ(s->clientCommandsOf(1), c.clientRuns) << c.line;
    if (c.result == MRES_SUPERCEDE) {
      EXPECT_EQ(s->consoleOf(1), std::vector<std::string>{"Unable to buy the shield. Shield is disabled.\n"});
      EXPECT_EQ(texts(s->messagesTo(1, "TextMsg")),
                std::vector<std::string>{"Unable to buy the shield. Shield is disabled."});
    }
  }
  s->setCvar("zelvarin_shield", "0");
  EXPECT_EQ(command(1, "shield"), MRES_IGNORED);
  EXPECT_EQ(command(1, "cl_setautobuy shield"), MRES_IGNORED);
}

TEST_F(Hooks, ForcedAndFilteredNames) {
  Animal dog;
  dog.setAnimal("Dog");
  struct Case {
    const char* what;
    bool gagged;
    bool animal;
    int level;
    std::string wanted;
    META_RES result;
    std::string infoName;
  };
  const std::vector<Case> cases = {
      {"plain", false, false, 0, "Bobby", MRES_IGNORED, "Bobby"},
      {"gagged", true, false, 0, "Bobby", MRES_SUPERCEDE, "Gagged (2)"},
      {"animal", false, true, 0, "Bobby", MRES_SUPERCEDE, "Dog (2)"},
      {"gagged animal", true, true, 0, "Bobby", MRES_SUPERCEDE, "Dog (2)"},
      {"admin", true, true, kAdmin, "Bobby", MRES_IGNORED, "Bobby"},
      {"empty", false, false, 0, "", MRES_SUPERCEDE, ""},
      {"filtered", false, false, 0, "bigfool", MRES_SUPERCEDE, "bigsage"},
      {"filter with quotes", false, false, 0, "a villain", MRES_SUPERCEDE, "a hero"},
  };
  flm->addFilter("fool", "sage");
  flm->addFilter("villain", "\\\"hero\"");
  for (const Case& c : cases) {
    s->setName(2, "Bob");
    players[2].isGagged = c.gagged;
    players[2].animal = c.animal ? &dog : nullptr;
    players[2].userlevel = c.level;
    s->clearRecords();
    s->setInfo(2, "name", c.wanted);
    EXPECT_EQ(s->lastResult(), c.result) << c.what;
    EXPECT_EQ(s->infoValue(2, "name"), c.infoName) << c.what;
  }
  players[2].animal = nullptr;
  players[2].isGagged = true;
  s->clearRecords();
  s->setInfo(2, "name", "x");
  EXPECT_EQ(s->log(), std::vector<std::string>{"[ZELVARIN] STEAM_0:1:2 been forced a name change to Gagged (2).\n"});
  // The relay spectator's name is his own.
  players[2].isGagged = true;
  s->setFlags(2, FL_CLIENT | FL_PROXY);
  s->setInfo(2, "name", "HLTV Proxy");
  EXPECT_EQ(s->lastResult(), MRES_IGNORED);
  EXPECT_EQ(s->infoValue(2, "name"), "HLTV Proxy");
  s->setFlags(2, FL_CLIENT);
  // A change of case only is no change of name.
  players[2].isGagged = false;
  s->setName(2, "Bob");
  s->setInfo(2, "name", "BOB");
  EXPECT_EQ(s->lastResult(), MRES_IGNORED);
}

TEST_F(Hooks, VoiceOfGaggedAndTransformedPlayers) {
  Animal cat;
  cat.setAnimal("Cat");
  s->voice(1, 2, true);
  EXPECT_EQ(s->lastResult(), MRES_IGNORED);
  EXPECT_TRUE(s->hears(1, 2));
  players[2].isGagged = true;
  s->voice(1, 2, true);
  EXPECT_EQ(s->lastResult(), MRES_SUPERCEDE);
  EXPECT_FALSE(s->hears(1, 2));
  players[2].isGagged = false;
  players[1].animal = &cat;
  s->voice(2, 1, true);
  EXPECT_EQ(s->lastResult(), MRES_SUPERCEDE);
  EXPECT_FALSE(s->hears(2, 1));
  players[1].animal = nullptr;
}

TEST_F(Hooks, ShotsOfPlayersWhoHaveNotSpawned) {
  s->setOrigin(1, 0, 0, 0);
  s->setOrigin(2, 100, 0, 0);
  const int monster = s->addEntity("monster_zombie", 300, 0, 0);
  s->setFlags(monster, FL_MONSTER);
  ASSERT_FALSE(players[1].spawned);
  EXPECT_EQ(s->shoot(1, 2), 0);
  EXPECT_EQ(s->lastResult(), MRES_SUPERCEDE);
  // Non-players and the world are hit as usual.
  s->setOrigin(2, 100, 500, 0);
  EXPECT_EQ(s->shoot(1, monster), monster);
  EXPECT_EQ(s->lastResult(), MRES_IGNORED);
  EXPECT_EQ(s->shoot(1, 0), 0);
  EXPECT_EQ(s->lastResult(), MRES_IGNORED);
  s->setOrigin(2, 100, 0, 0);
  s->spawn(1);
  EXPECT_TRUE(players[1].spawned);
  EXPECT_EQ(s->shoot(1, 2), 2);
  EXPECT_EQ(s->lastResult(), MRES_IGNORED);
}

TEST_F(Hooks, OneTickPerSecond) {
  s->frame(1.0f);  // a tick now, the next one a second later
  auto ticksIn = [&](int frames) {
    float last = nexttime;
    int ticks = 0;
    for (int i = 0; i < frames; ++i) {
      s->frame(0.01f);
      if (nexttime != last) {
        ++ticks;
        last = nexttime;
      }
    }
    return ticks;
  };
  EXPECT_EQ(ticksIn(99), 0);
  EXPECT_EQ(ticksIn(100), 1);
}

TEST_F(Hooks, PendingClientResolvedByTheTick) {
  ASSERT_TRUE(s->connect(3, "Carol"));
  s->putInServer(3);
  EXPECT_EQ(players[3].steamid, "STEAM_ID_PENDING");
  s->runFor(2.0f);
  EXPECT_FALSE(players[3].resolved);
  s->validate(3, "STEAM_0:1:3");
  s->runFor(1.1f);
  EXPECT_TRUE(players[3].resolved);
  EXPECT_EQ(players[3].steamid, "STEAM_0:1:3");
  EXPECT_EQ(players[3].userid, s->userId(3));
}

}  // namespace

namespace {

TEST_F(Hooks, ConnectLinesAndAFreshRevealName) {
  players[3].revealName = "Someone Earlier";
  ASSERT_TRUE(s->connect(3, "Carol"));
  EXPECT_EQ(players[3].revealName, "NONE");
  EXPECT_EQ(players[3].userid, s->userId(3));
  EXPECT_EQ(players[3].steamid, "STEAM_ID_PENDING");
  const std::vector<std::string> console = s->consoleOf(3);
  ASSERT_EQ(console.size(), 3u);
  EXPECT_EQ(console[0], std::string(82, '-') + "\n");
  EXPECT_EQ(console[2], console[0]);
  EXPECT_NE(console[1].find("Zelvarin"), std::string::npos);
}

// The simulator itself: what a real engine punishes fails loudly.
TEST_F(Hooks, SimulatorFailsLoudly) {
  std::vector<std::string> failures;
  s->setFailureHandler([&](const std::string& what) { failures.push_back(what); });
  std::thread other([&] { s->console("echo from another thread"); });
  other.join();
  s->gameMessage(MSG_ONE, "TextMsg", 9, {{hlsim::FieldKind::Byte, 3}});
  s->gameMessage(MSG_ALL, "NoSuchMessage", 0, {});
  s->gameMessage(MSG_ALL, "SayText", 0, {{hlsim::FieldKind::String, 0, 0, std::string(200, 'x')}});
  s->setFailureHandler([](const std::string& what) { ADD_FAILURE() << "engine failure: " << what; });
  auto failed = [&](const std::string& text) {
    for (const std::string& f : failures) {
      if (f.find(text) != std::string::npos) return true;
    }
    return false;
  };
  for (const char* text : {"console called off the engine thread", "a message to one client without a connected client",
                           "a message field written outside a message", "unknown user message NoSuchMessage",
                           "user message SayText of 201 bytes"}) {
    EXPECT_TRUE(failed(text)) << text;
  }
  s->clearViolations();
}

}  // namespace

namespace {

// Map start with the balancer on: the game's own team limit and
// auto-balance give way.
class MapStartWithTheBalancer : public InProcessTest {
 protected:
  void prepare() override {
    s->setCvar("zelvarin_teambalance", "1");
    s->setCvar("mp_limitteams", "2");
    s->setCvar("mp_autoteambalance", "1");
  }
};

TEST_F(MapStartWithTheBalancer, TeamLimitsOff) {
  EXPECT_EQ(s->cvar("mp_limitteams"), "10");
  EXPECT_EQ(s->cvar("mp_autoteambalance"), "0");
}

TEST_F(Hooks, TeamLimitsLeftAloneWithoutTheBalancer) {
  EXPECT_EQ(s->cvar("mp_limitteams"), "2");
  EXPECT_EQ(s->cvar("mp_autoteambalance"), "1");
}

// The game kind is found again at every map start.
TEST_F(Hooks, GameKindOfEveryMap) {
  struct Case {
    const char* dir;
    int kind;
  };
  for (const Case& c : {Case{"czero", 5}, Case{"DOD", 2}, Case{"ns", 3}, Case{"tfc", 4}, Case{"ts", 6},
                        Case{"valve", 0}, Case{"cstrike", 1}}) {
    s->setGameDir(c.dir);
    s->deactivate();
    s->activate("de_dust", 32);
    EXPECT_EQ(gametype, c.kind) << c.dir;
  }
}

}  // namespace

namespace {

// The chat pipeline swallows a line that the filter takes (a dropping row
// says nothing, a replacing one has the player say the replacement instead)
// and the eighth line within three seconds, which kicks the flooder.
TEST_F(Hooks, SayLinesSwallowedByTheFilterAndFloodControl) {
  flm->addFilter("darn", "NONE");
  flm->addFilter("fool", "sage");
  EXPECT_EQ(command(1, "say darn this map"), MRES_SUPERCEDE);
  EXPECT_EQ(command(1, "say_team you fool"), MRES_SUPERCEDE);
  EXPECT_TRUE(s->gameChat().empty());
  EXPECT_EQ(s->clientCommandsOf(1), std::vector<std::string>{"say sage\n"});
  for (int line = 1; line <= 8; ++line) {
    EXPECT_EQ(command(2, "say hello again"), line <= 7 ? MRES_IGNORED : MRES_SUPERCEDE) << line;
  }
  EXPECT_EQ(s->gameChat().size(), 7u);
  s->frame();
  EXPECT_FALSE(s->client(2).connected);
}

// The class menu: while the balancer runs on Counter-Strike, an answer by
// menu key or joinclass closes its flag; either way the game carries the
// choice out. An open class menu takes the menu key before a running vote.
TEST_F(Hooks, ClassMenuAnswers) {
  struct Case {
    const char* command;
    bool balancing;
    bool flagAfter;
  };
  // Bob's game shows no menu of its own (it would answer the key and show
  // the class menu again).
  s->client(2).teamMenu = false;
  s->client(2).classMenu = false;
  for (const Case& c : {Case{"menuselect 3", true, false}, Case{"joinclass 2", true, false},
                        Case{"menuselect 3", false, true}, Case{"joinclass 2", false, true}}) {
    s->setCvar("zelvarin_teambalance", "1");
    zvtb->setTeamMenuOpen(&players[2], false);
    zvtb->setClassMenuOpen(&players[2], true);
    s->setCvar("zelvarin_teambalance", c.balancing ? "1" : "0");
    const int spawns = s->client(2).spawns;
    EXPECT_EQ(command(2, c.command), MRES_IGNORED) << c.command;
    if (c.command[0] == 'j') {
      EXPECT_EQ(s->client(2).spawns, spawns + 1) << "the game took the class";
    }
    s->setCvar("zelvarin_teambalance", "1");  // the flags read only while it runs
    EXPECT_EQ(zvtb->getClassMenuOpen(&players[2]), c.flagAfter) << c.command << (c.balancing ? " balancing" : "");
  }
  players[1].userlevel = kVote;
  players[2].userlevel = kVote;
  s->setCvar("zelvarin_num_mods", "2");
  vm->startVoting(&players[1], &players[1], s->time(), 1, "testing");
  s->setCvar("zelvarin_teambalance", "1");
  zvtb->setClassMenuOpen(&players[2], true);
  EXPECT_EQ(command(2, "menuselect 1"), MRES_IGNORED);
  EXPECT_FALSE(vm->hasPersonVoted(&players[2]));
  EXPECT_EQ(command(2, "menuselect 1"), MRES_HANDLED);
  EXPECT_TRUE(vm->hasPersonVoted(&players[2]));
}

// Map end empties every per-map list and queue: filters and animals, timed
// jobs and advertisements, restricted patterns and gagged ids, the idle
// warnings, the balancer's counts, flags and kills, and a running vote.
TEST_F(Hooks, MapEndEmptiesThePerMapLists) {
  FilterManager::Lists lists;
  lists.animals.emplace(7, std::make_unique<Animal>());
  lists.animals[7]->setAnimal("Dog");
  flm->adoptLists(std::move(lists));
  flm->addFilter("darn", "NONE");
  tmgr->addAds({"Visit our forum"});
  pm->addRestrictedPatterns({"^\\[BAD\\]"}, {"^10\\."});
  pm->addGaggedInServer(&players[2]);
  posm->setAfkWarn(1, 2);
  zvtb->adjustTeamCount(0, 1);
  zvtb->setTeamMenuOpen(&players[1], true);
  s->kill(1, 2);
  players[1].userlevel = kVote;
  s->setCvar("zelvarin_num_mods", "1");
  vm->startVoting(&players[1], &players[2], s->time(), 1, "testing");
  ASSERT_TRUE(flm->makeAnimal(&players[2], 7));
  ASSERT_NE(players[2].animal, nullptr);
  ASSERT_EQ(flm->filterCount(), 1u);
  ASSERT_GT(tmgr->queueSize(), 0u);
  ASSERT_TRUE(pm->isGagged(&players[2]));
  ASSERT_TRUE(vm->isVoting());
  ASSERT_EQ(zvtb->getKills(1), 1);

  s->deactivate();
  EXPECT_TRUE(changing_maps);
  EXPECT_EQ(flm->filterCount(), 0u);
  EXPECT_TRUE(flm->getAnimalList().empty());
  EXPECT_EQ(players[2].animal, nullptr);
  EXPECT_EQ(tmgr->queueSize(), 0u);
  EXPECT_TRUE(tmgr->getAds().empty());
  EXPECT_TRUE(pm->runTagCheck(&players[1], "[BAD]Alice"));
  EXPECT_TRUE(pm->runIpCheck(&players[1]));
  EXPECT_FALSE(pm->isGagged(&players[2]));
  EXPECT_EQ(posm->getAfkWarn(1), 0);
  EXPECT_EQ(zvtb->getTCount(), 0);
  EXPECT_FALSE(zvtb->getTeamMenuOpen(&players[1]));
  EXPECT_EQ(zvtb->getKills(1), 0);
  EXPECT_FALSE(vm->isVoting());
  EXPECT_TRUE(s->serverCommands().empty()) << "nobody was banned";
}

}  // namespace
