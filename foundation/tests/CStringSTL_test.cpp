/*
 * Pins down the string class by small examples, with the weight on its edge cases: null pointers,
 * positions outside the text, bytes above 127 and embedded NUL characters. Searches report a miss
 * as -1, and reading or changing a character outside the text throws, while the substring calls
 * clamp their arguments. The edits work in place, so a test changes a string and then compares it
 * with the expected text. Every test builds its own strings and shares nothing with the others, so
 * they can run in any order.
 */
#include "foundation/CStringSTL.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(CStringSTL, ConstructionAndAccess) {
  CStringSTL n(nullptr);
  ASSERT_NE(n.GetString(), nullptr);
  EXPECT_EQ(n.GetString()[0], '\0');
  EXPECT_TRUE(n.IsEmpty());
  CStringSTL a("abc");
  EXPECT_EQ(a.GetLength(), 3);
  EXPECT_EQ(a.GetString(), a.c_str());
  // A single character always counts, even NUL, whereas a C string would end there and give length
  // 0.
  CStringSTL nul('\0');
  EXPECT_EQ(nul.GetLength(), 1);
  CStringSTL s(std::string("xyz"));
  EXPECT_EQ(s, "xyz");
  EXPECT_EQ(a.GetAt(0), 'a');
  // Characters come back as values from 0 to 255, so this byte is 233 and not a negative number.
  EXPECT_EQ(CStringSTL("\xe9").GetAt(0), 0xE9);
  a.SetAt(1, 'B');
  EXPECT_EQ(a, "aBc");
  EXPECT_EQ(a[2], 'c');
}

TEST(CStringSTL, BadPositionsThrow) {
  CStringSTL a("abc");
  EXPECT_THROW(a.GetAt(-1), std::out_of_range);
  // The end position is already out of range for reading and setting. Insert accepts it, since it
  // means appending, and throws only from 4 on for this text.
  EXPECT_THROW(a.GetAt(a.GetLength()), std::out_of_range);
  EXPECT_THROW(a[3], std::out_of_range);
  EXPECT_THROW(a.SetAt(3, 'x'), std::out_of_range);
  EXPECT_THROW(a.Insert(4, "x"), std::out_of_range);
  EXPECT_THROW(a.Insert(-1, 'x'), std::out_of_range);
  EXPECT_THROW(a.Delete(-1, 1), std::out_of_range);
  try {
    a.GetAt(7);
    FAIL();
  } catch (const std::out_of_range& e) {
    // The text of the exception is part of what callers may rely on, not just its type.
    EXPECT_STREQ(e.what(), "invalid string position");
  }
  EXPECT_EQ(a, "abc");
}

TEST(CStringSTL, BufferAndRelease) {
  CStringSTL s("x");
  char* p = s.GetBuffer(10);
  // The length becomes the requested size at once, before anything is written through the pointer.
  EXPECT_EQ(s.GetLength(), 10);
  EXPECT_EQ(s.GetString(), p);
  p[0] = 'a';
  p[1] = 'b';
  // Cuts the text at the first NUL. Only two characters were written, so the result of 2 also
  // shows that the bytes after them were zero.
  s.ReleaseBuffer();
  EXPECT_EQ(s.GetLength(), 2);
  EXPECT_EQ(s, "ab");
  s.Empty();
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.GetString(), s.c_str());
}

TEST(CStringSTL, Search) {
  CStringSTL s("abcabc");
  EXPECT_EQ(s.Find('b'), 1);
  // The search begins at the given position, so the b at 1 is passed over and the one at 4 is
  // found.
  EXPECT_EQ(s.Find('b', 2), 4);
  EXPECT_EQ(s.Find('z'), -1);
  EXPECT_EQ(s.Find("ca"), 2);
  EXPECT_EQ(s.Find("bc", 2), 4);
  EXPECT_EQ(s.Find(static_cast<const char*>(nullptr)), -1);
  EXPECT_EQ(s.Find('a', -1), -1);
  EXPECT_EQ(s.ReverseFind('a'), 3);
  // Looks for the first character of the text that occurs in the set: x is absent, and c stands at
  // 2.
  EXPECT_EQ(s.FindOneOf("xc"), 2);
  EXPECT_EQ(s.FindOneOf(nullptr), -1);
}

