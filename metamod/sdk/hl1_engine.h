// Our declarations of the Half-Life 1 engine's records as the dedicated
// server lays them out: the scalar types, the constants the plug-in and the
// simulated server use, the entity variables, the edict, the engine globals,
// the trace result and the console-variable record. Every field is declared,
// in order, so that each lands at the engine's offset; the checks below pin
// the size of each record and the offset of every field on both word sizes.
// The function tables are in hl1_functions.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi_check.h"

// ---- Scalar types -------------------------------------------------------------

typedef int qboolean;
// Unsigned, so each entry of entvars_t::controller and entvars_t::blending holds 0 to 255, and a
// byte array has no padding inside it.
typedef unsigned char byte;
// Three floats with no padding, 12 bytes on both word sizes, so each vec3_t field moves the next
// offset by 12: origin sits at 8 and oldorigin at 20. As a parameter, such as player_mins in the
// game table, it decays to float*, which is what the const float* parameters of the engine's table
// take.
typedef float vec3_t[3];
// Fixed 32-bit widths on either word size, for the engine functions that take or return 32-bit
// integers, such as pfnRandomLong, pfnPvAllocEntPrivateData and pfnFunctionFromName.
typedef int32_t int32;
typedef uint32_t uint32;
// A text of the engine: a byte offset from gpGlobals->pStringBase. The text
// of s is pStringBase + s; a new one comes from the engine's pfnAllocString.
typedef unsigned int string_t;
// A 32-bit checksum of the engine's CRC functions.
typedef unsigned int CRC32_t;

// Because a string_t stays 4 bytes on x86-64, the string_t fields keep the same offsets on both
// builds up to the first pointer. An offset held in it reaches at most about 4 GiB past
// pStringBase.
static_assert(sizeof(string_t) == 4, "a string_t is 32 bits wide on both word sizes");

// ---- Constants ------------------------------------------------------------------

// Game table version and new game table version.
constexpr int INTERFACE_VERSION = 140;
constexpr int NEW_DLL_FUNCTIONS_VERSION = 1;

// The enumerators count up from 0 with no gaps; an ALERT_TYPE is the first argument of
// pfnAlertMessage (engine slot 61), and a PRINT_TYPE below goes to pfnClientPrintf (slot 80).
typedef enum { at_notice = 0, at_console, at_aiconsole, at_warning, at_error, at_logged } ALERT_TYPE;
typedef enum { print_console = 0, print_center, print_chat } PRINT_TYPE;
// The kind of a file-consistency check (pfnForceUnmodified): an enumeration
// whose values neither the plug-in nor the simulated server uses.
enum FORCE_TYPE : int {};

// With implicit numbering from 0, checking the last enumerator of each enumeration catches one
// added, removed or reordered: six alert kinds make at_logged 5, and three print kinds make
// print_chat 2.
static_assert(at_logged == 5 && print_chat == 2, "alert and print types");

// Message destinations.
constexpr int MSG_BROADCAST = 0;
// The destinations run from 0 to 9 with no gaps; one of them is the msg_dest argument of
// pfnMessageBegin (engine slot 46) and of pfnBuildSoundMsg (slot 114).
constexpr int MSG_ONE = 1;
constexpr int MSG_ALL = 2;
constexpr int MSG_INIT = 3;
constexpr int MSG_PVS = 4;
constexpr int MSG_PAS = 5;
constexpr int MSG_PVS_R = 6;
constexpr int MSG_PAS_R = 7;
constexpr int MSG_ONE_UNRELIABLE = 8;
constexpr int MSG_SPEC = 9;

// Entity flags.
constexpr int FL_CLIENT = 1 << 3;
// Each flag is one bit of entvars_t::flags, set with | and tested with &. FL_CLIENT is 8,
// FL_FAKECLIENT 8192 and FL_SPECTATOR 67108864, all inside a 32-bit int.
constexpr int FL_MONSTER = 1 << 5;
constexpr int FL_FAKECLIENT = 1 << 13;
constexpr int FL_PROXY = 1 << 20;
constexpr int FL_SPECTATOR = 1 << 26;

