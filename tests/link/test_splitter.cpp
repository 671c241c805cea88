// The receive-side message splitter on its own: cipher texts made by OpenSSL,
// fed in every kind of chunking, with garbage and with the flavour's limit.
// Built against both flavours (1024 and 4096 bytes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "LinkOracle.h"
#include "LinkTestPeer.h"
#include "MessageSplitter.h"

namespace {

using linktest::Encrypt;
using linktest::GarbageWithoutMessage;

constexpr std::size_t kLimit = MessageSplitter::kLimit;
const std::string kKey = "splitter key";

// Printable text (link packets never hold the bytes 0x01 to 0x10).
std::string Text(std::size_t length, char first) {
  std::string text(length, ' ');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('!' + (first - '!' + i) % 90);
  return text;
}

// Bytes fed in chunks of the given size (0: all in one feed).
struct Piece {
  std::string bytes;
  std::size_t chunk;
};

struct SplitCase {
  std::string name;
  std::vector<Piece> pieces;
  std::vector<std::string> expected;
  std::size_t drops;
  std::size_t pendingAfter;
};

std::vector<SplitCase> Cases() {
  const std::string a = "NONE!1!NONE";
  const std::string b = "#channel!8!player reason words";
  const std::string c = Text(300, 'c');
  const std::string largest1 = Text(kLimit - 1, 'x');
  const std::string largest2 = Text(kLimit - 1, 'y');
  const std::string tooLong = Text(kLimit, 'z');
  const std::string eb = Encrypt(kKey, b);
  const std::string ec = Encrypt(kKey, c);
  const std::string abc = Encrypt(kKey, a) + ec + eb;
  const std::string garbage = GarbageWithoutMessage(kKey, kLimit + 16, 1);
  const std::string withNul = std::string("ab\0cd", 5);
  return {
      {"WholeMessage", {{Encrypt(kKey, b), 0}}, {b}, 0, 0},
      {"TwoMessagesInOneReceive", {{Encrypt(kKey, a) + eb, 0}}, {a, b}, 0, 0},
      {"ByteByByte", {{abc, 1}}, {a, c, b}, 0, 0},
      {"OddChunks", {{abc, 7}}, {a, c, b}, 0, 0},
      {"BlockChunks", {{abc, 16}}, {a, c, b}, 0, 0},
      {"LargestMessage", {{Encrypt(kKey, largest1), 100}}, {largest1}, 0, 0},
      {"LargestMessagesBackToBack", {{Encrypt(kKey, largest1) + Encrypt(kKey, largest2), kLimit}},
       {largest1, largest2}, 0, 0},
      {"IncompleteTailWaits", {{Encrypt(kKey, a) + eb.substr(0, 5), 0}}, {a}, 0, 5},
      {"TailCompletedByTheNextReceive", {{Encrypt(kKey, a) + eb.substr(0, 21), 0}, {eb.substr(21), 0}},
       {a, b}, 0, 0},
      {"PaddingOnlyBlockIsConsumedSilently", {{Encrypt(kKey, "") + Encrypt(kKey, a), 0}}, {a}, 0, 0},
      {"PlainBytesComeBackRaw", {{Encrypt(kKey, withNul), 0}}, {withNul}, 0, 0},
      {"GarbageUpToTheLimitWaits", {{garbage.substr(0, kLimit), 0}}, {}, 0, kLimit},
      {"GarbagePastTheLimitIsDropped", {{garbage, 16}, {Encrypt(kKey, a), 0}}, {a}, 1, 0},
      {"GarbagePastTheLimitInOneReceiveIsDropped", {{garbage, 0}, {Encrypt(kKey, a), 0}}, {a}, 1, 0},
      // A message that arrives in the receive that overflows goes with the garbage.
      {"MessageInTheOverflowingReceiveIsLost",
       {{garbage.substr(0, kLimit), 0}, {garbage.substr(kLimit) + Encrypt(kKey, a), 0}, {eb, 0}}, {b}, 1, 0},
      {"MessageLongerThanTheLimitIsDropped", {{Encrypt(kKey, tooLong), kLimit}, {eb, 0}}, {b}, 1, 0},
  };
}

// Stray bytes of every kind the link meets, each followed by valid packets
// that come in receives of their own: the stray bytes cost nothing else.
std::vector<SplitCase> StrayCases() {
  const std::string p1 = "1!12!~VALID~";
  const std::string p2 = "#chan!8!somebody bad words";
  const std::string p3 = "#chan!11!" + Text(100, 'q');
  const std::string e1 = Encrypt(kKey, p1);
  const std::string e2 = Encrypt(kKey, p2);
  const std::string e3 = Encrypt(kKey, p3);
  // A kick answer with a Chinese name (UTF-8): no ASCII after its tag and code.
  const std::string p4 = "al!8!\xE5\xBC\xA0\xE4\xBC\x9F\xE6\x9D\x8E\xE5\xA8\x9C\xE7\x8E\x8B\xE8\x8A\xB3";
  const std::string e4 = Encrypt(kKey, p4);
  const std::string truncated = Encrypt(kKey, Text(40, 't'));  // three blocks
  const std::vector<std::pair<std::string, std::string>> strays = {
      {"BadBlock", GarbageWithoutMessage(kKey, 16, 3)},
      {"CipherTextUnderAnotherKey", Encrypt("another key", p2)},
      {"TruncatedCipherText", truncated.substr(0, 32)},
      {"TruncatedCipherTextMidBlock", truncated.substr(0, 37)},
      {"SevenStrayBytes", "\x13\x37stray"},
  };
  std::vector<SplitCase> cases;
  for (const auto& stray : strays) {
    cases.push_back({stray.first + "ThenThreePackets", {{stray.second, 0}, {e1, 0}, {e2, 0}, {e3, 0}},
                     {p1, p2, p3}, 1, 0});
    cases.push_back({stray.first + "ThenANonAsciiPacket", {{stray.second, 0}, {e4, 0}, {e1, 0}}, {p4, p1}, 1, 0});
  }
  const std::string stray = "\x13\x37stray";
  cases.push_back({"StrayBytesThenAPacketSplitOverTwoReceives",
                   {{stray, 0}, {e3.substr(0, 40), 0}, {e3.substr(40), 0}, {e1, 0}}, {p3, p1}, 1, 0});
  cases.push_back({"StrayBytesThenANonAsciiPacketSplitOverTwoReceives",
                   {{stray, 0}, {e4.substr(0, 21), 0}, {e4.substr(21), 0}, {e1, 0}}, {p4, p1}, 1, 0});
  cases.push_back({"StrayBytesThenTwoPacketsInOneReceive", {{stray, 0}, {e1 + e2, 0}}, {p1, p2}, 1, 0});
  cases.push_back({"StrayBytesTwiceAreReportedOnce", {{stray, 0}, {e1, 0}, {stray, 0}, {e2, 0}, {e3, 0}},
                   {p1, p2, p3}, 1, 0});
  // Bytes that arrive together with stray bytes go with them.
  cases.push_back({"PacketInTheStrayReceiveIsLost", {{stray + e1, 0}, {e2, 0}}, {p2}, 1, 0});
  return cases;
}

class SplitterTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitterTable, HandsOverWholeMessagesAndKeepsTheLimit) {
  const SplitCase& param = GetParam();
  linktest::WarningCapture warnings;
  MessageSplitter splitter(kKey);
  std::vector<std::string> messages;
  for (const Piece& piece : param.pieces) {
    const std::size_t chunk = piece.chunk == 0 ? piece.bytes.size() : piece.chunk;
    for (std::size_t offset = 0; offset < piece.bytes.size(); offset += chunk) {
      const std::string part = piece.bytes.substr(offset, chunk);
      splitter.feed(reinterpret_cast<const unsigned char*>(part.data()), part.size(), messages);
      ASSERT_LE(splitter.pendingSize(), kLimit) << "after " << offset + part.size() << " bytes";
    }
  }
  EXPECT_EQ(messages, param.expected);
  EXPECT_EQ(warnings.count("dropped"), param.drops);
  EXPECT_EQ(splitter.pendingSize(), param.pendingAfter);
}

