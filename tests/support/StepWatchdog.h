// A bounded wait of a test's own, for tests whose steps call into code that
// waits for threads or sockets (closing links, joining workers): a step that
// hangs would otherwise only show as ctest's timeout, minutes later and
// without saying where.
//
// The watchdog runs from construction to destruction (make it the first
// member of a fixture, so that it outlives the objects whose teardown may
// hang). step(name) says what the test is doing now. When the whole run
// takes longer than the limit, the watchdog prints the test's name and the
// step it is stuck in, and ends the program with status 1: a hung call
// cannot be abandoned, only reported.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

class StepWatchdog {
 public:
  explicit StepWatchdog(std::chrono::milliseconds limit) : step_("setting up") {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    test_ = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "a test";
    thread_ = std::thread([this, limit]() {
      std::unique_lock<std::mutex> guard(lock_);
      if (done_.wait_for(guard, limit, [this]() { return finished_; })) return;
      std::fprintf(stderr, "%s: the step \"%s\" did not end within %lld ms\n", test_.c_str(), step_.c_str(),
                   static_cast<long long>(limit.count()));
      std::fflush(stderr);
      std::_Exit(1);
    });
  }
  ~StepWatchdog() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
  }
  StepWatchdog(const StepWatchdog&) = delete;
  StepWatchdog& operator=(const StepWatchdog&) = delete;

  void step(std::string name) {
    std::lock_guard<std::mutex> guard(lock_);
    step_ = std::move(name);
  }

 private:
  std::mutex lock_;
  std::condition_variable done_;
  bool finished_ = false;
  std::string test_;
  std::string step_;
  std::thread thread_;
};
