/*
 * Holds the wide-text SQL builder against the narrow one: both get the same pairs, and the narrow
 * result, converted from UTF-8, must equal the wide one for inserts and updates. Upserts are
 * compared with fixed texts instead, because the two builders space them differently. The last
 * test covers what is particular to wide text, such as widening a single char and rejecting a
 * non-ASCII name.
 */
#include "foundation/xSQLMaker.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/xTextConvert.h"

namespace {

// The same pairs into both builders.
template <class Maker, class Text>
void Fill(Maker& m, Text (*text)(const char*), int64_t big, xDateTime when) {
  // The text function turns each narrow literal into the string type of the builder, so a single
  // list of calls serves both and the pairs cannot drift apart.
  m.SetTableName(text("t"));
  m.AddInt(text("a"), -7);
  m.AddInt64(text("b"), big);
  m.AddDouble(text("c"), 2.5);
  m.AddString(text("d"), text("it's a \\ path"));
  m.AddDateTime(text("e"), when);
  m.AddNow(text("f"));
  m.AddPassword(text("g"), text("p'w"));
  m.AddBool(text("h"), true);
}
std::string Narrow(const char* s) { return s; }
std::wstring Wide(const char* s) { return xUtf8ToWide(s); }

TEST(xSQLMaker, SameStatementsAsTheNarrowBuilder) {
  const xDateTime when(2026, 12, 19, 8, 30, 5);
  // Both quoting styles are covered: 0 and 3 use backticks, the others brackets.
  for (int type : {0, 1, 2, 3, 7}) {
    SCOPED_TRACE(type);
    xSQLMakerA narrow(type);
    xSQLMaker wide(type);
    Fill(narrow, Narrow, 1234567890123ll, when);
    Fill(wide, Wide, 1234567890123ll, when);
    EXPECT_EQ(wide.GetSQL(), xUtf8ToWide(narrow.GetSQL()));
    narrow.SetUpdate();
    wide.SetUpdate();
    EXPECT_EQ(wide.GetSQL(), xUtf8ToWide(narrow.GetSQL()));
  }
}

TEST(xSQLMaker, UpsertPutsABlankBeforeEachPair) {
  xSQLMaker m(3);
  m.SetTableName(L"t");
  m.AddInt(L"a", 1);
  m.AddString(L"b", L"x");
  // The narrow builder writes "update `a`=1,`b`='x'" here, without the extra blank before each
  // pair.
  EXPECT_EQ(m.GetUpsertSQL(),
            L"insert into `t` (`a`,`b`) values (1,'x') on duplicate key update  `a`=1, `b`='x'");
  xSQLMaker brackets(1);
  brackets.SetTableName(L"t");
  brackets.AddInt(L"a", 1);
  EXPECT_EQ(brackets.GetUpsertSQL(),
            L"insert into [t] ([a]) values (1) on duplicate key update [t]  [a]=1");
  xSQLMaker none(3);
  none.SetTableName(L"t");
  EXPECT_EQ(none.GetUpsertSQL(), L"insert into `t` () values () on duplicate key update ");
}

TEST(xSQLMaker, CharsWidenTextsStayAndNamesAreChecked) {
  xSQLMaker m(0);
  m.SetTableName(L"t");
  // The byte is widened by its value, not decoded as UTF-8. Where char is signed, 0xE4 is negative
  // and must go through an unsigned type to become U+00E4.
  m.AddChar(L"a", static_cast<char>(0xE4));  // the code unit 0xE4: a-umlaut
  m.AddChar(L"b", '\'');
  m.AddString(L"c", L"\u00fcber '); drop table t; --");
  EXPECT_EQ(m.GetSQL(),
            L"insert into `t` (`a`,`b`,`c`) values ('\u00e4','''','\u00fcber ''); drop table t; --')");
  m.AddInt(L"\u00e4", 1);  // outside the safe set
  EXPECT_EQ(m.GetSQL(), L"");
  // Clearing removes the rejected column, so the blank in the table name is the sole cause of the
  // next empty result.
  m.Clear();
  m.SetTableName(L"t x");
  EXPECT_EQ(m.GetSQL(), L"");
}

}  // namespace
