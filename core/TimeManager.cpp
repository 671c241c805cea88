// The timed-job queue and the server-wide cool-downs.
//
// Every entry point that reaches these members holds the core mutex (the
// timer tick, engine callbacks, link commands), so nothing here locks.
#include "TimeManager.h"

#include <atomic>
#include <climits>
#include <cmath>

#include "Engine.h"
#include "EngineAccess.h"
#include "FilterManager.h"
#include "MapCycle.h"
#include "VoteManager.h"

namespace {

// Whole minutes of a span of seconds, truncated toward zero and kept inside
// the int range.
int wholeMinutes(float seconds) {
  const float minutes = seconds * 0.016666668f;
  if (!std::isfinite(minutes)) {
    return minutes > 0 ? INT_MAX : (minutes < 0 ? INT_MIN : 0);
  }
  if (minutes >= 2147483520.0f) {  // largest float below 2^31
    return INT_MAX;
  }
  if (minutes <= -2147483648.0f) {
    return INT_MIN;
  }
  return static_cast<int>(minutes);
}

std::atomic<unsigned> perMapGenerationCounter{0};

}  // namespace

unsigned TimeManager::perMapGeneration() { return perMapGenerationCounter.load(); }

TimeManager::TimeManager() { resetVectorsAndQueues(); }

TimeManager::~TimeManager() = default;

void TimeManager::resetVectorsAndQueues() {
  ++perMapGenerationCounter;
  reportAllowed = true;
  slapAllowed = true;
  bitchslapAllowed = true;
  buryAllowed = true;
  lo3Allowed = true;
  timeleftAllowed = true;
  nextmapAllowed = true;
  voteAllowed = true;
  queue = std::priority_queue<CommandObject>();
  ads.clear();
  // The dropped queue held every pending drunk-shake step.
  for (bool& pending : shakePending) {
    pending = false;
  }
}

bool TimeManager::addJob(float time, int type, player_t* recvPlayer, const StringEx& command) {
  if (!std::isfinite(time)) {
    UTIL_LogPrintf("[ZELVARIN] Timed job %i refused: its time is not a number of seconds.\n", type);
    return false;
  }
  CommandObject job;
  job.setTime(time);
  job.setType(type);
  job.setRecvPlayer(recvPlayer);
  job.setCommand(command);
  queue.push(job);
  return true;
}

void TimeManager::getNextQueue() {
  if (queue.empty()) {
    return;
  }
  const float now = getCurrentTime();
  while (!queue.empty() && queue.top().getTime() < now) {
    // Take the job off the queue before acting on it: the action may queue
    // jobs of its own, and one of them may be due earlier than this one.
    const CommandObject job = queue.top();
    queue.pop();
    serve(job);
  }
}

void TimeManager::serve(const CommandObject& job) {
  switch (job.getType()) {
    case kJobVoteCooldown:
      voteAllowed = true;
      break;
    case kJobLo3Cooldown:
      lo3Allowed = true;
      break;
    case kJobReportCooldown:
      reportAllowed = true;
      break;
    case kJobSlapCooldown:
      slapAllowed = true;
      break;
    case kJobBitchslapCooldown:
      bitchslapAllowed = true;
      break;
    case kJobBuryCooldown:
      buryAllowed = true;
      break;
    case kJobAdvertisement:
      printAd();
      doAds();
      break;
    case kJobCamperDrain:
      // A camper who left ends his chain; a client who took his slot since
      // is not drained in his place.
      camperDrainPlayer(job.getRecvPlayerIfSameClient());
      break;
    case kJobPositionCheck:
      checkPlayerPositions();
      break;
    case kJobVoteEnd:
      if (vm != nullptr) {
        vm->finishVoting();
      }
      break;
    case kJobMapEnd:
      changeToNextMap();
      break;
    case kJobIntermission:
      changeToNextMapInter();
      break;
    case kJobTimeleftCooldown:
      timeleftAllowed = true;
      break;
    case kJobNextmapCooldown:
      nextmapAllowed = true;
      break;
    case kJobDrunkShake: {
      const int slot = zv_TableEntryOf(job.getRecvPlayer());
      if (slot >= 0) {
        shakePending[slot] = false;
      }
      continueDrunkShake(job.getRecvPlayer());
      break;
    }
    case kJobServerCommand:
      UTIL_RunServerCmd(job.getCommand());
      break;
    case kJobPrintAll:
      UTIL_ClientPrintTotal(kPrintChat, job.getCommand());
      break;
    case kJobMapStartReload:
      globalExec();
      break;
    default:  // code 3 belongs to the join queue of PlayerManager
      UTIL_LogPrintf("[ZELVARIN] Unknown COMMAND CODE: %i!\n", job.getType());
      break;
  }
}

