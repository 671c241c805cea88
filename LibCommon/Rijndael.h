// The block cipher of the link: AES (Rijndael with 128-bit blocks) with 128-,
// 192- or 256-bit keys, in ECB or CBC mode with PKCS#7 padding.
#pragma once

#include <cstdint>

class Rijndael {
 public:
  enum Mode : int { ECB = 0, CBC = 1, CFB1 = 2 };
  enum Direction : int { Encrypt = 0, Decrypt = 1 };
  enum KeyLength : int { Key16Bytes = 0, Key24Bytes = 1, Key32Bytes = 2 };
  enum State : int { Valid = 0, Invalid = 1 };

  // Negative results of init, padEncrypt and padDecrypt.
  enum Error : int {
    UnsupportedMode = -1,       // init: mode not 0..2; pad*: mode not ECB or CBC
    UnsupportedDirection = -2,  // init: direction not 0 or 1
    UnsupportedKeyLength = -3,  // init: key length not 0..2
    MissingKey = -4,            // init: no key given
    NotInitialized = -5,        // pad*: no successful init (padEncrypt: or not set up to encrypt)
    NotForDecrypt = -6,         // padDecrypt: set up to encrypt
    CorruptData = -7,           // padDecrypt: length not a multiple of 16, or bad padding
  };

  static constexpr int kBlockSize = 16;

  Rijndael() = default;

  // Sets the cipher up: 0 on success, else one of the codes above, checked in
  // the order mode, direction, key length, key. key holds 16, 24 or 32 bytes as
  // keyLength says; iv holds 16 bytes or is null for an all-zero vector. The
  // object is invalid from the start of the call until it succeeds. CFB1 is
  // accepted here but cannot be used to encrypt or decrypt.
  int init(Mode mode, Direction direction, const unsigned char* key, KeyLength keyLength,
           const unsigned char* iv = nullptr);

  // Pads length bytes with PKCS#7 and encrypts them into output, which holds
  // 16 * (length / 16 + 1) bytes. Returns the number of output bytes; 0 for no
  // input or a length of 0 or less (nothing is written: the empty input has no
  // padding block); NotInitialized, UnsupportedMode. output may equal input.
  int padEncrypt(const unsigned char* input, int length, unsigned char* output);

  // Decrypts length bytes and removes their PKCS#7 padding. output holds
  // length bytes. Returns the number of plain bytes; 0 for no input or a length
  // of 0 or less; NotInitialized, NotForDecrypt, CorruptData, UnsupportedMode.
  // On CorruptData nothing has been written to output. output may equal input.
  int padDecrypt(const unsigned char* input, int length, unsigned char* output);

  // Decrypts ONE block with the inverse cipher alone: no chaining, no
  // padding. The caller XORs what its mode needs. False when the object is
  // not set up to decrypt.
  bool decryptRawBlock(const unsigned char* input, unsigned char* output) const;

 private:
  static constexpr int kMaxRounds = 14;

  State state_ = Invalid;
  Mode mode_ = ECB;
  Direction direction_ = Encrypt;
  unsigned char iv_[kBlockSize] = {};
  int rounds_ = 0;
  // Encryption round keys, or the decryption round keys of the equivalent
  // inverse cipher when the direction is Decrypt.
  uint32_t roundKeys_[4 * (kMaxRounds + 1)] = {};
};
