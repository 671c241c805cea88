// The daemon's console output: whole lines on standard output, never
// interleaved between threads. Tests route the lines elsewhere.
#pragma once

#include "StringEx.h"

// Prints the printf-style formatted text followed by a line feed.
void ZV_ConsolePrint(const char* format, ...) ZV_PRINTF_FORMAT(1, 2);

// Where console lines go (without their line feed); nullptr restores
// standard output.
using ZV_ConsoleSink = void (*)(const char* line);
void ZV_SetConsoleSink(ZV_ConsoleSink sink);
