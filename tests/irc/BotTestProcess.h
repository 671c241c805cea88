// A program the bot tests start in a folder of their own: its standard input
// a pipe the test writes lines to, its standard output a file the test reads.
// The process is ended (and waited for) with the object when it still runs.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "IrcTestSupport.h"

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& folder)
      : folder_(folder) {
    int input[2];
    if (::pipe(input) != 0) return;
    std::vector<char*> argv;
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(input[0], 0);
      ::close(input[0]);
      ::close(input[1]);
      if (::chdir(folder_.c_str()) != 0) ::_exit(127);
      if (std::freopen((folder_ + "/stdout.txt").c_str(), "w", stdout) == nullptr) ::_exit(127);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(input[0]);
    input_ = input[1];
  }
  ~ChildProcess() {
    closeInput();
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  void type(const std::string& line) {
    const std::string text = line + "\n";
    if (input_ < 0 || ::write(input_, text.data(), text.size()) < 0) return;
  }
  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  // The exit status (128 + signal when killed), or -1 when the program has
  // not ended within the time.
  int waitExit(irctest::Ms limit = irctest::Ms(30000)) {
    int status = 0;
    if (!irctest::eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string output() const {
    std::ifstream in(folder_ + "/stdout.txt");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool waitFor(const std::string& text, irctest::Ms limit = irctest::Ms(20000)) const {
    return irctest::eventually([&] { return output().find(text) != std::string::npos; }, limit);
  }
  // Processor time used so far, in clock ticks (user + system).
  long cpuTicks() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stol(field);
    }
    return ticks;
  }

 private:
  std::string folder_;
  pid_t pid_ = -1;
  int input_ = -1;
  bool exited_ = false;
};
