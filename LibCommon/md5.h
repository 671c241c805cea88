// MD5 message digest (RFC 1321).
//
// The link uses MD5 twice, both times as text: the daemon proves that it knows
// the link challenge by sending its digest, and both ends derive the AES key of
// the link from the digest of the shared key text (see Aes.h).
#pragma once

#include <cstddef>
#include <cstdint>

// One MD5 computation. There is no constructor: call Init() first, then
// Update() as often as needed, then Finalize(), which leaves the result in
// digest and wipes the rest of the context.
struct md5 {
  uint32_t state[4];         // chaining words A, B, C, D
  uint32_t count[2];         // number of message bits absorbed, low word first
  unsigned char buffer[64];  // the not yet processed part of the current block
  unsigned char digest[16];  // the result, filled by Finalize()

  void Init();
  void Update(const unsigned char* input, size_t length);
  void Finalize();

  // Runs the compression function over one 64-byte block.
  void Transform(const unsigned char block[64]);

  // Little-endian conversion between 32-bit words and bytes; length counts bytes
  // and is a multiple of 4.
  static void Encode(unsigned char* output, const uint32_t* input, size_t length);
  static void Decode(uint32_t* output, const unsigned char* input, size_t length);
};

// Writes the 16 digest bytes as 32 lowercase hexadecimal characters and a NUL.
void CopyMD5(const unsigned char digest[16], char out[33]);

// MD5 of the bytes of a NUL-terminated text (the NUL excluded) as 32 lowercase
// hexadecimal characters and a NUL. text must not be null.
void MD5String(const char* text, char out[33]);
