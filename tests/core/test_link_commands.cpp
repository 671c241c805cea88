// Link packets and link commands: a daemon stand-in speaks the wire format
// to a real listener whose sessions are ContentSessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "CoreTestFixture.h"
#include "EngineAccess.h"
#include "LinkTestFixture.h"
#include "MapCycle.h"
#include "PlayerManager.h"
#include "SanctionTestSupport.h"

namespace {

class LinkCommandsTest : public LinkFixture<CoreDbTestFixture> {
 protected:
  void SetUp() override {
    LinkFixture<CoreDbTestFixture>::SetUp();
    if (HasFatalFailure()) return;
    eng().setCvar("zelvarin_serverid", "1");
    eng().setCvar("zelvarin_ircbot_bangagtime", "30");
    // The '!' and '/' in this name show how answers rewrite names: "Bad|Guy\x".
    eng().join(1, "Bad!Guy/x", "STEAM_0:0:5", 5);
    eng().join(2, "Other", "STEAM_0:0:6", 6);
    eng().clearRecords();
  }

  // Runs the engine calls the link commands queued.
  void frame() { eng().frame(); }
};

TEST_F(LinkCommandsTest, AuthenticationGuardsEverything) {
  auto client = connectClient(false);
  // Before authentication nothing but code 12 is looked at.
  client->send("#chan!8!5 spam");
  client->send("NONE!1!NONE");
  client->send("5!12!" + std::string(32, '0'));
  // An all-zero digest is answered ~ERROR~, and the next ping still goes unanswered.
  EXPECT_EQ(client->next(), "5!12!~ERROR~");
  client->send("NONE!1!NONE");
  // Upper-case hex is accepted.
  std::string digest = linktest::Md5Hex(kChallenge);
  std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::toupper(c); });
  client->send("5!12!" + digest);
  EXPECT_EQ(client->next(), "5!12!~VALID~");
  client->send("NONE!1!NONE");
  // Once authenticated, the code-1 ping is answered with code 2 and the same argument.
  EXPECT_EQ(client->next(), "NONE!2!NONE");
  // A wrong digest takes the authentication back.
  client->send("7!12!wrong");
  // After a wrong digest the ping is not answered again until a valid digest comes.
  EXPECT_EQ(client->next(), "7!12!~ERROR~");
  client->send("NONE!1!NONE");
  client->send("7!12!" + linktest::Md5Hex(kChallenge));
  EXPECT_EQ(client->next(), "7!12!~VALID~");

  // The kick sent before authentication queued nothing: no commands, log lines or logged rows.
  frame();
  EXPECT_TRUE(eng().serverCommands().empty()) << eng().dump();
  EXPECT_EQ(eng().logLines(), std::vector<std::string>{});
  EXPECT_EQ(db().rowCount("logged"), 0);
}

TEST_F(LinkCommandsTest, MapNames) {
  eng().writeGameFile("mapcycle.txt", "de_aztec\nde_dust2\ncs_office\n");
  {
    zv::CoreLock lock;
    mc->readInMapCycle();
    mc->setCurrentMap("de_dust2");
    // The current map is de_dust2 and the next in the cycle is cs_office. Codes 6 and 7 answer
    // these and ignore their argument.
    mc->calNextMap();
  }
  auto client = connectClient();
  client->send("#chan!6!NONE");
  client->send("#chan!7!whatever");
  const std::vector<std::string> answers = client->next(2);
  EXPECT_EQ(answers[0], "#chan!6!de_dust2");
  EXPECT_EQ(answers[1], "#chan!7!cs_office");
}

struct SanctionCase {
  const char* what;
  const char* packet;
  // The value set on the cvar for this case. "-1" makes a permanent ban, stored as time 0 with
  // status 20.
  const char* bangagtime;
  std::vector<std::string> answers;   // to the asking client
  std::vector<std::string> commands;  // server commands after the next frame
  const char* table;                  // written table, "" for none
  std::vector<std::string> columns;   // steamid, time, status, reason of that table's row
  const char* loggedText;             // end of the logged row's text, "" for no row
};

class LinkSanctionTest : public LinkCommandsTest, public ::testing::WithParamInterface<SanctionCase> {};