INSTANTIATE_TEST_SUITE_P(Chunkings, SplitterTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SplitCase>& test) { return test.param.name; });
INSTANTIATE_TEST_SUITE_P(StrayBytes, SplitterTable, ::testing::ValuesIn(StrayCases()),
                         [](const ::testing::TestParamInfo<SplitCase>& test) { return test.param.name; });

// What the splitter takes for a link packet: the form both ends accept (a tag
// of printable ASCII without blanks, "!", a decimal code, "!"), in link text.
TEST(Splitter, LinkPacketsAreLinkTextInTheFormBothEndsAccept) {
  const std::pair<std::string, bool> cases[] = {
      {"#chan!8!somebody bad words", true},
      {"NONE!1!NONE", true},
      {"5!12!~VALID~", true},
      {"al!8!\xE5\xBC\xA0\xE4\xBC\x9F", true},             // UTF-8 payload
      {"#chan!9!M\xFCller", true},                               // latin1 payload
      {"#chan!!8!x", true},                                       // empty tokens are skipped
      {"a!-5!x", true},                                           // the plug-in reads a sign
      {"#chan!8!", true},
      {"!8!x", false},                                            // no tag
      {"#ch an!8!x", false},                                      // a blank in the tag
      {"#ch\xC3\xA4n!8!x", false},                               // a tag that is not ASCII
      {"#chan!8x!y", false},
      {"#chan!!x", false},
      {"#chan!1234567890!x", false},                              // ten digits
      {"#chan!8", false},
      {"#chan!8!bell\x07", false},                                // a control byte
      {"#chan!8!two\r\nlines", false},                            // line breaks are control bytes too
      {"#chan!8!del\x7F", false},
      {std::string("#chan!8!n\0ul", 12), false},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageSplitter::isLinkPacket(c.first), c.second) << c.first;
}