TEST(CStringSTL, Comparison) {
  CStringSTL abc("abc"), abd("abd"), ab("ab"), empty;
  EXPECT_LT(abc.Compare(abd), 0);
  EXPECT_GT(abd.Compare(abc), 0);
  EXPECT_LT(ab.Compare(abc), 0);
  EXPECT_EQ(abc.Compare("abc"), 0);
  EXPECT_LT(CStringSTL("a").Compare("\xe9"), 0);  // bytes compare unsigned
  EXPECT_EQ(CStringSTL("ABC").CompareNoCase(abc), 0);
  EXPECT_EQ(CStringSTL("ABC").CompareNoCase("abc"), 0);
  EXPECT_EQ(empty.CompareNoCase(nullptr), 0);
  // Null compares like an empty string, and the result is then the value of the first character,
  // 65 for A.
  EXPECT_EQ(CStringSTL("A").CompareNoCase(nullptr), 65);
  EXPECT_EQ(CStringSTL("A").Compare(static_cast<const char*>(nullptr)), 65);
  // Against null the first byte counts as signed, so 0x80 sorts below the empty text, unlike the
  // unsigned order between two strings above.
  EXPECT_LT(CStringSTL("\x80").Compare(static_cast<const char*>(nullptr)), 0);
  EXPECT_TRUE(abc == "abc");
  EXPECT_TRUE(abc != abd);
  EXPECT_TRUE(abc < abd);
  EXPECT_TRUE(abd > abc);
  EXPECT_TRUE(abc <= "abc");
  EXPECT_TRUE(abc >= "abb");
  EXPECT_TRUE("abd" > abc);  // mirrored sense with the C string on the left
  EXPECT_TRUE("abb" < abc);
  EXPECT_TRUE("abc" == abc);
  EXPECT_TRUE("abc" <= abc);
  EXPECT_FALSE("abc" != abc);
}

TEST(CStringSTL, CaseAndReverse) {
  CStringSTL s("aBc\xe9");
  s.MakeUpper();
  // Only ASCII letters change; the byte 0xE9 passes through both conversions untouched.
  EXPECT_EQ(s, "ABC\xe9");
  s.MakeLower();
  EXPECT_EQ(s, "abc\xe9");
  // The literals are split because c is a hex digit and would otherwise be taken into the escape
  // before it.
  CStringSTL r("ab\xc3\xa9" "c\xe4\xb8\xad");
  r.MakeReverse();
  EXPECT_EQ(r, "\xe4\xb8\xad" "c\xc3\xa9" "ba");  // multibyte characters keep their bytes
  CStringSTL e;
  e.MakeReverse();
  EXPECT_TRUE(e.IsEmpty());
  // The byte 0xFF can't start a UTF-8 character, so it moves as a character of its own.
  CStringSTL odd("a\xff" "b");
  odd.MakeReverse();
  EXPECT_EQ(odd, "b\xff" "a");
}

TEST(CStringSTL, Trimming) {
  CStringSTL blanks("   ");
  blanks.TrimLeft();
  EXPECT_TRUE(blanks.IsEmpty());
  CStringSTL blanks2("   ");
  blanks2.TrimRight(' ');
  EXPECT_TRUE(blanks2.IsEmpty());
  CStringSTL t(" \ta \n ");
  // Without an argument only spaces are trimmed, so the tab stops it here and the newline stops
  // TrimRight below.
  t.TrimLeft();
  EXPECT_EQ(t, "\ta \n ");
  t.TrimRight();
  EXPECT_EQ(t, "\ta \n");
  CStringSTL x("xxaxx");
  x.TrimLeft('x');
  EXPECT_EQ(x, "axx");
  x.TrimRight('x');
  EXPECT_EQ(x, "a");
  CStringSTL l("abab-ab"), r("abab-ab");
  l.TrimLeft("ab");
  EXPECT_EQ(l, "-ab");
  r.TrimRight("ab");
  EXPECT_EQ(r, "abab-");
  CStringSTL same("abc");
  // An empty or null argument trims nothing.
  same.TrimLeft("");
  same.TrimRight(static_cast<const char*>(nullptr));
  EXPECT_EQ(same, "abc");
  CStringSTL all("abab");
  all.TrimRight("ab");
  EXPECT_TRUE(all.IsEmpty());
}