TEST_P(LinkSanctionTest, KickGagBan) {
  const SanctionCase& c = GetParam();
  eng().setCvar("zelvarin_ircbot_bangagtime", c.bangagtime);
  auto client = connectClient();
  // A second authenticated session shows whether a ban is relayed to sessions other than the
  // asking one.
  auto other = connectClient();
  client->send(c.packet);
  EXPECT_EQ(client->next(c.answers.size()), c.answers);
  frame();
  EXPECT_EQ(eng().serverCommands(), c.commands) << eng().dump();
  const bool isBan = std::string(c.table) == "banned";
  // A ban is relayed to every authenticated session.
  if (isBan) {
    EXPECT_EQ(other->next(), "NONE!13!STEAM_0:0:5+" + c.columns[1]);
  }
  // Each session's next packet is its own ping reply, so nothing beyond the expected packets was
  // queued.
  client->send("NONE!1!x");
  EXPECT_EQ(client->next(), "NONE!2!x");
  other->send("NONE!1!y");
  EXPECT_EQ(other->next(), "NONE!2!y");

  for (const char* table : {"banned", "gagged"}) {
    const auto written = rows(table);
    if (std::string(table) != c.table) {
      EXPECT_TRUE(written.empty()) << table;
      continue;
    }
    ASSERT_EQ(written.size(), 1u) << table;
    // Columns 1, 4, 5 and 10 are steam id, time, status and reason, as listed in SanctionCase.
    EXPECT_EQ((std::vector<std::string>{written[0][1], written[0][4], written[0][5], written[0][10]}), c.columns);
    EXPECT_EQ(written[0][8], "NA");
  }
  const auto logged = rows("logged");
  if (std::string(c.loggedText).empty()) {
    EXPECT_TRUE(logged.empty());
  } else {
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0][3], "NA");
    EXPECT_EQ(logged[0][4], "NONE");
    const std::string text = logged[0][7];
    const std::string end = c.loggedText;
    // Only the end of the logged text is fixed; its start names the admin and target.
    EXPECT_TRUE(text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0) << text;
  }
  EXPECT_FALSE(eng().containsLog("Error during message handling")) << eng().dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkSanctionTest,
    ::testing::Values(
        SanctionCase{"kick",
                     "#chan!8!5 spamming  the chat",
                     "30",
                     {"#chan!8!Bad|Guy\\x"},
                     {"kickid 5\n"},
                     "",
                     {},
                     "because Bad!Guy/x was kicked for (Irc Kick) spamming the chat"},
        SanctionCase{"gag",
                     "#chan!9!Other flood",
                     "30",
                     {"#chan!9!Other"},
                     {},
                     "gagged",
                     {"STEAM_0:0:6", "30", "12", "(Irc Gag) flood"},
                     "because (Irc Gag) flood"},
        SanctionCase{"ban",
                     "#chan!10!5 cheat",
                     "30",
                     {"NONE!13!STEAM_0:0:5+30", "#chan!10!Bad|Guy\\x"},
                     {"banid 30 5 kick\n"},
                     "banned",
                     {"STEAM_0:0:5", "30", "12", "(Irc Ban) cheat"},
                     "because (Irc Ban) cheat"},
        SanctionCase{"permanent ban",
                     "#chan!10!steam_0:0:5 wall hack",
                     "-1",
                     {"NONE!13!STEAM_0:0:5+0", "#chan!10!Bad|Guy\\x"},
                     {"banid 0 5 kick\n"},
                     "banned",
                     {"STEAM_0:0:5", "0", "20", "(Irc Ban) wall hack"},
                     "because (Irc Ban) wall hack"},
        SanctionCase{"the reason ends at a bang",
                     "#chan!10!5 bad!word",
                     "30",
                     {"NONE!13!STEAM_0:0:5+30", "#chan!10!Bad|Guy\\x"},
                     {"banid 30 5 kick\n"},
                     "banned",
                     {"STEAM_0:0:5", "30", "12", "(Irc Ban) bad"},
                     "because (Irc Ban) bad"},
        SanctionCase{"no reason", "#chan!8!Other", "30", {"#chan!8!~FORMAT~"}, {}, "", {}, ""},
        SanctionCase{"unknown player", "#chan!10!nobody here", "30", {"#chan!10!~PLAYER~"}, {}, "", {}, ""},
        SanctionCase{"the daemon's empty argument", "#chan!9!NONE", "30", {"#chan!9!~PLAYER~"}, {}, "", {}, ""}),
    [](const ::testing::TestParamInfo<SanctionCase>& param) {
      std::string name = param.param.what;
      for (char& ch : name) {
        // Non-alphanumeric characters, such as the apostrophe in one case name, become
        // underscores.
        if (std::isalnum(static_cast<unsigned char>(ch)) == 0) ch = '_';
      }
      return name;
    });

TEST_F(LinkCommandsTest, BanWithTheDatabaseSwitchedOffStillBansAndRelays) {
  // An empty [Mysql] section switches the database off. The ban is still answered, relayed and
  // sent to the engine, but no row is written.
  eng().writeGameFile("addons/zelvarin/zelvarin.ini", "[Mysql]\n");
  auto client = connectClient();
  auto other = connectClient();
  client->send("#chan!10!Other cheat");
  EXPECT_EQ(client->next(2), (std::vector<std::string>{"NONE!13!STEAM_0:0:6+30", "#chan!10!Other"}));
  EXPECT_EQ(other->next(), "NONE!13!STEAM_0:0:6+30");
  frame();
  EXPECT_EQ(eng().serverCommands(), std::vector<std::string>{"banid 30 6 kick\n"});
  // The row's connection attempt runs on the database worker, so the error line appears only after
  // settle.
  settle();  // the row's connect attempt on the database worker
  EXPECT_TRUE(eng().containsLog("[ZELVARIN] Error opening mysql in zv_doBan.\n"));
  EXPECT_EQ(db().rowCount("banned"), 0);
}

