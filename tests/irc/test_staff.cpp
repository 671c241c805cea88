// Staff members and their levels per server, loaded from the database.
#include <gtest/gtest.h>

#include <string>

#include "IrcTestSupport.h"
#include "StaffList.h"
#include "TestDatabase.h"

namespace {

// A default member's account is "NONE". A second setLevel for the same key replaces the first (16,
// then 32), and a key never set reads 0.
TEST(StaffMember, LaterLevelForTheSameServerWins) {
  StaffMember member;
  EXPECT_EQ(member.getAccount(), "NONE");
  member.setLevel(1, 16);
  member.setLevel(1, 32);
  member.setLevel(2, 48);
  EXPECT_EQ(member.getLevel(1), 32);
  EXPECT_EQ(member.getLevel(2), 48);
  EXPECT_EQ(member.getLevel(4), 0);
}

TEST(StaffList, FindAddRemoveAndExpire) {
  std::time_t now = 100000;
  StaffList list;
  // The clock captures now by reference, so expire() measures age against the test's value rather
  // than real time.
  list.setClock([&now] { return now; });
  // Adding an existing account still returns true but keeps a single entry. Lookups match case
  // exactly.
  EXPECT_TRUE(list.add("acct1"));
  EXPECT_TRUE(list.add("acct1"));
  EXPECT_FALSE(list.add(""));  // the empty account holds nothing
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(list.find(""), nullptr);
  EXPECT_EQ(list.find("Acct1"), nullptr);
  ASSERT_NE(list.find("acct1"), nullptr);
  list.find("acct1")->setLastUpdate(static_cast<int>(now) - 900);
  list.add("acct2");
  list.find("acct2")->setLastUpdate(static_cast<int>(now) - 901);
  // expire() keeps entries last updated up to 900 s before the clock: 900 s stays, 901 s goes.
  list.expire();
  EXPECT_NE(list.find("acct1"), nullptr);  // exactly 900 s ago stays
  EXPECT_EQ(list.find("acct2"), nullptr);
  EXPECT_TRUE(list.remove("acct1"));
  EXPECT_FALSE(list.remove("acct1"));
}

// Server n is bit 2^(n-1): servers 1 to 31 (bit 2^30 the last one of an
// int); 0 and 32 up name no server, also where a level is recorded at the
// bit 2^31 (the sign bit) that server 32 would have.
TEST(StaffList, RightsNeedAMemberAndEveryBitOfTheMask) {
  StaffList list;
  list.add("acct1");
  // setLevel takes the server's bit, not its number.
  list.find("acct1")->setLevel(2, 16 | 64);                           // server 2's bit
  list.find("acct1")->setLevel(1 << 30, 4 | 16);                      // server 31's bit
  list.find("acct1")->setLevel(static_cast<int>(1u << 31), 16 | 64);  // no server's bit
  struct Case {
    const char* account;
    int server;
    int mask;
    bool holds;
    int level;  // levelOf(account, server)
  };
  // holds needs a member and a level containing every mask bit. A zero mask holds for any valid
  // server, even one without a level (servers 1 and 3). Server 31 maps to bit 1<<30, level 4|16 =
  // 20. Server 32 and up, and 0, fail even with mask 0.
  const Case cases[] = {
      {"acct1", 2, 16, true, 80},  {"acct1", 2, 16 | 64, true, 80}, {"acct1", 2, 32, false, 80},
      {"acct1", 1, 16, false, 0},  {"acct1", 1, 0, true, 0},        {"acct1", 3, 0, true, 0},
      {"acct1", 31, 16, true, 20}, {"acct1", 31, 4 | 16, true, 20}, {"acct1", 31, 64, false, 20},
      {"acct1", 32, 0, false, 0},  {"acct1", 32, 16, false, 0},     {"acct1", 0, 0, false, 0},
      {"acct1", 33, 0, false, 0},  {"other", 2, 0, false, 0},       {"", 2, 0, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list.holds(c.account, c.server, c.mask), c.holds) << c.account << " " << c.server << " " << c.mask;
    EXPECT_EQ(list.levelOf(c.account, c.server), c.level) << c.account << " " << c.server;
  }
}

// Each test gets its own TestDatabase and an empty StaffList. settings() points at that database
// on the loopback address.
class StaffDatabaseTest : public ::testing::Test {
 protected:
  daemonconfig::MysqlSettings settings() const {
    daemonconfig::MysqlSettings s;
    s.ip = "127.0.0.1";
    s.user = TestDatabase::user();
    s.password = TestDatabase::password();
    s.database = db.name();
    return s;
  }
  // Every staff row gets one steamids row keyed by the same id.
  void member(int id, const std::string& name, const std::string& ircauth) {
    db.exec("INSERT INTO staff (id, playername, ircauth) VALUES (" + std::to_string(id) + ", '" + name + "', '" +
            db.escape(ircauth) + "')");
    db.exec("INSERT INTO steamids (staffid, steamid) VALUES (" + std::to_string(id) + ", 'STEAM_0:1:" +
            std::to_string(id) + "')");
  }
  // A grant creates a new usergroups row for the level, then links it through LAST_INSERT_ID().
  // The two statements must stay in this order on the same connection.
  void grant(int staff, int serverValue, int level) {
    db.exec("INSERT INTO usergroups (userlevel) VALUES (" + std::to_string(level) + ")");
    db.exec("INSERT INTO servers (staffid, usergroupid, servervalue) VALUES (" + std::to_string(staff) +
            ", LAST_INSERT_ID(), " + std::to_string(serverValue) + ")");
  }

