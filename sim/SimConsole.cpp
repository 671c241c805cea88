/*
 * Turns SIGTERM and SIGINT into an orderly stop. A detached thread waits for the first of them
 * with sigwait, stores it in g_stopSignal and writes one byte to the wake pipe. ConsoleLines polls
 * its descriptor together with the pipe's read end, so a reader blocked on input returns false
 * once a signal came. finish then raises the stored signal again with its default action.
 * takeStopSignals must run before any other thread starts, so every thread inherits the blocked
 * mask.
 */
#include "SimConsole.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <system_error>
#include <thread>

namespace simconsole {

namespace {

// 0 until a stop signal is taken; only the first is ever stored, since takeFirstStop waits once.
std::atomic<int> g_stopSignal{0};
// Written once when a stop signal came: wakes the console reader.
int g_wake[2] = {-1, -1};

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

void takeFirstStop() {
  const sigset_t set = stopSet();
  int signal = 0;
  // sigwait reports failure by returning an error number, not -1; the loop just waits again.
  while (sigwait(&set, &signal) != 0) {
  }
  g_stopSignal.store(signal);
  const char byte = 1;
  // Retried when interrupted. Nothing ever drains the pipe, so its read end stays readable and
  // every later poll wakes at once.
  while (write(g_wake[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string rest(std::istringstream& in) {
  std::string text;
  std::getline(in, text);
  // Example: after "say" is read from "say  hello there", the rest is "hello there"; a rest of
  // only blanks gives the empty string.
  const std::size_t start = text.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : text.substr(start);
}

int badArguments(const char* program, const std::string& what, const char* usageLine) {
  std::cerr << program << ": " << what << "\nusage: " << program << " " << usageLine << "\n(" << program
            << " --help says more)\n";
  return kUsageStatus;
}

void takeStopSignals() {
  const sigset_t set = stopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // O_CLOEXEC keeps the pipe out of programs this process starts.
  bool taken = pipe2(g_wake, O_CLOEXEC) == 0;
  if (taken) {
    try {
      std::thread(takeFirstStop).detach();
    } catch (const std::system_error&) {
      taken = false;
    }
  }
  if (!taken) {
    // Nobody would take them: the signals keep their default action.
    std::perror("simulated server: the stop signals cannot be taken");
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

int stopSignal() { return g_stopSignal.load(); }

bool ConsoleLines::next(std::string& line) {
  for (;;) {
    if (stopSignal() != 0) return false;
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      line.assign(pending_, 0, end);
      pending_.erase(0, end + 1);
      return true;
    }
    if (ended_) {
      if (pending_.empty()) return false;
      line.swap(pending_);
      pending_.clear();
      return true;
    }
    pollfd watched[2] = {{fd_, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    // Without the pipe only the input is watched. An interrupted poll tries again; any other error
    // ends the input.
    if (poll(watched, g_wake[0] >= 0 ? 2 : 1, -1) < 0) {
      ended_ = errno != EINTR;
      continue;
    }
    if (watched[1].revents != 0) continue;  // a stop signal came
    char buffer[4096];
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got > 0) {
      pending_.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      // Zero bytes read is end of file; EINTR and EAGAIN try again.
      ended_ = true;
    }
  }
}

int finish(int status) {
  const int signal = stopSignal();
  if (signal == 0) return status;
  std::cout.flush();
  std::fflush(nullptr);
  // The default action is set so that the raised signal, once unblocked, ends the process.
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signal, &standard, nullptr);
  // Pending for this thread while blocked; delivered when unblocked.
  raise(signal);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  _exit(128 + signal);  // not reached: the default action ended the process
}

}  // namespace simconsole
