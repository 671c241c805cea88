// The user-message hooks and the Counter-Strike message parsers. The engine
// builds every message field by field through hooked functions. Each message
// the plug-in reads has one row in a table: its name, whom it goes to, the
// kind of every field and how many fields it has, and what it means. One
// walker checks each field against the row as the engine hands it over and
// keeps its value; when the message is complete and fits its row, the row's
// action runs on the kept copy. A message that does not fit (another game's
// or another plug-in's message of the same name with another layout) is
// ignored: nothing reads a field as a kind it is not. The actions feed the
// team balancer, the tracked team of each player, the position checks and
// the bot quota. All of it runs on the engine thread.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "CoreThreading.h"
#include "Engine.h"
#include "EngineAccess.h"
#include "Hl1Plugin.h"
#include "PlayerManager.h"
#include "PositionManager.h"
#include "Zvtb.h"

namespace {

constexpr int kMessageIds = 256;
// Most fields of a message the plug-in reads (TextMsg: a destination, a key
// and four arguments).
constexpr int kMostFields = 6;

// The kinds of fields, as the engine's Write functions write them.
enum class Kind : unsigned char { Byte, Char, Short, Long, Angle, Coord, String, Entity };

// Whom a message must go to for the plug-in to read it.
enum class Audience : unsigned char {
  Everybody,  // no target client (a broadcast)
  OneClient,  // a player's slot as its target
  Any,
};

// One field as the walker kept it: its number (byte, char, short, long,
// entity) or its text inside the message's text buffer. No message the
// plug-in reads has an angle or a coordinate: their values are never kept.
struct Field {
  int number = 0;
  int text = 0;  // offset into Message::texts
};

struct Layout;

// A message as the engine built it, checked against its row.
struct Message {
  const Layout* layout = nullptr;  // none: not read
  player_t* target = nullptr;      // the target's slot; none for a broadcast
  int count = 0;                   // fields written so far
  bool fits = true;                // every field so far had its row's kind and place
  Field fields[kMostFields];
  // The texts of the fields, each with its end: a user message carries at
  // most kMaxUserMessagePayload bytes, so a longer text is no real one.
  char texts[kMaxUserMessagePayload];
  int textsUsed = 0;

  int number(int i) const { return fields[i].number; }
  const char* text(int i) const { return texts + fields[i].text; }
};

using Action = void (*)(const Message&);

// One row: a message the plug-in reads. The first `least` kinds must be
// there, up to `most` fields may be; each field must have the kind of its
// place.
struct Layout {
  const char* name;
  Audience audience;
  int least;
  int most;
  Kind kinds[kMostFields];
  Action act;
};

// ---- What the messages mean ------------------------------------------------------

// The slot of a player number from a message, or none outside 1..maxplayers.
player_t* slotOfNumber(int number) { return number >= 1 && number <= maxplayers ? UTIL_PlayerByIndex(number) : nullptr; }

bool oneOf(const char* text, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (strcasecmp(text, key) == 0) return true;
  }
  return false;
}

// TeamInfo: slot number, team name.
void teamInfo(const Message& m) {
  player_t* p = slotOfNumber(m.number(0));
  if (p != nullptr && p->inGame && UTIL_GetCvarInt("zelvarin_teambalance") != 1) {
    pm->playerJoinedTeam(p, StringEx(m.text(1)));
  }
}

// TeamScore: team name, score.
void teamScore(const Message& m) {
  zvtb->updateTeamScore(StringEx(m.text(0)), m.number(1));
  if (gametype == zvengine::kGameCounterStrikeAlt && UTIL_GetCvarInt("zelvarin_czbot_control") == 1) {
    pm->readjustBots();
  }
}

// DeathMsg: killer, victim, headshot, weapon. A suicide counts nothing.
void deathMsg(const Message& m) {
  player_t* killer = slotOfNumber(m.number(0));
  player_t* victim = slotOfNumber(m.number(1));
  if (killer != nullptr && victim != nullptr && killer != victim) zvtb->updatePlayerKilled(killer, victim);
}

