// Threads of the test process, as the kernel lists them.
#pragma once

#include <dirent.h>

#include <chrono>
#include <thread>

namespace zv_test {

// Entries of /proc/self/task.
inline int threadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

// The thread count once it equals `expected`, else the count after `seconds`.
// A joined thread can still be listed for a moment after the join returns:
// the kernel wakes the joiner when the thread lets go of its memory, and
// removes the thread from the process a little later. A thread that really
// outlives what should have ended it stays listed and is reported.
inline int threadCountOnceAt(int expected, double seconds = 5.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int count = threadCount();
  while (count != expected && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = threadCount();
  }
  return count;
}

}  // namespace zv_test
