/*
 * Checks reading, writing, listing and deleting in an INI file through xIniFile, each test on a
 * path in its own temporary folder. The fixture can also write or read the file with plain
 * streams, which lets a test set up exact contents and inspect the result without going through
 * the class. Values are looked up in the file as it stands, so another object sees a write at
 * once, whereas HasSection answers from names it has read once.
 */
#include "foundation/xIniFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "foundation/xTextConvert.h"
#include "support/TempFolder.h"

namespace {

// The members depend on each other in declaration order: path_ is built from t_, and ini_ from
// path_. Moving one up would initialise it from a member that is not constructed yet. No file
// exists until a test writes one.
class xIniFileTest : public ::testing::Test {
 protected:
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is complete before the next read.
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string Read() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  TempFolder t_;
  std::string path_ = t_.Path() + "test.ini";
  xIniFile ini_{xA2W(path_)};
};

TEST_F(xIniFileTest, MissingFileGivesDefaults) {
  EXPECT_EQ(ini_.GetString(L"S", L"k", L"def"), L"def");
  EXPECT_EQ(ini_.GetStringA("S", "k", "nd"), "nd");
  EXPECT_EQ(ini_.GetInt(L"S", L"k", -7), -7);
  EXPECT_TRUE(ini_.GetBool(L"S", L"k", true));
  EXPECT_FALSE(ini_.GetBool(L"S", L"k", false));
  EXPECT_DOUBLE_EQ(ini_.GetDouble(L"S", L"k", 0.25), 0.25);
  xDateTime def(2020, 5, 6, 7, 8, 9);
  EXPECT_EQ(ini_.GetDateTime(L"S", L"k", def), def);
  // The stale entry shows that the list is cleared even when there is nothing to put in it.
  std::vector<std::wstring> list = {L"stale"};
  EXPECT_EQ(ini_.GetSectionNames(list), 0);
  EXPECT_TRUE(list.empty());
  list = {L"stale"};
  EXPECT_EQ(ini_.GetSection(L"S", list), 0);
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(ini_.HasSection(L"S"));
}

TEST_F(xIniFileTest, TypedValuesRoundTripAsText) {
  ini_.WriteString(L"Main", L"Name", L"caf\u00e9 one");
  ini_.WriteStringA("Main", "Narrow", "abc");
  ini_.WriteInt(L"Main", L"Neg", -42);
  ini_.WriteBool(L"Main", L"On", true);
  ini_.WriteBool(L"Main", L"Off", false);
  ini_.WriteDouble(L"Main", L"Big", 1234567.0);
  ini_.WriteDouble(L"Main", L"Half", 0.5);
  ini_.WriteDateTime(L"Main", L"When", xDateTime(2024, 1, 2, 3, 4, 5));

  xIniFile other(xA2W(path_));  // a second object sees the writes at once
  // Section and key lookups ignore case: main/name finds Main/Name.
  EXPECT_EQ(other.GetString(L"main", L"name", L""), L"caf\u00e9 one");
  EXPECT_EQ(other.GetStringA("Main", "Narrow", ""), "abc");
  EXPECT_EQ(other.GetInt(L"Main", L"Neg", 0), -42);
  EXPECT_EQ(other.GetInt(L"Main", L"On", 0), 1);
  EXPECT_TRUE(other.GetBool(L"Main", L"On", false));
  EXPECT_FALSE(other.GetBool(L"Main", L"Off", true));
  // Doubles are stored with six significant digits, so 1234567 becomes 1.23457e+06 and reads back
  // as 1234570.
  EXPECT_EQ(other.GetString(L"Main", L"Big", L""), L"1.23457e+06");
  EXPECT_EQ(other.GetString(L"Main", L"Half", L""), L"0.5");
  EXPECT_DOUBLE_EQ(other.GetDouble(L"Main", L"Big", 0), 1234570.0);
  EXPECT_EQ(other.GetString(L"Main", L"When", L""), L"2024-01-02 03:04:05");
  EXPECT_EQ(other.GetDateTime(L"Main", L"When", xDateTime()), xDateTime(2024, 1, 2, 3, 4, 5));
  EXPECT_NE(Read().find("\r\n"), std::string::npos);  // Windows line ends in the file
}

TEST_F(xIniFileTest, ReadingRules) {
  Write(
      "[S]\r\nb2=2\r\nb1=1\r\nbx=yes\r\nlead=12abc\r\nempty=\r\nfeb30=2024-02-30 10:00:00\r\n"
      "slash=2024/03/04 05:06:07\r\ndateonly=2024-03-04\r\nnum=x\r\n");
  // The default only serves a missing key. Here b2=2 and bx=yes read as false although the default
  // is true; b1=1 reads as true.
  EXPECT_FALSE(ini_.GetBool(L"S", L"b2", true));
  EXPECT_TRUE(ini_.GetBool(L"S", L"b1", false));
  EXPECT_FALSE(ini_.GetBool(L"S", L"bx", true));
  EXPECT_EQ(ini_.GetInt(L"S", L"lead", 0), 12);
  // Even the default passes through the six-digit text form: 0.1234567 comes back as 0.123457.
  EXPECT_DOUBLE_EQ(ini_.GetDouble(L"S", L"missing", 0.1234567), 0.123457);
  const xDateTime def(2001, 1, 1);
  // An empty value and the impossible 30 February both give the default, while slashes and a date
  // without a time are accepted.
  EXPECT_EQ(ini_.GetDateTime(L"S", L"empty", def), def);
  EXPECT_EQ(ini_.GetDateTime(L"S", L"feb30", def), def);
  EXPECT_EQ(ini_.GetDateTime(L"S", L"slash", def), xDateTime(2024, 3, 4, 5, 6, 7));
  EXPECT_EQ(ini_.GetDateTime(L"S", L"dateonly", def), xDateTime(2024, 3, 4));
  // A key that is present but empty yields the empty string, not the default.
  EXPECT_EQ(ini_.GetString(L"S", L"empty", L"def"), L"");
}

TEST_F(xIniFileTest, LongValuesAreCut) {
  ini_.WriteString(L"S", L"long", std::wstring(300, L'v'));
  // Of the 300 characters written, a read returns 258.
  EXPECT_EQ(ini_.GetString(L"S", L"long", L""), std::wstring(258, L'v'));
  EXPECT_EQ(ini_.GetStringA("S", "long", ""), std::string(258, 'v'));
  char buf[10];
  // The result is two characters shorter than the buffer: size 10 gives 8. Size 1 gives 0 and
  // leaves just the terminator.
  EXPECT_EQ(ini_.GetStringBufA("S", "long", "", buf, sizeof buf), 8);
  EXPECT_EQ(std::string(buf), std::string(8, 'v'));
  EXPECT_EQ(ini_.GetStringBufA("S", "long", "", buf, 1), 0);
  EXPECT_EQ(buf[0], '\0');
}

TEST_F(xIniFileTest, SectionsListedCachedAndDeleted) {
  Write("; head\r\n[One]\r\na=1\r\nb=2\r\n[Two]\r\nc=3\r\n");
  std::vector<std::wstring> names;
  EXPECT_EQ(ini_.GetSectionNames(names), 2);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"One", L"Two"}));
  std::vector<std::wstring> lines;
  EXPECT_EQ(ini_.GetSection(L"One", lines), 2);
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"a=1", L"b=2"}));

  EXPECT_TRUE(ini_.HasSection(L"One"));
  EXPECT_FALSE(ini_.HasSection(L"one"));  // exact case
  ini_.WriteInt(L"Three", L"d", 4);
  EXPECT_FALSE(ini_.HasSection(L"Three"));  // the names were read once
  EXPECT_TRUE(xIniFile(xA2W(path_)).HasSection(L"Three"));

  // The result is 0 whether or not the section existed, so only the section count, 3 before and 2
  // after, shows that One was removed.
  EXPECT_EQ(ini_.DeleteSection(L"Missing"), 0);
  EXPECT_EQ(ini_.GetSectionNames(names), 3);
  EXPECT_EQ(ini_.DeleteSection(L"One"), 0);
  EXPECT_EQ(ini_.GetSectionNames(names), 2);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Two", L"Three"}));
  EXPECT_EQ(ini_.GetInt(L"One", L"a", -1), -1);
  EXPECT_NE(Read().find("; head"), std::string::npos);  // other lines are kept
}

TEST_F(xIniFileTest, RefusedWriteIsReportedOnlyByWriteString) {
  // The folder does not exist, so the file cannot be created. WriteString prints Failed, the other
  // two stay silent, and a later read falls back to its default.
  xIniFile bad(xA2W(t_.Path() + "no/such/folder/x.ini"));
  testing::internal::CaptureStdout();
  bad.WriteString(L"S", L"k", L"v");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed\n");
  testing::internal::CaptureStdout();
  bad.WriteInt(L"S", L"k", 1);
  bad.WriteStringA("S", "k", "v");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(bad.GetInt(L"S", L"k", 5), 5);
}

}  // namespace
