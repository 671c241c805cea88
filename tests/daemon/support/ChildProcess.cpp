/*
 * Runs a helper program with its standard input and output joined to pipes and collects what it
 * prints as lines. start spawns the program, type writes lines to its input, and readAvailable
 * gathers output into lines_, keeping an unfinished tail in partial_; lines, waitForLine and stop
 * all read through readAvailable. stop resets the pid and descriptors to -1, so the destructor can
 * run it again after an explicit call.
 */
#include "ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace daemontest {

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments) {
  int toChild[2];
  int fromChild[2];
  // The pipes are close-on-exec; only the ends copied onto the child's standard input and output
  // stay open in it.
  if (::pipe2(toChild, O_CLOEXEC) != 0) return false;
  if (::pipe2(fromChild, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // posix_spawn takes the program as a path and does not search PATH; the child inherits this
  // process's environment.
  const int r = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
  if (r != 0) {
    pid_ = -1;
    // Without a child, stop only closes the pipes.
    stop();
    return false;
  }
  return true;
}

bool ChildProcess::type(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t written = 0;
  while (in_ >= 0 && written < text.size()) {
    const ssize_t n = ::write(in_, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A closed input (in_ of -1 after stop) leaves written at 0, so the result is false.
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return written == text.size();
}

void ChildProcess::readAvailable(int timeoutMs) {
  if (out_ < 0) return;
  pollfd p{};
  p.fd = out_;
  p.events = POLLIN;
  if (::poll(&p, 1, timeoutMs) <= 0) return;
  char buffer[4096];
  const ssize_t n = ::read(out_, buffer, sizeof(buffer));
  // End of output closes the pipe; out_ set to -1 ends both the loop in waitForLine and the
  // draining in stop.
  if (n <= 0) {
    ::close(out_);
    out_ = -1;
    return;
  }
  partial_.append(buffer, static_cast<std::size_t>(n));
  // Text after the last line feed waits in partial_; a final line that has no line feed is never
  // recorded.
  for (std::size_t eol; (eol = partial_.find('\n')) != std::string::npos;) {
    lines_.push_back(partial_.substr(0, eol));
    partial_.erase(0, eol + 1);
  }
}

std::vector<std::string> ChildProcess::lines() {
  readAvailable(0);
  return lines_;
}

std::string ChildProcess::waitForLine(const std::string& prefix, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t checked = 0;
  for (;;) {
    // The search starts at the first line collected, so it can return a line that an earlier call
    // already saw.
    for (; checked < lines_.size(); ++checked) {
      if (lines_[checked].compare(0, prefix.size(), prefix) == 0) return lines_[checked];
    }
    if (std::chrono::steady_clock::now() >= deadline || out_ < 0) return "";
    readAvailable(10);
  }
}

int ChildProcess::stop() {
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
  int status = 0;
  int result = -1;
  if (pid_ > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    pid_t done = 0;
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      // The output is drained while waiting, so a child blocked on a full output pipe can still
      // finish.
      readAvailable(10);
    }
    if (done == pid_) {
      result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  while (out_ >= 0) readAvailable(100);
  return result;
}

}  // namespace daemontest
