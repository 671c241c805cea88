// Running part of a test in a forked child, and a memory limit that leaves
// the child no room to start a thread: for tests of what the plug-ins do
// when the system refuses them a thread.
//
// inChild(body) forks; the child runs body, which returns "" when all went
// well or its complaint, and ends with _exit (it never runs the test
// program's destructors or returns into it; an exception is a complaint).
// The parent gets the complaint ("" when the child exited 0), or what
// killed the child.
//
// NoRoomForAThread, while it lives, limits the process's address space to a
// little more than it uses: small allocations go on, a thread's stack does
// not fit. The C library keeps the stacks of ended threads for new ones, so
// it first parks threads on them (for the life of the process): use it in a
// child only. Sanitizer runtimes cannot run under such a limit (kSanitized).
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace child_process {

constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

inline std::string inChild(const std::function<std::string()>& body) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    close(pipeFds[0]);
    std::string complaint;
    try {
      complaint = body();
    } catch (const std::exception& e) {
      complaint = std::string("exception: ") + e.what();
    } catch (...) {
      complaint = "exception";
    }
    (void)!write(pipeFds[1], complaint.data(), complaint.size());
    _exit(complaint.empty() ? 0 : 1);
  }
  close(pipeFds[1]);
  std::string complaint;
  char buffer[512];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) complaint.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return "the child died of signal " + std::to_string(WTERMSIG(status)) + ": " + complaint;
  if (WEXITSTATUS(status) != 0 && complaint.empty()) return "the child failed";
  return complaint;
}

class NoRoomForAThread {
 public:
  NoRoomForAThread() {
    // Never destroyed: the parked threads wait on them until _exit.
    static auto* parkLock = new std::mutex;
    static auto* never = new std::condition_variable;
    for (int i = 0; i < 12; ++i) {
      std::thread([]() {
        std::unique_lock<std::mutex> guard(*parkLock);
        never->wait(guard, []() { return false; });
      }).detach();
    }
    getrlimit(RLIMIT_AS, &saved_);
    rlimit tight = saved_;
    tight.rlim_cur = virtualMemory() + 4 * 1024 * 1024;
    set_ = setrlimit(RLIMIT_AS, &tight) == 0;
  }
  ~NoRoomForAThread() { lift(); }
  NoRoomForAThread(const NoRoomForAThread&) = delete;
  NoRoomForAThread& operator=(const NoRoomForAThread&) = delete;

  void lift() {
    if (set_) setrlimit(RLIMIT_AS, &saved_);
    set_ = false;
  }
  bool set() const { return set_; }

 private:
  // Virtual memory of this process now, in bytes.
  static rlim_t virtualMemory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmSize:", 0) == 0) return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
    }
    return 0;
  }

  rlimit saved_{};
  bool set_ = false;
};

}  // namespace child_process