// Dead flag values.
constexpr int DEAD_NO = 0;
// Compared with entvars_t::deadflag, an int at offset 368 on both word sizes.
constexpr int DEAD_DEAD = 2;

// Console-variable flags.
constexpr int FCVAR_SERVER = 1 << 2;
// Bits of cvar_t::flags: FCVAR_SERVER is 4 and FCVAR_SPONLY is 64, combined with | when a variable
// is registered.
constexpr int FCVAR_SPONLY = 1 << 6;

// Engine messages below the user messages, and temporary-entity kinds.
constexpr int SVC_TEMPENTITY = 23;
// The SVC_ values are message types, the msg_type argument of pfnMessageBegin, and the TE_ values
// are the temporary-entity kinds.
constexpr int SVC_INTERMISSION = 30;
constexpr int TE_TAREXPLOSION = 4;
constexpr int TE_LAVASPLASH = 10;
constexpr int TE_TEXTMESSAGE = 29;

// Sound: a player's voice channel, normal pitch and attenuation.
constexpr int CHAN_VOICE = 2;
// CHAN_VOICE is the channel argument, PITCH_NORM the int pitch and ATTN_NORM the float attenuation
// of pfnEmitSound and pfnBuildSoundMsg.
constexpr int PITCH_NORM = 100;
constexpr float ATTN_NORM = 0.8f;

// Largest payload of one user message, in bytes.
constexpr int kMaxUserMessagePayload = 192;

// ---- Records --------------------------------------------------------------------

struct edict_t;

// The variables of one entity.
struct entvars_t {
  // The text of classname is pStringBase + classname; the same holds for every string_t field
  // below.
  string_t classname;
  string_t globalname;
  vec3_t origin;
  vec3_t oldorigin;
  vec3_t velocity;
  vec3_t basevelocity;
  vec3_t clbasevelocity;
  vec3_t movedir;
  vec3_t angles;
  vec3_t avelocity;
  vec3_t punchangle;
  vec3_t v_angle;
  vec3_t endpos;
  vec3_t startpos;
  float impacttime;
  float starttime;
  int fixangle;
  float idealpitch;
  float pitch_speed;
  float ideal_yaw;
  float yaw_speed;
  int modelindex;
  string_t model;
  int viewmodel;
  int weaponmodel;
  vec3_t absmin;
  vec3_t absmax;
  vec3_t mins;
  vec3_t maxs;
  vec3_t size;
  float ltime;
  float nextthink;
  int movetype;
  int solid;
  int skin;
  int body;
  int effects;
  float gravity;
  float friction;
  int light_level;
  int sequence;
  int gaitsequence;
  float frame;
  float animtime;
  float framerate;
  // The four controller bytes fill 316 to 319. The two blending bytes at 320 are followed by two
  // bytes of padding, so scale starts on a 4-byte boundary at 324 and not at 322.
  byte controller[4];
  byte blending[2];
  float scale;
  int rendermode;
  float renderamt;
  vec3_t rendercolor;
  int renderfx;
  float health;
  float frags;
  int weapons;
  float takedamage;
  int deadflag;
  vec3_t view_ofs;
  int button;
  int impulse;
  // chain is the first pointer of the record. It starts at 392 on both builds because 392 is a
  // multiple of 8, so no padding goes before it. It takes 8 bytes on x86-64, so from dmg_inflictor
  // on, every offset moves: 396 against 400.
  edict_t* chain;
  edict_t* dmg_inflictor;
  edict_t* enemy;
  edict_t* aiment;
  edict_t* owner;
  edict_t* groundentity;
  // The six pointers from chain to groundentity add 4 bytes each on x86-64, so spawnflags lies 24
  // bytes further on: 416 against 440.
  int spawnflags;
  int flags;
  int colormap;
  int team;
  float max_health;
  float teleport_time;
  float armortype;
  float armorvalue;
  int waterlevel;
  int watertype;
  string_t target;
  string_t targetname;
  string_t netname;
  string_t message;
  float dmg_take;
  float dmg_save;
  float dmg;
  float dmgtime;
  string_t noise;
  string_t noise1;
  string_t noise2;
  string_t noise3;
  float speed;
  float air_finished;
  float pain_finished;
  float radsuit_finished;
  // At 520 on i386 and 544 on x86-64, both multiples of 8, so no padding comes before it. Its
  // extra 4 bytes raise the shift to 28, which puts playerclass at 524 against 552.
  edict_t* pContainingEntity;
  int playerclass;
  float maxspeed;
  float fov;
  int weaponanim;
  int pushmsec;
  int bInDuck;
  int flTimeStepSound;
  int flSwimTime;
  int flDuckTime;
  int iStepLeft;
  float flFallVelocity;
  int gamestate;
  int oldbuttons;
  int groupinfo;
  int iuser1;
  int iuser2;
  int iuser3;
  int iuser4;
  float fuser1;
  float fuser2;
  float fuser3;
  float fuser4;
  vec3_t vuser1;
  vec3_t vuser2;
  vec3_t vuser3;
  vec3_t vuser4;
  // euser1 starts at 660 on i386 and 688 on x86-64; 688 is a multiple of 8, so no padding is
  // added. The four pointers end the record at 676 against 720, a shift of 44 in all.
  edict_t* euser1;
  edict_t* euser2;
  edict_t* euser3;
  edict_t* euser4;
};