// How a message and the one after it reach the splitter.
struct Delivery {
  const char* name;
  bool apart;         // each cipher text in a receive of its own
  std::size_t chunk;  // 0: each receive whole
};
const Delivery kDeliveries[] = {{"together", false, 0}, {"apart", true, 0}, {"in 7-byte pieces", false, 7}};

// The messages the splitter makes of the cipher texts, delivered so.
std::vector<std::string> Split(const std::string& keyText, const std::vector<std::string>& cipherTexts,
                               const Delivery& delivery, std::size_t* pendingAfter = nullptr) {
  std::vector<std::string> receives;
  for (const std::string& cipher : cipherTexts) {
    if (delivery.apart || receives.empty()) {
      receives.push_back(cipher);
    } else {
      receives.back() += cipher;
    }
  }
  MessageSplitter splitter(keyText);
  std::vector<std::string> messages;
  for (const std::string& bytes : receives) {
    const std::size_t chunk = delivery.chunk == 0 ? bytes.size() : delivery.chunk;
    for (std::size_t offset = 0; offset < bytes.size(); offset += chunk) {
      const std::string part = bytes.substr(offset, chunk);
      splitter.feed(reinterpret_cast<const unsigned char*>(part.data()), part.size(), messages);
    }
  }
  if (pendingAfter != nullptr) *pendingAfter = splitter.pendingSize();
  return messages;
}

// A random name of count characters of the script: CJK ideographs, Cyrillic
// and French accented letters as UTF-8, German letters as latin1 bytes.
enum class Script { kChinese, kCyrillic, kFrench, kLatin1 };

std::string Utf8(unsigned code) {
  std::string bytes;
  if (code < 0x80) {
    bytes += static_cast<char>(code);
  } else if (code < 0x800) {
    bytes += static_cast<char>(0xC0 | (code >> 6));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    bytes += static_cast<char>(0xE0 | (code >> 12));
    bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (code & 0x3F));
  }
  return bytes;
}

std::string Name(Script script, std::size_t count, std::mt19937& random) {
  static const unsigned kFrench[] = {0xE9, 0xE8, 0xEA, 0xE0, 0xE7, 0xF4, 0xEE, 0xFB, 0xC9, 0xEF};
  static const unsigned char kLatin1[] = {0xE4, 0xF6, 0xFC, 0xC4, 0xD6, 0xDC, 0xDF, 0xE9, 0xF1, 0xE5};
  std::string name;
  for (std::size_t i = 0; i < count; ++i) {
    switch (script) {
      case Script::kChinese: name += Utf8(0x4E00 + random() % 0x5200); break;
      case Script::kCyrillic: name += Utf8(0x0410 + random() % 0x40); break;
      case Script::kFrench: name += Utf8(kFrench[random() % 10]); break;
      case Script::kLatin1: name += static_cast<char>(kLatin1[random() % 10]); break;
    }
  }
  return name;
}

