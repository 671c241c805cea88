#include "MessageSplitter.h"

#include <algorithm>
#include <cstring>

#include "Helpers.h"
#include "Rijndael.h"
#include "md5.h"

// The link cipher, set up to decrypt (CBC, the 32 hexadecimal characters of
// the key text's MD5 as the key, the zero IV: the same set-up as
// AES_Decrypt) on first use, so that a feed with no block to test costs none.
class MessageSplitter::Cipher {
 public:
  explicit Cipher(const std::string& keyText) : keyText_(keyText) {}

  // padDecrypt of the Rijndael cipher: the plain length, or negative when the
  // bytes do not end in a valid padding.
  int padDecrypt(const unsigned char* input, std::size_t length, unsigned char* output) {
    setUp();
    return rijndael_.padDecrypt(input, static_cast<int>(length), output);
  }

  // One block through the inverse cipher alone (no chaining, no padding).
  void rawDecrypt(const unsigned char* input, unsigned char* output) {
    setUp();
    rijndael_.decryptRawBlock(input, output);
  }

 private:
  void setUp() {
    if (ready_) return;
    char key[33];
    MD5String(keyText_.c_str(), key);
    rijndael_.init(Rijndael::CBC, Rijndael::Decrypt, reinterpret_cast<const unsigned char*>(key),
                   Rijndael::Key32Bytes);
    ready_ = true;
  }

  const std::string& keyText_;
  Rijndael rijndael_;
  bool ready_ = false;
};