// TextMsg: destination, key, arguments. A restart starts the positions
// afresh; a round end balances the teams first (the switches make the game
// send messages of its own: the message is complete by now).
void textMsg(const Message& m) {
  const char* key = m.text(1);
  if (oneOf(key, {"#Game_Commencing", "#Game_will_restart_in"})) {
    posm->reset();
  } else if (oneOf(key, {"#CTs_Win", "#Terrorists_Win", "#Target_Bombed", "#Bomb_Defused", "#Target_Saved",
                         "#Hostages_Not_Rescued", "#All_Hostages_Rescued"})) {
    zvtb->calculateTeams();
    posm->reset();
  }
}

// ShowMenu: valid keys, display time, more to come, menu text.
void showMenu(const Message& m) {
  const char* text = m.text(3);
  if (oneOf(text, {"#Team_Select", "#Team_Select_Spect", "#IG_Team_Select", "#IG_Team_Select_Spect"})) {
    zvtb->setTeamMenuOpen(m.target, true);
  } else if (oneOf(text, {"#Terrorist_Select", "#CT_Select"})) {
    zvtb->setClassMenuOpen(m.target, true);
  }
}

// VGUIMenu: menu number, then what the menu shows.
void vguiMenu(const Message& m) {
  const int menu = std::abs(m.number(0));
  if (menu == 2) {
    zvtb->setTeamMenuOpen(m.target, true);
  } else if (menu == 26) {
    zvtb->setClassMenuOpen(m.target, true);
  }
}

// ResetHUD: the game sends it to a player when he spawns. He may shoot
// again; while the balancer runs, a team it decided wins over the one he
// picked in the game's menu.
void resetHud(const Message& m) {
  player_t* p = m.target;
  if (!zv_InGame(p)) return;
  p->spawned = true;
  if (changing_maps || UTIL_GetCvarInt("zelvarin_teambalance") != 1) return;
  const int team = UTIL_GetPlayerTeam(p);
  if (team == 0 || team == zvengine::kTeamSpectator) return;
  // A tracked model of 0 means no preference: only the team is compared.
  const bool teamDiffers = UTIL_GetPlayerEngineTeam(p) != p->team;
  const bool modelDiffers = p->model != 0 && UTIL_GetPlayerEngineModel(p) != p->model;
  if (!teamDiffers && !modelDiffers) return;
  edict_t* edict = p->edict;
  UTIL_SwitchPlayer(p, p->team, p->model);
  UTIL_PutPlayerInCorrectSpawn(p);
  DLL_FUNCTIONS* game = zvhl1::gameFunctions();
  if (game != nullptr && game->pfnSpawn != nullptr) game->pfnSpawn(edict);
}

// ---- The table: Counter-Strike's layouts ---------------------------------------------

using K = Kind;
const Layout kLayouts[] = {
    {"TeamInfo", Audience::Everybody, 2, 2, {K::Byte, K::String}, teamInfo},
    {"TeamScore", Audience::Everybody, 2, 2, {K::String, K::Short}, teamScore},
    {"DeathMsg", Audience::Any, 4, 4, {K::Byte, K::Byte, K::Byte, K::String}, deathMsg},
    {"TextMsg", Audience::Everybody, 2, 6, {K::Byte, K::String, K::String, K::String, K::String, K::String}, textMsg},
    {"ShowMenu", Audience::OneClient, 4, 4, {K::Short, K::Char, K::Byte, K::String}, showMenu},
    // The menu number is all that is read; the valid keys, the display
    // time, the more-to-come flag and the menu's name may follow.
    {"VGUIMenu", Audience::OneClient, 1, 5, {K::Byte, K::Short, K::Char, K::Byte, K::String}, vguiMenu},
    // No field (Counter-Strike) or one byte (other Half-Life games).
    {"ResetHUD", Audience::OneClient, 0, 1, {K::Byte}, resetHud},
};

// The row of each message id (none for ids the plug-in does not read).
const Layout* layoutOfId[kMessageIds] = {};

int gmsgTextMsg = 0;
int gmsgShowMenu = 0;
int gmsgShake = 0;

// The message being built.
Message current;

