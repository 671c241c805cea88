#include "Helpers.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace {

#ifdef _WIN32
constexpr const char* kDefaultErrorLogPath = "c:\\zelvarin_error.txt";
#else
constexpr const char* kDefaultErrorLogPath = "./zelvarin_error.txt";
#endif

// Formats into a buffer of kBufferSize bytes; the result is cut to
// kBufferSize-1 characters and is empty when formatting fails.
class MessageBuffer {
 public:
  void format(const char* fmt, va_list args) ZV_PRINTF_FORMAT(2, 0) {
    if (std::vsnprintf(text_, sizeof(text_), fmt, args) < 0) {
      text_[0] = '\0';
    }
  }
  const char* text() const { return text_; }
  bool empty() const { return text_[0] == '\0'; }

 private:
  char text_[zv::kBufferSize] = {};
};

// One lock for every append, so that messages written from the engine thread,
// the timer thread and the link threads never interleave; it also guards the path.
struct ErrorLog {
  std::mutex lock;
  std::string path = kDefaultErrorLogPath;
};

ErrorLog& errorLog() {
  static ErrorLog log;
  return log;
}

void writeToStandardError(const char* message) {
  std::fputs(message, stderr);
  std::fflush(stderr);
}

std::atomic<HLPR_WarningSink> g_warningSink{&writeToStandardError};

}  // namespace

StringEx HLPR_FormatV(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  StringEx out;
  if (length > 0) {
    out.resize(static_cast<std::size_t>(length));
    if (std::vsnprintf(&out[0], static_cast<std::size_t>(length) + 1, format, again) != length) out.clear();
  }
  va_end(again);
  return out;
}

StringEx HLPR_Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  StringEx out = HLPR_FormatV(format, args);
  va_end(args);
  return out;
}

void HLPR_WriteToErrorLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const StringEx message = HLPR_FormatV(format, args);
  va_end(args);
  if (message.empty()) {
    return;
  }
  ErrorLog& log = errorLog();
  std::lock_guard<std::mutex> guard(log.lock);
  std::FILE* file = std::fopen(log.path.c_str(), "a+");
  if (file == nullptr) {
    return;  // nowhere to write: the message is dropped
  }
  std::fwrite(message.data(), 1, message.size(), file);
  std::fclose(file);
}

void HLPR_SetErrorLogPath(const char* path) {
  ErrorLog& log = errorLog();
  std::lock_guard<std::mutex> guard(log.lock);
  log.path = path != nullptr ? path : kDefaultErrorLogPath;
}

void HLPR_Sleep(int milliseconds) {
  if (milliseconds <= 0) {
    return;
  }
  // std::chrono::milliseconds holds at least 45 bits: no overflow for any int.
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void HLPR_Win32Replace(StringEx& text) {
  text.strSubst("/", "\\");
}

void HLPR_SetWarningSink(HLPR_WarningSink sink) {
  g_warningSink.store(sink != nullptr ? sink : &writeToStandardError);
}

void HLPR_Warning(const char* format, ...) {
  MessageBuffer message;
  va_list args;
  va_start(args, format);
  message.format(format, args);
  va_end(args);
  g_warningSink.load()(message.text());
}
