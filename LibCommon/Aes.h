// Encryption of one link message: AES-256 in CBC mode with PKCS#7 padding and
// an all-zero initialisation vector, keyed with the 32 characters of
// MD5String(keyText). Every message is encrypted on its own, with a fresh key
// set-up.
#pragma once

// Encrypts length bytes (0 to zv::kBufferSize - 1) into output, which holds
// at least the cipher length (16 * (length / 16 + 1); 0 for the empty input)
// plus one byte. Returns 1 and sets outLength on success, with a NUL after the
// cipher bytes; 0 for a length out of range or a null pointer.
int AES_Encrypt(const unsigned char* input, int length, const char* keyText, unsigned char* output,
                int& outLength);

// Decrypts length bytes (0 to zv::kBufferSize) into output, which holds at
// least length bytes (one byte for the empty input). Returns 1 and sets
// outLength on success, with a NUL after the plain bytes; 0 when the length is
// out of range or not a multiple of 16, the padding is corrupt (which is what a
// wrong key almost always gives) or a pointer is null; output and outLength are
// then left as they were.
int AES_Decrypt(const unsigned char* input, int length, const char* keyText, unsigned char* output,
                int& outLength);
