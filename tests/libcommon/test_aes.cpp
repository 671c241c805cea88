// The block cipher (known-answer vectors, error codes, agreement with OpenSSL in
// every mode and key size) and the link functions AES_Encrypt / AES_Decrypt
// (every length up to the flavour's limit against OpenSSL, size limits,
// padding faults, wrong keys).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Aes.h"
#include "LibCommonFlavour.h"
#include "Rijndael.h"

std::string OpenSslMd5Hex(const std::string& bytes);  // test_md5.cpp

namespace {

using Bytes = std::vector<unsigned char>;

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

Bytes RandomBytes(std::mt19937& rng, size_t count) {
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes bytes(count);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(byte(rng));
  return bytes;
}

const EVP_CIPHER* OpenSslAes(Rijndael::Mode mode, size_t keyBytes) {
  if (mode == Rijndael::ECB) {
    return keyBytes == 16   ? EVP_aes_128_ecb()
           : keyBytes == 24 ? EVP_aes_192_ecb()
                            : EVP_aes_256_ecb();
  }
  return keyBytes == 16   ? EVP_aes_128_cbc()
         : keyBytes == 24 ? EVP_aes_192_cbc()
                          : EVP_aes_256_cbc();
}

// OpenSSL as the oracle. iv empty means 16 zero bytes. Returns false when
// OpenSSL rejects the data (a bad final block when decrypting).
bool OpenSslCrypt(const EVP_CIPHER* cipher, bool encrypt, const Bytes& key, const Bytes& iv,
                  const Bytes& in, bool padding, Bytes& out) {
  const unsigned char zeroIv[16] = {};
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(),
                                iv.empty() ? zeroIv : iv.data(), encrypt ? 1 : 0) != 1) {
    return false;
  }
  EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
  out.assign(in.size() + 32, 0);
  const int size = static_cast<int>(in.size());
  int written = 0;
  int last = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &written, in.data(), size) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) != 1) {
    return false;
  }
  out.resize(static_cast<size_t>(written + last));
  return true;
}

// The link key as the oracle derives it: the 32 hex characters of MD5(keyText).
Bytes LinkKey(const std::string& keyText) {
  const std::string hex = OpenSslMd5Hex(keyText);
  return Bytes(hex.begin(), hex.end());
}

bool OpenSslLink(bool encrypt, const std::string& keyText, const Bytes& in, Bytes& out) {
  return OpenSslCrypt(EVP_aes_256_cbc(), encrypt, LinkKey(keyText), {}, in, true, out);
}

constexpr unsigned char kGuard = 0xa5;
constexpr int kUnsetLength = -12345;

// A pointer to the bytes that is never null, not even for no bytes (a null
// input is refused).
const unsigned char* DataOf(const Bytes& bytes) {
  static const unsigned char kNothing = 0;
  return bytes.empty() ? &kNothing : bytes.data();
}

// One call of AES_Encrypt or AES_Decrypt with an output buffer of exactly the
// size the function's contract asks for (so that ASan catches any overrun),
// filled with guard bytes beforehand.
struct LinkCall {
  int result = 0;
  int outLength = kUnsetLength;
  Bytes output;

  bool outputUntouched() const {
    for (unsigned char b : output) {
      if (b != kGuard) return false;
    }
    return true;
  }
  Bytes written() const { return Bytes(output.begin(), output.begin() + outLength); }
};

LinkCall Encrypt(const Bytes& input, int length, const char* keyText) {
  LinkCall call;
  // Cipher length plus the NUL; 0 bytes of cipher for the empty input.
  const int cipherLength = length <= 0 ? 0 : 16 * (length / 16 + 1);
  call.output.assign(static_cast<size_t>(cipherLength) + 1, kGuard);
  call.result = AES_Encrypt(DataOf(input), length, keyText, call.output.data(), call.outLength);
  return call;
}

LinkCall Encrypt(const Bytes& input, const std::string& keyText) {
  return Encrypt(input, static_cast<int>(input.size()), keyText.c_str());
}

LinkCall Decrypt(const Bytes& input, int length, const char* keyText) {
  LinkCall call;
  // At least the input length; the empty input still gets its NUL.
  call.output.assign(static_cast<size_t>(std::max(length, 1)), kGuard);
  call.result = AES_Decrypt(DataOf(input), length, keyText, call.output.data(), call.outLength);
  return call;
}

