/*
 * Pins down the text helpers, mostly by small tables of input and expected result. Most helpers
 * come as a wide form and a narrow form ending in A, and the cases are spread over the two. The
 * edge cases matter most: empty text, empty separators, repeated keys and positions outside the
 * text. Related helpers differ on purpose in the expected values, for example in whether a
 * trailing empty part is kept, so one cannot stand in for another unchecked.
 */
#include "foundation/xStringUtils.h"

#include <gtest/gtest.h>

TEST(xFormat, NarrowAndWide) {
  EXPECT_EQ(xFormatA("%s%d", "ab", 7), "ab7");
  EXPECT_EQ(xFormatA("%s", ""), "");
  // A null pattern gives empty text and is not passed on to the formatting.
  EXPECT_EQ(xFormatA(nullptr), "");
  EXPECT_EQ(xFormat(L"%ls-%d", L"\u00e9t\u00e9", 5), L"\u00e9t\u00e9-5");
  EXPECT_EQ(xFormat(L"%ls", L""), L"");
  EXPECT_EQ(xFormat(nullptr), L"");
}

TEST(xFormat, LongOutputComesBackWhole) {
  std::string big(5000, 'x');
  EXPECT_EQ(xFormatA("%s!", big.c_str()), big + "!");
  std::wstring wbig(5000, L'y');
  EXPECT_EQ(xFormat(L"%ls!", wbig.c_str()), wbig + L"!");
  // Exactly at the stack buffer's edge.
  std::string edge(1023, 'e');
  // 1023 characters and the terminator fill 1024 places exactly; an off-by-one there would cost
  // the last character.
  EXPECT_EQ(xFormatA("%s", edge.c_str()), edge);
  std::wstring wedge(1023, L'e');
  EXPECT_EQ(xFormat(L"%ls", wedge.c_str()), wedge);
}

TEST(xFormat, WideEncodingErrorGivesEmpty) {
  // %s in a wide pattern converts by the C locale; a non-ASCII byte cannot be converted.
  EXPECT_EQ(xFormat(L"%s", "\xc3\xa9"), L"");
}

TEST(xFind, Positions) {
  EXPECT_EQ(xFind(L"abcabc", L"bc"), 1);
  // The result counts from the start of the text, not from the start offset: 4, not 2.
  EXPECT_EQ(xFind(L"abcabc", L"bc", 2), 4);
  // A negative start finds nothing; it is not treated as 0.
  EXPECT_EQ(xFind(L"abcabc", L"bc", -1), -1);
  EXPECT_EQ(xFind(L"abc", L"x"), -1);
  EXPECT_EQ(xFind(L"abc", L"c", 10), -1);
  EXPECT_EQ(xFindA("hello", "lo"), 3);
  EXPECT_EQ(xFindA("hello", "z"), -1);
}

