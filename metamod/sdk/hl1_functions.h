// Our declarations of the Half-Life 1 function tables: the engine's table
// (157 entries), the game library's table (50) and the game library's newer
// table (5). Each table is one list, a row per slot in the engine's order with
// the slot's number, result, name and parameters; the list makes the struct,
// the slot names (the simulated server's failures name the slot) and a check
// that each entry sits at its number. A table is copied whole, and a table of
// hooks leaves every entry it does not hook null.
#pragma once

#include "hl1_engine.h"

// Records of the engine and the game that these tables only pass by pointer.
struct KeyValueData;
// Declared only by name, as incomplete types: every use in the tables is a pointer, and every slot
// is one function pointer of sizeof(void*) bytes, so the layout of these records never moves a
// slot.
struct SAVERESTOREDATA;
struct TYPEDESCRIPTION;
struct customization_t;
struct playermove_s;
struct clientdata_s;
struct entity_state_s;
struct weapon_data_s;
struct usercmd_s;
struct netadr_s;
struct delta_s;
struct sequenceEntry_s;
struct sentenceEntry_s;

// ---- The engine's function table ----------------------------------------------

#define ZV_ENGINE_FUNCTIONS(X) \
  X(0, int, pfnPrecacheModel, (char* s)) \
  X(1, int, pfnPrecacheSound, (char* s)) \
  X(2, void, pfnSetModel, (edict_t* e, const char* m)) \
  X(3, int, pfnModelIndex, (const char* m)) \
  X(4, int, pfnModelFrames, (int modelIndex)) \
  X(5, void, pfnSetSize, (edict_t* e, const float* rgflMin, const float* rgflMax)) \
  X(6, void, pfnChangeLevel, (char* s1, char* s2)) \
  X(7, void, pfnGetSpawnParms, (edict_t* ent)) \
  X(8, void, pfnSaveSpawnParms, (edict_t* ent)) \
  X(9, float, pfnVecToYaw, (const float* rgflVector)) \
  X(10, void, pfnVecToAngles, (const float* rgflVectorIn, float* rgflVectorOut)) \
  X(11, void, pfnMoveToOrigin, (edict_t* ent, const float* pflGoal, float dist, int iMoveType)) \
  X(12, void, pfnChangeYaw, (edict_t* ent)) \
  X(13, void, pfnChangePitch, (edict_t* ent)) \
  X(14, edict_t*, pfnFindEntityByString, (edict_t* pEdictStartSearchAfter, const char* pszField, const char* pszValue)) \
  X(15, int, pfnGetEntityIllum, (edict_t* pEnt)) \
  X(16, edict_t*, pfnFindEntityInSphere, (edict_t* pEdictStartSearchAfter, const float* org, float rad)) \
  X(17, edict_t*, pfnFindClientInPVS, (edict_t* pEdict)) \
  X(18, edict_t*, pfnEntitiesInPVS, (edict_t* pplayer)) \
  X(19, void, pfnMakeVectors, (const float* rgflVector)) \
  X(20, void, pfnAngleVectors, (const float* rgflVector, float* forward, float* right, float* up)) \
  X(21, edict_t*, pfnCreateEntity, (void)) \
  X(22, void, pfnRemoveEntity, (edict_t* e)) \
  X(23, edict_t*, pfnCreateNamedEntity, (int className)) \
  X(24, void, pfnMakeStatic, (edict_t* ent)) \
  X(25, int, pfnEntIsOnFloor, (edict_t* e)) \
  X(26, int, pfnDropToFloor, (edict_t* e)) \
  X(27, int, pfnWalkMove, (edict_t* ent, float yaw, float dist, int iMode)) \
  X(28, void, pfnSetOrigin, (edict_t* e, const float* rgflOrigin)) \
  X(29, void, pfnEmitSound, (edict_t* entity, int channel, const char* sample, float volume, float attenuation, int fFlags, int pitch)) \
  X(30, void, pfnEmitAmbientSound, (edict_t* entity, float* pos, const char* samp, float vol, float attenuation, int fFlags, int pitch)) \
  X(31, void, pfnTraceLine, (const float* v1, const float* v2, int fNoMonsters, edict_t* pentToSkip, TraceResult* ptr)) \
  X(32, void, pfnTraceToss, (edict_t* pent, edict_t* pentToIgnore, TraceResult* ptr)) \
  X(33, int, pfnTraceMonsterHull, (edict_t* pEdict, const float* v1, const float* v2, int fNoMonsters, edict_t* pentToSkip, TraceResult* ptr)) \
  X(34, void, pfnTraceHull, (const float* v1, const float* v2, int fNoMonsters, int hullNumber, edict_t* pentToSkip, TraceResult* ptr)) \
  X(35, void, pfnTraceModel, (const float* v1, const float* v2, int hullNumber, edict_t* pent, TraceResult* ptr)) \
  X(36, const char*, pfnTraceTexture, (edict_t* pTextureEntity, const float* v1, const float* v2)) \
  X(37, void, pfnTraceSphere, (const float* v1, const float* v2, int fNoMonsters, float radius, edict_t* pentToSkip, TraceResult* ptr)) \
  X(38, void, pfnGetAimVector, (edict_t* ent, float speed, float* rgflReturn)) \
  X(39, void, pfnServerCommand, (char* str)) \
  X(40, void, pfnServerExecute, (void)) \
  X(41, void, pfnClientCommand, (edict_t* pEdict, char* szFmt, ...)) \
  X(42, void, pfnParticleEffect, (const float* org, const float* dir, float color, float count)) \
  X(43, void, pfnLightStyle, (int style, char* val)) \
  X(44, int, pfnDecalIndex, (const char* name)) \
  X(45, int, pfnPointContents, (const float* rgflVector)) \
  X(46, void, pfnMessageBegin, (int msg_dest, int msg_type, const float* pOrigin, edict_t* ed)) \
  X(47, void, pfnMessageEnd, (void)) \
  X(48, void, pfnWriteByte, (int iValue)) \
  X(49, void, pfnWriteChar, (int iValue)) \
  X(50, void, pfnWriteShort, (int iValue)) \
  X(51, void, pfnWriteLong, (int iValue)) \
  X(52, void, pfnWriteAngle, (float flValue)) \
  X(53, void, pfnWriteCoord, (float flValue)) \
  X(54, void, pfnWriteString, (const char* sz)) \
  X(55, void, pfnWriteEntity, (int iValue)) \
  X(56, void, pfnCVarRegister, (cvar_t* pCvar)) \
  X(57, float, pfnCVarGetFloat, (const char* szVarName)) \
  X(58, const char*, pfnCVarGetString, (const char* szVarName)) \
  X(59, void, pfnCVarSetFloat, (const char* szVarName, float flValue)) \
  X(60, void, pfnCVarSetString, (const char* szVarName, const char* szValue)) \
  X(61, void, pfnAlertMessage, (ALERT_TYPE atype, char* szFmt, ...)) \
  X(62, void, pfnEngineFprintf, (void* pfile, char* szFmt, ...)) \
  X(63, void*, pfnPvAllocEntPrivateData, (edict_t* pEdict, int32 cb)) \
  X(64, void*, pfnPvEntPrivateData, (edict_t* pEdict)) \
  X(65, void, pfnFreeEntPrivateData, (edict_t* pEdict)) \
  X(66, const char*, pfnSzFromIndex, (int iString)) \
  X(67, int, pfnAllocString, (const char* szValue)) \
  X(68, entvars_t*, pfnGetVarsOfEnt, (edict_t* pEdict)) \
  X(69, edict_t*, pfnPEntityOfEntOffset, (int iEntOffset)) \
  X(70, int, pfnEntOffsetOfPEntity, (const edict_t* pEdict)) \
  X(71, int, pfnIndexOfEdict, (const edict_t* pEdict)) \
  X(72, edict_t*, pfnPEntityOfEntIndex, (int iEntIndex)) \
  X(73, edict_t*, pfnFindEntityByVars, (entvars_t* pvars)) \
  X(74, void*, pfnGetModelPtr, (edict_t* pEdict)) \
  X(75, int, pfnRegUserMsg, (const char* pszName, int iSize)) \
  X(76, void, pfnAnimationAutomove, (const edict_t* pEdict, float flTime)) \
  X(77, void, pfnGetBonePosition, (const edict_t* pEdict, int iBone, float* rgflOrigin, float* rgflAngles)) \
  X(78, uint32, pfnFunctionFromName, (const char* pName)) \
  X(79, const char*, pfnNameForFunction, (uint32 function)) \
  X(80, void, pfnClientPrintf, (edict_t* pEdict, PRINT_TYPE ptype, const char* szMsg)) \
  X(81, void, pfnServerPrint, (const char* szMsg)) \
  X(82, const char*, pfnCmd_Args, (void)) \
  X(83, const char*, pfnCmd_Argv, (int argc)) \
  X(84, int, pfnCmd_Argc, (void)) \
  X(85, void, pfnGetAttachment, (const edict_t* pEdict, int iAttachment, float* rgflOrigin, float* rgflAngles)) \
  X(86, void, pfnCRC32_Init, (CRC32_t* pulCRC)) \
  X(87, void, pfnCRC32_ProcessBuffer, (CRC32_t* pulCRC, void* p, int len)) \
  X(88, void, pfnCRC32_ProcessByte, (CRC32_t* pulCRC, unsigned char ch)) \
  X(89, CRC32_t, pfnCRC32_Final, (CRC32_t pulCRC)) \
  X(90, int32, pfnRandomLong, (int32 lLow, int32 lHigh)) \
  X(91, float, pfnRandomFloat, (float flLow, float flHigh)) \
  X(92, void, pfnSetView, (const edict_t* pClient, const edict_t* pViewent)) \
  X(93, float, pfnTime, (void)) \
  X(94, void, pfnCrosshairAngle, (const edict_t* pClient, float pitch, float yaw)) \
  X(95, byte*, pfnLoadFileForMe, (char* filename, int* pLength)) \
  X(96, void, pfnFreeFile, (void* buffer)) \
  X(97, void, pfnEndSection, (const char* pszSectionName)) \
  X(98, int, pfnCompareFileTime, (char* filename1, char* filename2, int* iCompare)) \
  X(99, void, pfnGetGameDir, (char* szGetGameDir)) \
  X(100, void, pfnCvar_RegisterVariable, (cvar_t* variable)) \
  X(101, void, pfnFadeClientVolume, (const edict_t* pEdict, int fadePercent, int fadeOutSeconds, int holdTime, int fadeInSeconds)) \
  X(102, void, pfnSetClientMaxspeed, (const edict_t* pEdict, float fNewMaxspeed)) \
  X(103, edict_t*, pfnCreateFakeClient, (const char* netname)) \
  X(104, void, pfnRunPlayerMove, (edict_t* fakeclient, const float* viewangles, float forwardmove, float sidemove, float upmove, unsigned short buttons, byte impulse, byte msec)) \
  X(105, int, pfnNumberOfEntities, (void)) \
  X(106, char*, pfnGetInfoKeyBuffer, (edict_t* e)) \
  X(107, char*, pfnInfoKeyValue, (char* infobuffer, char* key)) \
  X(108, void, pfnSetKeyValue, (char* infobuffer, char* key, char* value)) \
  X(109, void, pfnSetClientKeyValue, (int clientIndex, char* infobuffer, char* key, char* value)) \
  X(110, int, pfnIsMapValid, (char* filename)) \
  X(111, void, pfnStaticDecal, (const float* origin, int decalIndex, int entityIndex, int modelIndex)) \
  X(112, int, pfnPrecacheGeneric, (char* s)) \
  X(113, int, pfnGetPlayerUserId, (edict_t* e)) \
  X(114, void, pfnBuildSoundMsg, (edict_t* entity, int channel, const char* sample, float volume, float attenuation, int fFlags, int pitch, int msg_dest, int msg_type, const float* pOrigin, edict_t* ed)) \
  X(115, int, pfnIsDedicatedServer, (void)) \
  X(116, cvar_t*, pfnCVarGetPointer, (const char* szVarName)) \
  X(117, unsigned int, pfnGetPlayerWONId, (edict_t* e)) \
  X(118, void, pfnInfo_RemoveKey, (char* s, const char* key)) \
  X(119, const char*, pfnGetPhysicsKeyValue, (const edict_t* pClient, const char* key)) \
  X(120, void, pfnSetPhysicsKeyValue, (const edict_t* pClient, const char* key, const char* value)) \
  X(121, const char*, pfnGetPhysicsInfoString, (const edict_t* pClient)) \
  X(122, unsigned short, pfnPrecacheEvent, (int type, const char*psz)) \
  X(123, void, pfnPlaybackEvent, (int flags, const edict_t* pInvoker, unsigned short eventindex, float delay, float* origin, float* angles, float fparam1, float fparam2, int iparam1, int iparam2, int bparam1, int bparam2)) \
  X(124, unsigned char*, pfnSetFatPVS, (float* org)) \
  X(125, unsigned char*, pfnSetFatPAS, (float* org)) \
  X(126, int, pfnCheckVisibility, (const edict_t* entity, unsigned char* pset)) \
  X(127, void, pfnDeltaSetField, (struct delta_s* pFields, const char* fieldname)) \
  X(128, void, pfnDeltaUnsetField, (struct delta_s* pFields, const char* fieldname)) \
  X(129, void, pfnDeltaAddEncoder, (char* name, void (*conditionalencode)(struct delta_s* pFields, const unsigned char* from, const unsigned char* to))) \
  X(130, int, pfnGetCurrentPlayer, (void)) \
  X(131, int, pfnCanSkipPlayer, (const edict_t* player)) \
  X(132, int, pfnDeltaFindField, (struct delta_s* pFields, const char* fieldname)) \
  X(133, void, pfnDeltaSetFieldByIndex, (struct delta_s* pFields, int fieldNumber)) \
  X(134, void, pfnDeltaUnsetFieldByIndex, (struct delta_s* pFields, int fieldNumber)) \
  X(135, void, pfnSetGroupMask, (int mask, int op)) \
  X(136, int, pfnCreateInstancedBaseline, (int classname, struct entity_state_s* baseline)) \
  X(137, void, pfnCvar_DirectSet, (cvar_t*var, char* value)) \
  X(138, void, pfnForceUnmodified, (FORCE_TYPE type, float* mins, float* maxs, const char* filename)) \
  X(139, void, pfnGetPlayerStats, (const edict_t* pClient, int* ping, int* packet_loss)) \
  X(140, void, pfnAddServerCommand, (char* cmd_name, void (*function) (void))) \
  X(141, qboolean, pfnVoice_GetClientListening, (int iReceiver, int iSender)) \
  X(142, qboolean, pfnVoice_SetClientListening, (int iReceiver, int iSender, qboolean bListen)) \
  X(143, const char*, pfnGetPlayerAuthId, (edict_t* e)) \
  X(144, struct sequenceEntry_s*, pfnSequenceGet, (const char* fileName, const char* entryName)) \
  X(145, struct sentenceEntry_s*, pfnSequencePickSentence, (const char* groupName, int pickMethod, int* picked)) \
  X(146, int, pfnGetFileSize, (char* filename)) \
  X(147, unsigned int, pfnGetApproxWavePlayLen, (const char* filepath)) \
  X(148, int, pfnIsCareerMatch, (void)) \
  X(149, int, pfnGetLocalizedStringLength, (const char* label)) \
  X(150, void, pfnRegisterTutorMessageShown, (int mid)) \
  X(151, int, pfnGetTimesTutorMessageShown, (int mid)) \
  X(152, void, ProcessTutorMessageDecayBuffer, (int* buffer, int bufferLength)) \
  X(153, void, ConstructTutorMessageDecayBuffer, (int* buffer, int bufferLength)) \
  X(154, void, ResetTutorMessageDecayData, (void)) \
  X(155, void, pfnQueryClientCvarValue, (const edict_t* player, const char* cvarName)) \
  X(156, void, pfnQueryClientCvarValue2, (const edict_t* player, const char* cvarName, int requestID))