TEST_F(LinkCommandsTest, UnauthenticatedSessionsHearNoRelay) {
  auto stranger = connectClient(false);
  auto client = connectClient();
  client->send("#chan!10!Other cheat");
  EXPECT_EQ(client->next(2), (std::vector<std::string>{"NONE!13!STEAM_0:0:6+30", "#chan!10!Other"}));
  stranger->send("1!12!" + linktest::Md5Hex(kChallenge));
  // The stranger's first packet is its own auth answer, so no ban relay reached it while
  // unauthenticated.
  EXPECT_EQ(stranger->next(), "1!12!~VALID~");
}

// Packets that are dropped, refused or logged, and the relayed ban.
TEST_F(LinkCommandsTest, RelayedBansAndMalformedPackets) {
  struct Case {
    std::string packet;
    std::vector<std::string> commands;
    bool errorLine;
    bool refusedLine;
  };
  // A relayed ban needs "steamid+minutes" with a usable steam id and plain digits. Leading zeros
  // pass ("007" gives 7), and a trailing CR LF is stripped. Injected characters, signs, blanks,
  // extra fields, a number too large, and pending, lan or unknown ids are refused and logged. A
  // missing '+' gives the error line. Blank or short packets, code 0 and an empty target are
  // dropped silently. Codes 99, -3, 2, 5 and 15 are logged as errors.
  const std::vector<Case> cases = {
      {"NONE!13!STEAM_0:1:9+60", {"banid 60 STEAM_0:1:9 kick\n"}, false, false},
      {"NONE!13!STEAM_0:1:9+0\r\n", {"banid 0 STEAM_0:1:9 kick\n"}, false, false},
      {"NONE!13!STEAM_0:1:9", {}, true, false},
      {"NONE!13!STEAM_0:1:9;quit+60", {}, false, true},
      {"NONE!13!STEAM_0:1:9\"x+60", {}, false, true},
      {"NONE!13!" + std::string(64, 'A') + "+60", {}, false, true},
      // Exactly a usable steam id and a plain number of minutes, or nothing.
      {"NONE!13!STEAM_0:1:9+007", {"banid 7 STEAM_0:1:9 kick\n"}, false, false},
      {"NONE!13!STEAM_0:1:1\nquit+60", {}, false, true},
      {"NONE!13!STEAM_0:1:1+-5", {}, false, true},
      {"NONE!13!STEAM_0:1:1+60x", {}, false, true},
      {"NONE!13!STEAM_0:1:1+ 60", {}, false, true},
      {"NONE!13!STEAM_0:1:1+60+5", {}, false, true},
      {"NONE!13!STEAM_0:1:1+9999999999", {}, false, true},
      {"NONE!13!STEAM_ID_PENDING+60", {}, false, true},
      {"NONE!13!steam_id_lan+60", {}, false, true},
      {"NONE!13!UNKNOWN+0", {}, false, true},
      {"   ", {}, false, false},
      {"#chan!8", {}, false, false},
      {"#chan!0!x", {}, false, false},
      {"!!8!!", {}, false, false},
      {"#chan!99!x", {}, true, false},
      {"#chan!-3!x", {}, true, false},
      {"#chan!2!x", {}, true, false},
      {"#chan!5!x", {}, true, false},
      {"#chan!15!x", {}, true, false},
  };
  auto client = connectClient();
  for (const Case& c : cases) {
    eng().clearRecords();
    client->send(c.packet);
    // The sync ping's answer shows the listener handled the packet before the frame runs its
    // queued engine calls.
    client->send("NONE!1!sync");
    EXPECT_EQ(client->next(), "NONE!2!sync") << c.packet;
    frame();
    EXPECT_EQ(eng().serverCommands(), c.commands) << c.packet;
    EXPECT_EQ(eng().countLog("[ZELVARIN] Error during message handling.\n"), c.errorLine ? 1u : 0u) << c.packet;
    EXPECT_EQ(eng().countLog("Refused a relayed ban"), c.refusedLine ? 1u : 0u) << c.packet;
  }
  // Relayed bans never write banned rows.
  EXPECT_EQ(db().rowCount("banned"), 0);
}