// Inserted text is not searched again, so replacing "a" by "aa" in "aaa" ends at six letters, and
// "abab" with "ab" to "b" gives "bb". An empty search text matches nowhere and leaves the input as
// it is.
TEST(xReplaceAll, Table) {
  struct Case {
    const char *text, *search, *repl, *want;
  } cases[] = {
      {"aaa", "a", "aa", "aaaaaa"}, {"abc", "x", "y", "abc"}, {"a-b-c", "-", "", "abc"},
      {"abab", "ab", "b", "bb"},    {"", "a", "b", ""},       {"abc", "", "z", "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xReplaceAllA(c.text, c.search, c.repl), c.want) << c.text;
  }
  EXPECT_EQ(xReplaceAll(L"a/b/c", L"/", L"\\"), L"a\\b\\c");
}

TEST(xCountChar, Counts) {
  EXPECT_EQ(xCountChar(L"a,b,,c", L','), 3u);
  EXPECT_EQ(xCountCharA("", ','), 0u);
  EXPECT_EQ(xCountCharA("xx", 'x'), 2u);
}

// Empty parts are kept, also after a trailing separator: "a," gives "a" and "". Empty text gives
// no part at all, and an empty separator gives the whole text as one part.
TEST(xSplit, Table) {
  using V = std::vector<std::string>;
  struct Case {
    const char *text, *sep;
    V want;
  } cases[] = {
      {"a,b,,c", ",", {"a", "b", "", "c"}},
      {"a,", ",", {"a", ""}},
      {"", ",", {}},
      {"a--b", "--", {"a", "b"}},
      {"abc", ",", {"abc"}},
      {"abc", "", {"abc"}},
  };
  for (const auto& c : cases) {
    V got;
    xSplitA(c.text, c.sep, got);
    EXPECT_EQ(got, c.want) << c.text;
  }
  // Parts are added behind what the vector already holds; the caller has to clear it for a fresh
  // list.
  std::vector<std::wstring> w = {L"keep"};
  xSplit(L"x;y", L";", w);
  EXPECT_EQ(w, (std::vector<std::wstring>{L"keep", L"x", L"y"}));
}

// Unlike xSplitA, a trailing separator adds no empty part: "a,b," gives two parts and "," gives
// one empty part. Leading and inner empty parts stay.
TEST(xSplitByChar, Table) {
  using V = std::vector<std::string>;
  struct Case {
    const char* text;
    char sep;
    V want;
  } cases[] = {
      {"a,b,", ',', {"a", "b"}}, {",a", ',', {"", "a"}},       {"", ',', {}},
      {"a,,b", ',', {"a", "", "b"}}, {"abc", '\0', {"abc"}}, {",", ',', {""}},
  };
  for (const auto& c : cases) {
    V got;
    EXPECT_EQ(xSplitByCharA(c.text, c.sep, got), c.want.size()) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }
  std::vector<std::wstring> w;
  EXPECT_EQ(xSplitByChar(L"a|b", L'|', w), 2u);
  EXPECT_EQ(w, (std::vector<std::wstring>{L"a", L"b"}));
}

// Blanks, carriage returns and line feeds are trimmed, but a tab is not: in the first case
// trimming stops at the tab on the left.
TEST(xTrim, Table) {
  EXPECT_EQ(xTrimA("  \tx\r\n"), "\tx");
  EXPECT_EQ(xTrimLeftA(" \r\nx "), "x ");
  EXPECT_EQ(xTrimRightA(" x \n"), " x");
  EXPECT_EQ(xTrimA(" \r\n "), "");
  EXPECT_EQ(xTrimA(""), "");
  EXPECT_EQ(xTrim(L"  a b  "), L"a b");
  EXPECT_EQ(xTrimLeft(L"\n\ta"), L"\ta");
  EXPECT_EQ(xTrimRight(L"a\t "), L"a\t");
}

TEST(xCase, AsciiOnly) {
  // The bytes E9 and FF stay as they are, so bytes of multi-byte UTF-8 characters are not altered
  // by a case change.
  EXPECT_EQ(xToUpperA("abc\xe9\xff-z"), "ABC\xe9\xff-Z");
  EXPECT_EQ(xToLowerA("ABC\xc9"), "abc\xc9");
  EXPECT_EQ(xToLower(L"ABC\u0416\u4E2D"), L"abc\u0416\u4E2D");
  EXPECT_EQ(xToUpper(L"abc\u0436"), L"ABC\u0436");
}

// The result is exactly -1, 0 or 1, not just a sign. A text that is the beginning of another sorts
// before it.
TEST(xCompare, Ordering) {
  EXPECT_EQ(xCompare(L"abc", L"abd"), -1);
  EXPECT_EQ(xCompare(L"abd", L"abc"), 1);
  EXPECT_EQ(xCompare(L"ab", L"abc"), -1);
  EXPECT_EQ(xCompare(L"abc", L"abc"), 0);
  EXPECT_EQ(xCompare(L"\u4E2D", L"a"), 1);
  EXPECT_EQ(xCompareNoCase(L"ABC", L"abc"), 0);
  EXPECT_EQ(xCompareNoCase(L"ABC", L"abd"), -1);
}

TEST(xKeyValue, SplitParseGetJoin) {
  std::wstring k = L"old", v = L"old";
  // Without an equals sign the call fails and leaves both outputs untouched.
  EXPECT_FALSE(xSplitKeyValue(L"no equals", k, v));
  EXPECT_EQ(k, L"old");
  // The split is at the first equals sign, and both sides are trimmed; later signs belong to the
  // value.
  EXPECT_TRUE(xSplitKeyValue(L"  a = b = c ", k, v));
  EXPECT_EQ(k, L"a");
  EXPECT_EQ(v, L"b = c");
  EXPECT_TRUE(xSplitKeyValue(L"=x", k, v));
  EXPECT_EQ(k, L"");

  std::vector<std::wstring> lines = {L"a=1", L"junk", L"a=2", L"b = 3"};
  // For a repeated key the lookup gives the first value, whereas parsing into a map below keeps
  // the last one, "2".
  EXPECT_EQ(xGetKeyValue(lines, L"a"), L"1");
  EXPECT_EQ(xGetKeyValue(lines, L"b"), L"3");
  EXPECT_EQ(xGetKeyValue(lines, L"A"), L"");
  std::map<std::wstring, std::wstring> m = {{L"z", L"9"}};
  // The count is of lines parsed, not of distinct keys: a, a and b make 3. "junk" is skipped, and
  // the entry for z that was already in the map survives.
  EXPECT_EQ(xParseKeyValueLines(lines, m), 3u);
  EXPECT_EQ(m[L"a"], L"2");
  EXPECT_EQ(m[L"z"], L"9");

  std::map<std::wstring, std::wstring> j = {{L"b", L"2"}, {L"a", L"1"}};
  // Pairs come out in the map's key order, each followed by the separator, the last one too.
  EXPECT_EQ(xJoinKeyValues(j, L";"), L"a=1;b=2;");
  EXPECT_EQ(xJoinKeyValues({}, L";"), L"");
  EXPECT_EQ(xJoinKeyValuesA({{"k", "v"}}, "&"), "k=v&");
}