// ---- The game library's function table ----------------------------------------

#define ZV_GAME_FUNCTIONS(X) \
  X(0, void, pfnGameInit, (void)) \
  X(1, int, pfnSpawn, (edict_t* pent)) \
  X(2, void, pfnThink, (edict_t* pent)) \
  X(3, void, pfnUse, (edict_t* pentUsed, edict_t* pentOther)) \
  X(4, void, pfnTouch, (edict_t* pentTouched, edict_t* pentOther)) \
  X(5, void, pfnBlocked, (edict_t* pentBlocked, edict_t* pentOther)) \
  X(6, void, pfnKeyValue, (edict_t* pentKeyvalue, KeyValueData* pkvd)) \
  X(7, void, pfnSave, (edict_t* pent, SAVERESTOREDATA* pSaveData)) \
  X(8, int, pfnRestore, (edict_t* pent, SAVERESTOREDATA* pSaveData, int globalEntity)) \
  X(9, void, pfnSetAbsBox, (edict_t* pent)) \
  X(10, void, pfnSaveWriteFields, (SAVERESTOREDATA*, const char*, void*, TYPEDESCRIPTION*, int)) \
  X(11, void, pfnSaveReadFields, (SAVERESTOREDATA*, const char*, void*, TYPEDESCRIPTION*, int)) \
  X(12, void, pfnSaveGlobalState, (SAVERESTOREDATA*)) \
  X(13, void, pfnRestoreGlobalState, (SAVERESTOREDATA*)) \
  X(14, void, pfnResetGlobalState, (void)) \
  X(15, qboolean, pfnClientConnect, (edict_t* pEntity, const char* pszName, const char* pszAddress, char szRejectReason[128])) \
  X(16, void, pfnClientDisconnect, (edict_t* pEntity)) \
  X(17, void, pfnClientKill, (edict_t* pEntity)) \
  X(18, void, pfnClientPutInServer, (edict_t* pEntity)) \
  X(19, void, pfnClientCommand, (edict_t* pEntity)) \
  X(20, void, pfnClientUserInfoChanged, (edict_t* pEntity, char* infobuffer)) \
  X(21, void, pfnServerActivate, (edict_t* pEdictList, int edictCount, int clientMax)) \
  X(22, void, pfnServerDeactivate, (void)) \
  X(23, void, pfnPlayerPreThink, (edict_t* pEntity)) \
  X(24, void, pfnPlayerPostThink, (edict_t* pEntity)) \
  X(25, void, pfnStartFrame, (void)) \
  X(26, void, pfnParmsNewLevel, (void)) \
  X(27, void, pfnParmsChangeLevel, (void)) \
  X(28, const char*, pfnGetGameDescription, (void)) \
  X(29, void, pfnPlayerCustomization, (edict_t* pEntity, customization_t* pCustom)) \
  X(30, void, pfnSpectatorConnect, (edict_t* pEntity)) \
  X(31, void, pfnSpectatorDisconnect, (edict_t* pEntity)) \
  X(32, void, pfnSpectatorThink, (edict_t* pEntity)) \
  X(33, void, pfnSys_Error, (const char* error_string)) \
  X(34, void, pfnPM_Move, (struct playermove_s* ppmove, qboolean server)) \
  X(35, void, pfnPM_Init, (struct playermove_s* ppmove)) \
  X(36, char, pfnPM_FindTextureType, (char* name)) \
  X(37, void, pfnSetupVisibility, (edict_t* pViewEntity, edict_t* pClient, unsigned char **pvs, unsigned char **pas)) \
  X(38, void, pfnUpdateClientData, (const edict_t* ent, int sendweapons, struct clientdata_s* cd)) \
  X(39, int, pfnAddToFullPack, (struct entity_state_s* state, int e, edict_t* ent, edict_t* host, int hostflags, int player, unsigned char* pSet)) \
  X(40, void, pfnCreateBaseline, (int player, int eindex, struct entity_state_s* baseline, edict_t* entity, int playermodelindex, vec3_t player_mins, vec3_t player_maxs)) \
  X(41, void, pfnRegisterEncoders, (void)) \
  X(42, int, pfnGetWeaponData, (edict_t* player, struct weapon_data_s* info)) \
  X(43, void, pfnCmdStart, (const edict_t* player, const struct usercmd_s* cmd, unsigned int random_seed)) \
  X(44, void, pfnCmdEnd, (const edict_t* player)) \
  X(45, int, pfnConnectionlessPacket, (const struct netadr_s* net_from, const char* args, char* response_buffer, int* response_buffer_size)) \
  X(46, int, pfnGetHullBounds, (int hullnumber, float* mins, float* maxs)) \
  X(47, void, pfnCreateInstancedBaselines, (void)) \
  X(48, int, pfnInconsistentFile, (const edict_t* player, const char* filename, char* disconnect_message)) \
  X(49, int, pfnAllowLagCompensation, (void))

