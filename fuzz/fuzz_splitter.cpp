// libFuzzer target of the link's receive-side message splitter.
//
// The input describes a byte stream, built from real cipher texts (made with
// OpenSSL through the link tests' oracle, independently of the code under test) and raw bytes, and a seed for
// cutting it into receives of 1 to kLimit bytes. Checked for every input:
//  - the pending buffer never holds more than the flavour's limit;
//  - every message handed over is the plain text of a valid cipher text that
//    stands in the stream, in stream order (it re-encrypts to bytes found
//    there after the previous message, against the zero IV or, for the rest
//    of a message cut off before, against the stream block before it);
//  - in "clean" inputs (only cipher texts of link packets: a tag of
//    printable ASCII, "!", a decimal code, "!" and a payload in any bytes
//    from 0x20 up but 0x7F, which is what both ends send: names and reasons
//    in UTF-8 or latin1) the messages are exactly the packets sent, and
//    nothing is left pending.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Helpers.h"
#include "LinkOracle.h"
#include "MessageSplitter.h"

namespace {

constexpr std::size_t kLimit = MessageSplitter::kLimit;
const char kKeyText[] = "fuzzing the link key";

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_splitter: %s\n", what);
    std::abort();
  }
}

void IgnoreWarning(const char*) {}

// A byte from 0x20 up but 0x7F, for any byte.
char TextByte(char c) {
  const unsigned char b = static_cast<unsigned char>(0x20 + static_cast<unsigned char>(c) % 0xDF);
  return static_cast<char>(b >= 0x7F ? b + 1 : b);
}

// A link packet made of the bytes, in the form both ends take: the first
// ones are its tag (1 to 16 bytes of printable ASCII without blanks or "!"),
// then the code, then the rest as the payload. At most kLimit - 1 bytes, so
// that its cipher text fits.
std::string Packet(const std::string& bytes, int code) {
  std::string text;
  for (char c : bytes) text += TextByte(c);
  if (text.empty()) text = "#";
  const std::size_t tagLength = std::min<std::size_t>(text.size(), 1 + text.size() % 16);
  std::string tag = text.substr(0, tagLength);
  for (char& c : tag) {
    c = static_cast<char>(0x21 + static_cast<unsigned char>(c) % 0x5E);  // 0x21 to 0x7E
    if (c == '!') c = '|';
  }
  std::string packet = tag + "!" + std::to_string(code) + "!" + text.substr(tagLength);
  packet.resize(std::min(packet.size(), kLimit - 1));
  return packet;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (HLPR_SetWarningSink(&IgnoreWarning), true);
  (void)quiet;

  FuzzedDataProvider input(data, size);
  const bool clean = input.ConsumeBool();
  const std::uint32_t chunkSeed = input.ConsumeIntegral<std::uint32_t>();

  // The stream: a sequence of pieces, each a cipher text of a text or raw
  // bytes, taken from the input or (so that short inputs make long streams)
  // from a generator seeded by the input, or a slice of the stream so far
  // (fragments of real cipher texts).
  std::string stream;
  std::vector<std::string> sent;
  while (input.remaining_bytes() > 0) {
    const int kind = clean ? input.ConsumeIntegralInRange(0, 1) : input.ConsumeIntegralInRange(0, 4);
    const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(0, kind < 2 ? kLimit - 1 : 2 * kLimit);
    std::string bytes;
    if (kind == 0 || kind == 2) {
      bytes = input.ConsumeBytesAsString(length);
    } else if (kind == 1 || kind == 3) {
      std::minstd_rand generator(input.ConsumeIntegral<std::uint32_t>());
      for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>(generator() & 0xff);
    } else if (!stream.empty()) {
      const std::size_t from = input.ConsumeIntegralInRange<std::size_t>(0, stream.size() - 1);
      bytes = stream.substr(from, length);
    }
    if (kind >= 2) {
      stream += bytes;
      continue;
    }
    if (clean) bytes = Packet(bytes, input.ConsumeIntegral<std::int16_t>());
    stream += linktest::Encrypt(kKeyText, bytes);
    if (!bytes.empty()) sent.push_back(bytes);
  }

  MessageSplitter splitter(kKeyText);
  std::vector<std::string> messages;
  std::minstd_rand chunks(chunkSeed);
  std::uniform_int_distribution<std::size_t> receiveSize(1, kLimit);
  for (std::size_t offset = 0; offset < stream.size();) {
    const std::size_t n = std::min(receiveSize(chunks), stream.size() - offset);
    splitter.feed(reinterpret_cast<const unsigned char*>(stream.data()) + offset, n, messages);
    offset += n;
    Check(splitter.pendingSize() <= kLimit, "pending buffer beyond the limit");
  }

  std::size_t from = 0;
  for (const std::string& message : messages) {
    Check(!message.empty() && message.size() < kLimit, "message of impossible length");
    const std::string cipher = linktest::Encrypt(kKeyText, message);
    std::size_t at = stream.find(cipher, from);
    // Or the rest of a message cut off before: chained to the block before it.
    for (std::size_t p = std::max<std::size_t>(from, 16); at == std::string::npos && p + cipher.size() <= stream.size();
         ++p) {
      if (linktest::EncryptChained(kKeyText, message, stream.substr(p - 16, 16)) == stream.substr(p, cipher.size())) {
        at = p;
      }
    }
    Check(at != std::string::npos, "message that is no cipher text of the stream");
    from = at + cipher.size();
  }
  if (clean) {
    Check(messages == sent, "clean stream not split into the texts sent");
    Check(splitter.pendingSize() == 0, "clean stream left bytes pending");
  }
  return 0;
}
