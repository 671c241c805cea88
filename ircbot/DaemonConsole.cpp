/*
 * Formats each line into a stack buffer and passes it, under one mutex, to an atomically swappable
 * sink that defaults to standard output.
 */
#include "DaemonConsole.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::mutex g_consoleMutex;

void printToStdout(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::atomic<ZV_ConsoleSink> g_sink{&printToStdout};

}  // namespace

void ZV_ConsolePrint(const char* format, ...) {
  char line[4096];
  va_list args;
  va_start(args, format);
  // Text beyond 4095 characters is cut off, and the buffer always ends with a NUL.
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(g_consoleMutex);
  g_sink.load()(line);
}

void ZV_SetConsoleSink(ZV_ConsoleSink sink) { g_sink.store(sink != nullptr ? sink : &printToStdout); }