LinkCall Decrypt(const Bytes& input, const std::string& keyText) {
  return Decrypt(input, static_cast<int>(input.size()), keyText.c_str());
}

// Test names from the name field of a table row.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& row) {
  return row.param.name;
}

// ---------------------------------------------------------------------------
// Rijndael

// One cipher set-up: mode, key and IV (null: all zero).
struct CipherSetUp {
  Rijndael::Mode mode;
  Rijndael::KeyLength keyLength;
  Bytes key;
  const unsigned char* iv = nullptr;
};

// padEncrypt or padDecrypt on a freshly set-up object, in place (output over
// the input; the AES_ tests cover separate buffers). Returns the output bytes;
// a failing call fails the test.
Bytes PadInPlace(const CipherSetUp& setUp, Rijndael::Direction direction, const Bytes& in) {
  Rijndael cipher;
  EXPECT_EQ(cipher.init(setUp.mode, direction, setUp.key.data(), setUp.keyLength, setUp.iv), 0);
  Bytes buffer = in;
  buffer.resize(in.size() + 16);
  const int length = static_cast<int>(in.size());
  const int result = direction == Rijndael::Encrypt
                         ? cipher.padEncrypt(buffer.data(), length, buffer.data())
                         : cipher.padDecrypt(buffer.data(), length, buffer.data());
  EXPECT_GE(result, 0);
  buffer.resize(static_cast<size_t>(std::max(result, 0)));
  return buffer;
}

struct KnownAnswer {
  const char* name;
  Rijndael::KeyLength keyLength;
  const char* key;
  const char* plain;
  const char* cipher;
};

class RijndaelKnownAnswer : public ::testing::TestWithParam<KnownAnswer> {};

// FIPS-197 appendix C: one block per key size. padEncrypt always adds a
// padding block, so the vector is the first of the two output blocks.
TEST_P(RijndaelKnownAnswer, EcbSingleBlock) {
  const KnownAnswer& c = GetParam();
  const CipherSetUp setUp{Rijndael::ECB, c.keyLength, FromHex(c.key)};
  const Bytes plain = FromHex(c.plain);

  const Bytes cipher = PadInPlace(setUp, Rijndael::Encrypt, plain);
  ASSERT_EQ(cipher.size(), 32u);
  EXPECT_EQ(Bytes(cipher.begin(), cipher.begin() + 16), FromHex(c.cipher));
  EXPECT_EQ(PadInPlace(setUp, Rijndael::Decrypt, cipher), plain);
}

INSTANTIATE_TEST_SUITE_P(
    Fips197, RijndaelKnownAnswer,
    ::testing::Values(
        KnownAnswer{"Aes128", Rijndael::Key16Bytes, "000102030405060708090a0b0c0d0e0f",
                    "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        KnownAnswer{"Aes192", Rijndael::Key24Bytes,
                    "000102030405060708090a0b0c0d0e0f1011121314151617",
                    "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        KnownAnswer{"Aes256", Rijndael::Key32Bytes,
                    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                    "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"}),
    CaseName<KnownAnswer>);

// NIST SP 800-38A F.2.5 / F.2.6, CBC-AES256.
TEST(Rijndael, CbcAes256Sp800_38aVectors) {
  const Bytes key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
  const Bytes plain = FromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const Bytes expected = FromHex(
      "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
      "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");

  const CipherSetUp setUp{Rijndael::CBC, Rijndael::Key32Bytes, key, iv.data()};

  const Bytes cipher = PadInPlace(setUp, Rijndael::Encrypt, plain);
  ASSERT_EQ(cipher.size(), 80u);
  EXPECT_EQ(Bytes(cipher.begin(), cipher.begin() + 64), expected);

  // The fifth block, a whole block of padding, as OpenSSL pads.
  Bytes padded;
  ASSERT_TRUE(OpenSslCrypt(EVP_aes_256_cbc(), true, key, iv, plain, true, padded));
  EXPECT_EQ(cipher, padded);
  EXPECT_EQ(PadInPlace(setUp, Rijndael::Decrypt, padded), plain);
}

struct ModeAndKey {
  Rijndael::Mode mode;
  Rijndael::KeyLength keyLength;
  size_t keyBytes;
};