TEST(CStringSTL, RemoveReplaceInsertDelete) {
  CStringSTL a("aab");
  // Returns how many characters were removed, not the new length.
  EXPECT_EQ(a.Remove('a'), 2);
  EXPECT_EQ(a, "b");
  CStringSTL xa("xa");
  xa.Remove('a');
  EXPECT_EQ(xa, "x");
  CStringSTL r("abcabc");
  r.Replace("abc", "");
  EXPECT_TRUE(r.IsEmpty());
  CStringSTL g("a-a");
  // Inserted text is not searched again; otherwise replacing a by aa would never end.
  g.Replace("a", "aa");
  EXPECT_EQ(g, "aa-aa");
  // An empty or null search text and a null replacement leave the string alone. An empty
  // replacement, as above, deletes the matches.
  g.Replace("", "z");
  g.Replace(nullptr, "z");
  g.Replace("a", nullptr);
  EXPECT_EQ(g, "aa-aa");
  g.Replace('-', '+');
  EXPECT_EQ(g, "aa+aa");
  CStringSTL ins("ac");
  EXPECT_EQ(ins.Insert(1, "b"), 3);
  EXPECT_EQ(ins, "abc");
  EXPECT_EQ(ins.Insert(3, 'd'), 4);
  EXPECT_EQ(ins.Insert(0, '\0'), 4);  // a NUL character inserts nothing
  EXPECT_EQ(ins.Insert(0, static_cast<const char*>(nullptr)), 4);
  EXPECT_EQ(ins, "abcd");
  CStringSTL d("abc");
  // A start beyond the end is no error and deletes nothing, while a negative start throws.
  EXPECT_EQ(d.Delete(5, 1), 3);
  EXPECT_EQ(d, "abc");
  // A count of -1 deletes up to the end. The return value is the length that remains.
  EXPECT_EQ(d.Delete(1, -1), 1);
  EXPECT_EQ(d, "a");
  CStringSTL d2("abcdef");
  EXPECT_EQ(d2.Delete(1, 2), 4);
  EXPECT_EQ(d2, "adef");
  EXPECT_EQ(d2.Delete(2, 100), 2);
  EXPECT_EQ(d2, "ad");
}

TEST(CStringSTL, Format) {
  CStringSTL s("abc");
  // An empty result does not clear the string: the old text stays and the return value is 0.
  EXPECT_EQ(s.Format("%s", ""), 0);
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(s.Format(nullptr), -1);
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(s.Format("%d-%s", 42, "x"), 4);
  EXPECT_EQ(s, "42-x");
  std::string big(300, 'q');
  EXPECT_EQ(s.Format("%s", big.c_str()), 300);
  EXPECT_EQ(std::string(s.GetString()), big);
  // With its terminator this text takes exactly 256 bytes, so an off-by-one in a buffer of that
  // size would show.
  std::string edge(255, 'e');
  EXPECT_EQ(s.Format("%s", edge.c_str()), 255);
  EXPECT_EQ(std::string(s.GetString()), edge);
}

TEST(CStringSTL, SubStrings) {
  CStringSTL s("abcd");
  EXPECT_EQ(CStringSTL("abc").Right(10), "abc");
  EXPECT_EQ(s.Right(2), "cd");
  EXPECT_TRUE(s.Right(0).IsEmpty());
  // A negative start is treated as 0 without shortening the count, so two characters still come
  // back.
  EXPECT_EQ(s.Mid(-2, 2), "ab");
  EXPECT_EQ(s.Mid(1, 2), "bc");
  EXPECT_EQ(s.Mid(2, 10), "cd");
  EXPECT_TRUE(s.Mid(4, 1).IsEmpty());
  EXPECT_TRUE(s.Mid(1, 0).IsEmpty());
  EXPECT_EQ(s.Mid(1), "bcd");
  EXPECT_EQ(s.Mid(-5), "abcd");
  EXPECT_TRUE(s.Mid(9).IsEmpty());
  EXPECT_TRUE(s.Left(0).IsEmpty());
  EXPECT_EQ(s.Left(2), "ab");
  EXPECT_EQ(s.Left(99), "abcd");
}

TEST(CStringSTL, AssignmentAndConcatenation) {
  CStringSTL s;
  s = "abc";
  EXPECT_EQ(s, "abc");
  s = static_cast<const char*>(nullptr);
  EXPECT_TRUE(s.IsEmpty());
  s = 'z';
  EXPECT_EQ(s, "z");
  s = std::string("std");
  EXPECT_EQ(s, "std");
  CStringSTL t("other");
  s = t;
  EXPECT_EQ(s, "other");
  EXPECT_EQ(s.GetString(), s.c_str());
  s += "!";
  s += '?';
  s += CStringSTL("#");
  s += static_cast<const char*>(nullptr);
  EXPECT_EQ(s, "other!?#");
  EXPECT_EQ(CStringSTL("a") + CStringSTL("b"), "ab");
  EXPECT_EQ(CStringSTL("a") + 'b', "ab");
  EXPECT_EQ('a' + CStringSTL("b"), "ab");
  EXPECT_EQ(CStringSTL("a") + "b", "ab");
  EXPECT_EQ("a" + CStringSTL("b"), "ab");
  EXPECT_EQ(CStringSTL("a") + static_cast<const char*>(nullptr), "a");
  // A NUL in the middle: copies stop there, += keeps the whole text.
  CStringSTL withNul = CStringSTL("a") + '\0';
  withNul += "b";
  EXPECT_EQ(withNul.GetLength(), 3);
  // Copying stops at the first NUL and keeps only the a, although the source has three characters.
  CStringSTL copy(withNul);
  EXPECT_EQ(copy.GetLength(), 1);
  CStringSTL appended;
  appended += withNul;
  EXPECT_EQ(appended.GetLength(), 3);
}