// Packets that carry names and reasons in any script: UTF-8 or latin1 bytes
// from 0x20 up fill their first block right behind the ASCII tag and code.
// Such a packet after another one arrives exactly as sent, under any key,
// together with the one before it, in a receive of its own, or in 7-byte
// pieces. Every shape (script and tag) runs under kKeysPerShape keys (fewer
// in the sanitizer builds, which look for memory and thread faults, not for
// rare keys).
TEST(Splitter, PacketsInAnyScriptArriveExactlyUnderEveryKey) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kKeysPerShape = 500;
#else
  constexpr int kKeysPerShape = 10000;
#endif
  const std::pair<const char*, Script> scripts[] = {
      {"Chinese", Script::kChinese}, {"Cyrillic", Script::kCyrillic}, {"French", Script::kFrench},
      {"latin1", Script::kLatin1}};
  // ASCII prefixes of 4 to 13 bytes: the tag and the code of a packet (four
  // bytes is the shortest: a one-letter tag, "!", a digit, "!").
  const char* const prefixes[] = {"a!3!",      "al!3!",      "#cs!8!",      "#chn!8!",      "#chan!8!",
                                  "#chan1!9!", "#chan12!9!", "#channel!8!", "#zelvarin!8!", "#zelvarin!10!"};
  std::mt19937 random(20261215);
  std::map<std::string, int> lost;
  for (const auto& script : scripts) {
    for (const char* prefix : prefixes) {
      for (int key = 0; key < kKeysPerShape; ++key) {
        const std::string keyText = "key " + std::to_string(random());
        const std::string before = std::string(prefix) + Name(script.second, 1 + random() % 12, random) + " was kicked";
        const std::string packet = std::string(prefix) + Name(script.second, 2 + random() % 20, random) +
                                   (random() % 2 == 0 ? "" : " bad words in any script");
        const std::vector<std::string> cipherTexts = {Encrypt(keyText, before), Encrypt(keyText, packet)};
        for (const Delivery& delivery : kDeliveries) {
          std::size_t pending = 0;
          if (Split(keyText, cipherTexts, delivery, &pending) != std::vector<std::string>{before, packet} ||
              pending != 0) {
            ++lost[std::string(script.first) + " behind \"" + prefix + "\", " + delivery.name];
          }
        }
      }
    }
  }
  for (const auto& entry : lost) ADD_FAILURE() << entry.second << " of " << kKeysPerShape << " lost: " << entry.first;
}

// The one place where two readings are weighed: a boundary that passes the
// padding test, followed by a block that, read as the next block of the same
// message, would end it too. Under this key the keep-alive answer after
// "#chan!8!somebody was kicked" is such a block (it is a whole packet of one
// block), and a link packet follows it. A cut before a link packet stands:
// all three arrive exactly, however they come.
TEST(Splitter, ACutBeforeALinkPacketStandsWhenTheNextBlockCouldEndTheMessageBeforeIt) {
  const std::string key = "link key 26";
  const std::vector<std::string> packets = {"#chan!8!somebody was kicked", "NONE!2!NONE", "#chan!6!de_dust2"};
  std::vector<std::string> cipherTexts;
  for (const std::string& packet : packets) cipherTexts.push_back(Encrypt(key, packet));
  std::string plain;
  ASSERT_TRUE(linktest::Decrypt(key, cipherTexts[0].substr(cipherTexts[0].size() - 16) + cipherTexts[1], plain));
  for (const Delivery& delivery : kDeliveries) {
    SCOPED_TRACE(delivery.name);
    std::size_t pending = 0;
    EXPECT_EQ(Split(key, cipherTexts, delivery, &pending), packets);
    EXPECT_EQ(pending, 0u);
  }
}

