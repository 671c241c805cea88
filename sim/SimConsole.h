// What the two simulated servers' console programs share: their command
// line's errors, their console lines and how they end.
//
// A console program ends on "quit", at the end of its input, or when it is
// asked to stop with SIGTERM or SIGINT; each way it runs the same clean-up
// (the plug-in unloaded, its temporary folders removed) before it ends.
//  - takeStopSignals(), first thing in main, blocks SIGTERM and SIGINT in the
//    calling thread, so in every thread started afterwards (the plug-in's
//    among them), and starts the one thread that takes them: none of the
//    plug-in's threads is interrupted, and the first such signal wakes the
//    console reader.
//  - ConsoleLines gives the lines of the input until its end or that signal;
//    the command under way is finished first.
//  - finish() then ends the program by that signal's default action, so the
//    parent sees it ended by the signal, or with the status asked for.
#pragma once

#include <sstream>
#include <string>

namespace simconsole {

// The rest of a console line after the words read from it, without the
// blanks before it.
std::string rest(std::istringstream& in);

// The exit status of a program started with wrong arguments.
constexpr int kUsageStatus = 2;

// Says what is wrong with the command line and the usage line on standard
// error; returns kUsageStatus.
int badArguments(const char* program, const std::string& what, const char* usageLine);

// Blocks SIGTERM and SIGINT and starts the thread that takes them. Called
// once, before the program starts any other thread.
void takeStopSignals();

// The signal that asked the program to stop; 0 when none came.
int stopSignal();

// The lines of a file descriptor (standard input or a script), without
// their line feeds; a last line without one counts.
class ConsoleLines {
 public:
  explicit ConsoleLines(int fd) : fd_(fd) {}
  // The next line; false at the end of the input or once a stop signal came.
  bool next(std::string& line);

 private:
  int fd_;
  std::string pending_;
  bool ended_ = false;
};

// Ends the program after its clean-up: by the stop signal that came, else
// returns status for main to return.
int finish(int status);

}  // namespace simconsole
