// Threads and descriptors of the test process, as the kernel lists them, and
// the waits that make a test's figures of them hold on a busy machine.
//
// Both lists lag behind the program. A joined thread can still be listed for
// a moment after the join returns: the kernel wakes the joiner when the
// thread lets go of its memory and removes the thread from the process a
// little later, later still when the machine is busy. A thread or descriptor
// of an earlier test that is still going away is in the list the next test
// reads first. So a test takes its baseline once the list has settled,
// counts threads by id (a thread of the baseline that leaves meanwhile
// changes nothing), and waits for the figure it needs, with a bound that
// only ends a run whose figure never comes, before it asserts. A thread or
// descriptor that really outlives what should have ended it stays listed and
// is reported.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace zv_test {

// How long a list stays unchanged before it counts as settled, and the
// bound of every wait here.
constexpr std::chrono::milliseconds kSettleQuiet{100};
constexpr std::chrono::seconds kCountBound{30};

// The numeric names in the directory: /proc/self/task (thread ids) or
// /proc/self/fd (descriptors; the one that reads the list is among them, in
// every reading alike). A list that cannot be read is an error: an empty one
// would pass every comparison.
inline std::set<int> listedIds(const char* directory) {
  DIR* dir = opendir(directory);
  if (dir == nullptr) throw std::runtime_error(std::string("cannot list ") + directory);
  std::set<int> ids;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ids.insert(std::atoi(entry->d_name));
  }
  closedir(dir);
  return ids;
}
inline std::set<int> threadIds() { return listedIds("/proc/self/task"); }
inline int descriptorCount() { return static_cast<int>(listedIds("/proc/self/fd").size()); }

// read() once `wanted` holds for its value; its last value when the bound ran
// out.
template <class Read, class Wanted>
auto readOnce(Read read, Wanted wanted) -> decltype(read()) {
  const auto end = std::chrono::steady_clock::now() + kCountBound;
  auto value = read();
  while (!wanted(value) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    value = read();
  }
  return value;
}

// read() once it has not changed for kSettleQuiet; its last value when the
// bound ran out.
template <class Read>
auto settled(Read read) -> decltype(read()) {
  auto value = read();
  auto since = std::chrono::steady_clock::now();
  return readOnce(
      [&] {
        auto now = read();
        if (now != value) {
          value = now;
          since = std::chrono::steady_clock::now();
        }
        return value;
      },
      [&](const auto&) { return std::chrono::steady_clock::now() - since >= kSettleQuiet; });
}

// The threads of the process when a test begins. A sanitizer's runtime starts
// a helper thread of its own with the first thread of the process: one thread
// started and joined first makes sure it is among them (where the test has
// left no room for a thread, nothing can start one either).
class ThreadBaseline {
 public:
  ThreadBaseline() {
    try {
      std::thread([] {}).join();
    } catch (const std::system_error&) {
    }
    ids_ = settled(threadIds);
  }

  // Threads listed now that were not listed at the baseline. The system
  // hands out thread ids in turn: a new thread does not take the id of one
  // that has just left.
  int started() const {
    int count = 0;
    for (int id : threadIds()) count += ids_.count(id) == 0 ? 1 : 0;
    return count;
  }
  // started() once `wanted` holds for it; its value when the bound ran out.
  template <class Wanted>
  int startedOnce(Wanted wanted) const {
    return readOnce([this] { return started(); }, wanted);
  }
  // started() once it equals `count`; its value when the bound ran out.
  int startedOnceAt(int count) const {
    return startedOnce([count](int n) { return n == count; });
  }

 private:
  std::set<int> ids_;
};

// The descriptors of the process when a test begins, counted once their
// count has settled.
class DescriptorBaseline {
 public:
  DescriptorBaseline() : count_(settled(descriptorCount)) {}

  // Descriptors open now beyond the baseline (fewer: negative).
  int added() const { return descriptorCount() - count_; }
  // added() once it equals `count`; its value when the bound ran out.
  int addedOnceAt(int count) const {
    return readOnce([this] { return added(); }, [count](int n) { return n == count; });
  }

 private:
  int count_;
};

}  // namespace zv_test
