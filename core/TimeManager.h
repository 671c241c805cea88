// Timed jobs and the server-wide cool-downs of staff commands and chat
// triggers. A tick about once per second of engine time serves every job
// that has fallen due (getNextQueue).
#pragma once

#include <queue>
#include <vector>

#include <mysql.h>

#include "CommandObject.h"
#include "PlayerTable.h"
#include "StringEx.h"

// Job codes of CommandObject.
enum JobCode {
  kJobVoteCooldown = 1,
  kJobLo3Cooldown = 2,
  kJobConnectQueue = 3,  // the join queue of PlayerManager; never served here
  kJobReportCooldown = 4,
  kJobSlapCooldown = 5,
  kJobBitchslapCooldown = 6,
  kJobBuryCooldown = 7,
  kJobAdvertisement = 8,
  kJobCamperDrain = 9,
  kJobPositionCheck = 10,
  kJobVoteEnd = 11,
  kJobMapEnd = 12,
  kJobIntermission = 13,
  kJobTimeleftCooldown = 14,
  kJobNextmapCooldown = 15,
  kJobDrunkShake = 16,
  kJobServerCommand = 17,
  kJobPrintAll = 18,
  kJobMapStartReload = 19,
};

class TimeManager {
 public:
  TimeManager();
  ~TimeManager();
  TimeManager(const TimeManager&) = delete;
  TimeManager& operator=(const TimeManager&) = delete;

  // Every cool-down allowed again; pending jobs and advertisements dropped.
  void resetVectorsAndQueues();
  // Engine time in seconds (engine-specific body).
  float getCurrentTime();
  // Serves every job whose time is earlier than now.
  void getNextQueue();

  void tmGlobalReset();
  void addPrintAll(StringEx text);
  void votingFinishTime();

  // Cool-downs: true and the cool-down starts, or false with the refusal
  // text on p's console.
  bool doReport(player_t* p);
  bool doSlap(player_t* p);
  bool doBitchslap(player_t* p);
  bool doBury(player_t* p);
  bool doVote(player_t* p);
  bool doLo3(player_t* p);

  // Map end, time left, next map.
  void accurateNextMap();
  void changeToNextMap();
  void changeToNextMapInter();
  bool doTimeleft(player_t* p);
  bool doNextMap(player_t* p);

  // Map-start reload and advertisements.
  void globalExec();
  void populateAds(MYSQL* connection);
  void addAds(const std::vector<StringEx>& texts);
  // Bumped by every resetVectorsAndQueues (map end) of any TimeManager:
  // what the map-start reload loaded belongs to the map of its generation.
  static unsigned perMapGeneration();
  bool doAds();
  void printAd();

  // Position checks and camper drain.
  void checkPlayerPositions();
  void camperDrainPlayer(player_t* p);

  // Drunk shaking.
  void continueDrunkShake(player_t* p);

  // Queues one job. A time that is not finite is refused (logged); false then.
  bool addJob(float time, int type, player_t* recvPlayer = nullptr,
              const StringEx& command = StringEx("NONE"));

  float getMapEnd() const { return mapEnd; }
  size_t queueSize() const { return queue.size(); }
  const std::vector<StringEx>& getAds() const { return ads; }

 private:
  bool coolDown(bool& flag, int code, float delay, const char* refusal, player_t* p);
  void serve(const CommandObject& job);

  bool reportAllowed = true;
  bool slapAllowed = true;
  bool bitchslapAllowed = true;
  bool buryAllowed = true;
  bool lo3Allowed = true;
  bool timeleftAllowed = true;
  bool nextmapAllowed = true;
  bool voteAllowed = true;
  std::priority_queue<CommandObject> queue;
  std::vector<StringEx> ads;
  float mapEnd = 0.0f;
  // Per slot: a drunk-shake step (code 16) is waiting in the queue, so the
  // slot's chain goes on without another one being started.
  bool shakePending[kMaxPlayerSlots] = {};
};
