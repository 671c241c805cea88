/*
 * Fills a fresh test database with the rows the reload benchmarks read. Each table's rows are
 * built into one multi-row INSERT text, so each table costs one statement. The configuration and
 * its two advertisements go in as one two-statement text. Filter patterns come from
 * reloadFilterPattern and pass through the connection's escape before they are quoted.
 */
#include "ReloadData.h"

#include "TestDatabase.h"

std::string reloadFilterPattern(int i) {
  switch (i % 4) {
    case 0:
      return "\\bbadword" + std::to_string(i) + "\\b";
    case 1:
      return "f+u+c+k+" + std::to_string(i);
    case 2:
      return "(?:idiot|moron|noob)" + std::to_string(i) + "[a-z]*";
    default:
      return "www\\.spam" + std::to_string(i) + "\\.(com|net|org)";
  }
}

static std::string quoted(TestDatabase& db, const std::string& text) { return "'" + db.escape(text) + "'"; }

void fillReloadData(TestDatabase& db) {
  std::string sql = "INSERT INTO filterreplace (id, regexp_filter, text_replace) VALUES ";
  for (int i = 1; i <= 100; ++i) {
    // Even rows replace with 'NONE' and odd rows with 'be nice'; the comma goes before every row
    // except the first.
    sql += (i > 1 ? "," : "") + ("(" + std::to_string(i) + "," + quoted(db, reloadFilterPattern(i)) + "," +
                                 (i % 2 == 0 ? "'NONE'" : "'be nice'") + ")");
  }
  db.exec(sql);

  sql = "INSERT INTO animals (id, animal, count, say1, say2, say3) VALUES ";
  for (int i = 1; i <= 50; ++i) {
    sql += (i > 1 ? "," : "") + ("(" + std::to_string(i) + ",'Animal" + std::to_string(i) +
                                 "',3,'First saying','Second saying','Third saying')");
  }
  db.exec(sql);

  // Group 1 takes the largest int level. The grants below give group 1 to every tenth staff member
  // (i % 10 == 0) and group 2 to the rest, so 20 of the 200 hold group 1.
  db.exec("INSERT INTO usergroups (id, userlevel) VALUES (1, 2147483647), (2, 1)");
  std::string staff = "INSERT INTO staff (id, playername, ircauth) VALUES ";
  std::string ids = "INSERT INTO steamids (staffid, steamid) VALUES ";
  std::string grants = "INSERT INTO servers (staffid, usergroupid, servervalue) VALUES ";
  for (int i = 1; i <= 200; ++i) {
    const std::string n = std::to_string(i);
    const char* sep = i > 1 ? "," : "";
    staff += sep + ("(" + n + ",'Staff" + n + "','staff" + n + "')");
    ids += sep + ("(" + n + ",'STEAM_0:1:" + std::to_string(100000 + i) + "')");
    grants += sep + ("(" + n + "," + (i % 10 == 0 ? "1" : "2") + ",1)");
  }
  db.exec(staff);
  db.exec(ids);
  db.exec(grants);

  sql = "INSERT INTO banned VALUES ";
  // Every third ban (i % 3 == 0) is permanent and takes the values 0 and 20 in those two columns;
  // the others take 100000 and 12. That makes 3333 of the 10000 permanent.
  for (int i = 1; i <= 10000; ++i) {
    const bool permanent = i % 3 == 0;
    sql += (i > 1 ? "," : "") + ("(NULL,'STEAM_0:0:" + std::to_string(500000 + i) +
                                 "','Banned" + std::to_string(i) + "',1700000000," + (permanent ? "0" : "100000") +
                                 "," + (permanent ? "20" : "12") + ",2,0,'NA','NA','cheating','NA')");
  }
  db.exec(sql);
  // Two statements in one text need the connection's multi-statement mode, and exec reads the
  // results of both.
  db.exec("INSERT INTO configurations (id, server, config) VALUES (1, 1, 'sv_gravity 800\nmp_friendlyfire 0');"
          "INSERT INTO ads (configuration_id, advertisement) VALUES (1, 'Visit our forum'), (1, 'Be nice')");
}

