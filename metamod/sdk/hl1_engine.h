// Our own stand-in for the parts of the Half-Life 1 engine API that the
// plug-in uses: entity variables, edicts, the engine globals, the console
// variable record, the trace result, the engine function table and the game
// library's function table. Only what the plug-in needs is named; the
// remaining entries of the two tables are reserved so that the tables keep
// their entry counts (157 and 50 pointers) and are copied whole.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int qboolean;
typedef float vec3_t[3];

// Entity flags.
constexpr int FL_MONSTER = 1 << 5;
constexpr int FL_CLIENT = 1 << 3;
constexpr int FL_FAKECLIENT = 1 << 13;
constexpr int FL_PROXY = 1 << 20;
constexpr int FL_SPECTATOR = 1 << 26;

// Dead flag values.
constexpr int DEAD_NO = 0;
constexpr int DEAD_DEAD = 2;

// Console-variable flags.
constexpr int FCVAR_SERVER = 4;
constexpr int FCVAR_SPONLY = 64;

// Message destinations.
constexpr int MSG_ONE = 1;
constexpr int MSG_ALL = 2;
constexpr int MSG_PVS = 5;

// Engine message numbers below the user messages.
constexpr int SVC_TEMPENTITY = 23;
constexpr int SVC_INTERMISSION = 30;
// Temporary-entity kinds.
constexpr int TE_TAREXPLOSION = 4;
constexpr int TE_LAVASPLASH = 10;
constexpr int TE_TEXTMESSAGE = 29;

// Largest payload of one user message, in bytes.
constexpr int kMaxUserMessagePayload = 192;

// Sound channel of a player's voice.
constexpr int CHAN_VOICE = 2;
constexpr int PITCH_NORM = 100;

typedef enum { at_notice = 0, at_console, at_aiconsole, at_warning, at_error, at_logged } ALERT_TYPE;
typedef enum { print_console = 0, print_center, print_chat } PRINT_TYPE;

// The entity variables of an edict that the plug-in reads or writes.
struct entvars_t {
  const char* classname = "";
  const char* netname = "";
  vec3_t origin = {0, 0, 0};
  vec3_t angles = {0, 0, 0};
  vec3_t velocity = {0, 0, 0};
  vec3_t mins = {0, 0, 0};
  vec3_t maxs = {0, 0, 0};
  float health = 0.0f;
  float frags = 0.0f;
  int deadflag = DEAD_NO;
  int flags = 0;
  int team = 0;
};

// One entity of the engine. pvPrivateData is the game library's own object.
struct edict_t {
  qboolean free = 1;
  int serialnumber = 0;
  void* pvPrivateData = nullptr;
  entvars_t v;
};

// The engine's global variables.
struct globalvars_t {
  float time = 0.0f;
  float frametime = 0.0f;
  int maxClients = 0;
  int maxEntities = 0;
  const char* mapname = "";
};

// One console variable as the engine keeps it; the record belongs to whoever
// registers it and stays in use until the process ends.
struct cvar_t {
  const char* name;
  const char* string;
  int flags;
  float value;
  cvar_t* next;
};

struct TraceResult {
  int fAllSolid = 0;
  int fStartSolid = 0;
  int fInOpen = 0;
  int fInWater = 0;
  float flFraction = 1.0f;
  vec3_t vecEndPos = {0, 0, 0};
  float flPlaneDist = 0.0f;
  vec3_t vecPlaneNormal = {0, 0, 0};
  edict_t* pHit = nullptr;
  int iHitgroup = 0;
};

typedef void (*reserved_fn_t)();

