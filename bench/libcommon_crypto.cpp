// MD5 and link-cipher benchmarks, side by side with OpenSSL doing the same
// work, and the main() of bench_libcommon (it also runs the string benchmarks
// registered in libcommon_strings.cpp).
//
// Every link message derives its key and runs the key schedule afresh, so the
// per-message figures include both, for us and for OpenSSL. The OpenSSL figures
// are taken with AES-NI disabled (its portable code path): libcrypto reads
// OPENSSL_ia32cap when it is loaded, before main, so main re-runs this program
// with the variable set, then measures the AES rows once more with AES-NI on.
#define OPENSSL_SUPPRESS_DEPRECATED  // MD5(): OpenSSL's leanest MD5 call
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/opensslv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Aes.h"
#include "Rijndael.h"
#include "md5.h"

namespace {

const char kNoAesNi[] = "~0x200000200000000";  // clears the AES-NI and PCLMULQDQ bits
const char kKeyText[] = "link key text of the bench";
const unsigned char kZeroIv[16] = {};

// Printable text of the given length (a link message is text).
std::string MessageText(size_t length) {
  std::string text(length, ' ');
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('!' + (i * 7 + i / 13) % 90);
  return text;
}

// OpenSSL's side of the work -------------------------------------------------

void OpenSslMd5String(const char* text, char out[33]) {
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5(reinterpret_cast<const unsigned char*>(text), std::strlen(text), digest);
  CopyMD5(digest, out);
}

// One link message through OpenSSL, in the shape of AES_Encrypt/AES_Decrypt:
// key = MD5 hex of the key text, zero IV, AES-256-CBC with PKCS#7, a fresh key
// schedule per message. The cipher and context objects are made once. The
// empty input is not benchmarked, so the padding difference at "" does not
// matter here.
template <bool kEncrypt>
int OpenSslLink(const unsigned char* in, int length, const char* keyText, unsigned char* out,
                int& outLength) {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  static EVP_CIPHER_CTX* const ctx = EVP_CIPHER_CTX_new();
  char key[33];
  OpenSslMd5String(keyText, key);
  int written = 0;
  int last = 0;
  if (EVP_CipherInit_ex2(ctx, cipher, reinterpret_cast<const unsigned char*>(key), kZeroIv,
                         kEncrypt ? 1 : 0, nullptr) != 1 ||
      EVP_CipherUpdate(ctx, out, &written, in, length) != 1 ||
      EVP_CipherFinal_ex(ctx, out + written, &last) != 1) {
    return 0;
  }
  outLength = written + last;
  return 1;
}

// Per-message benchmarks -------------------------------------------------------

using Md5StringFunction = void (*)(const char*, char*);
using LinkFunction = int (*)(const unsigned char*, int, const char*, unsigned char*, int&);

void Md5StringBench(benchmark::State& state, Md5StringFunction md5String) {
  const std::string text = MessageText(static_cast<size_t>(state.range(0)));
  char out[33];
  for (auto _ : state) {
    md5String(text.c_str(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// One message of state.range(0) plain bytes; a decrypting function gets the
// message's cipher text.
void LinkBench(benchmark::State& state, LinkFunction link, bool decrypt) {
  const std::string text = MessageText(static_cast<size_t>(state.range(0)));
  std::vector<unsigned char> in(text.begin(), text.end());
  std::vector<unsigned char> out(text.size() + 32);
  int outLength = 0;
  if (decrypt) {
    if (!AES_Encrypt(in.data(), static_cast<int>(in.size()), kKeyText, out.data(), outLength)) {
      state.SkipWithError("AES_Encrypt failed");
      return;
    }
    in.assign(out.begin(), out.begin() + outLength);
  }
  for (auto _ : state) {
    if (!link(in.data(), static_cast<int>(in.size()), kKeyText, out.data(), outLength)) {
      state.SkipWithError("the link function failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Registered under the names the comparison table pairs up: Zv_<work>/<bytes>
// against OpenSSL_<work>/<bytes>.
template <typename... Args>
void RegisterMessageSizes(const char* name, Args&&... args) {
  benchmark::RegisterBenchmark(name, std::forward<Args>(args)...)->Arg(48)->Arg(256)->Arg(1023);
}

const bool kMessageBenchmarks = [] {
  RegisterMessageSizes("Zv_MD5String", Md5StringBench, MD5String);
  RegisterMessageSizes("OpenSSL_MD5String", Md5StringBench, OpenSslMd5String);
  RegisterMessageSizes("Zv_AES_Encrypt", LinkBench, AES_Encrypt, false);
  RegisterMessageSizes("OpenSSL_AES_Encrypt", LinkBench, OpenSslLink<true>, false);
  RegisterMessageSizes("Zv_AES_Decrypt", LinkBench, AES_Decrypt, true);
  RegisterMessageSizes("OpenSSL_AES_Decrypt", LinkBench, OpenSslLink<false>, true);
  return true;
}();

// Bulk throughput: the bare compression function and block cipher -------------

constexpr int kBulkBytes = 64 * 1024;

void Zv_MD5_Bulk(benchmark::State& state) {
  const std::string data = MessageText(kBulkBytes);
  for (auto _ : state) {
    md5 context;
    context.Init();
    context.Update(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    context.Finalize();
    benchmark::DoNotOptimize(context.digest);
  }
  state.SetBytesProcessed(state.iterations() * kBulkBytes);
}

void OpenSSL_MD5_Bulk(benchmark::State& state) {
  const std::string data = MessageText(kBulkBytes);
  unsigned char digest[MD5_DIGEST_LENGTH];
  for (auto _ : state) {
    MD5(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * kBulkBytes);
}

// AES-256-CBC over kBulkBytes with a 32-byte key; state.range(0) is the
// direction (0 encrypt, 1 decrypt).
void Zv_AES256CBC_Bulk(benchmark::State& state) {
  const bool encrypt = state.range(0) == 0;
  const std::string key = MessageText(32);
  std::vector<unsigned char> in(kBulkBytes + 16, 0x5a);
  std::vector<unsigned char> out(kBulkBytes + 16);
  Rijndael cipher;
  cipher.init(Rijndael::CBC, encrypt ? Rijndael::Encrypt : Rijndael::Decrypt,
              reinterpret_cast<const unsigned char*>(key.data()), Rijndael::Key32Bytes);
  if (!encrypt) {
    // A valid padded cipher text to decrypt.
    Rijndael encryptor;
    encryptor.init(Rijndael::CBC, Rijndael::Encrypt,
                   reinterpret_cast<const unsigned char*>(key.data()), Rijndael::Key32Bytes);
    encryptor.padEncrypt(in.data(), kBulkBytes - 1, in.data());
  }
  for (auto _ : state) {
    const int n = encrypt ? cipher.padEncrypt(in.data(), kBulkBytes - 1, out.data())
                          : cipher.padDecrypt(in.data(), kBulkBytes, out.data());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * kBulkBytes);
}

void OpenSSL_AES256CBC_Bulk(benchmark::State& state) {
  const bool encrypt = state.range(0) == 0;
  const std::string key = MessageText(32);
  std::vector<unsigned char> in(kBulkBytes, 0x5a);
  std::vector<unsigned char> out(kBulkBytes + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                    reinterpret_cast<const unsigned char*>(key.data()), kZeroIv, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);  // whole blocks: padding would only add a final block
  for (auto _ : state) {
    int written = 0;
    EVP_CipherUpdate(ctx, out.data(), &written, in.data(), kBulkBytes);
    benchmark::DoNotOptimize(written);
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(state.iterations() * kBulkBytes);
}

BENCHMARK(Zv_MD5_Bulk);
BENCHMARK(OpenSSL_MD5_Bulk);
BENCHMARK(Zv_AES256CBC_Bulk)->Arg(0)->Arg(1);
BENCHMARK(OpenSSL_AES256CBC_Bulk)->Arg(0)->Arg(1);

// Comparison table ---------------------------------------------------------------

// Keeps the real time per iteration of every run, and optionally shows the
// runs on the console as usual.
class Collector : public benchmark::ConsoleReporter {
 public:
  Collector(bool show, bool color)
      : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular), show_(show) {}

  bool ReportContext(const Context& context) override {
    return show_ ? ConsoleReporter::ReportContext(context) : true;
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    if (show_) ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
        nanoseconds_[run.benchmark_name()] =
            run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
      }
    }
  }
  void Finalize() override {
    if (show_) ConsoleReporter::Finalize();
  }

  // Time per iteration in ns, or 0 when the benchmark did not run.
  double nanoseconds(const std::string& name) const {
    const auto it = nanoseconds_.find(name);
    return it == nanoseconds_.end() ? 0.0 : it->second;
  }

 private:
  bool show_;
  std::map<std::string, double> nanoseconds_;
};

struct Row {
  const char* label;
  const char* benchmark;  // name without the Zv_ / OpenSSL_ prefix
  int bytes;
  bool aes;
};

const Row kRows[] = {
    {"MD5String", "MD5String/48", 48, false},
    {"MD5String", "MD5String/256", 256, false},
    {"MD5String", "MD5String/1023", 1023, false},
    {"AES_Encrypt", "AES_Encrypt/48", 48, true},
    {"AES_Encrypt", "AES_Encrypt/256", 256, true},
    {"AES_Encrypt", "AES_Encrypt/1023", 1023, true},
    {"AES_Decrypt", "AES_Decrypt/48", 48, true},
    {"AES_Decrypt", "AES_Decrypt/256", 256, true},
    {"AES_Decrypt", "AES_Decrypt/1023", 1023, true},
    {"md5 bulk", "MD5_Bulk", kBulkBytes, false},
    {"AES-256-CBC encrypt bulk", "AES256CBC_Bulk/0", kBulkBytes, true},
    {"AES-256-CBC decrypt bulk", "AES256CBC_Bulk/1", kBulkBytes, true},
};

// Prints the rows whose two benchmarks both ran (only the AES rows if aesOnly).
void PrintTable(const Collector& collector, const std::string& title, bool aesOnly) {
  std::string lines;
  for (const Row& row : kRows) {
    const double ours = collector.nanoseconds(std::string("Zv_") + row.benchmark);
    const double theirs = collector.nanoseconds(std::string("OpenSSL_") + row.benchmark);
    if ((aesOnly && !row.aes) || ours <= 0 || theirs <= 0) continue;
    // bytes per ns * 1000 = MB/s
    char line[160];
    std::snprintf(line, sizeof line, "%-26s %6d %12.1f %10.1f %12.1f %10.1f %8.2fx\n", row.label,
                  row.bytes, ours, row.bytes * 1e3 / ours, theirs, row.bytes * 1e3 / theirs,
                  theirs / ours);
    lines += line;
  }
  if (lines.empty()) return;
  std::printf("\n%s\n%-26s %6s %12s %10s %12s %10s %9s\n%s", title.c_str(), "work", "bytes",
              "ours ns/op", "ours MB/s", "OpenSSL ns/op", "OpenSSL MB/s", "ours/OSSL",
              lines.c_str());
  std::fflush(stdout);
}

// The value of a Google Benchmark flag given as --name=value, read before
// benchmark::Initialize consumes it; empty when absent.
std::string FlagValue(int argc, char** argv, const std::string& name) {
  const std::string prefix = "--" + name + "=";
  std::string value;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.compare(0, prefix.size(), prefix) == 0) value = arg.substr(prefix.size());
  }
  return value;
}

// Whether the console output is coloured, as --benchmark_color says (auto:
// when stdout is a terminal).
bool WantsColor(const std::string& flag) {
  if (flag == "true" || flag == "yes" || flag == "1") return true;
  if (flag == "false" || flag == "no" || flag == "0") return false;
  return isatty(STDOUT_FILENO) != 0;
}

// Runs this program again with AES-NI hidden from OpenSSL; returns its exit status.
int RunWithoutAesNi(char** argv) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    setenv("OPENSSL_ia32cap", kNoAesNi, 1);
    execv("/proc/self/exe", argv);
    std::perror("execv /proc/self/exe");
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* capabilities = std::getenv("OPENSSL_ia32cap");
  const bool mainRun = capabilities != nullptr;
  int status = 0;
  if (!mainRun) {
    status = RunWithoutAesNi(argv);
    if (status != 0) return status;
  }

  const bool color = WantsColor(FlagValue(argc, argv, "benchmark_color"));
  // A second pass would overwrite the main run's --benchmark_out file.
  const bool writesFile = !FlagValue(argc, argv, "benchmark_out").empty();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  if (mainRun) {
    Collector collector(true, color);
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::string title = std::string("Same run, ours against ") + OPENSSL_VERSION_TEXT +
                        " with OPENSSL_ia32cap=" + capabilities +
                        (std::strcmp(capabilities, kNoAesNi) == 0 ? " (AES-NI off)" : "") +
                        "; ratio = our throughput / OpenSSL's";
    PrintTable(collector, title, false);
  } else {
    // The AES rows once more, OpenSSL with AES-NI as it runs by default
    // (skipped when the run was narrowed down or writes a file).
    const std::string filter = benchmark::GetBenchmarkFilter();
    if (!writesFile && (filter.empty() || filter == "." || filter == "all")) {
      Collector collector(false, false);
      benchmark::RunSpecifiedBenchmarks(&collector, "^(Zv|OpenSSL)_AES");
      PrintTable(collector, "For reference, OpenSSL with AES-NI (its default on this CPU)", true);
    }
  }
  benchmark::Shutdown();
  return status;
}