namespace {

// Link packets are printable ASCII text: a message that is not cannot be the
// start of the stream after stray bytes.
bool isLinkText(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// How much a decrypted block looks like the text of a packet: its printable
// ASCII bytes, and the bytes of a valid padding at its end. Text scores near
// 16; a block decrypted against the wrong chaining block is random bytes and
// scores about 6.
int textScore(const unsigned char* block) {
  const std::size_t size = MessageSplitter::kBlockSize;
  std::size_t textEnd = size;
  const unsigned char pad = block[size - 1];
  if (pad >= 1 && pad <= size &&
      std::all_of(block + size - pad, block + size, [pad](unsigned char b) { return b == pad; })) {
    textEnd = size - pad;
  }
  int score = static_cast<int>(size - textEnd);
  for (std::size_t i = 0; i < textEnd; ++i) score += block[i] >= 0x20 && block[i] <= 0x7e ? 1 : 0;
  return score;
}

}  // namespace

// Whether block reads more like text chained to the cipher block before it
// (as the next block of a message) than against the zero IV (as the first
// block of a new message).
bool MessageSplitter::readsAsContinuation(Cipher& cipher, const unsigned char* before, const unsigned char* block) {
  unsigned char fresh[kBlockSize];
  cipher.rawDecrypt(block, fresh);
  unsigned char chained[kBlockSize];
  for (std::size_t i = 0; i < kBlockSize; ++i) chained[i] = fresh[i] ^ before[i];
  return textScore(chained) > textScore(fresh);
}

bool MessageSplitter::falseCut(Cipher& cipher, const Start& start, std::size_t cut) const {
  const std::size_t next = start.offset + cut;
  if (cut + kBlockSize > kLimit || next + kBlockSize > pending_.size()) return false;
  const unsigned char* block = pending_.data() + next;
  return readsAsContinuation(cipher, block - kBlockSize, block);
}

std::size_t MessageSplitter::firstCut(Cipher& cipher, Start& start) const {
  unsigned char plain[2 * kBlockSize];
  unsigned char chained[2 * kBlockSize];
  for (;;) {
    const std::size_t candidate = start.tested + kBlockSize;
    if (candidate > kLimit || start.offset + candidate > pending_.size()) return 0;
    // The padding test of the boundary after this block: the block decrypted
    // and XORed with the block before it (padDecrypt of those two blocks
    // checks exactly that), or with the zero IV for the message's first block
    // (with the chain for a front that goes on from the message before it).
    const unsigned char* block = pending_.data() + start.offset + start.tested;
    bool ends;
    if (start.tested > 0) {
      ends = cipher.padDecrypt(block - kBlockSize, 2 * kBlockSize, plain) >= 0;
    } else {
      start.continued = &start == &front_ && haveChain_ && readsAsContinuation(cipher, chain_, block);
      if (start.continued) {
        std::memcpy(chained, chain_, kBlockSize);
        std::memcpy(chained + kBlockSize, block, kBlockSize);
        ends = cipher.padDecrypt(chained, 2 * kBlockSize, plain) >= 0;
      } else {
        ends = cipher.padDecrypt(block, kBlockSize, plain) >= 0;
      }
    }
    // tested stays at a cut: the same cut is found again.
    if (ends && !falseCut(cipher, start, candidate)) return candidate;
    start.tested = candidate;
  }
}

void MessageSplitter::decrypt(Cipher& cipher, const Start& start, std::size_t length, std::string& plain) const {
  unsigned char bytes[kBlockSize + kLimit];
  const unsigned char* cipherText = pending_.data() + start.offset;
  std::size_t skip = 0;
  if (start.continued) {
    // Decrypted behind the chain block, whose own plain bytes are left out.
    std::memcpy(bytes, chain_, kBlockSize);
    std::memcpy(bytes + kBlockSize, cipherText, length);
    cipherText = bytes;
    length += kBlockSize;
    skip = kBlockSize;
  }
  const int plainLength = cipher.padDecrypt(cipherText, length, bytes);
  const std::size_t total = plainLength > 0 ? static_cast<std::size_t>(plainLength) : 0;
  plain.assign(reinterpret_cast<const char*>(bytes) + std::min(skip, total), total - std::min(skip, total));
}

void MessageSplitter::feed(const unsigned char* data, std::size_t length, std::vector<std::string>& messages) {
  if (data != nullptr && length > 0) {
    if (!pending_.empty()) receiveStarts_.push_back({pending_.size(), 0});
    pending_.insert(pending_.end(), data, data + length);
  }

  Cipher cipher(key_);
  std::string text;
  std::string candidateText;
  for (;;) {
    const std::size_t cut = firstCut(cipher, front_);
    // A message within one receive is taken as it is; one that spans
    // receives only when it is link text or no later receive starts one.
    bool take = false;
    if (cut > 0) {
      decrypt(cipher, front_, cut, text);
      take = receiveStarts_.empty() || receiveStarts_.front().offset >= cut || isLinkText(text);
    }
    if (!take) {
      std::size_t resync = 0;
      for (auto it = receiveStarts_.begin(); it != receiveStarts_.end() && (cut == 0 || it->offset < cut);) {
        const std::size_t candidateLength = firstCut(cipher, *it);
        if (candidateLength == 0) {  // not complete yet
          ++it;
          continue;
        }
        decrypt(cipher, *it, candidateLength, candidateText);
        if (isLinkText(candidateText)) {
          resync = it->offset;
          break;
        }
        it = receiveStarts_.erase(it);  // its first message is no link text: no start
      }
      if (resync > 0) {
        consume(resync, true);
        continue;
      }
      if (cut == 0) break;
    }
    if (!text.empty()) messages.push_back(text);
    consume(cut, false);
  }

  // The front cannot start a message any more: keep what a later receive
  // start can still begin.
  if (pending_.size() > kLimit) {
    std::size_t keepFrom = pending_.size();
    for (const Start& start : receiveStarts_) {
      if (pending_.size() - start.offset <= kLimit) {
        keepFrom = start.offset;
        break;
      }
    }
    consume(keepFrom, true);
  }
}

void MessageSplitter::consume(std::size_t count, bool stray) {
  if (count == 0) return;
  if (stray && !reportedDrop_) {
    HLPR_Warning("[ZELVARIN] Link: dropped %zu received bytes that hold no message "
                 "(later drops on this connection are not reported).\n",
                 count);
    reportedDrop_ = true;
  }
  haveChain_ = !stray && count >= kBlockSize;
  if (haveChain_) std::memcpy(chain_, pending_.data() + count - kBlockSize, kBlockSize);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
  front_ = {0, 0};
  std::size_t kept = 0;
  for (const Start& start : receiveStarts_) {
    if (start.offset == count) {
      // With a chain the first block is tested again: it may go on from it.
      front_.tested = haveChain_ ? 0 : start.tested;
    } else if (start.offset > count) {
      receiveStarts_[kept++] = {start.offset - count, start.tested};
    }
  }
  receiveStarts_.resize(kept);
}

void MessageSplitter::clear() {
  pending_.clear();
  front_ = {0, 0};
  haveChain_ = false;
  receiveStarts_.clear();
}