  TestDatabase db;
  StaffList list;
};

// A servervalue is a bit mask matched whole: value 3 is stored, yet levels for servers 1 and 2
// read 0. Rows with an empty ircauth and members without any grant are not loaded, leaving two
// entries. A successful load stamps lastUpdate.
TEST_F(StaffDatabaseTest, OneMemberPerAccountWithItsLevelPerServer) {
  member(1, "Ann", "acct1");
  grant(1, 1, 16);
  grant(1, 2, 48);
  member(2, "Bob", "Acct2");
  grant(2, 3, 127);  // servers 1 and 2 combined: a value no lookup uses
  member(3, "NoAuth", "");
  grant(3, 1, 127);  // no account: nobody may borrow these rights
  member(4, "NoGrant", "acct4");
  ASSERT_TRUE(list.load(settings()));
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list.levelOf("acct1", 1), 16);
  EXPECT_EQ(list.levelOf("acct1", 2), 48);
  EXPECT_EQ(list.levelOf("acct1", 3), 0);
  EXPECT_EQ(list.find("acct2"), nullptr);  // case matters
  ASSERT_NE(list.find("Acct2"), nullptr);
  EXPECT_EQ(list.levelOf("Acct2", 1), 0);
  EXPECT_EQ(list.levelOf("Acct2", 2), 0);
  EXPECT_FALSE(list.holds("", 1, 0));
  EXPECT_EQ(list.find("acct4"), nullptr);
  EXPECT_GT(list.find("acct1")->getLastUpdate(), 0);
}

TEST_F(StaffDatabaseTest, AFailedLoadKeepsWhatWasThere) {
  list.add("kept");
  list.find("kept")->setLastUpdate(static_cast<int>(std::time(nullptr)));  // not due to expire
  daemonconfig::MysqlSettings wrong = settings();
  wrong.database = "no_such_database_here";
  // Both a missing database and a wrong password make load return false, and the entry added
  // beforehand survives.
  EXPECT_FALSE(list.load(wrong));
  daemonconfig::MysqlSettings unreachable = settings();
  unreachable.ip = "127.0.0.1";
  unreachable.password = "not the password";
  EXPECT_FALSE(list.load(unreachable));
  EXPECT_NE(list.find("kept"), nullptr);
}

TEST_F(StaffDatabaseTest, SettingsComeFromTheMysqlSection) {
  // readMysql reads the User, Password, Ip and Database keys of the [Mysql] section.
  irctest::TempConfig config("[Mysql]\nUser = " + TestDatabase::user() + "\nPassword = " + TestDatabase::password() +
                             "\nIp = 127.0.0.1\nDatabase = " + db.name() + "\n");
  const daemonconfig::MysqlSettings read = daemonconfig::readMysql(config.path());
  EXPECT_EQ(read.database, db.name());
  member(1, "Ann", "acct1");
  // servervalue 4 is bit 2^(3-1), so the level shows up under server 3.
  grant(1, 4, 16);
  ASSERT_TRUE(list.load(read));
  EXPECT_EQ(list.levelOf("acct1", 3), 16);
}

}  // namespace
