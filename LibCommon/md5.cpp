/*
 * Computes MD5 digests by RFC 1321. Update collects bytes in a 64-byte buffer and passes each full
 * block to Transform, which mixes it into the four state words; Finalize pads the message, appends
 * its bit length, writes digest and wipes the rest. A context must go through Init, then any
 * number of Update calls, then Finalize, since Update and Finalize rely on state and count having
 * been set. MD5String runs that sequence over a C string, and CopyMD5 turns the digest into
 * lowercase hex.
 */
#include "md5.h"

#include <cstring>

namespace {

// Little-endian 32-bit load and store. On a little-endian host memcpy compiles
// to a single unaligned move; elsewhere the bytes are assembled one by one.
inline uint32_t LoadLE32(const unsigned char* p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // memcpy rather than a pointer cast keeps the load valid for any alignment of p.
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
#else
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
#endif
}

inline void StoreLE32(unsigned char* p, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(p, &v, sizeof v);
#else
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
#endif
}

// Every shift passed in this file lies between 4 and 23, so 32 - s also stays within 0..31, the
// range the language allows for shifting a 32-bit value.
inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// The four auxiliary functions of RFC 1321. b is the word computed by the step
// just before, so each is written to leave as little work as possible after b
// is known: the terms without b are computed while b is still being computed.
// F and G select bits, so their two halves never overlap and may be added.
inline uint32_t F(uint32_t b, uint32_t c, uint32_t d) { return (b & c) + (~b & d); }
inline uint32_t G(uint32_t b, uint32_t c, uint32_t d) { return (b & d) + (c & ~d); }
inline uint32_t H(uint32_t b, uint32_t c, uint32_t d) { return b ^ (c ^ d); }
inline uint32_t I(uint32_t b, uint32_t c, uint32_t d) { return c ^ (b | ~d); }

// One step: a = b + ((a + fn(b, c, d) + word + constant) <<< shift).
template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, uint32_t constant,
                 int shift) {
  // The sums wrap modulo 2^32, so word and constant can be added before Fn without changing the
  // result.
  a += word + constant;
  a += Fn(b, c, d);
  a = Rotl(a, shift) + b;
}

// A single 0x80 byte followed by 63 zero bytes: one set bit after the message, then zero bits.
const unsigned char kPadding[64] = {0x80};

}  // namespace

void md5::Init() {
  state[0] = 0x67452301u;
  state[1] = 0xefcdab89u;
  state[2] = 0x98badcfeu;
  state[3] = 0x10325476u;
  count[0] = 0;
  count[1] = 0;
}

void md5::Update(const unsigned char* input, size_t length) {
  // Number of bytes already waiting in buffer. For example, after 70 bytes count[0] is 560, 560 >>
  // 3 is 70, and 70 & 63 is 6.
  size_t index = (count[0] >> 3) & 63;

  // The bit count is a 64-bit number kept in two words; it wraps like RFC 1321's.
  const uint64_t bits = ((uint64_t(count[1]) << 32) | count[0]) + (uint64_t(length) << 3);
  count[0] = static_cast<uint32_t>(bits);
  count[1] = static_cast<uint32_t>(bits >> 32);

  size_t done = 0;
  // A partly filled buffer is completed first. If the input cannot fill it, the bytes are only
  // appended.
  if (index != 0) {
    const size_t room = 64 - index;
    if (length < room) {
      std::memcpy(buffer + index, input, length);
      return;
    }
    std::memcpy(buffer + index, input, room);
    Transform(buffer);
    done = room;
  }
  // Full blocks are hashed straight from input, without a copy.
  for (; done + 64 <= length; done += 64) {
    Transform(input + done);
  }
  // buffer is empty at this point, because index was 0 or the partial block has just been
  // transformed, so the tail goes to its start.
  if (done < length) {
    std::memcpy(buffer, input + done, length - done);
  }
}

void md5::Finalize() {
  unsigned char bitLength[8];
  // The length is taken before padding, because the Update calls below add the padding's bits to
  // count.
  Encode(bitLength, count, 8);

  // Pad to 56 bytes modulo 64, then append the 64-bit bit length.
  const size_t index = (count[0] >> 3) & 63;
  // The padding ends at 56 mod 64 so that the 8 length bytes complete a block. At index 10 it adds
  // 46 bytes; at index 60 it adds 60 bytes, reaching 120 = 64 + 56.
  const size_t padLength = index < 56 ? 56 - index : 120 - index;
  Update(kPadding, padLength);
  // This Update fills the last block, so Transform runs on it.
  Update(bitLength, 8);

  Encode(digest, state, 16);
  // Everything except digest is cleared. A new hash needs Init again.
  std::memset(state, 0, sizeof state);
  std::memset(count, 0, sizeof count);
  std::memset(buffer, 0, sizeof buffer);
}

