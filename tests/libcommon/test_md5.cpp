// MD5 digest: RFC 1321 test suite, block-boundary lengths, chunked updates and
// random inputs checked against OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "md5.h"

// OpenSSL's MD5 of the bytes as 32 lowercase hexadecimal characters; also the
// key oracle of test_aes.cpp.
std::string OpenSslMd5Hex(const std::string& bytes) {
  // size receives the real length, 16 for MD5, so the loop below emits 32 characters.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // On failure the result is empty, which never equals the 32 digits of Md5StringChecked, so the
  // comparison fails instead of passing.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1) return {};
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    char two[3];
    // %02x keeps the leading zero, so 0x0a becomes "0a" and each byte takes exactly two
    // characters.
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

namespace {

// Runs MD5String into a buffer with guard bytes around the 33 it may use, and
// checks the shape of the result: 32 lowercase hex digits, a NUL, nothing more.
std::string Md5StringChecked(const std::string& text) {
  // The 'X' fill makes a missing NUL at index 32 or a write into index 33 show up.
  char out[40];
  std::memset(out, 'X', sizeof out);
  MD5String(text.c_str(), out);
  EXPECT_EQ(out[32], '\0');
  EXPECT_EQ(out[33], 'X') << "wrote past the 33-byte buffer";
  for (int i = 0; i < 32; ++i) {
    EXPECT_TRUE((out[i] >= '0' && out[i] <= '9') || (out[i] >= 'a' && out[i] <= 'f'))
        << "character " << i << " is '" << out[i] << "'";
  }
  // strnlen stops at 33, so a result lacking its NUL still yields a bounded string, which then
  // fails the comparison.
  return std::string(out, strnlen(out, 33));
}

std::string RandomText(std::mt19937& rng, size_t length) {
  // Printable bytes, as MD5String takes a NUL-terminated text.
  std::uniform_int_distribution<int> byte(1, 255);
  std::string text(length, ' ');
  for (char& c : text) c = static_cast<char>(byte(rng));
  return text;
}

struct Rfc1321Case {
  const char* text;
  const char* digest;
};

class Md5Rfc1321 : public ::testing::TestWithParam<Rfc1321Case> {};

TEST_P(Md5Rfc1321, MatchesTheTestSuiteInLowercase) {
  EXPECT_EQ(Md5StringChecked(GetParam().text), GetParam().digest);
}

INSTANTIATE_TEST_SUITE_P(
    TestSuite, Md5Rfc1321,
    ::testing::Values(Rfc1321Case{"", "d41d8cd98f00b204e9800998ecf8427e"},
                      Rfc1321Case{"a", "0cc175b9c0f1b6a831c399e269772661"},
                      Rfc1321Case{"abc", "900150983cd24fb0d6963f7d28e17f72"},
                      Rfc1321Case{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
                      Rfc1321Case{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
                      Rfc1321Case{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                                  "d174ab98d277d9f5a5611c2c9f419d9f"},
                      Rfc1321Case{"1234567890123456789012345678901234567890"
                                  "1234567890123456789012345678901234567890",
                                  "57edf4a22be3c955ac49da2e2107b67a"}));

// Lengths around the point where the padding and the bit length no longer fit
// in the last block (56) and around the block size.
class Md5BlockBoundary : public ::testing::TestWithParam<size_t> {};

TEST_P(Md5BlockBoundary, MatchesOpenSsl) {
  std::mt19937 rng(static_cast<unsigned>(GetParam()));
  for (const std::string& text : {std::string(GetParam(), 'a'), RandomText(rng, GetParam())}) {
    EXPECT_EQ(Md5StringChecked(text), OpenSslMd5Hex(text)) << "length " << text.size();
  }
}

// 55 bytes, the 0x80 marker and the 8-byte length fill one 64-byte block exactly; 56 moves the
// length into a second block. 119 and 120 repeat this edge in the second block.
INSTANTIATE_TEST_SUITE_P(Lengths, Md5BlockBoundary,
                         ::testing::Values(1, 54, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129));

TEST(Md5, RandomTextsMatchOpenSsl) {
  std::mt19937 rng(1321);
  // Up to 5000 bytes, about 79 blocks; the fixed seed makes a failing length reproducible, and
  // ASSERT stops at the first mismatch.
  std::uniform_int_distribution<size_t> length(0, 5000);
  for (int i = 0; i < 300; ++i) {
    const std::string text = RandomText(rng, length(rng));
    ASSERT_EQ(Md5StringChecked(text), OpenSslMd5Hex(text)) << "length " << text.size();
  }
}

TEST(Md5, DigestDoesNotDependOnHowTheInputIsSplit) {
  std::mt19937 rng(7);
  const std::string text = RandomText(rng, 1000);
  const std::string expected = OpenSslMd5Hex(text);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());

  // Chunks fall on both sides of 56 and 64, so updates end inside, at and past block edges; 1000
  // is one update of the whole text.
  for (size_t chunk : {1, 3, 55, 56, 63, 64, 65, 127, 128, 999, 1000}) {
    md5 context;
    context.Init();
    for (size_t done = 0; done < text.size(); done += chunk) {
      // With chunks of 64, fifteen full updates cover 960 bytes and the last one takes the
      // remaining 40.
      context.Update(bytes + done, std::min(chunk, text.size() - done));
    }
    context.Update(bytes, 0);  // an empty update changes nothing
    context.Finalize();
    char hex[33];
    CopyMD5(context.digest, hex);
    EXPECT_EQ(hex, expected) << "chunks of " << chunk;
  }

  // Two updates split at every position of a text spanning three blocks.
  const std::string shortText = text.substr(0, 150);
  const std::string shortExpected = OpenSslMd5Hex(shortText);
  // Splits run from 0 to 150 inclusive, covering both an empty first and an empty second update.
  for (size_t split = 0; split <= shortText.size(); ++split) {
    md5 context;
    context.Init();
    context.Update(bytes, split);
    context.Update(bytes + split, shortText.size() - split);
    context.Finalize();
    char hex[33];
    CopyMD5(context.digest, hex);
    ASSERT_EQ(hex, shortExpected) << "split at " << split;
  }
}

TEST(Md5, CountsBitsAndWipesTheContextWhenFinalized) {
  std::vector<unsigned char> data(600, 0x5a);
  md5 context;
  context.Init();
  context.Update(data.data(), data.size());
  // count[0] holds the length in bits, 600 * 8 = 4800; count[1] stays 0 for a length this small.
  EXPECT_EQ(context.count[0], 600u * 8);
  EXPECT_EQ(context.count[1], 0u);

  context.Finalize();
  // Finalize zeroes state, count and buffer but leaves the digest for CopyMD5 below.
  for (uint32_t word : context.state) EXPECT_EQ(word, 0u);
  for (uint32_t word : context.count) EXPECT_EQ(word, 0u);
  for (unsigned char byte : context.buffer) EXPECT_EQ(byte, 0);
  char hex[33];
  CopyMD5(context.digest, hex);
  EXPECT_EQ(hex, OpenSslMd5Hex(std::string(data.begin(), data.end())));
}

TEST(Md5, CopyMd5WritesEveryByteValueAsTwoLowercaseDigits) {
  // Sixteen rounds of sixteen bytes cover 0 to 255 once each; the last round writes f0 to ff.
  for (int first = 0; first < 256; first += 16) {
    unsigned char digest[16];
    std::string expected;
    for (int i = 0; i < 16; ++i) {
      digest[i] = static_cast<unsigned char>(first + i);
      char two[3];
      std::snprintf(two, sizeof two, "%02x", digest[i]);
      expected += two;
    }
    // Index 33 is a guard beyond the 33 bytes CopyMD5 writes.
    char out[34];
    std::memset(out, 'X', sizeof out);
    CopyMD5(digest, out);
    EXPECT_EQ(std::string(out, 33), expected + '\0');
    EXPECT_EQ(out[33], 'X');
  }
}

}  // namespace
