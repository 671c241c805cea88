// The link's wire format spoken through OpenSSL, independently of the code
// under test: AES-256-CBC with PKCS#7 padding and a zero IV, keyed with the 32
// lowercase hexadecimal characters of the MD5 of the key text.
#pragma once

#include <cstddef>
#include <string>

namespace linktest {

// MD5 of the bytes as 32 lowercase hexadecimal characters.
std::string Md5Hex(const std::string& bytes);

// The cipher text of one link message (16 * (plain.size() / 16 + 1) bytes).
std::string Encrypt(const std::string& keyText, const std::string& plain);

// The cipher text of plain chained to the 16-byte block chain instead of the
// zero IV: the rest of a message whose earlier part ends in that block.
std::string EncryptChained(const std::string& keyText, const std::string& plain, const std::string& chain);

// False when the cipher text does not decrypt (bad length or padding).
bool Decrypt(const std::string& keyText, const std::string& cipher, std::string& plain);

// length bytes (a multiple of 16) of which no prefix ending at a 16-byte
// boundary decrypts under the key: garbage that holds no message at all.
std::string GarbageWithoutMessage(const std::string& keyText, std::size_t length, unsigned seed);

}  // namespace linktest