TEST_F(LinkCommandsTest, PlayerList) {
  auto client = connectClient();
  for (int s = 3; s <= 30; ++s) {
    // Every fifth name ends in "!/", which the list shows as "|\".
    eng().join(s, "Player_with_a_long_name_" + std::to_string(s) + (s % 5 == 0 ? "!/" : ""),
               "STEAM_0:1:" + std::to_string(s), 100 + s);
  }
  client->send("#chan!11!NONE");
  std::vector<std::string> packets;
  // Reads until 500 ms pass with no packet.
  for (std::string m = client->next(); m != "<nothing>"; m = client->next(std::chrono::milliseconds(500))) {
    packets.push_back(m);
  }
  ASSERT_GE(packets.size(), 3u);
  std::string entries;
  for (size_t i = 0; i < packets.size(); ++i) {
    const std::string prefix = i == 0 ? "#chan!11!Players: " : "#chan!11!Players Continued: ";
    ASSERT_EQ(packets[i].compare(0, prefix.size(), prefix), 0) << packets[i];
    // Every packet starts with an entry, never with a separator.
    ASSERT_GT(packets[i].size(), prefix.size()) << packets[i];
    EXPECT_NE(packets[i][prefix.size()], ',') << packets[i];
    EXPECT_NE(packets[i].back(), ',') << packets[i];
    // "#chan!11!" is 9 characters, so each packet carries at most 300 characters after it.
    EXPECT_LE(packets[i].size(), 9 + 300u);
    // Joining the packets' bodies with ", " must give the whole list, so packets split only
    // between entries.
    entries += (i == 0 ? "" : ", ") + packets[i].substr(prefix.size());
  }
  std::string expected = "Bad|Guy\\x (5), Other (6)";
  for (int s = 3; s <= 30; ++s) {
    expected += ", Player_with_a_long_name_" + std::to_string(s) + (s % 5 == 0 ? "|\\" : "") + " (" +
                std::to_string(100 + s) + ")";
  }
  EXPECT_EQ(entries, expected);

  for (int s = 1; s <= 30; ++s) eng().disconnect(s);
  client->send("#chan!11!NONE");
  // With every slot empty, the answer is a single fixed line.
  EXPECT_EQ(client->next(), "#chan!11!No players in server.");
}

TEST_F(LinkCommandsTest, APlayerNamedLikeAnAnswerMarkerIsNamedInQuotes) {
  struct Case {
    const char* name;
    const char* answer;  // the name as the kick's answer carries it
  } cases[] = {
      {"NONE", "\"NONE\""},
      {"none", "\"none\""},
      {"~PLAYER~", "\"~PLAYER~\""},
      {"~player~", "\"~player~\""},
      {"~Format~", "\"~Format~\""},
      {"~COMMAND~", "\"~COMMAND~\""},
      {"~valid~", "\"~valid~\""},
      {"~ERROR~", "\"~ERROR~\""},
      {" NONE ", "\" NONE \""},  // the packet's blanks are trimmed, the name's are not
      {"NONE!", "NONE|"},
      {"NONE1", "NONE1"},
      {"~PLAYER", "~PLAYER"},
  };
  auto client = connectClient();
  // Slot 3 is reused for each name with a fresh userid from 41 up, and emptied after each case.
  int userid = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    eng().join(3, c.name, "STEAM_0:1:40", ++userid);
    eng().clearRecords();
    client->send("#chan!8!" + std::to_string(userid) + " bye");
    // Names equal to an answer marker in any letter case, blanks kept, come back in quotes.
    // "NONE!" is rewritten to "NONE|" and, like "NONE1" and "~PLAYER", is not quoted.
    EXPECT_EQ(client->next(), std::string("#chan!8!") + c.answer);
    frame();
    EXPECT_EQ(eng().serverCommands(), std::vector<std::string>{"kickid " + std::to_string(userid) + "\n"});
    eng().disconnect(3);
  }
}

TEST_F(LinkCommandsTest, InIrcFlags) {
  sanction_test::addStaff(db(), 1, "Ann", {"STEAM_0:0:1"}, {{1, 16}});
  sanction_test::addStaff(db(), 2, "Ben", {"STEAM_0:0:2"}, {{1, 16}});
  sanction_test::loadPlayerLists();
  auto client = connectClient();
  // Code 14 carries '+'-separated steam ids. The unknown STEAM_0:0:99 is skipped, staff listed get
  // inIrc set, and staff not listed get it cleared.
  client->send("x!14!STEAM_0:0:99+STEAM_0:0:1+STEAM_0:0:2");
  client->send("NONE!1!sync");
  // The sync answer shows the code-14 packet was handled before the flags are read under the lock.
  EXPECT_EQ(client->next(), "NONE!2!sync");
  zv::CoreLock lock;
  EXPECT_TRUE(pm->findUser("STEAM_0:0:1")->getInIrc());
  EXPECT_FALSE(pm->findUser("STEAM_0:0:2")->getInIrc());
}

}  // namespace
