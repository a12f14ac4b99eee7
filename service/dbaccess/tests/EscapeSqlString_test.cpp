// label: db
// fixtures: mariadb
// link: testdb
// Hostile texts escaped by the one escaping function go into a real utf8 connection and
// come back byte for byte, and nothing else in the statement changes.
#include <gtest/gtest.h>

#include <string>

#include "db/TestDatabase.h"
#include "service/core/DownSvrUtils.h"

namespace {

std::string Hex(const std::string& s) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

TEST(EscapeSqlString, HostileTextsRoundTripThroughARealConnection) {
  testdb::TestDatabase db(false);
  ASSERT_TRUE(db.ok()) << "no MariaDB fixture";
  ASSERT_TRUE(db.Exec("create table probe (id int primary key, v varchar(255)) charset utf8"));
  ASSERT_TRUE(db.Exec("create table canary (id int)"));
  ASSERT_TRUE(db.Exec("insert into canary values (1)"));
  const std::string probes[] = {
      "'",
      "\\",
      "\\'",
      "'' or 1=1 -- ",
      "x'); delete from canary; -- ",
      "x' union select 1, 2 -- ",
      "\"double\" `back`",
      std::string("nul\0after'", 10),
      "line\r\nbreak\x1a",
      "路径'文件\\.mp4",
      "\xe4\xb8\xad'\xe6\x96\x87",  // multibyte neighbours of a quote
      "%_ wildcard",
  };
  int id = 0;
  for (const std::string& probe : probes) {
    SCOPED_TRACE(Hex(probe));
    ++id;
    ASSERT_TRUE(db.Exec("insert into probe values (" + std::to_string(id) + ", '" +
                        DownSvrUtils::EscapeSqlString(probe) + "')"));
    EXPECT_EQ(db.Scalar("select hex(v) from probe where id = " + std::to_string(id)), Hex(probe));
  }
  EXPECT_EQ(db.Number("select count(*) from probe"), id);
  EXPECT_EQ(db.Number("select count(*) from canary"), 1);
}

}  // namespace
