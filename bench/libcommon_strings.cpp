// Text operations on a chat line and INI look-ups, as the plug-ins use them.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "IniParser.h"
#include "LibCommonFlavour.h"
#include "StringEx.h"

namespace {

// A 128-byte chat line as the chat hook sees it.
StringEx chatLine() {
  StringEx line("say \"chat: hey admins, someone is Camping at B site again and the other one spams the mic, PLEASE kick them //bob\"");
  // The line is padded with dots and then cut, so every benchmark works on exactly 128 bytes,
  // whatever the literal's length.
  while (line.size() < 128) {
    line += '.';
  }
  line.resize(128);
  return line;
}

void BM_GetTokenAt(benchmark::State& state) {
  const StringEx line = chatLine();
  const StringEx delimiters(" ");
  StringEx token;
  for (auto _ : state) {
    benchmark::DoNotOptimize(line.getTokenAt(static_cast<int>(state.range(0)), delimiters, token));
    // Reading token.data() after each call keeps the filled token from being optimised away.
    benchmark::DoNotOptimize(token.data());
  }
}
BENCHMARK(BM_GetTokenAt)->Arg(1)->Arg(10)->Arg(40);

void BM_FindCase(benchmark::State& state) {
  const StringEx line = chatLine();
  const StringEx present("CAMPING");
  const StringEx absent("wallhack");
  for (auto _ : state) {
    // Each iteration times one search that hits, since "Camping" is in the line and differs only
    // in case, and one that misses.
    benchmark::DoNotOptimize(line.findCase(present));
    benchmark::DoNotOptimize(line.findCase(absent));
  }
}
BENCHMARK(BM_FindCase);

void BM_CompareCase(benchmark::State& state) {
  const StringEx line = chatLine();
  StringEx upper = line;
  for (auto& c : upper) {
    // Subtracting 32 turns ASCII 'a' to 'z' into upper case, e.g. 'h' (104) becomes 'H' (72);
    // other bytes stay, so upper differs from line only in letter case.
    c = static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(line.compareCase(upper));
  }
}
BENCHMARK(BM_CompareCase);

void BM_StrSubst(benchmark::State& state) {
  const StringEx line = chatLine();
  const StringEx find(" ");
  const StringEx replacement("_");
  for (auto _ : state) {
    // The copy is made inside the loop because strSubst changes work in place; without it, later
    // iterations would run on an already substituted line.
    StringEx work = line;
    work.strSubst(find, replacement);
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(BM_StrSubst);

// HLPR_GetIniValue on a 12-line plug-in INI file; each read opens and scans the file.
void BM_GetIniValue(benchmark::State& state) {
  // mkstemp replaces the trailing XXXXXX in place, so path must be a writable array and not a
  // string literal.
  char path[] = "/tmp/zv_bench_ini_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("cannot create the INI file");
    return;
  }
  const std::string content =
      "[Mysql]\r\n"
      "Username = zelvarin\r\n"
      "Password = hunter2\r\n"
      "Ip = 127.0.0.1\r\n"
      "Database = zelvarin\r\n"
      "\r\n"
      "[Ircbot]\r\n"
      "Ip = 0.0.0.0\r\n"
      "Port = 27015\r\n"
      "Key = linkkey\r\n"
      "Challenge = challenge\r\n"
      "Enabled = 1\r\n";
  // A short write counts as a failure, so the benchmark is skipped rather than timing reads of a
  // truncated file.
  const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  close(fd);
  char out[zv::kBufferSize];
  if (written) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(HLPR_GetIniValue(path, "Ircbot", "Enabled", out));  // the last line
    }
  } else {
    state.SkipWithError("cannot write the INI file");
  }
  // The file is removed on both the skipped and the timed path.
  std::remove(path);
}
BENCHMARK(BM_GetIniValue);

}  // namespace
