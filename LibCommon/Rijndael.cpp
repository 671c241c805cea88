#include "Rijndael.h"

#include <cstring>
#include <utility>

// State words hold one column each, row 0 in the low byte (a little-endian
// load of four bytes), so that the byte order of the block needs no swapping
// on x86. Rounds use the usual four 1 KiB lookup tables that combine SubBytes
// (or InvSubBytes), ShiftRows and MixColumns (or their inverses); the tables
// are computed at compile time from the field arithmetic of GF(2^8).

namespace {

constexpr uint8_t XTime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00)); }

constexpr uint8_t Mul(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  while (b != 0) {
    if (b & 1) product ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return product;
}

constexpr uint8_t Rotl8(uint8_t x, int s) { return uint8_t((x << s) | (x >> (8 - s))); }
constexpr uint32_t Rotl32(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }
constexpr uint32_t Pack(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return uint32_t(b0) | uint32_t(b1) << 8 | uint32_t(b2) << 16 | uint32_t(b3) << 24;
}

struct Tables {
  uint8_t sbox[256];
  uint8_t invSbox[256];
  uint32_t te[4][256];  // te[r][x]: column contributed by byte x in row r, forward round
  uint32_t td[4][256];  // td[r][x]: the same for the inverse round
};

constexpr Tables MakeTables() {
  Tables t{};
  // Multiplicative inverses through powers of the generator 3.
  uint8_t exp[256] = {};
  uint8_t log[256] = {};
  uint8_t power = 1;
  for (int i = 0; i < 255; ++i) {
    exp[i] = power;
    log[power] = uint8_t(i);
    power = Mul(power, 3);
  }
  for (int x = 0; x < 256; ++x) {
    const uint8_t inverse = x == 0 ? 0 : exp[(255 - log[x]) % 255];
    const uint8_t s = uint8_t(inverse ^ Rotl8(inverse, 1) ^ Rotl8(inverse, 2) ^ Rotl8(inverse, 3) ^
                              Rotl8(inverse, 4) ^ 0x63);
    t.sbox[x] = s;
    t.invSbox[s] = uint8_t(x);
  }
  for (int x = 0; x < 256; ++x) {
    // MixColumns column 0 is (2, 1, 1, 3); InvMixColumns column 0 is (e, 9, d, b).
    const uint8_t s = t.sbox[x];
    const uint8_t v = t.invSbox[x];
    const uint32_t te0 = Pack(Mul(s, 2), s, s, Mul(s, 3));
    const uint32_t td0 = Pack(Mul(v, 0x0e), Mul(v, 0x09), Mul(v, 0x0d), Mul(v, 0x0b));
    for (int r = 0; r < 4; ++r) {
      t.te[r][x] = r == 0 ? te0 : Rotl32(te0, 8 * r);
      t.td[r][x] = r == 0 ? td0 : Rotl32(td0, 8 * r);
    }
  }
  return t;
}

constexpr Tables kTables = MakeTables();

static_assert(kTables.sbox[0x00] == 0x63 && kTables.sbox[0x53] == 0xed,
              "S-box (FIPS-197 figure 7)");
static_assert(kTables.invSbox[0x63] == 0x00, "inverse S-box");

inline uint8_t ByteOf(uint32_t w, int row) { return static_cast<uint8_t>(w >> (8 * row)); }

inline uint32_t SubWord(uint32_t w) {
  const uint8_t* S = kTables.sbox;
  return Pack(S[ByteOf(w, 0)], S[ByteOf(w, 1)], S[ByteOf(w, 2)], S[ByteOf(w, 3)]);
}

struct Block {
  uint32_t w[4];
};

inline Block Load(const unsigned char* p) {
  Block b;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(b.w, p, 16);
#else
  for (int i = 0; i < 4; ++i) b.w[i] = Pack(p[4 * i], p[4 * i + 1], p[4 * i + 2], p[4 * i + 3]);
#endif
  return b;
}

inline void Store(unsigned char* p, const Block& b) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(p, b.w, 16);
#else
  for (int i = 0; i < 16; ++i) p[i] = static_cast<unsigned char>(b.w[i / 4] >> (8 * (i % 4)));
#endif
}

inline Block Xor(const Block& a, const Block& b) {
  return Block{{a.w[0] ^ b.w[0], a.w[1] ^ b.w[1], a.w[2] ^ b.w[2], a.w[3] ^ b.w[3]}};
}

#if defined(__GNUC__)
#define ZV_FORCE_INLINE inline __attribute__((always_inline))
#else
#define ZV_FORCE_INLINE inline
#endif