// A link of the engine's area lists (inside each edict).
struct link_t {
  // Two pointers and nothing else: 8 bytes on i386 and 16 on x86-64, with next at 4 or 8.
  link_t* prev;
  link_t* next;
};

// One entity. The engine keeps all of them in one array; v lives inside the
// edict, and pvPrivateData is the game library's own object for it (none
// until the game made one).
struct edict_t {
  // A qboolean is an int, 4 bytes at offset 0.
  qboolean free;
  int serialnumber;
  // The link is embedded, not pointed to, so it fills 8 to 16 on i386 and 8 to 24 on x86-64, and
  // headnode follows at 16 or 24.
  link_t area;
  int headnode;
  int num_leafs;
  // 48 shorts take 96 bytes with no padding: 24 + 96 puts freetime at 120 on i386, and 32 + 96
  // puts it at 128 on x86-64.
  short leafnums[48];
  float freetime;
  // On x86-64, freetime ends at 132, so 4 bytes of padding go before this pointer to put it on an
  // 8-byte boundary at 136. On i386 it follows directly at 124.
  void* pvPrivateData;
  // The entity variables are embedded in the edict: 128 + 676 = 804 bytes on i386 and 144 + 720 =
  // 864 on x86-64, the sizes checked below.
  entvars_t v;
};

// The engine's global variables.
struct globalvars_t {
  float time;
  float frametime;
  float force_retouch;
  // mapname and startspot are string_t offsets from pStringBase further down this same record.
  string_t mapname;
  string_t startspot;
  float deathmatch;
  float coop;
  float teamplay;
  float serverflags;
  float found_secrets;
  vec3_t v_forward;
  vec3_t v_up;
  vec3_t v_right;
  float trace_allsolid;
  float trace_startsolid;
  float trace_fraction;
  vec3_t trace_endpos;
  vec3_t trace_plane_normal;
  float trace_plane_dist;
  // trace_plane_dist ends at 116, which is not a multiple of 8, so on x86-64 this pointer gets 4
  // bytes of padding and sits at 120. trace_inopen then follows at 120 or 128.
  edict_t* trace_ent;
  float trace_inopen;
  float trace_inwater;
  int trace_hitgroup;
  int trace_flags;
  int msg_entity;
  int cdAudioTrack;
  int maxClients;
  int maxEntities;
  // The base that turns every string_t into text. On x86-64, maxEntities ends at 160, so this
  // pointer needs no padding. After pSaveData at 168, vecLandmarkOffset fills 176 to 188, and the
  // record rounds up to 192 to keep its 8-byte alignment; on i386 it ends at 160 + 12 = 172.
  const char* pStringBase;
  void* pSaveData;
  vec3_t vecLandmarkOffset;
};

