// Cuts the received byte stream of an AES link connection back into messages.
//
// The link has no framing: a message is one AES-256-CBC cipher text (PKCS#7
// padding, all-zero IV, see Aes.h) handed to one send call, and nothing marks
// where it ends. TCP is free to deliver two cipher texts in one receive, or one
// cipher text in several, so the receiving end cannot take one receive as one
// message. The splitter keeps what was received in a pending buffer and finds
// the ends of the messages in it:
//
//  - Under CBC the plain text of cipher block k is D(C[k]) XOR C[k-1], with
//    the zero IV in place of C[-1] for the first block of a message. Whether
//    the message could end after block k therefore depends on those two blocks
//    only, and each 16-byte boundary is tested exactly once: the work is
//    linear in the bytes received.
//  - A message is cut at the FIRST boundary whose block ends in a valid
//    PKCS#7 padding (1 to 16 bytes, each holding the pad length); the bytes up
//    to there are decrypted as one cipher text.
//  - An incomplete tail waits for the next receive.
//  - A message never has more than kLimit cipher bytes (the flavour's buffer
//    size: 1024 in the plug-ins, 4096 in the daemon).
//
// Stray bytes (a bad block, a cipher text under another key, a truncated
// cipher text, a few random bytes) must not cost more than the messages that
// arrive in the same receive. A message sent in its own send call after them
// usually starts a receive of its own, so every receive that began after the
// pending bytes is remembered as a possible fresh start. When the pending
// bytes hold no message yet, or their first "message" is no link text, and a
// later receive start begins a message that is link text (printable ASCII,
// as every link packet is), the bytes before that start are dropped as stray
// and splitting goes on from there. A message split over several receives
// still completes from its true start, which always comes first. Pending
// bytes beyond kLimit cannot start a message: they are dropped up to the
// first remembered receive start that can still begin one (or all of them).
// Dropped bytes are reported with one warning (HLPR_Warning) per splitter,
// that is per connection; later drops are silent.
//
// A boundary can read as a message end by accident: a plain text whose inner
// 16-byte block ends in bytes that read as padding (0x01, or 0x02 0x02, ...)
// passes the padding test there. Honest senders never send those bytes (link
// packets are printable text), but a hostile or broken one can, and a false
// cut would take the rest of its message as the start of the next one: the
// message after it would be decrypted against the wrong block and lost. So
// when a whole block follows a boundary that passes the test, that block is
// read both ways: as the first block of a new message (against the zero IV)
// and as the next block of the current one (against the block before it).
// One of the two readings is the sender's text, the other random bytes; the
// cut stands unless the second reading looks more like text (printable bytes
// and padding), and then the message goes on. Without a following block the
// cut stands (a message normally arrives whole); when the block arrives
// later, the same two readings of the front's first block decide whether the
// front goes on from the message cut before it, and then it is decrypted
// against that message's last block (the crafted message arrives in two
// pieces). Either way the message after a crafted one starts where it
// really starts. Garbage can still come out as a
// "message" with a chance of about 1 in 256 per block, exactly as a receiver
// without the splitter would decrypt it. The bytes on the wire are the same
// as without a splitter.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "LibCommonFlavour.h"
#include "StringEx.h"

class MessageSplitter {
 public:
  // The largest cipher text of one message, and the most bytes kept pending.
  static constexpr std::size_t kLimit = static_cast<std::size_t>(zv::kBufferSize);
  static constexpr std::size_t kBlockSize = 16;

  MessageSplitter() = default;
  explicit MessageSplitter(const StringEx& keyText) : key_(keyText.c_str()) {}

  // The link's key text (the whole text; the AES key is derived from it).
  // Pending bytes are kept.
  void setKey(const StringEx& keyText) { key_ = keyText.c_str(); }

  // Appends received bytes to the pending buffer and appends every message
  // they complete to messages, in order, as plain bytes (which may hold NUL
  // bytes; a message whose plain text is empty is consumed but not returned).
  // Meant to be called with what one receive returned (at most kLimit bytes);
  // any length works.
  void feed(const unsigned char* data, std::size_t length, std::vector<std::string>& messages);

  // Bytes kept for the next feed; never more than kLimit after a feed.
  std::size_t pendingSize() const { return pending_.size(); }

  // Forgets the pending bytes.
  void clear();

 private:
  // A place in pending_ where a message may begin, and how many of its bytes
  // had their block boundaries tested and found without a valid padding (a
  // multiple of kBlockSize): each boundary is tested once per start.
  struct Start {
    std::size_t offset;
    std::size_t tested;
    // The front only: the message goes on from the one cut just before it
    // (its first block is chained to that message's last cipher block, not
    // to the zero IV).
    bool continued = false;
  };
  class Cipher;

  // The first boundary with a valid padding of the message that begins at
  // start: its length in bytes, or 0 when none is complete yet.
  std::size_t firstCut(Cipher& cipher, Start& start) const;
  // Whether the boundary cut bytes into the message that begins at start,
  // which passed the padding test, is no message end: the block after it
  // reads more like text as the current message's next block than as a new
  // message's first. False when no whole block follows yet.
  bool falseCut(Cipher& cipher, const Start& start, std::size_t cut) const;
  static bool readsAsContinuation(Cipher& cipher, const unsigned char* before, const unsigned char* block);
  // Decrypts the cipher text of length bytes of the message that begins at
  // start into plain (plain bytes, possibly empty).
  void decrypt(Cipher& cipher, const Start& start, std::size_t length, std::string& plain) const;
  // Removes the first count pending bytes; the remembered start at count (if
  // any) becomes the front. A message cut off leaves its last cipher block
  // as the chain of what follows; stray bytes leave none and are reported
  // once.
  void consume(std::size_t count, bool stray);

  std::string key_;
  std::vector<unsigned char> pending_;
  Start front_{0, 0};  // the message that begins at the front of pending_
  // The last cipher block of the message cut off just before the front.
  unsigned char chain_[kBlockSize] = {};
  bool haveChain_ = false;
  // Offsets where later receives began, after the front, in order.
  std::vector<Start> receiveStarts_;
  bool reportedDrop_ = false;
};