// Rounds read column c + r * kStep for row r of column c: kStep 1 is encryption
// (ShiftRows), kStep 3 decryption with the equivalent inverse cipher
// (InvShiftRows, c - r). Every index is a constant, so the state stays in
// registers.
template <int kStep, int kColumn, int kRow>
inline uint32_t Cell(const uint32_t (&s)[4]) {
  return (s[(kColumn + kRow * kStep) & 3] >> (8 * kRow)) & 0xff;
}

// Column c of a middle round (T: the round tables, before the round key).
template <int kStep, int c>
inline uint32_t RoundColumn(const uint32_t (&T)[4][256], const uint32_t (&s)[4]) {
  return T[0][Cell<kStep, c, 0>(s)] ^ T[1][Cell<kStep, c, 1>(s)] ^ T[2][Cell<kStep, c, 2>(s)] ^
         T[3][Cell<kStep, c, 3>(s)];
}

// Column c of the last round, which has no column mixing (S: the S-box).
template <int kStep, int c>
inline uint32_t LastColumn(const uint8_t (&S)[256], const uint32_t (&s)[4]) {
  return Pack(S[Cell<kStep, c, 0>(s)], S[Cell<kStep, c, 1>(s)], S[Cell<kStep, c, 2>(s)],
              S[Cell<kStep, c, 3>(s)]);
}

template <int kStep>
ZV_FORCE_INLINE void Round(const uint32_t (&T)[4][256], const uint32_t (&s)[4], uint32_t (&t)[4],
                           const uint32_t* k) {
  t[0] = RoundColumn<kStep, 0>(T, s) ^ k[0];
  t[1] = RoundColumn<kStep, 1>(T, s) ^ k[1];
  t[2] = RoundColumn<kStep, 2>(T, s) ^ k[2];
  t[3] = RoundColumn<kStep, 3>(T, s) ^ k[3];
}

// One block through the cipher.
template <int kStep>
ZV_FORCE_INLINE Block CryptBlock(const uint32_t (&T)[4][256], const uint8_t (&S)[256],
                                 const uint32_t* rk, int rounds, const Block& in) {
  uint32_t s[4] = {in.w[0] ^ rk[0], in.w[1] ^ rk[1], in.w[2] ^ rk[2], in.w[3] ^ rk[3]};
  uint32_t t[4];
  // rounds is 10, 12 or 14: the pairs below run rounds 1 .. rounds - 1.
  for (int pair = rounds / 2 - 1;; --pair) {
    Round<kStep>(T, s, t, rk + 4);
    rk += 8;
    if (pair == 0) break;
    Round<kStep>(T, t, s, rk);
  }
  return Block{{LastColumn<kStep, 0>(S, t) ^ rk[0], LastColumn<kStep, 1>(S, t) ^ rk[1],
                LastColumn<kStep, 2>(S, t) ^ rk[2], LastColumn<kStep, 3>(S, t) ^ rk[3]}};
}

Block EncryptBlock(const uint32_t* rk, int rounds, const Block& in) {
  return CryptBlock<1>(kTables.te, kTables.sbox, rk, rounds, in);
}

Block DecryptBlock(const uint32_t* rk, int rounds, const Block& in) {
  return CryptBlock<3>(kTables.td, kTables.invSbox, rk, rounds, in);
}

#undef ZV_FORCE_INLINE

// Key expansion of FIPS-197 section 5.2; returns the number of rounds.
int ExpandKey(const unsigned char* key, int keyWords, uint32_t* w) {
  const int rounds = keyWords + 6;
  const int total = 4 * (rounds + 1);
  for (int i = 0; i < keyWords; ++i) {
    w[i] = Pack(key[4 * i], key[4 * i + 1], key[4 * i + 2], key[4 * i + 3]);
  }
  uint8_t rcon = 1;
  for (int i = keyWords; i < total; ++i) {
    uint32_t temp = w[i - 1];
    if (i % keyWords == 0) {
      // RotWord moves byte 1 to byte 0: a right rotation of the packed word.
      temp = SubWord((temp >> 8) | (temp << 24)) ^ rcon;
      rcon = XTime(rcon);
    } else if (keyWords > 6 && i % keyWords == 4) {
      temp = SubWord(temp);
    }
    w[i] = w[i - keyWords] ^ temp;
  }
  return rounds;
}

// Turns encryption round keys into those of the equivalent inverse cipher:
// reversed order, InvMixColumns applied to all but the first and the last.
void InvertKey(uint32_t* w, int rounds) {
  for (int i = 0, j = 4 * rounds; i < j; i += 4, j -= 4) {
    for (int k = 0; k < 4; ++k) std::swap(w[i + k], w[j + k]);
  }
  // The inverse tables undo the S-box, so the S-box goes in first.
  for (int i = 4; i < 4 * rounds; ++i) {
    uint32_t mixed = 0;
    for (int row = 0; row < 4; ++row) mixed ^= kTables.td[row][kTables.sbox[ByteOf(w[i], row)]];
    w[i] = mixed;
  }
}

}  // namespace

