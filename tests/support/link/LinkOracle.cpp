/*
 * Implements the link cipher through OpenSSL's EVP interface, as an independent reference to check
 * the code under test against. RunCipher is the shared core: Encrypt, EncryptChained and Decrypt
 * differ only in direction and starting block, and each derives its key from Md5Hex of the key
 * text. GarbageWithoutMessage relies on Decrypt to reject random buffers in which some
 * block-aligned prefix would decrypt.
 */
#include "LinkOracle.h"

#include <openssl/evp.h>

#include <memory>
#include <random>
#include <stdexcept>

namespace linktest {

namespace {

bool RunCipher(bool encrypt, const std::string& keyText, const std::string& in, std::string& out,
               const unsigned char* iv = nullptr) {
  // The 32 hex characters themselves serve as the 32-byte AES-256 key, not the 16 raw digest
  // bytes.
  const std::string key = Md5Hex(keyText);
  const unsigned char zeroIv[16] = {};
  if (iv == nullptr) iv = zeroIv;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                                reinterpret_cast<const unsigned char*>(key.data()), iv,
                                encrypt ? 1 : 0) != 1) {
    throw std::runtime_error("OpenSSL cipher set-up failed");
  }
  // Encryption adds at most one padding block, so 32 spare bytes always suffice; for example, 20
  // plain bytes give 32 cipher bytes.
  std::string buffer(in.size() + 32, '\0');
  int written = 0;
  int last = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&buffer[0]);
  if (EVP_CipherUpdate(ctx.get(), bytes, &written, reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), bytes + written, &last) != 1) {
    // On decryption this is the usual outcome for a bad length or bad padding; out keeps its old
    // content. Encrypt and EncryptChained ignore this result.
    return false;
  }
  // Trims the buffer to the bytes that Update and Final actually wrote.
  buffer.resize(static_cast<std::size_t>(written + last));
  out = buffer;
  return true;
}

}  // namespace

std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("OpenSSL MD5 failed");
  }
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // The high nibble comes first, so a digest byte of 171 becomes "ab".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::string Encrypt(const std::string& keyText, const std::string& plain) {
  std::string cipher;
  RunCipher(true, keyText, plain, cipher);
  return cipher;
}

std::string EncryptChained(const std::string& keyText, const std::string& plain, const std::string& chain) {
  if (chain.size() != 16) throw std::runtime_error("a chain block has 16 bytes");
  std::string cipher;
  RunCipher(true, keyText, plain, cipher, reinterpret_cast<const unsigned char*>(chain.data()));
  return cipher;
}

bool Decrypt(const std::string& keyText, const std::string& cipher, std::string& plain) {
  return RunCipher(false, keyText, cipher, plain);
}

std::string GarbageWithoutMessage(const std::string& keyText, std::size_t length, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  for (;;) {
    std::string garbage(length, '\0');
    for (char& c : garbage) c = static_cast<char>(byte(rng));
    bool holdsMessage = false;
    std::string plain;
    // Tries the prefixes of 16, 32, ... bytes up to length. Random bytes pass the padding check
    // now and then, so the outer loop redraws from the same generator; the same seed always yields
    // the same garbage.
    for (std::size_t end = 16; end <= length && !holdsMessage; end += 16) {
      holdsMessage = Decrypt(keyText, garbage.substr(0, end), plain);
    }
    if (!holdsMessage) return garbage;
  }
}

}  // namespace linktest
