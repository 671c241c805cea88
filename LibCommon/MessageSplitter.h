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
//    size: 1024 in the plug-ins, 4096 in the daemon). When the bytes left
//    after cutting exceed that, they cannot start with a message and are all
//    dropped, with a warning (HLPR_Warning); the next bytes received are taken
//    as the start of a new message, so the connection stays usable.
//
// A false cut is possible by construction: a message whose plain text ends an
// inner 16-byte block with bytes that read as padding (0x01, or 0x02 0x02,
// ...) is cut there, and its rest is taken as the start of another message.
// Link packets are printable text, which never holds those bytes, so real
// traffic is not affected; garbage can come out as a "message" with a chance
// of about 1 in 256 per block, exactly as a receiver without the splitter
// would decrypt it. The bytes on the wire are the same as without a splitter.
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
  std::string key_;
  std::vector<unsigned char> pending_;
  // Bytes at the front of pending_ whose block boundaries were already tested
  // and found without a valid padding (a multiple of kBlockSize).
  std::size_t scanned_ = 0;
};
