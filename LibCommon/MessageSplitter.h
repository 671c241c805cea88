// Cuts the received byte stream of an AES link connection back into messages.
//
// The link has no framing: a message is one AES-256-CBC cipher text (PKCS#7
// padding, all-zero IV, see Aes.h) written whole, and nothing marks where it
// ends. TCP is free to deliver two cipher texts in one receive, or one cipher
// text in several, so the receiving end cannot take one receive as one
// message. The splitter keeps what was received in a pending buffer and finds
// the ends of the messages in it:
//
//  - Under CBC the plain text of cipher block k is D(C[k]) XOR C[k-1], with
//    the zero IV in place of C[-1] for the first block of a message. Whether
//    the message could end after block k therefore depends on those two blocks
//    only, and each 16-byte boundary is tested once per message start.
//  - A message is cut at the FIRST boundary whose block ends in a valid
//    PKCS#7 padding (1 to 16 bytes, each holding the pad length); the bytes up
//    to there are decrypted as one cipher text.
//  - An incomplete tail waits for the next receive.
//  - A message never has more than kLimit cipher bytes (the flavour's buffer
//    size: 1024 in the plug-ins, 4096 in the daemon).
//
// Link text is any byte from 0x20 up but 0x7F: names and reasons come as
// UTF-8 or latin1, and both ends send every control byte, CR and LF
// included, as a blank. A padding is 1 to 16 bytes of its own length, so
// inside a message of such text no boundary passes the test; the first one
// that passes is the message's end, whatever the script of its text and
// whatever the key. Nothing here guesses from how text looks: the cut stands.
//
// Link packets are a tag, a decimal code and a payload joined by "!" (such
// as "#chan!8!name reason"); both ends take only packets whose tag is
// printable ASCII without blanks (an IRC channel or nick, a node id, "NONE")
// and whose code is decimal. A message of link text in that form is a link
// packet here; that is what the rules below ask of bytes before they let
// them decide anything. Bytes decrypted against the wrong block are random:
// they make such a tag about as often as 16 random bytes are all printable
// ASCII, that is practically never.
//
// A message with padding-like bytes at the end of an inner block (only a peer
// that holds the key but does not blank control bytes sends one) passes the
// test there: a false cut. It costs that message, which arrives in
// pieces, the later one with a garbled first block. The one case where it
// could also cost the next message is a false cut right before the message's
// last block: read as the first block of a message of its own, that block
// would not end where the message ends, and its bytes would swallow the next
// message's first block. So when a whole block follows a cut, and that block,
// read as the current message's next block, ends in a valid padding, the two
// readings are weighed by the messages they make: the cut is taken back when
// the message that then starts after that block is a complete link packet and
// the message that the cut would start is not. A cut before a link packet
// always stands, so a packet is never joined to the message before it.
// Without the blocks that decide, the cut stands; when they arrive later, the
// same test of the front's first block decides whether the front goes on from
// the message cut before it (and is then decrypted against that message's
// last block: the careless message arrives in two pieces). Either way the
// message after it starts where it really starts.
//
// Stray bytes (a bad block, a cipher text under another key, a truncated
// cipher text, a few random bytes) must not cost more than the messages that
// arrive in the same receive. A message sent in its own send call after them
// usually starts a receive of its own, so every receive that began after the
// pending bytes is remembered as a possible fresh start. When the pending
// bytes hold no message yet, or their first "message" spans such a start and
// is no link packet, and a later receive start begins a message that is one,
// the bytes before that start are dropped as stray and splitting goes on from
// there. A message split over several receives still completes from its true
// start, which always comes first. Pending bytes beyond kLimit cannot start a
// message: they are dropped up to the first remembered receive start that can
// still begin one (or all of them). Dropped bytes are reported with one
// warning (HLPR_Warning) per splitter, that is per connection; later drops
// are silent. Garbage can still come out as a "message" with a chance of
// about 1 in 256 per block, exactly as a receiver without the splitter would
// decrypt it. The bytes on the wire are the same as without a splitter.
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

  // True when the text is a link packet: link text that starts with a tag of
  // printable ASCII without blanks or "!", then "!" (one or more), a code of
  // one to nine decimal digits (a "-" before them allowed) and "!".
  static bool isLinkPacket(const std::string& text);

 private:
  // A place in pending_ where a message may begin, and how many of its bytes
  // had their block boundaries tested (a multiple of kBlockSize): each
  // boundary is tested once per start.
  struct Start {
    std::size_t offset;
    std::size_t tested;
    // The front only: whether it goes on from the message cut just before it
    // (its first block is chained to that message's last cipher block, not to
    // the zero IV) is decided; and whether it does.
    bool decided = false;
    bool continued = false;
    // The front only: the whole blocks pending when that could not be decided
    // yet (it is tried again once more have come).
    std::size_t undecidedBlocks = 0;
  };
  class Cipher;

  // What the bytes from offset hold, read as a new message (its first block
  // against the zero IV) up to its first boundary with a valid padding.
  enum class Shape { kIncomplete, kNoPacket, kPacket };
  Shape messageAt(Cipher& cipher, std::size_t offset, std::size_t limit) const;
  // A boundary that passed the padding test: the cut stands, is taken back
  // (the message goes on through the next block), or waits for the blocks
  // that decide it. before is the cipher block before the boundary, next the
  // offset of the block after it, length the bytes of the message up to it.
  enum class AtPadding { kCut, kGoOn, kUndecided };
  AtPadding weighCut(Cipher& cipher, const unsigned char* before, std::size_t next, std::size_t length) const;
  // The first boundary of the message that begins at start where it ends:
  // its length in bytes, or 0 when none is complete (or decided) yet.
  std::size_t firstCut(Cipher& cipher, Start& start) const;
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