// The result of a trace.
struct TraceResult {
  int fAllSolid;
  int fStartSolid;
  int fInOpen;
  int fInWater;
  float flFraction;
  vec3_t vecEndPos;
  float flPlaneDist;
  vec3_t vecPlaneNormal;
  // pHit sits at 48 on both builds, since the int, float and vector fields before it fill exactly
  // 48 bytes. On x86-64, iHitgroup follows at 56 and the record rounds from 60 up to 64.
  edict_t* pHit;
  int iHitgroup;
};

// One console variable as the engine keeps it; the record belongs to whoever
// registers it and stays in use until the process ends.
struct cvar_t {
  // Each pointer is 8 bytes on x86-64, so the offsets run 0, 8, 16, 20, 24 against 0, 4, 8, 12,
  // 16. value ends at 24, so next needs no padding, and the record is 32 bytes against 20.
  char* name;
  char* string;
  int flags;
  float value;
  cvar_t* next;
};

// ---- Layout checks --------------------------------------------------------------

ZV_ABI_SIZE(entvars_t, 676, 720);
// Each check takes its i386 or x86-64 column through sizeof(void*). The two columns stay equal up
// to chain and part at the first field after a pointer.
ZV_ABI_FIELD(entvars_t, classname, 0, 0);
ZV_ABI_FIELD(entvars_t, globalname, 4, 4);
ZV_ABI_FIELD(entvars_t, origin, 8, 8);
ZV_ABI_FIELD(entvars_t, oldorigin, 20, 20);
ZV_ABI_FIELD(entvars_t, velocity, 32, 32);
ZV_ABI_FIELD(entvars_t, basevelocity, 44, 44);
ZV_ABI_FIELD(entvars_t, clbasevelocity, 56, 56);
ZV_ABI_FIELD(entvars_t, movedir, 68, 68);
ZV_ABI_FIELD(entvars_t, angles, 80, 80);
ZV_ABI_FIELD(entvars_t, avelocity, 92, 92);
ZV_ABI_FIELD(entvars_t, punchangle, 104, 104);
ZV_ABI_FIELD(entvars_t, v_angle, 116, 116);
ZV_ABI_FIELD(entvars_t, endpos, 128, 128);
ZV_ABI_FIELD(entvars_t, startpos, 140, 140);
ZV_ABI_FIELD(entvars_t, impacttime, 152, 152);
ZV_ABI_FIELD(entvars_t, starttime, 156, 156);
ZV_ABI_FIELD(entvars_t, fixangle, 160, 160);
ZV_ABI_FIELD(entvars_t, idealpitch, 164, 164);
ZV_ABI_FIELD(entvars_t, pitch_speed, 168, 168);
ZV_ABI_FIELD(entvars_t, ideal_yaw, 172, 172);
ZV_ABI_FIELD(entvars_t, yaw_speed, 176, 176);
ZV_ABI_FIELD(entvars_t, modelindex, 180, 180);
ZV_ABI_FIELD(entvars_t, model, 184, 184);
ZV_ABI_FIELD(entvars_t, viewmodel, 188, 188);
ZV_ABI_FIELD(entvars_t, weaponmodel, 192, 192);
ZV_ABI_FIELD(entvars_t, absmin, 196, 196);
ZV_ABI_FIELD(entvars_t, absmax, 208, 208);
ZV_ABI_FIELD(entvars_t, mins, 220, 220);
ZV_ABI_FIELD(entvars_t, maxs, 232, 232);
ZV_ABI_FIELD(entvars_t, size, 244, 244);
ZV_ABI_FIELD(entvars_t, ltime, 256, 256);
ZV_ABI_FIELD(entvars_t, nextthink, 260, 260);
ZV_ABI_FIELD(entvars_t, movetype, 264, 264);
ZV_ABI_FIELD(entvars_t, solid, 268, 268);
ZV_ABI_FIELD(entvars_t, skin, 272, 272);
ZV_ABI_FIELD(entvars_t, body, 276, 276);
ZV_ABI_FIELD(entvars_t, effects, 280, 280);
ZV_ABI_FIELD(entvars_t, gravity, 284, 284);
ZV_ABI_FIELD(entvars_t, friction, 288, 288);
ZV_ABI_FIELD(entvars_t, light_level, 292, 292);
ZV_ABI_FIELD(entvars_t, sequence, 296, 296);
ZV_ABI_FIELD(entvars_t, gaitsequence, 300, 300);
ZV_ABI_FIELD(entvars_t, frame, 304, 304);
ZV_ABI_FIELD(entvars_t, animtime, 308, 308);
ZV_ABI_FIELD(entvars_t, framerate, 312, 312);
ZV_ABI_FIELD(entvars_t, controller, 316, 316);
ZV_ABI_FIELD(entvars_t, blending, 320, 320);
ZV_ABI_FIELD(entvars_t, scale, 324, 324);
ZV_ABI_FIELD(entvars_t, rendermode, 328, 328);
ZV_ABI_FIELD(entvars_t, renderamt, 332, 332);
ZV_ABI_FIELD(entvars_t, rendercolor, 336, 336);
ZV_ABI_FIELD(entvars_t, renderfx, 348, 348);
ZV_ABI_FIELD(entvars_t, health, 352, 352);
ZV_ABI_FIELD(entvars_t, frags, 356, 356);
ZV_ABI_FIELD(entvars_t, weapons, 360, 360);
ZV_ABI_FIELD(entvars_t, takedamage, 364, 364);
ZV_ABI_FIELD(entvars_t, deadflag, 368, 368);
ZV_ABI_FIELD(entvars_t, view_ofs, 372, 372);
ZV_ABI_FIELD(entvars_t, button, 384, 384);
ZV_ABI_FIELD(entvars_t, impulse, 388, 388);
ZV_ABI_FIELD(entvars_t, chain, 392, 392);
// The first offset that differs between the word sizes, because chain above it is 4 or 8 bytes
// wide.
ZV_ABI_FIELD(entvars_t, dmg_inflictor, 396, 400);
ZV_ABI_FIELD(entvars_t, enemy, 400, 408);
ZV_ABI_FIELD(entvars_t, aiment, 404, 416);
ZV_ABI_FIELD(entvars_t, owner, 408, 424);
ZV_ABI_FIELD(entvars_t, groundentity, 412, 432);
ZV_ABI_FIELD(entvars_t, spawnflags, 416, 440);
ZV_ABI_FIELD(entvars_t, flags, 420, 444);
ZV_ABI_FIELD(entvars_t, colormap, 424, 448);
ZV_ABI_FIELD(entvars_t, team, 428, 452);
ZV_ABI_FIELD(entvars_t, max_health, 432, 456);
ZV_ABI_FIELD(entvars_t, teleport_time, 436, 460);
ZV_ABI_FIELD(entvars_t, armortype, 440, 464);
ZV_ABI_FIELD(entvars_t, armorvalue, 444, 468);
ZV_ABI_FIELD(entvars_t, waterlevel, 448, 472);
ZV_ABI_FIELD(entvars_t, watertype, 452, 476);
ZV_ABI_FIELD(entvars_t, target, 456, 480);
ZV_ABI_FIELD(entvars_t, targetname, 460, 484);
ZV_ABI_FIELD(entvars_t, netname, 464, 488);
ZV_ABI_FIELD(entvars_t, message, 468, 492);
ZV_ABI_FIELD(entvars_t, dmg_take, 472, 496);
ZV_ABI_FIELD(entvars_t, dmg_save, 476, 500);
ZV_ABI_FIELD(entvars_t, dmg, 480, 504);
ZV_ABI_FIELD(entvars_t, dmgtime, 484, 508);
ZV_ABI_FIELD(entvars_t, noise, 488, 512);
ZV_ABI_FIELD(entvars_t, noise1, 492, 516);
ZV_ABI_FIELD(entvars_t, noise2, 496, 520);
ZV_ABI_FIELD(entvars_t, noise3, 500, 524);
ZV_ABI_FIELD(entvars_t, speed, 504, 528);
ZV_ABI_FIELD(entvars_t, air_finished, 508, 532);
ZV_ABI_FIELD(entvars_t, pain_finished, 512, 536);
ZV_ABI_FIELD(entvars_t, radsuit_finished, 516, 540);
ZV_ABI_FIELD(entvars_t, pContainingEntity, 520, 544);
ZV_ABI_FIELD(entvars_t, playerclass, 524, 552);
ZV_ABI_FIELD(entvars_t, maxspeed, 528, 556);
ZV_ABI_FIELD(entvars_t, fov, 532, 560);
ZV_ABI_FIELD(entvars_t, weaponanim, 536, 564);
ZV_ABI_FIELD(entvars_t, pushmsec, 540, 568);
ZV_ABI_FIELD(entvars_t, bInDuck, 544, 572);
ZV_ABI_FIELD(entvars_t, flTimeStepSound, 548, 576);
ZV_ABI_FIELD(entvars_t, flSwimTime, 552, 580);
ZV_ABI_FIELD(entvars_t, flDuckTime, 556, 584);
ZV_ABI_FIELD(entvars_t, iStepLeft, 560, 588);
ZV_ABI_FIELD(entvars_t, flFallVelocity, 564, 592);
ZV_ABI_FIELD(entvars_t, gamestate, 568, 596);
ZV_ABI_FIELD(entvars_t, oldbuttons, 572, 600);
ZV_ABI_FIELD(entvars_t, groupinfo, 576, 604);
ZV_ABI_FIELD(entvars_t, iuser1, 580, 608);
ZV_ABI_FIELD(entvars_t, iuser2, 584, 612);
ZV_ABI_FIELD(entvars_t, iuser3, 588, 616);
ZV_ABI_FIELD(entvars_t, iuser4, 592, 620);
ZV_ABI_FIELD(entvars_t, fuser1, 596, 624);
ZV_ABI_FIELD(entvars_t, fuser2, 600, 628);
ZV_ABI_FIELD(entvars_t, fuser3, 604, 632);
ZV_ABI_FIELD(entvars_t, fuser4, 608, 636);
ZV_ABI_FIELD(entvars_t, vuser1, 612, 640);
ZV_ABI_FIELD(entvars_t, vuser2, 624, 652);
ZV_ABI_FIELD(entvars_t, vuser3, 636, 664);
ZV_ABI_FIELD(entvars_t, vuser4, 648, 676);
ZV_ABI_FIELD(entvars_t, euser1, 660, 688);
ZV_ABI_FIELD(entvars_t, euser2, 664, 696);
ZV_ABI_FIELD(entvars_t, euser3, 668, 704);
ZV_ABI_FIELD(entvars_t, euser4, 672, 712);