int Rijndael::init(Mode mode, Direction direction, const unsigned char* key, KeyLength keyLength,
                   const unsigned char* iv) {
  state_ = Invalid;
  if (mode != ECB && mode != CBC && mode != CFB1) return UnsupportedMode;
  if (direction != Encrypt && direction != Decrypt) return UnsupportedDirection;
  if (keyLength != Key16Bytes && keyLength != Key24Bytes && keyLength != Key32Bytes) {
    return UnsupportedKeyLength;
  }
  if (key == nullptr) return MissingKey;

  mode_ = mode;
  direction_ = direction;
  if (iv != nullptr) {
    std::memcpy(iv_, iv, kBlockSize);
  } else {
    std::memset(iv_, 0, kBlockSize);
  }
  const int keyWords = keyLength == Key16Bytes ? 4 : keyLength == Key24Bytes ? 6 : 8;
  rounds_ = ExpandKey(key, keyWords, roundKeys_);
  if (direction == Decrypt) InvertKey(roundKeys_, rounds_);
  state_ = Valid;
  return 0;
}

int Rijndael::padEncrypt(const unsigned char* input, int length, unsigned char* output) {
  if (state_ != Valid || direction_ != Encrypt) return NotInitialized;
  if (input == nullptr || length <= 0) return 0;
  if (mode_ != ECB && mode_ != CBC) return UnsupportedMode;

  const bool chained = mode_ == CBC;
  const int fullBlocks = length / kBlockSize;
  Block chain = Load(iv_);
  for (int i = 0; i < fullBlocks; ++i) {
    const Block plain = Load(input + kBlockSize * i);
    chain = EncryptBlock(roundKeys_, rounds_, chained ? Xor(plain, chain) : plain);
    Store(output + kBlockSize * i, chain);
  }

  // The last block: the remaining bytes followed by pad bytes that each hold
  // the pad length, 1 to 16.
  const int rest = length - kBlockSize * fullBlocks;
  const int pad = kBlockSize - rest;
  unsigned char last[kBlockSize];
  std::memcpy(last, input + kBlockSize * fullBlocks, static_cast<size_t>(rest));
  std::memset(last + rest, pad, static_cast<size_t>(pad));
  const Block plain = Load(last);
  chain = EncryptBlock(roundKeys_, rounds_, chained ? Xor(plain, chain) : plain);
  Store(output + kBlockSize * fullBlocks, chain);
  return kBlockSize * (fullBlocks + 1);
}

int Rijndael::padDecrypt(const unsigned char* input, int length, unsigned char* output) {
  if (state_ != Valid) return NotInitialized;
  if (direction_ != Decrypt) return NotForDecrypt;
  if (input == nullptr || length <= 0) return 0;
  if (length % kBlockSize != 0) return CorruptData;
  if (mode_ != ECB && mode_ != CBC) return UnsupportedMode;

  const bool chained = mode_ == CBC;
  const int blocks = length / kBlockSize;

  // The last block first: its padding decides whether anything is written.
  const unsigned char* lastCipher = input + kBlockSize * (blocks - 1);
  Block lastPlain = DecryptBlock(roundKeys_, rounds_, Load(lastCipher));
  if (chained) lastPlain = Xor(lastPlain, Load(blocks > 1 ? lastCipher - kBlockSize : iv_));
  unsigned char last[kBlockSize];
  Store(last, lastPlain);
  const int pad = last[kBlockSize - 1];
  if (pad < 1 || pad > kBlockSize) return CorruptData;
  for (int i = kBlockSize - pad; i < kBlockSize - 1; ++i) {
    if (last[i] != pad) return CorruptData;
  }

  // Each cipher block is read before its plain block is stored, so the
  // output may be the input itself.
  Block previous = Load(iv_);
  for (int i = 0; i < blocks - 1; ++i) {
    const Block cipher = Load(input + kBlockSize * i);
    const Block plain = DecryptBlock(roundKeys_, rounds_, cipher);
    Store(output + kBlockSize * i, chained ? Xor(plain, previous) : plain);
    previous = cipher;
  }
  std::memcpy(output + kBlockSize * (blocks - 1), last, static_cast<size_t>(kBlockSize - pad));
  return length - pad;
}

bool Rijndael::decryptRawBlock(const unsigned char* input, unsigned char* output) const {
  if (state_ != Valid || direction_ != Decrypt) return false;
  Store(output, DecryptBlock(roundKeys_, rounds_, Load(input)));
  return true;
}
