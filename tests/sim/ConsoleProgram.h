// Runs a console program as a user does: its standard input a pipe the test
// types into, its output (standard output and error together) collected, in
// a working folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zvtest {

struct ProgramRun {
  int status = -1;                 // exit status; -1 when it did not exit normally
  int signal = 0;                  // the signal that ended it; 0 when none did
  std::vector<std::string> lines;  // what it printed, one line each
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh folder below the system's temporary folder, removed with the object.
class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/zv-console-test-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A console program started in the folder, with the test's environment and
// the entries given ("NAME=value"), which replace the test's of that name.
// Where the build names an emulator for its programs (ZV_PROGRAM_EMULATOR,
// an i386 build on a kernel that cannot run i386 code), it runs through it.
class RunningProgram {
 public:
  RunningProgram(const std::vector<std::string>& argv, const std::string& folder,
                 const std::vector<std::string>& environment = {})
      : outPath_(folder + "/.console-output") {
    // A program that ends before it read its input must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    // Everything the child needs is made before the fork.
    std::vector<char*> args;
#ifdef ZV_PROGRAM_EMULATOR
    static std::string emulator = ZV_PROGRAM_EMULATOR;
    if (!emulator.empty()) args.push_back(emulator.data());
#endif
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string inherited = *e;
      bool replaced = false;
      for (const std::string& entry : environment) {
        replaced = replaced || inherited.compare(0, entry.find('=') + 1, entry, 0, entry.find('=') + 1) == 0;
      }
      if (!replaced) env.push_back(*e);
    }
    for (const std::string& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || chdir(folder.c_str()) != 0) _exit(127);
      dup2(input[0], 0);
      dup2(out, 1);
      dup2(out, 2);
      execve(args[0], args.data(), env.data());
      _exit(127);
    }
    close(input[0]);
    input_ = input[1];
    if (pid_ < 0) closeInput();
  }
  ~RunningProgram() {
    closeInput();
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      wait();
    }
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return pid_ > 0; }

  void type(const std::string& text) {
    for (std::size_t done = 0; input_ >= 0 && done < text.size();) {
      const ssize_t n = write(input_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }

  // The end of its input.
  void closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  // Waits until a line it printed holds part; false when the time ran out
  // or the program ended without printing it.
  bool waitForOutput(const std::string& part, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (output().find(part) != std::string::npos) return true;
      siginfo_t info = {};
      const bool ended = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                         info.si_pid == pid_;
      if (ended) return output().find(part) != std::string::npos;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void signal(int number) {
    if (pid_ > 0 && !reaped_) kill(pid_, number);
  }

  // Waits for its end: how it ended and what it printed.
  ProgramRun wait() {
    ProgramRun run;
    if (pid_ <= 0 || reaped_) return run;
    int status = 0;
    pid_t waited = -1;
    do {
      waited = waitpid(pid_, &status, 0);
    } while (waited < 0 && errno == EINTR);
    reaped_ = true;
    if (waited != pid_) return run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    std::istringstream out(output());
    std::string line;
    while (std::getline(out, line)) run.lines.push_back(line);
    return run;
  }

 private:
  std::string output() const { return readFile(outPath_); }

  std::string outPath_;
  pid_t pid_ = -1;
  int input_ = -1;
  bool reaped_ = false;
};

// Runs the program on the whole input, to its end.
inline ProgramRun runProgram(const std::vector<std::string>& argv, const std::string& input,
                             const std::string& folder) {
  RunningProgram program(argv, folder);
  program.type(input);
  program.closeInput();
  return program.wait();
}

inline bool hasLine(const ProgramRun& run, const std::string& line) {
  for (const std::string& l : run.lines) {
    if (l == line) return true;
  }
  return false;
}

inline std::vector<std::string> linesContaining(const ProgramRun& run, const std::string& part) {
  std::vector<std::string> found;
  for (const std::string& l : run.lines) {
    if (l.find(part) != std::string::npos) found.push_back(l);
  }
  return found;
}

inline std::string joined(const ProgramRun& run) {
  std::ostringstream all;
  for (const std::string& l : run.lines) all << l << "\n";
  return all.str();
}

// True when a --help text lists the console command: it starts a line of
// the list, or is named as another's alias.
inline bool listsCommand(const std::string& help, const std::string& command) {
  return help.find("\n  " + command + " ") != std::string::npos ||
         help.find("\n  " + command + "\n") != std::string::npos || help.find("/ " + command) != std::string::npos ||
         help.find("(also: " + command + ")") != std::string::npos;
}

// A database address that refuses every connect at once: a loopback port
// bound by the test and never listened on. The plug-in's rows then wait in
// its queue until it unloads.
class RefusingDatabase {
 public:
  RefusingDatabase() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~RefusingDatabase() {
    if (fd_ >= 0) close(fd_);
  }
  RefusingDatabase(const RefusingDatabase&) = delete;
  RefusingDatabase& operator=(const RefusingDatabase&) = delete;

  int port() const { return port_; }
  // The environment entry that points the plug-in's client library at it.
  std::string environment() const { return "MYSQL_TCP_PORT=" + std::to_string(port_); }
  // A plug-in INI file whose database is this address.
  static std::string pluginIni() {
    return "[Mysql]\nUsername = zelvarin_game\nPassword = unused\nIp = 127.0.0.1\nDatabase = zelvarin\n";
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A wrong command line: the complaint after the program's path on the first
// line, the usage line once, exit status 2.
inline void expectUsageComplaint(const ProgramRun& run, const std::string& program, const std::string& complaint) {
  EXPECT_EQ(run.status, 2) << joined(run);
  ASSERT_FALSE(run.lines.empty()) << complaint;
  EXPECT_EQ(run.lines[0], program + complaint) << joined(run);
  EXPECT_EQ(linesContaining(run, "usage: " + program + " [").size(), 1u) << joined(run);
}

// The program started in the folder with its plug-in's database refusing
// (the plug-in INI file written to iniPath below the folder) is played to:
// once play returns it is sent the signal. How it ended.
inline ProgramRun stopBySignal(const std::vector<std::string>& argv, const std::string& folder,
                               const std::string& iniPath, const std::function<void(RunningProgram&)>& play,
                               int signal) {
  const std::filesystem::path ini = std::filesystem::path(folder) / iniPath;
  std::filesystem::create_directories(ini.parent_path());
  std::ofstream(ini) << RefusingDatabase::pluginIni();
  RefusingDatabase database;
  EXPECT_NE(database.port(), 0);
  RunningProgram program(argv, folder, {database.environment()});
  EXPECT_TRUE(program.started());
  play(program);
  program.signal(signal);
  return program.wait();
}

// The error log of the folder holds the rows of Ann's ban, which the
// plug-in could not write and dropped as it unloaded.
inline void expectBanOfAnnDroppedAtUnload(const std::string& folder) {
  const std::string log = readFile(folder + "/zelvarin_error.txt");
  EXPECT_NE(log.find("/* Database rows dropped (unload)"), std::string::npos) << log;
  EXPECT_NE(log.find("INSERT INTO banned VALUES ( 'LAST_INSERT_ID()+1', 'STEAM_0:0:11', 'Ann'"), std::string::npos)
      << log;
}

}  // namespace zvtest