// ---- The game library's newer function table ----------------------------------

#define ZV_NEW_GAME_FUNCTIONS(X) \
  X(0, void, pfnOnFreeEntPrivateData, (edict_t* pEnt)) \
  X(1, void, pfnGameShutdown, (void)) \
  X(2, int, pfnShouldCollide, (edict_t* pentTouched, edict_t* pentOther)) \
  X(3, void, pfnCvarValue, (const edict_t* pEnt, const char* value)) \
  X(4, void, pfnCvarValue2, (const edict_t* pEnt, int requestID, const char* cvarName, const char* value))

// ---- The structs ----------------------------------------------------------------

#define ZV_SLOT_DECLARE(slot, result, name, params) result(*name) params;
// A row of the list expands to its name as a string literal followed by a comma. The whole list
// thus becomes a brace initializer, one entry per row in row order, and the trailing comma is
// allowed.
#define ZV_SLOT_NAME(slot, result, name, params) #name,
// A row expands to +1, so 0 followed by the list becomes 0 +1 +1 ... and gives the row count at
// compile time.
#define ZV_SLOT_COUNT(slot, result, name, params) +1

// The declaring macro turns a row into one member: X(2, void, pfnSetModel, (edict_t* e, const
// char* m)) becomes void(*pfnSetModel)(edict_t* e, const char* m); because the parameter list
// carries its own parentheses. Rows with ... declare variadic pointers. With no other members, the
// struct is 157 function pointers in a row: 628 bytes on i386 and 1256 on x86-64.
struct enginefuncs_t {
  // Members are laid out in the order of the rows; the slot number in a row does not place its
  // member, so only the checks at the end tie each member to its number.
  ZV_ENGINE_FUNCTIONS(ZV_SLOT_DECLARE)
};