void md5::Transform(const unsigned char block[64]) {
  uint32_t x[16];
  // Message words are read little-endian, as RFC 1321 requires.
  Decode(x, block, 64);

  uint32_t a = state[0];
  uint32_t b = state[1];
  uint32_t c = state[2];
  uint32_t d = state[3];

  // Round 1
  Step<F>(a, b, c, d, x[0], 0xd76aa478u, 7);
  Step<F>(d, a, b, c, x[1], 0xe8c7b756u, 12);
  Step<F>(c, d, a, b, x[2], 0x242070dbu, 17);
  Step<F>(b, c, d, a, x[3], 0xc1bdceeeu, 22);
  Step<F>(a, b, c, d, x[4], 0xf57c0fafu, 7);
  Step<F>(d, a, b, c, x[5], 0x4787c62au, 12);
  Step<F>(c, d, a, b, x[6], 0xa8304613u, 17);
  Step<F>(b, c, d, a, x[7], 0xfd469501u, 22);
  Step<F>(a, b, c, d, x[8], 0x698098d8u, 7);
  Step<F>(d, a, b, c, x[9], 0x8b44f7afu, 12);
  Step<F>(c, d, a, b, x[10], 0xffff5bb1u, 17);
  Step<F>(b, c, d, a, x[11], 0x895cd7beu, 22);
  Step<F>(a, b, c, d, x[12], 0x6b901122u, 7);
  Step<F>(d, a, b, c, x[13], 0xfd987193u, 12);
  Step<F>(c, d, a, b, x[14], 0xa679438eu, 17);
  Step<F>(b, c, d, a, x[15], 0x49b40821u, 22);

  // Round 2
  Step<G>(a, b, c, d, x[1], 0xf61e2562u, 5);
  Step<G>(d, a, b, c, x[6], 0xc040b340u, 9);
  Step<G>(c, d, a, b, x[11], 0x265e5a51u, 14);
  Step<G>(b, c, d, a, x[0], 0xe9b6c7aau, 20);
  Step<G>(a, b, c, d, x[5], 0xd62f105du, 5);
  Step<G>(d, a, b, c, x[10], 0x02441453u, 9);
  Step<G>(c, d, a, b, x[15], 0xd8a1e681u, 14);
  Step<G>(b, c, d, a, x[4], 0xe7d3fbc8u, 20);
  Step<G>(a, b, c, d, x[9], 0x21e1cde6u, 5);
  Step<G>(d, a, b, c, x[14], 0xc33707d6u, 9);
  Step<G>(c, d, a, b, x[3], 0xf4d50d87u, 14);
  Step<G>(b, c, d, a, x[8], 0x455a14edu, 20);
  Step<G>(a, b, c, d, x[13], 0xa9e3e905u, 5);
  Step<G>(d, a, b, c, x[2], 0xfcefa3f8u, 9);
  Step<G>(c, d, a, b, x[7], 0x676f02d9u, 14);
  Step<G>(b, c, d, a, x[12], 0x8d2a4c8au, 20);

  // Round 3
  Step<H>(a, b, c, d, x[5], 0xfffa3942u, 4);
  Step<H>(d, a, b, c, x[8], 0x8771f681u, 11);
  Step<H>(c, d, a, b, x[11], 0x6d9d6122u, 16);
  Step<H>(b, c, d, a, x[14], 0xfde5380cu, 23);
  Step<H>(a, b, c, d, x[1], 0xa4beea44u, 4);
  Step<H>(d, a, b, c, x[4], 0x4bdecfa9u, 11);
  Step<H>(c, d, a, b, x[7], 0xf6bb4b60u, 16);
  Step<H>(b, c, d, a, x[10], 0xbebfbc70u, 23);
  Step<H>(a, b, c, d, x[13], 0x289b7ec6u, 4);
  Step<H>(d, a, b, c, x[0], 0xeaa127fau, 11);
  Step<H>(c, d, a, b, x[3], 0xd4ef3085u, 16);
  Step<H>(b, c, d, a, x[6], 0x04881d05u, 23);
  Step<H>(a, b, c, d, x[9], 0xd9d4d039u, 4);
  Step<H>(d, a, b, c, x[12], 0xe6db99e5u, 11);
  Step<H>(c, d, a, b, x[15], 0x1fa27cf8u, 16);
  Step<H>(b, c, d, a, x[2], 0xc4ac5665u, 23);

  // Round 4
  Step<I>(a, b, c, d, x[0], 0xf4292244u, 6);
  Step<I>(d, a, b, c, x[7], 0x432aff97u, 10);
  Step<I>(c, d, a, b, x[14], 0xab9423a7u, 15);
  Step<I>(b, c, d, a, x[5], 0xfc93a039u, 21);
  Step<I>(a, b, c, d, x[12], 0x655b59c3u, 6);
  Step<I>(d, a, b, c, x[3], 0x8f0ccc92u, 10);
  Step<I>(c, d, a, b, x[10], 0xffeff47du, 15);
  Step<I>(b, c, d, a, x[1], 0x85845dd1u, 21);
  Step<I>(a, b, c, d, x[8], 0x6fa87e4fu, 6);
  Step<I>(d, a, b, c, x[15], 0xfe2ce6e0u, 10);
  Step<I>(c, d, a, b, x[6], 0xa3014314u, 15);
  Step<I>(b, c, d, a, x[13], 0x4e0811a1u, 21);
  Step<I>(a, b, c, d, x[4], 0xf7537e82u, 6);
  Step<I>(d, a, b, c, x[11], 0xbd3af235u, 10);
  Step<I>(c, d, a, b, x[2], 0x2ad7d2bbu, 15);
  Step<I>(b, c, d, a, x[9], 0xeb86d391u, 21);

  // The block's result is added to the chaining words instead of replacing them.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void md5::Encode(unsigned char* output, const uint32_t* input, size_t length) {
  // A remainder below 4 bytes is ignored. The calls in this file pass 8, 16 or 64.
  for (size_t i = 0; i < length / 4; ++i) {
    StoreLE32(output + 4 * i, input[i]);
  }
}

void md5::Decode(uint32_t* output, const unsigned char* input, size_t length) {
  for (size_t i = 0; i < length / 4; ++i) {
    output[i] = LoadLE32(input + 4 * i);
  }
}

void CopyMD5(const unsigned char digest[16], char out[33]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    // High nibble first, so each byte prints in its usual two-digit form.
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  out[32] = '\0';
}

void MD5String(const char* text, char out[33]) {
  md5 context;
  context.Init();
  // strlen stops at the first NUL, which is why the terminator is not hashed.
  context.Update(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
  context.Finalize();
  CopyMD5(context.digest, out);
}
