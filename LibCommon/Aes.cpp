#include "Aes.h"

#include <cstring>

#include "LibCommonFlavour.h"
#include "Rijndael.h"
#include "md5.h"

namespace {

// Sets the cipher up for one message: the key is the 32 hexadecimal characters
// of the key text's MD5, used as 32 key bytes.
void SetUpLinkCipher(Rijndael& cipher, Rijndael::Direction direction, const char* keyText) {
  char key[33];
  MD5String(keyText, key);
  cipher.init(Rijndael::CBC, direction, reinterpret_cast<const unsigned char*>(key),
              Rijndael::Key32Bytes);
}

// Runs one direction through a work buffer of the flavour's size, so that the
// caller's output is only written on success.
int RunLinkCipher(Rijndael::Direction direction, const unsigned char* input, int length,
                  const char* keyText, unsigned char* output, int& outLength) {
  // The plain text must leave room for its padding; a cipher text fills the buffer at most.
  const int limit = direction == Rijndael::Encrypt ? zv::kBufferSize - 1 : zv::kBufferSize;
  if (input == nullptr || keyText == nullptr || output == nullptr || length < 0 || length > limit) {
    return 0;
  }

  Rijndael cipher;
  SetUpLinkCipher(cipher, direction, keyText);
  unsigned char work[zv::kBufferSize];
  const int result = direction == Rijndael::Encrypt ? cipher.padEncrypt(input, length, work)
                                                    : cipher.padDecrypt(input, length, work);
  if (result < 0) return 0;

  std::memcpy(output, work, static_cast<size_t>(result));
  output[result] = '\0';
  outLength = result;
  return 1;
}

}  // namespace

int AES_Encrypt(const unsigned char* input, int length, const char* keyText, unsigned char* output,
                int& outLength) {
  return RunLinkCipher(Rijndael::Encrypt, input, length, keyText, output, outLength);
}

int AES_Decrypt(const unsigned char* input, int length, const char* keyText, unsigned char* output,
                int& outLength) {
  return RunLinkCipher(Rijndael::Decrypt, input, length, keyText, output, outLength);
}