// 50 function pointers: 200 bytes on i386 and 400 on x86-64. The 128 in the parameter
// szRejectReason of pfnClientConnect decays to a plain char*, so the type does not enforce that
// length.
struct DLL_FUNCTIONS {
  ZV_GAME_FUNCTIONS(ZV_SLOT_DECLARE)
};

// The five slots of the newer table: 20 bytes on i386 and 40 on x86-64.
struct NEW_DLL_FUNCTIONS {
  ZV_NEW_GAME_FUNCTIONS(ZV_SLOT_DECLARE)
};

// Each count comes from the same list as its struct, so adding or removing a row changes both
// together, and the checks below compare the count with the engine's.
constexpr std::size_t kEngineFunctionCount = 0 ZV_ENGINE_FUNCTIONS(ZV_SLOT_COUNT);
constexpr std::size_t kGameFunctionCount = 0 ZV_GAME_FUNCTIONS(ZV_SLOT_COUNT);
constexpr std::size_t kNewGameFunctionCount = 0 ZV_NEW_GAME_FUNCTIONS(ZV_SLOT_COUNT);

// The name of each slot, by slot number.
constexpr const char* kEngineFunctionNames[] = {ZV_ENGINE_FUNCTIONS(ZV_SLOT_NAME)};
// The arrays take their length from the initializer, so each equals its count. The index is the
// slot number because the rows are in slot order: kEngineFunctionNames[46] is "pfnMessageBegin"
// and kGameFunctionNames[15] is "pfnClientConnect". pfnClientCommand appears in both the engine
// table (41) and the game table (19), so a name alone does not say which table it belongs to.
constexpr const char* kGameFunctionNames[] = {ZV_GAME_FUNCTIONS(ZV_SLOT_NAME)};
// The names stand exactly as in the list, including the entries of the engine table without the
// pfn prefix, such as ResetTutorMessageDecayData.
constexpr const char* kNewGameFunctionNames[] = {ZV_NEW_GAME_FUNCTIONS(ZV_SLOT_NAME)};

