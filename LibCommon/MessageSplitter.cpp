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

constexpr std::size_t kBlock = MessageSplitter::kBlockSize;

// Link text: any byte from 0x20 up but 0x7F.
bool isTextByte(unsigned char b) { return b >= 0x20 && b != 0x7f; }

// The length of the valid PKCS#7 padding that ends the decrypted block, 0
// when it ends in none.
std::size_t paddingOf(const unsigned char* block) {
  const unsigned char pad = block[kBlock - 1];
  if (pad < 1 || pad > kBlock) return 0;
  return std::all_of(block + kBlock - pad, block + kBlock, [pad](unsigned char b) { return b == pad; }) ? pad : 0;
}

}  // namespace

bool MessageSplitter::isLinkPacket(const std::string& text) {
  if (!std::all_of(text.begin(), text.end(), [](char c) { return isTextByte(static_cast<unsigned char>(c)); })) {
    return false;
  }
  // The tag: printable ASCII without blanks, as both ends require.
  std::size_t i = 0;
  while (i < text.size() && text[i] > 0x20 && text[i] < 0x7f && text[i] != '!') ++i;
  if (i == 0 || i == text.size() || text[i] != '!') return false;
  while (i < text.size() && text[i] == '!') ++i;
  // The code: decimal, at most nine digits, a "-" before them allowed.
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < text.size() && i - digits < 10 && text[i] >= '0' && text[i] <= '9') ++i;
  return i > digits && i - digits <= 9 && i < text.size() && text[i] == '!';
}

MessageSplitter::Shape MessageSplitter::messageAt(Cipher& cipher, std::size_t offset, std::size_t limit) const {
  std::string text;
  const unsigned char zero[kBlock] = {};
  const unsigned char* before = zero;
  for (std::size_t length = kBlock; length <= limit; length += kBlock) {
    if (offset + length > pending_.size()) return Shape::kIncomplete;
    const unsigned char* block = pending_.data() + offset + length - kBlock;
    unsigned char plain[kBlock];
    cipher.rawDecrypt(block, plain);
    for (std::size_t i = 0; i < kBlock; ++i) plain[i] ^= before[i];
    const std::size_t pad = paddingOf(plain);
    text.append(reinterpret_cast<const char*>(plain), kBlock - pad);
    if (pad > 0) return isLinkPacket(text) ? Shape::kPacket : Shape::kNoPacket;
    // A block that is no link text makes no link packet, whatever follows.
    if (!std::all_of(plain, plain + kBlock, isTextByte)) return Shape::kNoPacket;
    before = block;
  }
  return Shape::kNoPacket;
}

MessageSplitter::AtPadding MessageSplitter::weighCut(Cipher& cipher, const unsigned char* before, std::size_t next,
                                                     std::size_t length) const {
  // Nothing follows yet, or nothing may: the cut stands.
  if (next + kBlock > pending_.size() || length + kBlock > kLimit) return AtPadding::kCut;
  // Going on makes a difference only when the message would then end right
  // after the next block: both readings of every later block are the same.
  unsigned char chained[kBlock];
  cipher.rawDecrypt(pending_.data() + next, chained);
  for (std::size_t i = 0; i < kBlock; ++i) chained[i] ^= before[i];
  if (paddingOf(chained) == 0) return AtPadding::kCut;
  // The cut starts a link packet: it stands (so it does before every honest
  // message). Otherwise the message after the next block decides.
  if (messageAt(cipher, next, kLimit) == Shape::kPacket) return AtPadding::kCut;
  switch (messageAt(cipher, next + kBlock, kLimit - kBlock)) {
    case Shape::kPacket:
      return AtPadding::kGoOn;
    case Shape::kIncomplete:
      return AtPadding::kUndecided;
    case Shape::kNoPacket:
      break;
  }
  return AtPadding::kCut;
}

std::size_t MessageSplitter::firstCut(Cipher& cipher, Start& start) const {
  // The front after a cut: does it go on from the message cut before it?
  // That is the same question as at the boundary before it, asked now that
  // its blocks have come; it waits while the blocks that decide it are
  // missing.
  if (&start == &front_ && haveChain_ && !start.decided) {
    if (pending_.size() < kBlock) return 0;
    const std::size_t blocks = pending_.size() / kBlock;
    if (start.undecidedBlocks != 0 && blocks == start.undecidedBlocks) return 0;
    const AtPadding reading = weighCut(cipher, chain_, 0, 0);
    if (reading == AtPadding::kUndecided) {
      start.undecidedBlocks = blocks;
      return 0;
    }
    start.decided = true;
    start.continued = reading == AtPadding::kGoOn;
  }
  unsigned char plain[2 * kBlock];
  unsigned char chained[2 * kBlock];
  for (;;) {
    const std::size_t candidate = start.tested + kBlock;
    if (candidate > kLimit || start.offset + candidate > pending_.size()) return 0;
    // The padding test of the boundary after this block: the block decrypted
    // and XORed with the block before it (padDecrypt of those two blocks
    // checks exactly that), or with the zero IV for the message's first block
    // (with the chain for a front that goes on from the message before it).
    const unsigned char* block = pending_.data() + start.offset + start.tested;
    bool ends;
    if (start.tested > 0) {
      ends = cipher.padDecrypt(block - kBlock, 2 * kBlock, plain) >= 0;
    } else if (start.continued) {
      std::memcpy(chained, chain_, kBlock);
      std::memcpy(chained + kBlock, block, kBlock);
      ends = cipher.padDecrypt(chained, 2 * kBlock, plain) >= 0;
    } else {
      ends = cipher.padDecrypt(block, kBlock, plain) >= 0;
    }
    // tested stays at a cut: the same cut is found again. A cut that waits
    // for its deciding blocks stands; the front decides again when they come.
    if (ends && weighCut(cipher, block, start.offset + candidate, candidate) != AtPadding::kGoOn) return candidate;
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
    // receives only when it is a link packet or no later receive starts one.
    bool take = false;
    if (cut > 0) {
      decrypt(cipher, front_, cut, text);
      take = receiveStarts_.empty() || receiveStarts_.front().offset >= cut || isLinkPacket(text);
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
        if (isLinkPacket(candidateText)) {
          resync = it->offset;
          break;
        }
        it = receiveStarts_.erase(it);  // its first message is no link packet: no start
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
