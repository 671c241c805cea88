#include "MessageSplitter.h"

#include "Helpers.h"
#include "Rijndael.h"
#include "md5.h"

namespace {

// The link cipher, set up to decrypt: CBC, the 32 hexadecimal characters of
// the key text's MD5 as the key, the zero IV (the same set-up as AES_Decrypt).
void setUpDecryption(Rijndael& cipher, const std::string& keyText) {
  char key[33];
  MD5String(keyText.c_str(), key);
  cipher.init(Rijndael::CBC, Rijndael::Decrypt, reinterpret_cast<const unsigned char*>(key),
              Rijndael::Key32Bytes);
}

}  // namespace

void MessageSplitter::feed(const unsigned char* data, std::size_t length,
                           std::vector<std::string>& messages) {
  if (data != nullptr && length > 0) {
    pending_.insert(pending_.end(), data, data + length);
  }

  // One cipher set-up per receive, made only when there is a block to test.
  Rijndael cipher;
  bool cipherReady = false;
  unsigned char plain[kLimit];

  constexpr int kBlock = static_cast<int>(kBlockSize);
  std::size_t start = 0;          // where the current message begins in pending_
  std::size_t tested = scanned_;  // its bytes whose boundaries were tested
  for (;;) {
    const std::size_t candidate = tested + kBlockSize;
    if (candidate > kLimit || start + candidate > pending_.size()) break;
    if (!cipherReady) {
      setUpDecryption(cipher, key_);
      cipherReady = true;
    }
    // The padding test of the boundary after this block: the block decrypted
    // and XORed with the block before it (padDecrypt of those two blocks
    // checks exactly that), or with the zero IV for the message's first block.
    const unsigned char* block = pending_.data() + start + tested;
    const bool ends = tested == 0 ? cipher.padDecrypt(block, kBlock, plain) >= 0
                                  : cipher.padDecrypt(block - kBlock, 2 * kBlock, plain) >= 0;
    tested = candidate;
    if (!ends) continue;

    const int plainLength = cipher.padDecrypt(pending_.data() + start, static_cast<int>(tested), plain);
    if (plainLength > 0) {
      messages.emplace_back(reinterpret_cast<const char*>(plain), static_cast<std::size_t>(plainLength));
    }
    start += tested;
    tested = 0;
  }

  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
  scanned_ = tested;
  if (pending_.size() > kLimit) {
    HLPR_Warning("[ZELVARIN] Link: dropped %zu received bytes that hold no message.\n", pending_.size());
    clear();
  }
}

void MessageSplitter::clear() {
  pending_.clear();
  scanned_ = 0;
}