// ---- Checks: counts, sizes and every slot at its number --------------------------

static_assert(kEngineFunctionCount == 157, "the engine table has 157 entries");
// The counts catch a row added or dropped, and the size checks below then confirm that the structs
// have no member or padding beyond the rows.
static_assert(kGameFunctionCount == 50, "the game table has 50 entries");
static_assert(kNewGameFunctionCount == 5, "the new game table has 5 entries");
// Each size is the count times the pointer size: 157 × 4 = 628 and 157 × 8 = 1256; 50 × 4 = 200
// and 50 × 8 = 400; 5 × 4 = 20 and 5 × 8 = 40.
ZV_ABI_SIZE(enginefuncs_t, 628, 1256);
ZV_ABI_SIZE(DLL_FUNCTIONS, 200, 400);
ZV_ABI_SIZE(NEW_DLL_FUNCTIONS, 20, 40);

// A row becomes a static_assert that its member lies at slot × sizeof(void*): pfnMessageBegin in
// slot 46 must be at 184 on i386 and 368 on x86-64. A row out of order or with a wrong number
// fails the build, and the message names the member and the slot.
#define ZV_ENGINE_SLOT_AT(slot, result, name, params) \
  static_assert(offsetof(enginefuncs_t, name) == (slot) * sizeof(void*), "enginefuncs_t::" #name " in slot " #slot);
// pfnClientConnect in slot 15, for example, must be at 60 on i386 and 120 on x86-64.
#define ZV_GAME_SLOT_AT(slot, result, name, params) \
  static_assert(offsetof(DLL_FUNCTIONS, name) == (slot) * sizeof(void*), "DLL_FUNCTIONS::" #name " in slot " #slot);
// pfnCvarValue2 in slot 4, for example, must be at 16 on i386 and 32 on x86-64.
#define ZV_NEW_GAME_SLOT_AT(slot, result, name, params) \
  static_assert(offsetof(NEW_DLL_FUNCTIONS, name) == (slot) * sizeof(void*), \
                "NEW_DLL_FUNCTIONS::" #name " in slot " #slot);
// Each expansion is a run of static_asserts at namespace scope, one per row. The three checking
// macros are then undefined so files that include this header never see them, while the declaring,
// naming and counting macros stay defined.
ZV_ENGINE_FUNCTIONS(ZV_ENGINE_SLOT_AT)
ZV_GAME_FUNCTIONS(ZV_GAME_SLOT_AT)
ZV_NEW_GAME_FUNCTIONS(ZV_NEW_GAME_SLOT_AT)
#undef ZV_ENGINE_SLOT_AT
#undef ZV_GAME_SLOT_AT
#undef ZV_NEW_GAME_SLOT_AT
