// Small helpers every deliverable carries: the error log, a sleep in
// milliseconds, the path-separator conversion of the Windows build, and the
// warning sink through which the common library reports configuration trouble.
#pragma once

#include <cstdarg>

#include "LibCommonFlavour.h"
#include "StringEx.h"

// The printf-style formatted text, whole, whatever its length ("" when
// formatting fails).
StringEx HLPR_Format(const char* format, ...) ZV_PRINTF_FORMAT(1, 2);
StringEx HLPR_FormatV(const char* format, va_list args) ZV_PRINTF_FORMAT(1, 0);

// Appends the printf-style formatted message, whole whatever its length, to
// the error log file "./zelvarin_error.txt", exactly as formatted: no time
// stamp, prefix or line end is added (a dropped database row is a statement
// of several thousand bytes, and the log is its last copy). An empty message
// leaves the file untouched; a file that cannot be opened drops the message.
// Appends from several threads never interleave within a message.
void HLPR_WriteToErrorLog(const char* format, ...) ZV_PRINTF_FORMAT(1, 2);

// Points the error log at another file (for tests); nullptr restores the default.
void HLPR_SetErrorLogPath(const char* path);

// Suspends the calling thread for the given milliseconds; 0 or less returns at once.
void HLPR_Sleep(int milliseconds);

// Turns every "/" of the text into "\" (file paths of the Windows build).
void HLPR_Win32Replace(StringEx& text);

// Where library warnings go: a function that receives one whole message,
// ending with "\n". The default writes to standard error; the plug-ins route
// it to the engine's log. nullptr restores the default.
using HLPR_WarningSink = void (*)(const char* message);
void HLPR_SetWarningSink(HLPR_WarningSink sink);

// Formats a warning (cut to kBufferSize-1 characters) and hands it to the sink.
void HLPR_Warning(const char* format, ...) ZV_PRINTF_FORMAT(1, 2);
