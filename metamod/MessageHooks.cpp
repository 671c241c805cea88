// The user-message hooks and the Counter-Strike message parsers. The engine
// builds every message field by field through hooked functions: the hooks
// pick a parser by message id at MessageBegin, hand it each field, and run
// the message's end handler after the message is complete. The parsers feed
// the team balancer, the tracked team of each player, the position checks
// and the bot quota. All of it runs on the engine thread.
#include <strings.h>

#include <string>

#include "CoreThreading.h"
#include "Engine.h"
#include "EngineAccess.h"
#include "Hl1Plugin.h"
#include "PlayerManager.h"
#include "PositionManager.h"
#include "Zvtb.h"

namespace {

// A parser gets one field: a pointer to an int (byte, char, short, long,
// entity), to a float (angle, coordinate) or the text itself (string).
using FieldParser = void (*)(const void* value);
using EndHandler = void (*)();

constexpr int kMessageIds = 256;

FieldParser modMsgs[kMessageIds] = {};
EndHandler modMsgsEnd[kMessageIds] = {};
FieldParser function = nullptr;
EndHandler endfunction = nullptr;
int mState = 0;
player_t* mPlayer = nullptr;
int mPlayerIndex = 0;

int gmsgTextMsg = 0;
int gmsgShowMenu = 0;
int gmsgDeathMsg = 0;
int gmsgTeamInfo = 0;
int gmsgTeamScore = 0;
int gmsgShake = 0;
int gmsgResetHUD = 0;
int gmsgVGUIMenu = 0;

// Work a parser found that must wait until the message is complete: the
// round-end balancing switches players, which makes the game send messages
// of its own, and a message may not begin inside another.
bool roundEndPending = false;

bool broadcast() { return mPlayerIndex == 0; }

int intOf(const void* value) { return *static_cast<const int*>(value); }
const char* textOf(const void* value) { return value != nullptr ? static_cast<const char*>(value) : ""; }

// The slot of a player number from a message, or none outside 1..maxplayers.
player_t* slotOfNumber(int number) { return number >= 1 && number <= maxplayers ? UTIL_PlayerByIndex(number) : nullptr; }

void Client_TeamInfo_CS(const void* value) {
  static int slot = 0;
  if (!broadcast()) return;
  if (mState == 0) {
    slot = intOf(value);
  } else if (mState == 1) {
    player_t* p = slotOfNumber(slot);
    if (p != nullptr && p->inGame && UTIL_GetCvarInt("zelvarin_teambalance") != 1) {
      pm->playerJoinedTeam(p, StringEx(textOf(value)));
    }
  }
  ++mState;
}

void Client_TeamScore_CS(const void* value) {
  // The game's text lives only as long as the message: kept as a copy.
  static std::string teamName;
  if (!broadcast()) return;
  if (mState == 0) {
    teamName = textOf(value);
  } else if (mState == 1) {
    zvtb->updateTeamScore(StringEx(teamName), intOf(value));
    if (gametype == zvengine::kGameCounterStrikeAlt && UTIL_GetCvarInt("zelvarin_czbot_control") == 1) {
      pm->readjustBots();
    }
  }
  ++mState;
}

void Client_DeathMsg_CS(const void* value) {
  static player_t* killer = nullptr;
  static player_t* victim = nullptr;
  if (mState == 0) {
    killer = slotOfNumber(intOf(value));
  } else if (mState == 1) {
    victim = slotOfNumber(intOf(value));
  } else if (mState == 3) {
    if (killer != nullptr && victim != nullptr && killer != victim) zvtb->updatePlayerKilled(killer, victim);
  }
  ++mState;
}

void Client_TextMsg_CS(const void* value) {
  if (!broadcast()) return;
  if (mState == 1) {
    const char* key = textOf(value);
    static const char* const kRoundEnd[] = {"#CTs_Win",     "#Terrorists_Win",       "#Target_Bombed",
                                            "#Bomb_Defused", "#Target_Saved",          "#Hostages_Not_Rescued",
                                            "#All_Hostages_Rescued"};
    if (strcasecmp(key, "#Game_Commencing") == 0 || strcasecmp(key, "#Game_will_restart_in") == 0) {
      posm->reset();
    } else {
      for (const char* roundEnd : kRoundEnd) {
        if (strcasecmp(key, roundEnd) == 0) roundEndPending = true;
      }
    }
  }
  ++mState;
}

void Client_ShowMenu(const void* value) {
  if (broadcast()) return;
  if (mState == 3) {
    const char* text = textOf(value);
    if (strcasecmp(text, "#Team_Select") == 0 || strcasecmp(text, "#Team_Select_Spect") == 0 ||
        strcasecmp(text, "#IG_Team_Select") == 0 || strcasecmp(text, "#IG_Team_Select_Spect") == 0) {
      zvtb->setTeamMenuOpen(mPlayer, true);
    } else if (strcasecmp(text, "#Terrorist_Select") == 0 || strcasecmp(text, "#CT_Select") == 0) {
      zvtb->setClassMenuOpen(mPlayer, true);
    }
  }
  ++mState;
}

void Client_VGUIMenu(const void* value) {
  if (broadcast()) return;
  if (mState == 0) {
    const int menu = intOf(value);
    if (menu == 2 || menu == -2) {
      zvtb->setTeamMenuOpen(mPlayer, true);
    } else if (menu == 26 || menu == -26) {
      zvtb->setClassMenuOpen(mPlayer, true);
    }
  }
  ++mState;
}

void Client_ResetHUD_CS_Post() {
  player_t* p = mPlayer;
  if (p == nullptr || !zv_InGame(p)) return;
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

// Hands one field to the current parser.
void field(const void* value) {
  zvhl1::setResult(MRES_IGNORED);
  if (function == nullptr || !zvhl1::attached()) return;
  zv::CoreLock lock;
  function(value);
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
  gmsgDeathMsg = lookUp("DeathMsg");
  gmsgTeamInfo = lookUp("TeamInfo");
  gmsgTeamScore = lookUp("TeamScore");
  gmsgShake = lookUp("ScreenShake");
  gmsgResetHUD = lookUp("ResetHUD");
  gmsgVGUIMenu = lookUp("VGUIMenu");
  // Id 0 is no message: nothing is attached to it.
  if (gmsgTeamInfo != 0) modMsgs[gmsgTeamInfo] = Client_TeamInfo_CS;
  if (gmsgTeamScore != 0) modMsgs[gmsgTeamScore] = Client_TeamScore_CS;
  if (gmsgDeathMsg != 0) modMsgs[gmsgDeathMsg] = Client_DeathMsg_CS;
  if (gmsgTextMsg != 0) modMsgs[gmsgTextMsg] = Client_TextMsg_CS;
  if (gmsgShowMenu != 0) modMsgs[gmsgShowMenu] = Client_ShowMenu;
  if (gmsgVGUIMenu != 0) modMsgs[gmsgVGUIMenu] = Client_VGUIMenu;
  if (gmsgResetHUD != 0) modMsgsEnd[gmsgResetHUD] = Client_ResetHUD_CS_Post;
}

void MessageBegin(int /*destination*/, int type, const float* /*origin*/, edict_t* target) {
  setResult(MRES_IGNORED);
  if (!attached()) return;
  // Only the parser state of this thread changes here: no core mutex, so
  // that the game's messages never wait for a link thread's database work.
  if (target != nullptr) {
    mPlayerIndex = indexOfEdict(target);
    mPlayer = slotOfEdict(target);
  } else {
    mPlayerIndex = 0;
    mPlayer = nullptr;
  }
  mState = 0;
  roundEndPending = false;
  const bool known = type >= 0 && type < kMessageIds;
  function = known ? modMsgs[type] : nullptr;
  endfunction = known ? modMsgsEnd[type] : nullptr;
}

void MessageEnd() { setResult(MRES_IGNORED); }

void MessageEnd_Post() {
  setResult(MRES_IGNORED);
  if (!attached() || (endfunction == nullptr && !roundEndPending)) return;
  zv::CoreLock lock;
  if (roundEndPending) {
    roundEndPending = false;
    zvtb->calculateTeams();
    posm->reset();
  }
  if (endfunction != nullptr) endfunction();
}

void WriteByte(int value) { field(&value); }
void WriteChar(int value) { field(&value); }
void WriteShort(int value) { field(&value); }
void WriteLong(int value) { field(&value); }
void WriteEntity(int value) { field(&value); }
void WriteAngle(float value) { field(&value); }
void WriteCoord(float value) { field(&value); }
void WriteString(const char* value) { field(value != nullptr ? value : ""); }

}  // namespace zvhl1
