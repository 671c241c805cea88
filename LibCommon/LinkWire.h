// One message on the wire of a link connection, for both ends: the plug-in's
// endpoint and the daemon's (each keeps its own classes and threads; this is
// the byte work they share).
//
// Transport rules: one message is one cipher text (AES-256-CBC of the whole
// text, key from the MD5 of the key text, see Aes.h) written completely, with
// no length prefix and no terminator; a text is sent up to its first NUL and
// at most kMaxPlainText characters. Link text is any byte from 0x20 up but
// 0x7F (names and reasons come as UTF-8 or latin1): on the AES channel every
// control byte, CR and LF included, becomes a blank, on the way out and on
// the way in, because the receiving splitter takes a block that ends in
// padding-like bytes (1 to 16 bytes of their own length) for a message end.
// No packet needs a line break, and a player's name or a reason may hold
// any byte: blanked, none of them can make a false cut.
//
// The plain channel (the daemon's IRC connection) carries bytes as they are:
// a receive takes at most kMaxPlainText bytes, so that no byte of the stream
// is lost, and a NUL byte becomes a blank (a NUL is no end of the block, and
// a block is never empty: only a receive of 0 bytes means the peer closed).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "LibCommonFlavour.h"
#include "MessageSplitter.h"
#include "StringEx.h"

namespace zv::link {

constexpr int kChannelPlain = 0;
constexpr int kChannelAes = 1;
// Longest text sent as one message (its cipher text fills kBufferSize bytes),
// and the most plain bytes one receive takes.
constexpr int kMaxPlainText = zv::kBufferSize - 1;
// Most bytes taken by one receive call.
constexpr int kReceiveBufferSize = zv::kBufferSize;

// Turns every control byte (below 0x20, and 0x7F) into a blank; true when
// any was.
bool blankControlBytes(std::string& text);

// Sends one message completely on the socket: the text up to its first NUL,
// cut to kMaxPlainText characters, on the AES channel with its control bytes
// blanked and encrypted under the whole key text. Returns the bytes written,
// 0 when nothing was sent (an empty text, a failed encryption), -1 when the
// socket failed (the caller marks its connection not connected). Never raises
// SIGPIPE.
int sendMessage(int socket, int channelType, const StringEx& keyText, const StringEx& text);

// The receiving side of one connection: what arrived but does not yet hold a
// whole message waits here for the next receive.
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(const StringEx& keyText) : splitter_(keyText) {}

  // The key text of the AES channel; pending bytes are kept.
  void setKey(const StringEx& keyText) { splitter_.setKey(keyText); }

  // ONE receive call on the socket (repeated only when a signal interrupted
  // it) and the messages it completed, appended in order. AES channel: every
  // whole cipher text, decrypted, cut at its first NUL, its control bytes
  // blanked (reported once per connection), empty ones left out. Plain
  // channel: the bytes received as one text. Returns the bytes received, 0
  // when the peer closed the connection, -1 on error.
  int receive(int socket, int channelType, std::vector<StringEx>& messages);

  // Bytes that hold no whole message yet (AES channel).
  std::size_t pendingSize() const { return splitter_.pendingSize(); }

 private:
  MessageSplitter splitter_;
  std::vector<std::string> split_;
  bool reportedControlBytes_ = false;
};

}  // namespace zv::link