// ---- The walker ---------------------------------------------------------------------------

// Checks one field against the row of the message being built and keeps it.
// The hooks run on the engine thread only and touch nothing but `current`:
// no core mutex, so that the game's messages never wait for a link thread's
// database work.
void field(Kind kind, int number, const char* text) {
  zvhl1::setResult(MRES_IGNORED);
  Message& m = current;
  if (m.layout == nullptr || !m.fits) return;
  const int at = m.count++;
  if (at >= m.layout->most || m.layout->kinds[at] != kind) {
    m.fits = false;
    return;
  }
  Field& f = m.fields[at];
  f.number = number;
  f.text = 0;
  if (kind != Kind::String) return;
  const size_t length = std::strlen(text);
  if (length + 1 > sizeof(m.texts) - static_cast<size_t>(m.textsUsed)) {
    m.fits = false;
    return;
  }
  f.text = m.textsUsed;
  std::memcpy(m.texts + m.textsUsed, text, length + 1);
  m.textsUsed += static_cast<int>(length + 1);
}

bool audienceFits(Audience audience, const edict_t* target, const player_t* slot) {
  switch (audience) {
    case Audience::Everybody: return target == nullptr;
    case Audience::OneClient: return slot != nullptr;
    case Audience::Any: return true;
  }
  return false;
}

int lookUp(const char* name) {
  if (gpMetaUtilFuncs == nullptr || gpMetaUtilFuncs->pfnGetUserMsgID == nullptr) return 0;
  const int id = gpMetaUtilFuncs->pfnGetUserMsgID(&Plugin_info, name, nullptr);
  return id > 0 && id < kMessageIds ? id : 0;
}

}  // namespace

namespace zvhl1 {

int textMsgId() { return gmsgTextMsg; }
int showMenuId() { return gmsgShowMenu; }
int shakeId() { return gmsgShake; }

void lookUpUserMessages() {
  if (gmsgTextMsg != 0) return;
  gmsgTextMsg = lookUp("TextMsg");
  gmsgShowMenu = lookUp("ShowMenu");
  gmsgShake = lookUp("ScreenShake");
  // A game without one of the messages gives id 0: no message, nothing read.
  for (const Layout& layout : kLayouts) {
    const int id = lookUp(layout.name);
    if (id != 0) layoutOfId[id] = &layout;
  }
}

void MessageBegin(int /*destination*/, int type, const float* /*origin*/, edict_t* target) {
  setResult(MRES_IGNORED);
  Message& m = current;
  m.layout = nullptr;
  if (!attached()) return;
  m.target = target != nullptr ? slotOfEdict(target) : nullptr;
  m.count = 0;
  m.fits = true;
  m.textsUsed = 0;
  const Layout* layout = type >= 0 && type < kMessageIds ? layoutOfId[type] : nullptr;
  m.layout = layout != nullptr && audienceFits(layout->audience, target, m.target) ? layout : nullptr;
}

void MessageEnd() { setResult(MRES_IGNORED); }

void MessageEnd_Post() {
  setResult(MRES_IGNORED);
  if (!attached() || current.layout == nullptr) return;
  // The action runs on a copy: what it does may make the game send messages
  // of its own, whose hooks build theirs in `current`.
  const Message message = current;
  current.layout = nullptr;
  if (!message.fits || message.count < message.layout->least) return;
  zv::CoreLock lock;
  message.layout->act(message);
}

void WriteByte(int value) { field(Kind::Byte, value, nullptr); }
void WriteChar(int value) { field(Kind::Char, value, nullptr); }
void WriteShort(int value) { field(Kind::Short, value, nullptr); }
void WriteLong(int value) { field(Kind::Long, value, nullptr); }
void WriteEntity(int value) { field(Kind::Entity, value, nullptr); }
void WriteAngle(float /*value*/) { field(Kind::Angle, 0, nullptr); }
void WriteCoord(float /*value*/) { field(Kind::Coord, 0, nullptr); }
void WriteString(const char* value) { field(Kind::String, 0, value != nullptr ? value : ""); }

}  // namespace zvhl1
