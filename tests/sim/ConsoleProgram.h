// Runs a console program as a user does: its standard input from a text,
// its output (standard output and error together) collected, in a working
// folder of its own.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zvtest {

struct ProgramRun {
  int status = -1;                 // exit status; -1 when it did not exit normally
  std::vector<std::string> lines;  // what it printed, one line each
};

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

inline ProgramRun runProgram(const std::vector<std::string>& argv, const std::string& input,
                             const std::string& folder) {
  ProgramRun run;
  const std::string inPath = folder + "/.console-input";
  const std::string outPath = folder + "/.console-output";
  {
    std::ofstream in(inPath, std::ios::binary);
    in << input;
  }
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    const int in = open(inPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || chdir(folder.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  pid_t waited = -1;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid) return run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream out(outPath, std::ios::binary);
  std::string line;
  while (std::getline(out, line)) run.lines.push_back(line);
  return run;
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

}  // namespace zvtest
