/*
 * Compares complete SQL texts rendered from a table name and a list of column and value pairs. The
 * database type picks the quoting of names and the form of some values, while a switch picks
 * insert or update. Rendering leaves the builder unchanged, so one object can be switched and
 * rendered repeatedly. Later tests cover names that make the builder give no statement, and
 * hostile values, which are read back with a small literal parser to show that they arrive
 * unchanged.
 */
#include "foundation/xSQLMakerA.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

xSQLMakerA TwoPairs(int type) {
  xSQLMakerA m(type);
  m.SetTableName("t");
  m.AddInt("a", 1);
  m.AddString("b", "x");
  return m;
}

// Types 0 and 3 quote names with backticks; 1, 2 and 7 use brackets. The two blanks before "set"
// are part of the expected text.
TEST(xSQLMakerA, StatementsForEveryDatabaseType) {
  struct Case {
    int type;
    const char* insert;
    const char* update;
  } cases[] = {
      {0, "insert into `t` (`a`,`b`) values (1,'x')", "update `t`  set `a`=1,`b`='x'"},
      {1, "insert into [t] ([a],[b]) values (1,'x')", "update [t]  set [a]=1,[b]='x'"},
      {2, "insert into [t] ([a],[b]) values (1,'x')", "update [t]  set [a]=1,[b]='x'"},
      {3, "insert into `t` (`a`,`b`) values (1,'x')", "update `t`  set `a`=1,`b`='x'"},
      {7, "insert into [t] ([a],[b]) values (1,'x')", "update [t]  set [a]=1,[b]='x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    xSQLMakerA m = TwoPairs(c.type);
    EXPECT_EQ(m.GetSQL(), c.insert);
    m.SetUpdate();
    EXPECT_EQ(m.GetSQL(), c.update);
    EXPECT_EQ(m.GetSQL(), c.update);  // rendering changes nothing
    // A mode value of 5 still selects an update, so the argument need not be 1.
    m.SetUpdateMode(5);
    EXPECT_EQ(m.GetSQL(), c.update);
    m.ClearUpdate();
    EXPECT_EQ(m.GetSQL(), c.insert);
  }
}

TEST(xSQLMakerA, Upsert) {
  EXPECT_EQ(TwoPairs(3).GetUpsertSQL(),
            "insert into `t` (`a`,`b`) values (1,'x') on duplicate key update `a`=1,`b`='x'");
  xSQLMakerA update = TwoPairs(3);
  update.SetUpdate();  // the kind does not matter
  EXPECT_EQ(update.GetUpsertSQL(), TwoPairs(3).GetUpsertSQL());
  // With bracket quoting the table name is repeated after "update", which the backtick form leaves
  // out.
  EXPECT_EQ(TwoPairs(1).GetUpsertSQL(),
            "insert into [t] ([a],[b]) values (1,'x') on duplicate key update [t] [a]=1,[b]='x'");
}

TEST(xSQLMakerA, EmptyListsAndEmptyTable) {
  xSQLMakerA m(1);
  m.SetTableName("t");
  EXPECT_EQ(m.GetSQL(), "insert into [t] () values ()");
  m.SetUpdate();
  // Without pairs the word "set" is left out too, and the text ends in the blank after the table
  // name.
  EXPECT_EQ(m.GetSQL(), "update [t] ");
  xSQLMakerA b(3);
  b.SetTableName("t");
  EXPECT_EQ(b.GetUpsertSQL(), "insert into `t` () values () on duplicate key update ");
  xSQLMakerA noTable(3);
  noTable.AddInt("a", 1);
  EXPECT_EQ(noTable.GetSQL(), "insert into `` (`a`) values (1)");
}

// Each row adds one value to column c and renders an update, so the text after the equals sign is
// exactly the literal under test. Backslashes are doubled for type 3 but not for type 1. Doubles
// keep six significant digits, so 1234567 becomes 1.23457e+06. AddPair puts its text in unquoted,
// which is how c+1 stays an expression.
TEST(xSQLMakerA, ValueLiterals) {
  struct Case {
    const char* what;
    void (*add)(xSQLMakerA&);
    int type;
    const char* value;
  } cases[] = {
      {"quote", [](xSQLMakerA& m) { m.AddString("c", "it's"); }, 3, "'it''s'"},
      {"backslash mysql", [](xSQLMakerA& m) { m.AddString("c", "a\\b"); }, 3, "'a\\\\b'"},
      {"backslash sqlserver", [](xSQLMakerA& m) { m.AddString("c", "a\\b"); }, 1, "'a\\b'"},
      {"untrimmed", [](xSQLMakerA& m) { m.AddString("c", " x "); }, 3, "' x '"},
      {"utf8 kept", [](xSQLMakerA& m) { m.AddString("c", "K\xC3\xB6ln"); }, 3, "'K\xC3\xB6ln'"},
      {"char", [](xSQLMakerA& m) { m.AddChar("c", '\''); }, 3, "''''"},
      {"int -1", [](xSQLMakerA& m) { m.AddInt("c", -1); }, 3, "-1"},
      {"int min", [](xSQLMakerA& m) { m.AddInt("c", INT32_MIN); }, 3, "-2147483648"},
      {"int64", [](xSQLMakerA& m) { m.AddInt64("c", -9000000000LL); }, 3, "-9000000000"},
      {"double 0.1", [](xSQLMakerA& m) { m.AddDouble("c", 0.1); }, 3, "0.1"},
      {"double big", [](xSQLMakerA& m) { m.AddDouble("c", 1234567.0); }, 3, "1.23457e+06"},
      {"bool", [](xSQLMakerA& m) { m.AddBool("c", true); }, 3, "1"},
      {"bool false", [](xSQLMakerA& m) { m.AddBool("c", false); }, 1, "0"},
      {"now", [](xSQLMakerA& m) { m.AddNow("c"); }, 3, "NOW()"},
      {"password", [](xSQLMakerA& m) { m.AddPassword("c", "p'w"); }, 3, "PASSWORD('p''w')"},
      {"date mysql", [](xSQLMakerA& m) { m.AddDateTime("c", xDateTime(2024, 1, 2, 3, 4, 5)); }, 3,
       "'2024-01-02 03:04:05'"},
      {"date sqlserver", [](xSQLMakerA& m) { m.AddDateTime("c", xDateTime(2024, 1, 2, 3, 4, 5)); },
       1, "'2024-01-02 03:04:05'"},
      {"date access", [](xSQLMakerA& m) { m.AddDateTime("c", xDateTime(2024, 1, 2, 3, 4, 5)); }, 2,
       "#2024-01-02 03:04:05#"},
      {"raw pair", [](xSQLMakerA& m) { m.AddPair("c", "c+1"); }, 3, "c+1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xSQLMakerA m(c.type);
    m.SetTableName("t");
    c.add(m);
    m.SetUpdate();
    // The expected quoting is worked out from the type here, so the table rows need to carry the
    // value alone.
    std::string q = c.type == 0 || c.type == 3 ? "`c`" : "[c]";
    std::string t = c.type == 0 || c.type == 3 ? "`t`" : "[t]";
    EXPECT_EQ(m.GetSQL(), "update " + t + "  set " + q + "=" + c.value);
  }
}

TEST(xSQLMakerA, SameColumnTwiceAndClear) {
  xSQLMakerA m(3);
  m.SetTableName("t");
  m.AddInt("a", 1);
  // Pairs form a list, not a map: a repeated column is kept, in the order of adding.
  m.AddInt("a", 2);
  EXPECT_EQ(m.GetSQL(), "insert into `t` (`a`,`a`) values (1,2)");
  m.SetUpdate();
  EXPECT_EQ(m.GetSQL(), "update `t`  set `a`=1,`a`=2");
  m.Clear();
  EXPECT_EQ(m.GetSQL(), "insert into `t` () values ()");  // table kept, kind back to insert
}

TEST(xSQLMakerA, NamesOutsideTheSafeSetGiveNoStatement) {
  const char* bad[] = {"a`b", "a]b", "a b", "t;drop", "a.b", "a-b", "x'"};
  for (const char* name : bad) {
    SCOPED_TRACE(name);
    xSQLMakerA col(3);
    col.SetTableName("t");
    col.AddInt(name, 1);
    // One rejected name empties the whole statement, insert and upsert alike, instead of dropping
    // just that column.
    EXPECT_EQ(col.GetSQL(), "");
    EXPECT_EQ(col.GetUpsertSQL(), "");
    // The same names are tried as a table name under bracket quoting, with a valid column, so the
    // table name alone decides the result.
    xSQLMakerA table(1);
    table.SetTableName(name);
    table.AddInt("a", 1);
    EXPECT_EQ(table.GetSQL(), "");
  }
  EXPECT_TRUE(xSQLMakerA::IsValidName("down_file_queue2"));
}

// Reads the quoted literals of a MySQL statement (backslash escapes on) the way the server
// does, so a hostile value shows whether it could leave its literal.
std::vector<std::string> MysqlLiterals(const std::string& sql, std::string& outside) {
  std::vector<std::string> lits;
  for (size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] != '\'') {
      outside += sql[i];
      continue;
    }
    std::string lit;
    // The first step moves past the opening quote. The loop then stops on the closing quote, and
    // the outer loop's own step moves past that.
    for (++i; i < sql.size(); ++i) {
      // The backslash must be tested before the quote, or an escaped quote would end the literal.
      // The next character is taken as it stands: two backslashes give one, and a backslash before
      // a quote gives the quote.
      if (sql[i] == '\\' && i + 1 < sql.size()) {
        lit += sql[++i];
      } else if (sql[i] == '\'' && i + 1 < sql.size() && sql[i + 1] == '\'') {
        lit += '\'';
        ++i;
      } else if (sql[i] == '\'') {
        break;
      } else {
        lit += sql[i];
      }
    }
    lits.push_back(lit);
    // A question mark stands in for each literal, so the text outside can be compared as a whole
    // whatever the values were.
    outside += "?";
  }
  return lits;
}

