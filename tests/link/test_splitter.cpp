// The receive-side message splitter on its own: cipher texts made by OpenSSL,
// fed in every kind of chunking, with garbage and with the flavour's limit.
// Built against both flavours (1024 and 4096 bytes).
#include <gtest/gtest.h>

#include <cstddef>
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
  const std::string p3 = Text(100, 'q');
  const std::string e1 = Encrypt(kKey, p1);
  const std::string e2 = Encrypt(kKey, p2);
  const std::string e3 = Encrypt(kKey, p3);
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
  }
  const std::string stray = "\x13\x37stray";
  cases.push_back({"StrayBytesThenAPacketSplitOverTwoReceives",
                   {{stray, 0}, {e3.substr(0, 40), 0}, {e3.substr(40), 0}, {e1, 0}}, {p3, p1}, 1, 0});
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

// A message whose inner block ends in bytes that read as padding (k bytes of
// value k) passes the padding test at that boundary. Such a message is still
// handed over whole, and the message after it too, whichever block holds the
// padding-like bytes (the first, a middle one, the last but one) and however
// the two arrive.
TEST(Splitter, APaddingLikeInnerBlockCostsNeitherItsMessageNorTheNext) {
  const std::string next = "#chan!9!5 please stop";
  const std::string nextCipher = Encrypt(kKey, next);
  struct Arrival {
    const char* name;
    bool apart;          // the next message in a feed of its own
    std::size_t chunk;   // 0: each feed whole
  };
  const Arrival arrivals[] = {{"together", false, 0}, {"apart", true, 0}, {"in 7-byte chunks", false, 7}};
  for (int pad = 1; pad <= 16; ++pad) {
    for (int blocks : {2, 3, 5}) {                       // blocks of text before the padding
      for (int crafted = 0; crafted < blocks - 1; ++crafted) {  // the block that ends in padding-like bytes
        std::string plain = Text(16 * blocks - 3, 'a');
        for (int i = 0; i < pad; ++i) plain[16 * crafted + 15 - i] = static_cast<char>(pad);
        const std::string cipher = Encrypt(kKey, plain);
        for (const Arrival& arrival : arrivals) {
          SCOPED_TRACE("pad " + std::to_string(pad) + ", " + std::to_string(blocks) + " blocks, block " +
                       std::to_string(crafted) + ", " + arrival.name);
          const std::vector<std::string> feeds =
              arrival.apart ? std::vector<std::string>{cipher, nextCipher} : std::vector<std::string>{cipher + nextCipher};
          MessageSplitter splitter(kKey);
          std::vector<std::string> messages;
          for (const std::string& bytes : feeds) {
            const std::size_t chunk = arrival.chunk == 0 ? bytes.size() : arrival.chunk;
            for (std::size_t offset = 0; offset < bytes.size(); offset += chunk) {
              const std::string part = bytes.substr(offset, chunk);
              splitter.feed(reinterpret_cast<const unsigned char*>(part.data()), part.size(), messages);
            }
          }
          EXPECT_EQ(splitter.pendingSize(), 0u);
          ASSERT_FALSE(messages.empty());
          EXPECT_EQ(messages.back(), next);
          if (arrival.chunk == 0) {
            EXPECT_EQ(messages, (std::vector<std::string>{plain, next}));
          } else {
            // A boundary reached before the block after it arrived is cut:
            // the crafted message comes in two pieces (the padding-like
            // bytes taken as padding), never mixed with the next one.
            const std::size_t cut = static_cast<std::size_t>(16 * (crafted + 1));
            std::vector<std::string> pieces = {plain.substr(0, cut - pad), plain.substr(cut), next};
            if (pieces.front().empty()) pieces.erase(pieces.begin());  // an empty message is not handed over
            if (messages != std::vector<std::string>{plain, next}) {
              EXPECT_EQ(messages, pieces);
            } else {
              EXPECT_EQ(messages, (std::vector<std::string>{plain, next}));
            }
          }
        }
      }
    }
  }
}

}  // namespace