// Only a peer that does not blank control bytes sends a message whose inner
// block ends in bytes that read as padding (k bytes of value k). The cut at
// that boundary stands: the message arrives in two pieces, the text before
// the padding-like bytes and the rest, decrypted as a message of its own
// (its first block garbled). When the padding-like bytes end the last block
// but one, the message arrives whole when the message after it came in the
// same receive, and otherwise as its text in two pieces (the cut is taken
// back once the next message shows where it starts). The message after it
// always arrives exactly.
TEST(Splitter, APaddingLikeInnerBlockCostsOnlyItsOwnMessage) {
  const std::string next = "#chan!9!5 please stop";
  const std::string nextCipher = Encrypt(kKey, next);
  for (int pad = 1; pad <= 16; ++pad) {
    for (int blocks : {2, 3, 5}) {                              // blocks of text before the padding
      for (int crafted = 0; crafted < blocks - 1; ++crafted) {  // the block that ends in padding-like bytes
        std::string plain = Text(16 * blocks - 3, 'a');
        for (int i = 0; i < pad; ++i) plain[16 * crafted + 15 - i] = static_cast<char>(pad);
        const std::string cipher = Encrypt(kKey, plain);
        const std::size_t cut = static_cast<std::size_t>(16 * (crafted + 1));
        const bool lastButOne = crafted == blocks - 2;
        // Otherwise the rest read as a message of its own: its first block is
        // read against the zero IV. This key gives one that holds no padding,
        // so the rest ends where the message ends.
        std::string rest;
        std::string shorter;
        if (!lastButOne) {
          ASSERT_TRUE(linktest::Decrypt(kKey, cipher.substr(cut), rest));
          ASSERT_FALSE(linktest::Decrypt(kKey, cipher.substr(cut, 16), shorter));
        }
        for (const Delivery& delivery : kDeliveries) {
          SCOPED_TRACE("pad " + std::to_string(pad) + ", " + std::to_string(blocks) + " blocks, block " +
                       std::to_string(crafted) + ", " + delivery.name);
          std::vector<std::string> expected = {plain.substr(0, cut - pad),
                                               lastButOne ? plain.substr(cut) : rest, next};
          if (lastButOne && !delivery.apart && delivery.chunk == 0) expected = {plain, next};
          if (expected.front().empty()) expected.erase(expected.begin());  // an empty message is not handed over
          std::size_t pending = 0;
          EXPECT_EQ(Split(kKey, {cipher, nextCipher}, delivery, &pending), expected);
          EXPECT_EQ(pending, 0u);
        }
      }
    }
  }
}

// The same under many keys, with messages in other scripts before and after
// the one that a careless peer sent: whatever happens to that one, the
// packets around it arrive exactly.
TEST(Splitter, APaddingLikeInnerBlockCostsNoOtherPacketUnderAnyKey) {
  constexpr int kKeys = 2000;
  std::mt19937 random(1215);
  std::map<std::string, int> lost;
  for (int key = 0; key < kKeys; ++key) {
    const std::string keyText = "careless " + std::to_string(random());
    const std::string before = "#cs!8!" + Name(Script::kChinese, 1 + random() % 10, random);
    // Tags short and long: the code of a long one lies beyond the first block.
    static const char* const kTags[] = {"al", "#cs", "#zelvarin-admins", "#a-rather-long-channel-name"};
    const std::string after = std::string(kTags[random() % 4]) + "!9!" + Name(Script::kCyrillic, 1 + random() % 20, random) +
                              " was gagged";
    const int blocks = 2 + static_cast<int>(random() % 5);
    const int crafted = static_cast<int>(random() % (blocks - 1));
    const int pad = 1 + static_cast<int>(random() % 16);
    std::string plain = "#chan!6!" + Name(Script::kFrench, 8 * blocks, random);
    plain.resize(16 * blocks - 3);
    for (int i = 0; i < pad; ++i) plain[16 * crafted + 15 - i] = static_cast<char>(pad);
    const std::vector<std::string> cipherTexts = {Encrypt(keyText, before), Encrypt(keyText, plain),
                                                  Encrypt(keyText, after)};
    for (const Delivery& delivery : kDeliveries) {
      const std::vector<std::string> messages = Split(keyText, cipherTexts, delivery);
      const bool intact = messages.size() >= 2 && messages.front() == before && messages.back() == after &&
                          std::count(messages.begin(), messages.end(), after) == 1;
      if (!intact) ++lost[std::string(crafted == blocks - 2 ? "last block but one" : "another block") + ", " +
                           delivery.name];
    }
  }
  for (const auto& entry : lost) ADD_FAILURE() << entry.second << " of " << kKeys << " lost: " << entry.first;
}

}  // namespace
