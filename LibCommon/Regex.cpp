#include "Regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <pthread.h>

#include <mutex>
#include <unordered_set>

namespace {

// Limits of one search: enough for any sensible name or chat pattern, small
// enough that a pathological pattern gives up quickly instead of stalling
// the thread that matches.
constexpr uint32_t kMatchLimit = 100000;
constexpr uint32_t kDepthLimit = 5000;

// One match context with the limits, shared read-only by every search, and
// freed with the library (a plug-in library may be unloaded and loaded again).
class LimitsContext {
 public:
  LimitsContext() : context_(pcre2_match_context_create(nullptr)) {
    if (context_ != nullptr) {
      pcre2_set_match_limit(context_, kMatchLimit);
      pcre2_set_depth_limit(context_, kDepthLimit);
    }
  }
  ~LimitsContext() { pcre2_match_context_free(context_); }
  LimitsContext(const LimitsContext&) = delete;
  LimitsContext& operator=(const LimitsContext&) = delete;
  pcre2_match_context* get() const { return context_; }

 private:
  pcre2_match_context* context_;
};

pcre2_match_context* limitsContext() {
  static const LimitsContext context;
  return context.get();
}

// Match data of the calling thread, made once per thread. Only the whole
// match is read, so one pair of offsets is enough; a pattern with groups
// still matches (pcre2_match then reports 0 instead of the group count).
//
// Kept in a thread-specific key rather than a thread_local object: a
// thread_local with a destructor pins a plug-in library in memory for as
// long as the engine's thread lives, so unloading it would keep the old
// code. The key frees a thread's data when the thread ends; the store frees
// what is left when the library goes away.
class MatchDataStore {
 public:
  MatchDataStore() : key_(), ready_(pthread_key_create(&key_, &MatchDataStore::threadEnded) == 0) {}
  ~MatchDataStore() {
    if (!ready_) return;
    pthread_key_delete(key_);
    std::lock_guard<std::mutex> guard(lock_);
    for (pcre2_match_data* data : live_) pcre2_match_data_free(data);
    live_.clear();
  }
  MatchDataStore(const MatchDataStore&) = delete;
  MatchDataStore& operator=(const MatchDataStore&) = delete;

  pcre2_match_data* get() {
    if (!ready_) return nullptr;
    auto* data = static_cast<pcre2_match_data*>(pthread_getspecific(key_));
    if (data != nullptr) return data;
    data = pcre2_match_data_create(1, nullptr);
    if (data == nullptr) return nullptr;
    {
      std::lock_guard<std::mutex> guard(lock_);
      live_.insert(data);
    }
    pthread_setspecific(key_, data);
    return data;
  }

 private:
  static void threadEnded(void* data);
  void forget(pcre2_match_data* data) {
    std::lock_guard<std::mutex> guard(lock_);
    live_.erase(data);
  }

  pthread_key_t key_;  // set by the constructor's pthread_key_create
  bool ready_;
  std::mutex lock_;
  std::unordered_set<pcre2_match_data*> live_;
};

MatchDataStore& matchDataStore() {
  static MatchDataStore store;
  return store;
}

void MatchDataStore::threadEnded(void* data) {
  auto* matchData = static_cast<pcre2_match_data*>(data);
  matchDataStore().forget(matchData);
  pcre2_match_data_free(matchData);
}

pcre2_match_data* threadMatchData() { return matchDataStore().get(); }

}  // namespace

void Regex::CodeDeleter::operator()(void* code) const { pcre2_code_free(static_cast<pcre2_code*>(code)); }

Regex::~Regex() = default;

bool Regex::compile(const StringEx& pattern) {
  pattern_ = pattern;
  error_.clear();
  code_.reset();
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_CASELESS,
                                   &errorCode, &errorOffset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    if (pcre2_get_error_message(errorCode, message, sizeof(message)) < 0) message[0] = '\0';
    error_.paramString("%s at offset %u", reinterpret_cast<const char*>(message),
                       static_cast<unsigned>(errorOffset));
    return false;
  }
  // Native code for the search where the platform allows it; the
  // interpreter serves otherwise. The match limit holds for both.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  code_.reset(code);
  return true;
}

bool Regex::search(const StringEx& text, StringEx* matched) const {
  if (!code_) return false;
  const pcre2_code* code = static_cast<const pcre2_code*>(code_.get());
  // One compiled pattern may be searched by several threads at once: the
  // match data belongs to the calling thread.
  pcre2_match_data* data = threadMatchData();
  if (data == nullptr) return false;
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data,
                             limitsContext());
  if (rc < 0) return false;
  if (matched != nullptr) {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    if (ovector[0] <= ovector[1] && ovector[1] <= text.size()) {
      matched->assign(text, ovector[0], ovector[1] - ovector[0]);
    } else {
      matched->clear();  // \K may put the start after the end
    }
  }
  return true;
}