// Two pointers, so the size and the offset of next double on x86-64.
ZV_ABI_SIZE(link_t, 8, 16);
ZV_ABI_FIELD(link_t, prev, 0, 0);
ZV_ABI_FIELD(link_t, next, 4, 8);

// The offsets of v, 128 and 144, plus the size of entvars_t give these two sizes.
ZV_ABI_SIZE(edict_t, 804, 864);
ZV_ABI_FIELD(edict_t, free, 0, 0);
ZV_ABI_FIELD(edict_t, serialnumber, 4, 4);
ZV_ABI_FIELD(edict_t, area, 8, 8);
ZV_ABI_FIELD(edict_t, headnode, 16, 24);
ZV_ABI_FIELD(edict_t, num_leafs, 20, 28);
ZV_ABI_FIELD(edict_t, leafnums, 24, 32);
ZV_ABI_FIELD(edict_t, freetime, 120, 128);
ZV_ABI_FIELD(edict_t, pvPrivateData, 124, 136);
ZV_ABI_FIELD(edict_t, v, 128, 144);

// Both sizes come from vecLandmarkOffset's offset plus 12, with the x86-64 one rounded up to a
// multiple of 8.
ZV_ABI_SIZE(globalvars_t, 172, 192);
ZV_ABI_FIELD(globalvars_t, time, 0, 0);
ZV_ABI_FIELD(globalvars_t, frametime, 4, 4);
ZV_ABI_FIELD(globalvars_t, force_retouch, 8, 8);
ZV_ABI_FIELD(globalvars_t, mapname, 12, 12);
ZV_ABI_FIELD(globalvars_t, startspot, 16, 16);
ZV_ABI_FIELD(globalvars_t, deathmatch, 20, 20);
ZV_ABI_FIELD(globalvars_t, coop, 24, 24);
ZV_ABI_FIELD(globalvars_t, teamplay, 28, 28);
ZV_ABI_FIELD(globalvars_t, serverflags, 32, 32);
ZV_ABI_FIELD(globalvars_t, found_secrets, 36, 36);
ZV_ABI_FIELD(globalvars_t, v_forward, 40, 40);
ZV_ABI_FIELD(globalvars_t, v_up, 52, 52);
ZV_ABI_FIELD(globalvars_t, v_right, 64, 64);
ZV_ABI_FIELD(globalvars_t, trace_allsolid, 76, 76);
ZV_ABI_FIELD(globalvars_t, trace_startsolid, 80, 80);
ZV_ABI_FIELD(globalvars_t, trace_fraction, 84, 84);
ZV_ABI_FIELD(globalvars_t, trace_endpos, 88, 88);
ZV_ABI_FIELD(globalvars_t, trace_plane_normal, 100, 100);
ZV_ABI_FIELD(globalvars_t, trace_plane_dist, 112, 112);
ZV_ABI_FIELD(globalvars_t, trace_ent, 116, 120);
ZV_ABI_FIELD(globalvars_t, trace_inopen, 120, 128);
ZV_ABI_FIELD(globalvars_t, trace_inwater, 124, 132);
ZV_ABI_FIELD(globalvars_t, trace_hitgroup, 128, 136);
ZV_ABI_FIELD(globalvars_t, trace_flags, 132, 140);
ZV_ABI_FIELD(globalvars_t, msg_entity, 136, 144);
ZV_ABI_FIELD(globalvars_t, cdAudioTrack, 140, 148);
ZV_ABI_FIELD(globalvars_t, maxClients, 144, 152);
ZV_ABI_FIELD(globalvars_t, maxEntities, 148, 156);
ZV_ABI_FIELD(globalvars_t, pStringBase, 152, 160);
ZV_ABI_FIELD(globalvars_t, pSaveData, 156, 168);
ZV_ABI_FIELD(globalvars_t, vecLandmarkOffset, 160, 176);