TEST(xSQLMakerA, HostileValuesStayInsideTheirLiterals) {
  const std::string hostile[] = {
      "'; drop table down_file; --", "\\'; select 1; #", "\\", "'", "\\\\'", "a\\'b'c",
      "\xBF\x27 or 1=1", "\xC0' or '1'='1", "x\\",
  };
  for (const std::string& v : hostile) {
    SCOPED_TRACE(v);
    xSQLMakerA m(3);
    m.SetTableName("down_file");
    m.AddString("a", v);
    m.AddPassword("p", v);
    m.AddInt("n", 5);
    std::string outside;
    std::vector<std::string> lits = MysqlLiterals(m.GetUpsertSQL(), outside);
    // Columns a and p each hold the value and appear in both the insert and the update half, which
    // gives 2 * 2 = 4 literals. For the value \' the builder writes '\\''', which the reader turns
    // back into \' before it meets the closing quote.
    ASSERT_EQ(lits.size(), 4u);
    for (const std::string& l : lits) EXPECT_EQ(l, v);
    // Had a value ended its literal early, its remaining text would show up here or the number of
    // literals would differ.
    EXPECT_EQ(outside,
              "insert into `down_file` (`a`,`p`,`n`) values (?,PASSWORD(?),5) on duplicate key "
              "update `a`=?,`p`=PASSWORD(?),`n`=5");
  }
}

}  // namespace