void TimeManager::tmGlobalReset() { addJob(getCurrentTime() + 0.5f, kJobMapStartReload); }

void TimeManager::addPrintAll(StringEx text) { addJob(getCurrentTime() + 0.5f, kJobPrintAll, nullptr, text); }

void TimeManager::votingFinishTime() {
  if (vm != nullptr && vm->isVoting()) {
    addJob(getCurrentTime() + 20.0f, kJobVoteEnd);
  }
}

bool TimeManager::coolDown(bool& flag, int code, float delay, const char* refusal, player_t* p) {
  if (flag) {
    addJob(getCurrentTime() + delay, code);
    flag = false;
    return true;
  }
  StringEx text;
  text.paramString("Unable to %s so quickly. Must wait %i seconds.\n", refusal, static_cast<int>(delay));
  System_Response(text, p != nullptr ? p->edict : nullptr);
  return false;
}

bool TimeManager::doReport(player_t* p) { return coolDown(reportAllowed, kJobReportCooldown, 30.0f, "report", p); }

bool TimeManager::doSlap(player_t* p) { return coolDown(slapAllowed, kJobSlapCooldown, 5.0f, "slap", p); }

bool TimeManager::doBitchslap(player_t* p) {
  return coolDown(bitchslapAllowed, kJobBitchslapCooldown, 20.0f, "bitchslap", p);
}

bool TimeManager::doBury(player_t* p) { return coolDown(buryAllowed, kJobBuryCooldown, 15.0f, "bury", p); }

bool TimeManager::doVote(player_t* p) { return coolDown(voteAllowed, kJobVoteCooldown, 60.0f, "vote", p); }

bool TimeManager::doLo3(player_t* p) {
  if (!lo3Allowed) {
    System_Response("Unable to lo3 so quickly. Must wait until previous lo3 finishes.\n", p != nullptr ? p->edict : nullptr);
    return false;
  }
  const float now = getCurrentTime();
  StringEx first;
  first.paramString(zvengine::kRestartFormat, 1);
  StringEx second;
  second.paramString(zvengine::kRestartFormat, 5);
  addJob(now + 1.5f, kJobServerCommand, nullptr, first);
  addJob(now + 3.0f, kJobServerCommand, nullptr, second);
  addJob(now + 9.0f, kJobLo3Cooldown);
  UTIL_RunServerCmd(first);
  lo3Allowed = false;
  return true;
}

bool TimeManager::doTimeleft(player_t* p) {
  if (UTIL_GetCvarInt("zelvarin_match") == 1) {
    return false;
  }
  if (timeleftAllowed) {
    const float now = getCurrentTime();
    StringEx text;
    text.paramString("The timeleft is: %i min.\n", wholeMinutes(mapEnd - now));
    UTIL_ClientPrintTotal(kPrintChat, text);
    addJob(now + 20.0f, kJobTimeleftCooldown);
    timeleftAllowed = false;
    return true;
  }
  System_Response("Unable to say timeleft so quickly. Must wait 20 seconds.\n", p != nullptr ? p->edict : nullptr);
  return false;
}

bool TimeManager::doNextMap(player_t* p) {
  if (UTIL_GetCvarInt("zelvarin_match") == 1) {
    return false;
  }
  const StringEx next = mc != nullptr ? mc->getNextMap() : StringEx("NONE");
  if (nextmapAllowed && next.compareCase("NONE") != 0) {
    StringEx text;
    text.paramString("The next map is: %s\n", next.c_str());
    UTIL_ClientPrintTotal(kPrintChat, text);
    addJob(getCurrentTime() + 20.0f, kJobNextmapCooldown);
    nextmapAllowed = false;
    return true;
  }
  System_Response("Unable to say nextmap so quickly. Must wait 20 seconds.\n", p != nullptr ? p->edict : nullptr);
  return false;
}

void TimeManager::continueDrunkShake(player_t* p) {
  if (!zv_InGame(p)) {
    return;
  }
  if (p->animal == nullptr || p->animal->getID() != 0) {
    return;
  }
  UTIL_Shake(p, true);
  // One chain per slot: a step already waiting keeps the chain going, so a
  // second zv_xis shakes at once but does not start a second chain.
  const int slot = zv_TableEntryOf(p);
  if (slot < 0 || shakePending[slot]) {
    return;
  }
  if (addJob(getCurrentTime() + 10.0f, kJobDrunkShake, p)) {
    shakePending[slot] = true;
  }
}
