/*
 * Checks the text helpers by comparing their results with fixed values, several of them in both
 * narrow and wide form. The early tests feed strings and numbers straight to the functions,
 * covering tag removal, address recognition, port shifts and error texts. The file tests work in a
 * TempFolder: they prepare content with a plain stream, or read it back through ReadAll, so a
 * helper is not checked only against its own counterpart.
 */
#include "foundation/xTextUtils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "support/TempFolder.h"
#include "foundation/xTextConvert.h"

namespace {

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// The second row puts the closing tag first, and the text between the two tags still goes. A lone
// tag, or one with attributes, stays. The \x01 in the seventh row disappears because that text
// also holds a block.
TEST(xRemoveScriptTags, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a< script >b</SCRIPT>c", "ac"},
      {"x</script>y<script>z", "xz"},
      {"<script>a</script><script>b</script>", ""},
      {"a<script>b", "a<script>b"},
      {"a < b", "a < b"},  // no block: the blank rules do not apply either
      {"a<script type=x>b</script>c", "a<script type=x>b</script>c"},
      {std::string("k\x01<script>s</script>m"), "km"},
      {"<ScRiPt>alert(1)</sCrIpT>ok", "ok"},
      {"pre<script>1</script>mid<script>2</script>post", "premidpost"},
  };
  for (const auto& c : cases) {
    std::string a = c.in;
    xRemoveScriptTagsA(a);
    EXPECT_EQ(a, c.want) << c.in;
    std::wstring w = xA2W(c.in);
    xRemoveScriptTags(w);
    EXPECT_EQ(xWideToAnsi(w), c.want) << c.in;
  }
  std::wstring wide = L"\u4E2D<script>x</script>\u6587";
  xRemoveScriptTags(wide);
  EXPECT_EQ(wide, L"\u4E2D\u6587");
}

// Leading zeros and text after the fourth number are accepted, but a fifth number, an empty part
// or a value above 255 is not.
TEST(xIsIPv4, Table) {
  struct Case {
    const wchar_t* text;
    bool ok;
  } cases[] = {
      {L"192.168.0.1", true}, {L"0.0.0.0", true},   {L"255.255.255.255", true},
      {L"01.02.03.04", true}, {L"1.2.3.4x", true},  {L"256.1.1.1", false},
      {L"1.2.3", false},      {L"1.2.3.4.5", false}, {L"1..2.3", false},
      {L"a.b.c.d", false},    {L"-1.2.3.4", false}, {L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(xIsIPv4(c.text), c.ok) << xWideToAnsi(c.text);
}

// The shift is 1000 per instance: 6609 + 2 * 1000 = 8609. Instance 58 gives 64609, which still
// fits in 16 bits; 59 would give 65609.
TEST(xInstancePort, OffsetsAndRange) {
  unsigned short a = 6609, b = 6610;
  EXPECT_TRUE(xApplyInstancePortOffset(2, &a, &b));
  EXPECT_EQ(a, 8609);
  EXPECT_EQ(b, 8610);
  EXPECT_FALSE(xApplyInstancePortOffset(-1, &a, &b));
  EXPECT_EQ(a, 8609);
  EXPECT_TRUE(xApplyInstancePortOffset(0, &a, &b));
  EXPECT_EQ(a, 8609);
  // A shift past 65535 would wrap onto another service's port: refused, ports kept.
  unsigned short c = 6609, d = 6610;
  EXPECT_FALSE(xApplyInstancePortOffset(59, &c, &d));
  EXPECT_EQ(c, 6609);
  EXPECT_EQ(d, 6610);
  // 5000000 * 1000 exceeds 32 bits, so a wrapped product must not pass the range check.
  EXPECT_FALSE(xApplyInstancePortOffset(5000000, &c, &d));
  EXPECT_EQ(c, 6609);
  EXPECT_TRUE(xApplyInstancePortOffset(58, &c, &d));
  EXPECT_EQ(c, 64609);
  EXPECT_EQ(xMakeInstancePort(2, 6609), 8609);
  EXPECT_EQ(xMakeInstancePort(0, 65536 + 80), 80);  // the port is read as 16 bits
  EXPECT_EQ(xMakeInstancePort(3000000, 6609), -1);
}

TEST(xTextUtils, NameAndErrorText) {
  EXPECT_EQ(xNameWithNumberA(7, "abc"), "abc7");
  EXPECT_EQ(xNameWithNumberA(-1, ""), "-1");
  EXPECT_EQ(xGetErrorText(ENOENT), L"No such file or directory.(2)");
  // Code 0 makes the function take the current errno instead.
  errno = EACCES;
  EXPECT_EQ(xGetErrorText(0), L"Permission denied.(13)");
  EXPECT_EQ(xGetErrorText(99999), L"");
}

TEST(xTextFiles, ReadWhole) {
  TempFolder tmp;
  std::string path = tmp.Path() + "t.txt";
  // The explicit length puts the zero byte into the file; the read text ends in front of it.
  std::ofstream(path, std::ios::binary) << std::string("a\0b", 3);
  EXPECT_EQ(xReadTextFileA(path), "a");
  // The literal is split so that the final e is not read as another hex digit of \x9f.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "Stra\xc3\x9f" "e";
  EXPECT_EQ(xReadTextFile(xA2W(path)), L"Stra\u00dfe");
  EXPECT_EQ(xReadTextFileA(path), "Stra\xc3\x9f" "e");
  // Opening with trunc and writing nothing leaves an empty file.
  std::ofstream(path, std::ios::binary | std::ios::trunc);
  EXPECT_EQ(xReadTextFileA(path), "");
  EXPECT_EQ(xReadTextFileA(tmp.Path() + "missing"), "");
  EXPECT_EQ(xReadTextFile(xA2W(tmp.Path())), L"");
}

TEST(xTextFiles, WriteReplacesTheWholeFile) {
  TempFolder tmp;
  std::string path = tmp.Path() + "w.txt";
  EXPECT_TRUE(xWriteTextFileA(path, "0123456789"));
  EXPECT_TRUE(xWriteTextFileA(path, "abc"));
  EXPECT_EQ(ReadAll(path), "abc");  // no old bytes left past the new end
  EXPECT_TRUE(xWriteTextFile(xA2W(path), L"\u4E2D"));
  EXPECT_EQ(ReadAll(path), "\xe4\xb8\xad");
  EXPECT_TRUE(xWriteTextFile(xA2W(path), L""));
  EXPECT_EQ(ReadAll(path), " ");  // the blank rule of the narrow conversion
  EXPECT_FALSE(xWriteTextFileA(tmp.Path() + "no/such/folder", "x"));
  std::string big(1 << 20, 'z');
  EXPECT_TRUE(xWriteTextFileA(path, big));
  EXPECT_EQ(ReadAll(path), big);
}
