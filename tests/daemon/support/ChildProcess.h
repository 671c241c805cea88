// A helper program run by a test: its standard input and output are pipes;
// it is stopped by closing its input, and by its pid when it does not end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace daemontest {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool start(const std::string& program, const std::vector<std::string>& arguments);
  // Writes the line (a line feed is added) to the program's input; false
  // when it could not be written whole.
  bool type(const std::string& line);
  // Lines the program printed so far (read as they come).
  std::vector<std::string> lines();
  // Waits for a line that starts with the prefix; the line, or "" when none came.
  std::string waitForLine(const std::string& prefix,
                          std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
  // Closes its input and waits for it; after 5 s it is terminated by pid.
  // Its exit status, or -1 when it had to be killed.
  int stop();

 private:
  void readAvailable(int timeoutMs);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
};

}  // namespace daemontest