// The engine function table: 157 entries.
struct enginefuncs_t {
  void (*pfnAlertMessage)(ALERT_TYPE type, const char* format, ...);
  void (*pfnClientPrintf)(edict_t* client, PRINT_TYPE type, const char* text);
  void (*pfnServerCommand)(const char* text);
  void (*pfnServerExecute)();
  void (*pfnClientCommand)(edict_t* client, const char* format, ...);
  void (*pfnChangeLevel)(const char* map, const char* landmark);
  void (*pfnCVarRegister)(cvar_t* record);
  float (*pfnCVarGetFloat)(const char* name);
  const char* (*pfnCVarGetString)(const char* name);
  void (*pfnCVarSetFloat)(const char* name, float value);
  void (*pfnCVarSetString)(const char* name, const char* value);
  cvar_t* (*pfnCVarGetPointer)(const char* name);
  void (*pfnAddServerCommand)(const char* name, void (*function)());
  const char* (*pfnCmd_Args)();
  const char* (*pfnCmd_Argv)(int n);
  int (*pfnCmd_Argc)();
  int (*pfnIndexOfEdict)(const edict_t* edict);
  edict_t* (*pfnPEntityOfEntIndex)(int index);
  int (*pfnGetPlayerUserId)(edict_t* edict);
  const char* (*pfnGetPlayerAuthId)(edict_t* edict);
  void (*pfnGetPlayerStats)(const edict_t* client, int* ping, int* loss);
  char* (*pfnGetInfoKeyBuffer)(edict_t* edict);
  char* (*pfnInfoKeyValue)(char* infoBuffer, const char* key);
  void (*pfnSetClientKeyValue)(int clientIndex, char* infoBuffer, const char* key, const char* value);
  void (*pfnGetGameDir)(char* out);
  int32_t (*pfnRandomLong)(int32_t low, int32_t high);
  float (*pfnRandomFloat)(float low, float high);
  void (*pfnEmitSound)(edict_t* entity, int channel, const char* sample, float volume, float attenuation, int flags,
                       int pitch);
  void (*pfnTraceLine)(const float* start, const float* end, int noMonsters, edict_t* skip, TraceResult* result);
  void (*pfnSetSize)(edict_t* edict, const float* mins, const float* maxs);
  void (*pfnSetOrigin)(edict_t* edict, const float* origin);
  edict_t* (*pfnFindEntityByString)(edict_t* start, const char* field, const char* value);
  edict_t* (*pfnFindEntityInSphere)(edict_t* start, const float* origin, float radius);
  qboolean (*pfnVoice_SetClientListening)(int receiver, int sender, qboolean listen);
  void (*pfnMessageBegin)(int destination, int type, const float* origin, edict_t* target);
  void (*pfnMessageEnd)();
  void (*pfnWriteByte)(int value);
  void (*pfnWriteChar)(int value);
  void (*pfnWriteShort)(int value);
  void (*pfnWriteLong)(int value);
  void (*pfnWriteAngle)(float value);
  void (*pfnWriteCoord)(float value);
  void (*pfnWriteString)(const char* value);
  void (*pfnWriteEntity)(int value);
  // Entries the plug-in never uses.
  reserved_fn_t pfnReserved[113];
};

constexpr size_t kEngineFunctionCount = 157;
static_assert(sizeof(enginefuncs_t) == kEngineFunctionCount * sizeof(void*), "engine table has 157 entries");

// The game library's function table: 50 entries.
struct DLL_FUNCTIONS {
  void (*pfnGameInit)();
  int (*pfnSpawn)(edict_t* edict);
  void (*pfnClientKill)(edict_t* edict);
  qboolean (*pfnClientConnect)(edict_t* edict, const char* name, const char* address, char rejectReason[128]);
  void (*pfnClientDisconnect)(edict_t* edict);
  void (*pfnClientPutInServer)(edict_t* edict);
  void (*pfnClientCommand)(edict_t* edict);
  void (*pfnClientUserInfoChanged)(edict_t* edict, char* infoBuffer);
  void (*pfnServerActivate)(edict_t* edicts, int edictCount, int clientMax);
  void (*pfnServerDeactivate)();
  void (*pfnStartFrame)();
  reserved_fn_t pfnReserved[39];
};

constexpr size_t kGameFunctionCount = 50;
static_assert(sizeof(DLL_FUNCTIONS) == kGameFunctionCount * sizeof(void*), "game table has 50 entries");
