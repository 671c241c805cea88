// Forged and malformed link packets. The link cipher (AES-CBC, zero IV) has
// no integrity check: from one recorded login and its recorded 16-byte
// answer, whose plain text is known, an attacker who never learns the key
// builds a two-block packet whose second block decrypts to text of his
// choice after 16 bytes he does not control. The session drops a packet
// whose tag is not printable ASCII or whose code is not a decimal number,
// answers nothing and closes; honest packets keep working.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "LinkTestFixture.h"

namespace {

class LinkForgeryTest : public LinkFixture<CoreTestFixture> {
 protected:
  void SetUp() override {
    LinkFixture<CoreTestFixture>::SetUp();
    if (HasFatalFailure()) return;
    eng().join(1, "Victim", "STEAM_0:0:12", 12);
    eng().clearRecords();
  }

  std::string loginPacket() const { return "1!12!" + linktest::Md5Hex(kChallenge); }

  // A raw connection that has replayed a recorded login and read its answer.
  std::unique_ptr<linktest::Peer> replayLogin(const std::string& recordedLogin) {
    auto attacker = std::make_unique<linktest::Peer>("a key the attacker does not have");
    EXPECT_TRUE(attacker->connect(port_));
    EXPECT_TRUE(attacker->writeRaw(recordedLogin));
    std::string answer;
    EXPECT_TRUE(attacker->readExact(16, answer));
    return attacker;
  }

  void expectClosedWithoutEffect(linktest::Peer& peer, const std::string& what) {
    EXPECT_TRUE(peer.waitClosed()) << what;
    eng().frame();
    EXPECT_TRUE(eng().serverCommands().empty()) << what << "\n" << eng().dump();
    EXPECT_EQ(eng().countLog("closed: malformed packet"), 1u) << what << "\n" << eng().dump();
    EXPECT_FALSE(eng().containsLog("Error during message handling")) << what;
  }
};

TEST_F(LinkForgeryTest, PacketBuiltFromARecordedAnswerKicksNobodyAndClosesTheSession) {
  // What an eavesdropper records from one honest session.
  const std::string recordedLogin = linktest::Encrypt(kKey, loginPacket());
  std::string recordedAnswer;
  {
    auto daemon = std::make_unique<linktest::Peer>(kKey);
    ASSERT_TRUE(daemon->connect(port_));
    ASSERT_TRUE(daemon->writeRaw(recordedLogin));
    ASSERT_TRUE(daemon->readExact(16, recordedAnswer));
    std::string plain;
    ASSERT_TRUE(linktest::Decrypt(kKey, recordedAnswer, plain));
    ASSERT_EQ(plain, "1!12!~VALID~");
  }

  // The known plain block of the answer, padding included, XORed with the
  // wanted one gives the first cipher block; the recorded block follows.
  const std::string known = std::string("1!12!~VALID~") + std::string(4, '\x04');
  std::string forged;
  std::string plain;
  for (char reason = 'a'; reason <= 'z'; ++reason) {
    const std::string wanted = std::string("!8!12 ") + reason + std::string(9, '\x09');
    std::string first(16, '\0');
    for (size_t i = 0; i < 16; ++i) first[i] = static_cast<char>(known[i] ^ wanted[i]);
    forged = first + recordedAnswer;
    // Keep a forgery whose uncontrolled first block holds no '!' or NUL,
    // so that it is read as "<tag>!8!12 <reason>".
    ASSERT_TRUE(linktest::Decrypt(kKey, forged, plain));
    const std::string head = plain.substr(0, 16);
    if (head.find('!') == std::string::npos && head.find('\0') == std::string::npos) break;
    forged.clear();
  }
  ASSERT_FALSE(forged.empty());
  ASSERT_EQ(plain.substr(16, 6), "!8!12 ");

  auto attacker = replayLogin(recordedLogin);
  ASSERT_TRUE(attacker->writeRaw(forged));
  expectClosedWithoutEffect(*attacker, "forged kick");
}

// Each malformed packet is sent by an authenticated session; a valid kick in
// the same write behind it is not carried out either.
TEST_F(LinkForgeryTest, MalformedTagOrCodeClosesTheSession) {
  const std::vector<std::string> packets = {
      "#chan!abc!x",        "#chan!8x!12 spam", "#chan!+8!12 spam",  "#chan!8.0!12 spam",
      "#ch\x01n!8!12 spam", "\xC3\xA9t\xC3\xA9!8!12 spam",           "#chan!1234567890!x",
  };
  for (const std::string& packet : packets) {
    eng().clearRecords();
    auto client = connectClient();
    ASSERT_TRUE(client->writeRaw(linktest::Encrypt(kKey, packet) + linktest::Encrypt(kKey, "#chan!8!12 spam")));
    EXPECT_EQ(client->next(), "<closed>") << packet;
    expectClosedWithoutEffect(*client, packet);
  }
  // Other sessions are not touched.
  auto client = connectClient();
  client->send("NONE!1!NONE");
  EXPECT_EQ(client->next(), "NONE!2!NONE");
}

TEST_F(LinkForgeryTest, HonestTagsStillWork) {
  auto client = connectClient();
  const std::vector<std::string> tags = {"#chan", "NONE", "3", "Some_Nick", "[nick]^`{|}\\-", "#a.b:c&d"};
  for (const std::string& tag : tags) {
    client->send(tag + "!1!NONE");
    EXPECT_EQ(client->next(), tag + "!2!NONE");
  }
  client->send("#chan!-3!x");  // an unknown code is refused as before
  client->send("Nick|away!8!12 spam");
  EXPECT_EQ(client->next(), "Nick|away!8!Victim");
  eng().frame();
  EXPECT_EQ(eng().serverCommands(), std::vector<std::string>{"kickid 12\n"});
  EXPECT_EQ(eng().countLog("[ZELVARIN] Error during message handling.\n"), 1u);
  EXPECT_FALSE(eng().containsLog("malformed"));
}

}  // namespace