class RijndaelAgainstOpenSsl : public ::testing::TestWithParam<ModeAndKey> {};

TEST_P(RijndaelAgainstOpenSsl, PaddedRoundTripMatches) {
  const ModeAndKey& p = GetParam();
  std::mt19937 rng(static_cast<unsigned>(p.mode * 10 + p.keyLength));
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 80; ++n) lengths.push_back(n);
  lengths.push_back(1000);

  for (size_t n : lengths) {
    const Bytes key = RandomBytes(rng, p.keyBytes);
    const Bytes iv = RandomBytes(rng, 16);
    const Bytes plain = RandomBytes(rng, n);
    const bool chained = p.mode == Rijndael::CBC;
    Bytes expected;
    ASSERT_TRUE(OpenSslCrypt(OpenSslAes(p.mode, p.keyBytes), true, key, chained ? iv : Bytes{},
                             plain, true, expected));

    const CipherSetUp setUp{p.mode, p.keyLength, key, chained ? iv.data() : nullptr};
    const Bytes cipher = PadInPlace(setUp, Rijndael::Encrypt, plain);
    ASSERT_EQ(cipher, expected) << "length " << n;
    ASSERT_EQ(PadInPlace(setUp, Rijndael::Decrypt, cipher), plain) << "length " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(ModesAndKeySizes, RijndaelAgainstOpenSsl,
                         ::testing::Values(ModeAndKey{Rijndael::ECB, Rijndael::Key16Bytes, 16},
                                           ModeAndKey{Rijndael::ECB, Rijndael::Key24Bytes, 24},
                                           ModeAndKey{Rijndael::ECB, Rijndael::Key32Bytes, 32},
                                           ModeAndKey{Rijndael::CBC, Rijndael::Key16Bytes, 16},
                                           ModeAndKey{Rijndael::CBC, Rijndael::Key24Bytes, 24},
                                           ModeAndKey{Rijndael::CBC, Rijndael::Key32Bytes, 32}));

const unsigned char kKey32[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

struct InitCase {
  const char* name;
  int mode;
  int direction;
  int keyLength;
  bool withKey;
  int expected;
};

class RijndaelInit : public ::testing::TestWithParam<InitCase> {};

// The code of each case, and the object state after it: a failed init leaves
// even a previously valid object unusable.
TEST_P(RijndaelInit, ReturnsCodeInCheckingOrder) {
  const InitCase& c = GetParam();
  Rijndael cipher;
  ASSERT_EQ(cipher.init(Rijndael::CBC, Rijndael::Encrypt, kKey32, Rijndael::Key32Bytes), 0);

  EXPECT_EQ(cipher.init(static_cast<Rijndael::Mode>(c.mode),
                        static_cast<Rijndael::Direction>(c.direction), c.withKey ? kKey32 : nullptr,
                        static_cast<Rijndael::KeyLength>(c.keyLength)),
            c.expected);

  unsigned char in[16] = {};
  unsigned char out[32];
  if (c.expected != 0) {
    EXPECT_EQ(cipher.padEncrypt(in, 16, out), -5);
    EXPECT_EQ(cipher.padDecrypt(in, 16, out), -5);
  } else if (c.direction == Rijndael::Encrypt && c.mode != Rijndael::CFB1) {
    EXPECT_EQ(cipher.padEncrypt(in, 16, out), 32);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, RijndaelInit,
    ::testing::Values(
        InitCase{"ModeTooHighCheckedFirst", 3, 7, 9, false, -1},
        InitCase{"ModeNegative", -1, 0, 2, true, -1},
        InitCase{"DirectionTwoCheckedBeforeKeyLength", 1, 2, 3, false, -2},
        InitCase{"DirectionNegative", 0, -1, 2, true, -2},
        InitCase{"KeyLengthThreeCheckedBeforeKey", 1, 0, 3, false, -3},
        InitCase{"KeyLengthNegative", 1, 1, -1, true, -3}, InitCase{"NoKey", 1, 1, 2, false, -4},
        InitCase{"EcbEncrypt128", 0, 0, 0, true, 0}, InitCase{"CbcDecrypt192", 1, 1, 1, true, 0},
        InitCase{"CbcEncrypt256", 1, 0, 2, true, 0}, InitCase{"Cfb1Accepted", 2, 1, 2, true, 0}),
    CaseName<InitCase>);

// A cipher object set up with kKey32, or left as constructed (mode kNeverSetUp).
constexpr int kNeverSetUp = -1;

struct PadCase {
  const char* name;
  int mode;
  Rijndael::Direction direction;
  bool withInput;
  int length;
  int expected;
};

void Prepare(Rijndael& cipher, const PadCase& c) {
  if (c.mode != kNeverSetUp) {
    ASSERT_EQ(
        cipher.init(static_cast<Rijndael::Mode>(c.mode), c.direction, kKey32, Rijndael::Key32Bytes),
        0);
  }
}

class RijndaelPadEncrypt : public ::testing::TestWithParam<PadCase> {};

TEST_P(RijndaelPadEncrypt, ReturnsCodeInCheckingOrder) {
  const PadCase& c = GetParam();
  Rijndael cipher;
  Prepare(cipher, c);
  std::vector<unsigned char> in(64, 'x');
  std::vector<unsigned char> out(96, kGuard);
  EXPECT_EQ(cipher.padEncrypt(c.withInput ? in.data() : nullptr, c.length, out.data()), c.expected);
  if (c.expected <= 0) {
    EXPECT_EQ(out, std::vector<unsigned char>(96, kGuard)) << "output written on failure";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, RijndaelPadEncrypt,
    ::testing::Values(PadCase{"NeverInitialised", kNeverSetUp, Rijndael::Encrypt, true, 16, -5},
                      PadCase{"SetUpToDecrypt", Rijndael::CBC, Rijndael::Decrypt, true, 16, -5},
                      PadCase{"SetUpToDecryptBeatsNoInput", Rijndael::CBC, Rijndael::Decrypt, false,
                              0, -5},
                      PadCase{"NoInput", Rijndael::CBC, Rijndael::Encrypt, false, 16, 0},
                      PadCase{"ZeroLength", Rijndael::CBC, Rijndael::Encrypt, true, 0, 0},
                      PadCase{"NegativeLength", Rijndael::ECB, Rijndael::Encrypt, true, -16, 0},
                      PadCase{"Cfb1ZeroLength", Rijndael::CFB1, Rijndael::Encrypt, true, 0, 0},
                      PadCase{"Cfb1", Rijndael::CFB1, Rijndael::Encrypt, true, 16, -1},
                      PadCase{"Ecb", Rijndael::ECB, Rijndael::Encrypt, true, 33, 48},
                      PadCase{"Cbc", Rijndael::CBC, Rijndael::Encrypt, true, 64, 80}),
    CaseName<PadCase>);

class RijndaelPadDecrypt : public ::testing::TestWithParam<PadCase> {};

TEST_P(RijndaelPadDecrypt, ReturnsCodeInCheckingOrder) {
  const PadCase& c = GetParam();
  // Input: a valid padded cipher text of 48 bytes under the same key and mode
  // (CFB1 gets ECB data: its mode check comes before any decryption).
  const bool ecb = c.mode == Rijndael::ECB || c.mode == Rijndael::CFB1;
  Rijndael encryptor;
  ASSERT_EQ(encryptor.init(ecb ? Rijndael::ECB : Rijndael::CBC, Rijndael::Encrypt, kKey32,
                           Rijndael::Key32Bytes),
            0);
  std::vector<unsigned char> plain(40, 'p');
  std::vector<unsigned char> in(64, 0);
  ASSERT_EQ(encryptor.padEncrypt(plain.data(), 40, in.data()), 48);

  Rijndael cipher;
  Prepare(cipher, c);
  std::vector<unsigned char> out(64, kGuard);
  EXPECT_EQ(cipher.padDecrypt(c.withInput ? in.data() : nullptr, c.length, out.data()), c.expected);
  if (c.expected <= 0) {
    EXPECT_EQ(out, std::vector<unsigned char>(64, kGuard)) << "output written on failure";
  } else {
    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + 40), plain);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, RijndaelPadDecrypt,
    ::testing::Values(
        PadCase{"NeverInitialised", kNeverSetUp, Rijndael::Encrypt, true, 48, -5},
        PadCase{"SetUpToEncrypt", Rijndael::CBC, Rijndael::Encrypt, true, 48, -6},
        PadCase{"SetUpToEncryptBeatsNoInput", Rijndael::CBC, Rijndael::Encrypt, false, 0, -6},
        PadCase{"NoInput", Rijndael::CBC, Rijndael::Decrypt, false, 48, 0},
        PadCase{"ZeroLength", Rijndael::CBC, Rijndael::Decrypt, true, 0, 0},
        PadCase{"NegativeLength", Rijndael::ECB, Rijndael::Decrypt, true, -48, 0},
        PadCase{"NotMultipleOf16", Rijndael::CBC, Rijndael::Decrypt, true, 47, -7},
        PadCase{"NotMultipleOf16BeatsCfb1", Rijndael::CFB1, Rijndael::Decrypt, true, 17, -7},
        PadCase{"Cfb1", Rijndael::CFB1, Rijndael::Decrypt, true, 48, -1},
        // The first 32 bytes alone end in a block of plain 'p's.
        PadCase{"PaddingCorrupt", Rijndael::CBC, Rijndael::Decrypt, true, 32, -7},
        PadCase{"Ecb", Rijndael::ECB, Rijndael::Decrypt, true, 48, 40},
        PadCase{"Cbc", Rijndael::CBC, Rijndael::Decrypt, true, 48, 40}),
    CaseName<PadCase>);

// ---------------------------------------------------------------------------
// AES_Encrypt / AES_Decrypt

// Key texts of every kind: empty, short, exactly 32 characters, longer.
const std::vector<std::string> kKeyTexts = {
    "", "k", "0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdefX",
    std::string(300, 'K') + " a long shared key with spaces"};

// Every length from 0 to the flavour's limit, against OpenSSL's AES-256-CBC
// with the same key derivation, zero IV and PKCS#7. The two differences at the
// empty input are by design: OpenSSL encrypts "" to one padding block and
// refuses to decrypt 0 bytes; the link encrypts "" to nothing and decrypts
// nothing to "".
TEST(LinkCipher, EveryLengthMatchesOpenSslAndRoundTrips) {
  std::mt19937 rng(105);
  for (int length = 0; length < zv::kBufferSize; ++length) {
    const std::string& keyText = kKeyTexts[static_cast<size_t>(length) % kKeyTexts.size()];
    const Bytes plain = RandomBytes(rng, static_cast<size_t>(length));

    const LinkCall encrypted = Encrypt(plain, keyText);
    ASSERT_EQ(encrypted.result, 1) << "length " << length;
    const Bytes cipher = encrypted.written();
    ASSERT_EQ(encrypted.output[static_cast<size_t>(encrypted.outLength)], '\0');

    Bytes expected;
    ASSERT_TRUE(OpenSslLink(true, keyText, plain, expected));
    if (length == 0) {
      EXPECT_EQ(encrypted.outLength, 0);
      // OpenSSL's padding block of the empty text decrypts to the empty text.
      const LinkCall fromOpenSsl = Decrypt(expected, keyText);
      EXPECT_EQ(fromOpenSsl.result, 1);
      EXPECT_EQ(fromOpenSsl.outLength, 0);
    } else {
      ASSERT_EQ(cipher, expected) << "length " << length;
      Bytes back;
      ASSERT_TRUE(OpenSslLink(false, keyText, cipher, back));
      ASSERT_EQ(back, plain);
    }

    // The IV is always zero: the same text encrypts the same way twice.
    ASSERT_EQ(Encrypt(plain, keyText).written(), cipher);

    const LinkCall decrypted = Decrypt(cipher, keyText);
    ASSERT_EQ(decrypted.result, 1) << "length " << length;
    ASSERT_EQ(decrypted.written(), plain) << "length " << length;
    ASSERT_EQ(decrypted.output[static_cast<size_t>(decrypted.outLength)], '\0');

    // Output over the input itself.
    Bytes inPlace = cipher;
    inPlace.push_back(0);
    int inPlaceLength = kUnsetLength;
    ASSERT_EQ(AES_Decrypt(inPlace.data(), static_cast<int>(cipher.size()), keyText.c_str(),
                          inPlace.data(), inPlaceLength),
              1);
    ASSERT_EQ(Bytes(inPlace.begin(), inPlace.begin() + inPlaceLength), plain);
  }
}

struct SizeCase {
  int length;
  int plugInCipherLength;  // -1: refused
  int daemonCipherLength;
};

class LinkCipherSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(LinkCipherSizes, CipherLengthOrRefusal) {
  const SizeCase& c = GetParam();
  const int expected = zv::kIsDaemonFlavour ? c.daemonCipherLength : c.plugInCipherLength;
  const Bytes plain(static_cast<size_t>(std::max(c.length, 16)), 'z');
  const LinkCall call = Encrypt(plain, c.length, "size key");
  if (expected < 0) {
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.outLength, kUnsetLength);
    EXPECT_TRUE(call.outputUntouched());
  } else {
    EXPECT_EQ(call.result, 1);
    EXPECT_EQ(call.outLength, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, LinkCipherSizes,
                         ::testing::Values(SizeCase{0, 0, 0}, SizeCase{1, 16, 16},
                                           SizeCase{15, 16, 16}, SizeCase{16, 32, 32},
                                           SizeCase{17, 32, 32}, SizeCase{1023, 1024, 1024},
                                           SizeCase{1024, -1, 1040}, SizeCase{4095, -1, 4096},
                                           SizeCase{4096, -1, -1}, SizeCase{-1, -1, -1},
                                           SizeCase{-16, -1, -1}));

// Leading block counts relative to the buffer size.
constexpr int kFillTheBuffer = -1;  // the cipher text is exactly zv::kBufferSize bytes
constexpr int kOverTheBuffer = -2;  // the cipher text is zv::kBufferSize + 16 bytes

struct DecryptCase {
  const char* name;
  int leadingBlocks;      // random plain blocks before the last one, or one of the two above
  const char* lastBlock;  // hex of the last plain block, encrypted without padding; may be empty
  int extraBytes;         // random bytes appended to the cipher text
  int lengthOverride;     // 0: the cipher text's own length
  int lastBlockKept;      // -1: failure; else the bytes of the last block left after unpadding
};

class LinkDecrypt : public ::testing::TestWithParam<DecryptCase> {};

// Cipher texts built by OpenSSL without padding, so that the last plain block
// can hold any padding, valid or not.
TEST_P(LinkDecrypt, ChecksLengthAndPadding) {
  const DecryptCase& c = GetParam();
  const char* keyText = "decrypt key";
  std::mt19937 rng(17);
  const int leading = c.leadingBlocks == kFillTheBuffer   ? zv::kBufferSize / 16 - 1
                      : c.leadingBlocks == kOverTheBuffer ? zv::kBufferSize / 16
                                                          : c.leadingBlocks;
  Bytes plain = RandomBytes(rng, static_cast<size_t>(16 * leading));
  const Bytes last = FromHex(c.lastBlock);
  plain.insert(plain.end(), last.begin(), last.end());
  Bytes cipher;
  ASSERT_TRUE(OpenSslCrypt(EVP_aes_256_cbc(), true, LinkKey(keyText), {}, plain, false, cipher));
  const Bytes extra = RandomBytes(rng, static_cast<size_t>(c.extraBytes));
  cipher.insert(cipher.end(), extra.begin(), extra.end());
  const int length = c.lengthOverride != 0 ? c.lengthOverride : static_cast<int>(cipher.size());

  const LinkCall call = Decrypt(cipher, length, keyText);
  if (c.lastBlockKept < 0) {
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.outLength, kUnsetLength);
    EXPECT_TRUE(call.outputUntouched());
  } else {
    const int expectedLength = 16 * leading + c.lastBlockKept;
    ASSERT_EQ(call.result, 1);
    ASSERT_EQ(call.outLength, expectedLength);
    EXPECT_EQ(call.written(), Bytes(plain.begin(), plain.begin() + expectedLength));
    EXPECT_EQ(call.output[static_cast<size_t>(expectedLength)], '\0');
  }
}

#define ZV_FULL_PAD "10101010101010101010101010101010"

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkDecrypt,
    ::testing::Values(
        DecryptCase{"Empty", 0, "", 0, 0, 0},
        DecryptCase{"WholePaddingBlock", 0, ZV_FULL_PAD, 0, 0, 0},
        DecryptCase{"OnePadByte", 1, "41424344454647484940414243444501", 0, 0, 15},
        DecryptCase{"FillsTheBuffer", kFillTheBuffer, ZV_FULL_PAD, 0, 0, 0},
        DecryptCase{"SeventeenBytes", 0, ZV_FULL_PAD, 1, 0, -1},
        DecryptCase{"OneBlockMissingAByte", 1, ZV_FULL_PAD, 0, 31, -1},
        DecryptCase{"LastByteZero", 0, "41414141414141414141414141414100", 0, 0, -1},
        DecryptCase{"LastByteSeventeen", 0, "41414141414141414141414141414111", 0, 0, -1},
        DecryptCase{"LastByteFf", 2, "414141414141414141414141414141ff", 0, 0, -1},
        DecryptCase{"PadBytesDisagree", 0, "41414141414141414141414141030203", 0, 0, -1},
        DecryptCase{"SixteenPadWithOneByteOff", 1, "0f101010101010101010101010101010", 0, 0, -1},
        DecryptCase{"OneBlockOverTheBuffer", kOverTheBuffer, ZV_FULL_PAD, 0, 0, -1},
        DecryptCase{"NegativeLength", 0, ZV_FULL_PAD, 0, -16, -1}),
    CaseName<DecryptCase>);

#undef ZV_FULL_PAD

// Fixed key pairs and texts for which the wrong key is caught by the padding
// check (checked once; a wrong key can in rare cases give valid padding).
TEST(LinkCipher, WrongKeyFailsAndLeavesOutputAlone) {
  const std::vector<std::pair<std::string, std::string>> keyPairs = {
      {"shared key", "shared kez"}, {"k", "K"}, {"0123456789abcdef0123456789abcdef", ""}};
  const std::vector<std::string> texts = {"x", "0123456789abcde", "0123456789abcdef",
                                          "SRV!13!STEAM_0:1:234567+60", std::string(700, 'w')};
  for (const auto& [right, wrong] : keyPairs) {
    for (const std::string& text : texts) {
      const LinkCall encrypted = Encrypt(Bytes(text.begin(), text.end()), right);
      ASSERT_EQ(encrypted.result, 1);
      const LinkCall decrypted = Decrypt(encrypted.written(), wrong);
      EXPECT_EQ(decrypted.result, 0) << "'" << right << "' vs '" << wrong << "', text " << text;
      EXPECT_EQ(decrypted.outLength, kUnsetLength);
      EXPECT_TRUE(decrypted.outputUntouched());
    }
  }
}

// Whatever a wrong key yields, it is what OpenSSL yields: the same failures,
// and the same (wrong) bytes when the padding happens to be valid.
TEST(LinkCipher, WrongKeyAgreesWithOpenSsl) {
  std::mt19937 rng(404);
  std::uniform_int_distribution<int> length(1, zv::kBufferSize - 1);
  for (int i = 0; i < 2000; ++i) {
    const Bytes plain = RandomBytes(rng, static_cast<size_t>(length(rng)));
    const std::string right = "right " + std::to_string(i);
    const std::string wrong = "wrong " + std::to_string(i);
    const LinkCall encrypted = Encrypt(plain, right);
    ASSERT_EQ(encrypted.result, 1);
    Bytes expected;
    const bool openSslOk = OpenSslLink(false, wrong, encrypted.written(), expected);
    const LinkCall decrypted = Decrypt(encrypted.written(), wrong);
    ASSERT_EQ(decrypted.result, openSslOk ? 1 : 0) << "message " << i;
    if (openSslOk) {
      ASSERT_EQ(decrypted.written(), expected);
    }
  }
}

TEST(LinkCipher, NullPointersAreRefused) {
  unsigned char input[32] = {};
  unsigned char output[64];
  const char* key = "key";
  for (int decrypt = 0; decrypt < 2; ++decrypt) {
    const auto call = decrypt ? AES_Decrypt : AES_Encrypt;
    for (int length : {0, 16, 32}) {
      int outLength = kUnsetLength;
      EXPECT_EQ(call(nullptr, length, key, output, outLength), 0);
      EXPECT_EQ(call(input, length, nullptr, output, outLength), 0);
      EXPECT_EQ(call(input, length, key, nullptr, outLength), 0);
      EXPECT_EQ(outLength, kUnsetLength);
    }
  }
}

}  // namespace
