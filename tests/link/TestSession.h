// A small link session for the tests and what it saw. The journal outlives
// the session, so a test can still read it after the listener released the
// session.
//
// Texts the session answers: kPing -> kPong (link packets, as the link
// carries); "auth" -> authenticated, "authed"; "spin" -> calls the
// listener's broadcastMsg until the session is closed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ICommunicate.h"
#include "LinkTestPeer.h"
#include "ListenServer.h"
#include "StringEx.h"

namespace linktest {

// A packet the session answers, and its answer.
inline const std::string kPing = "NONE!1!ping";
inline const std::string kPong = "NONE!2!pong";

struct Received {
  std::string text;
  bool connected;  // isConnected() while the text was processed
};

class Journal {
 public:
  void record(const std::string& text, bool connected) {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back({text, connected});
  }
  std::vector<Received> received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Received& r : received()) out.push_back(r.text);
    return out;
  }
  bool waitForCount(std::size_t count) const {
    return WaitUntil([&] { return received().size() >= count; });
  }

  std::atomic<int> id{0};
  std::atomic<bool> spinning{false};
  std::atomic<bool> destroyed{false};
  void setChallenge(const std::string& challenge) {
    std::lock_guard<std::mutex> lock(mutex_);
    challenge_ = challenge;
  }
  std::string challenge() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return challenge_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  std::string challenge_;
};

class TestSession : public ICommunicateSession {
 public:
  explicit TestSession(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  ~TestSession() override {
    teardownSession();
    journal_->destroyed = true;
  }

  void setChallenge(StringEx challenge) override { journal_->setChallenge(challenge); }
  bool isAuthenticated() const override { return authenticated_.load(); }

  bool processMessage(StringEx text) override {
    journal_->id = getID();
    journal_->record(text, isConnected());
    if (text == kPing) {
      addMsg(kPong);
    } else if (text == "auth") {
      authenticated_ = true;
      addMsg("authed");
    } else if (text == "spin") {
      journal_->spinning = true;
      while (isConnected()) getIListenServer()->broadcastMsg("STEAM_0:1:1", 1);
    }
    return true;
  }

 private:
  std::shared_ptr<Journal> journal_;
  std::atomic<bool> authenticated_{false};
};

// The listener's session factory for the tests: one journal per session, in
// order of acceptance.
class SessionRegistry {
 public:
  ListenServer::SessionFactory factory() {
    return [this]() -> ICommunicateSession* {
      auto journal = std::make_shared<Journal>();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        journals_.push_back(journal);
      }
      return new TestSession(journal);
    };
  }
  std::size_t created() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return journals_.size();
  }
  // The journal of the index-th session (from 0), once it exists.
  std::shared_ptr<Journal> journal(std::size_t index) const {
    WaitUntil([&] { return created() > index; });
    std::lock_guard<std::mutex> lock(mutex_);
    return index < journals_.size() ? journals_[index] : std::make_shared<Journal>();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Journal>> journals_;
};

}  // namespace linktest