// The sizes are 56 on i386 and 64 on x86-64; 4 bytes of the x86-64 size are padding after
// iHitgroup.
ZV_ABI_SIZE(TraceResult, 56, 64);
ZV_ABI_FIELD(TraceResult, fAllSolid, 0, 0);
ZV_ABI_FIELD(TraceResult, fStartSolid, 4, 4);
ZV_ABI_FIELD(TraceResult, fInOpen, 8, 8);
ZV_ABI_FIELD(TraceResult, fInWater, 12, 12);
ZV_ABI_FIELD(TraceResult, flFraction, 16, 16);
ZV_ABI_FIELD(TraceResult, vecEndPos, 20, 20);
ZV_ABI_FIELD(TraceResult, flPlaneDist, 32, 32);
ZV_ABI_FIELD(TraceResult, vecPlaneNormal, 36, 36);
ZV_ABI_FIELD(TraceResult, pHit, 48, 48);
ZV_ABI_FIELD(TraceResult, iHitgroup, 52, 56);

// value stays 4 bytes, so on x86-64 it ends at 24, and next follows with no padding.
ZV_ABI_SIZE(cvar_t, 20, 32);
ZV_ABI_FIELD(cvar_t, name, 0, 0);
ZV_ABI_FIELD(cvar_t, string, 4, 8);
ZV_ABI_FIELD(cvar_t, flags, 8, 16);
ZV_ABI_FIELD(cvar_t, value, 12, 20);
ZV_ABI_FIELD(cvar_t, next, 16, 24);

#include "hl1_functions.h"
