/*
 * Checks the counter store against a real progress file, and the path cutting that yields its
 * keys. The fixture plays two processes: m_store is the program under test, while WriteByOther
 * changes the same file behind its back. Read goes through the store, whereas ReadWholeFile shows
 * what has really reached the disk. The flush tests depend on real sleeps and on the tick of the
 * last burst.
 */
#include "tools/common/CCfgMgr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/TextTimeFuncs.h"
#include "foundation/xTextConvert.h"
#include "platform/win/PrivateProfile.h"
#include "tools/common/FileNameOfPath.h"
#include "platform/muxcore/tests/support/ToolTestDir.h"

namespace {

class CCfgMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_file = m_dir / "FileList_D1_20240105.ini";
    m_store.SetFilePath(xUtf8ToWide(m_file));
  }
  // What another process (the service) writes into the shared file.
  void WriteByOther(const wchar_t* key, const wchar_t* value) {
    ASSERT_TRUE(WritePrivateProfileStringW(L"FILELIST", key, value, xUtf8ToWide(m_file).c_str()));
  }
  uint64_t Read(const wchar_t* key) {
    // A start value that no test expects, so a GetValue that left it untouched would show.
    uint64_t value = 77;
    m_store.GetValue(key, &value);
    return value;
  }

  ToolTestDir m_dir;
  std::string m_file;
  CCfgMgr m_store;
};

TEST_F(CCfgMgrTest, KeyNotSetHereIsReadFromTheFileAtEveryCall) {
  EXPECT_EQ(Read(L"a.264-pts-e"), 0u);  // no file yet
  WriteByOther(L"a.264-pts-e", L"5000");
  EXPECT_EQ(Read(L"a.264-pts-e"), 5000u);
  WriteByOther(L"A.264-PTS-E", L"6000");  // names match without regard to case
  EXPECT_EQ(Read(L"a.264-pts-e"), 6000u);
}

TEST_F(CCfgMgrTest, ValueSetHereWinsOverTheFile) {
  // This first set also writes 10 to the file; the other process then replaces it with 99, yet the
  // cached 10 is returned.
  m_store.SetValue(L"a.264-pos-r", 10);
  WriteByOther(L"a.264-pos-r", L"99");
  EXPECT_EQ(Read(L"a.264-pos-r"), 10u);
}

TEST_F(CCfgMgrTest, ValueTextsParseAsUnsignedDecimal) {
  const struct {
    const wchar_t* text;
    uint64_t value;
  } cases[] = {
      {L"00012", 12},
      {L"abc", 0},
      {L"", 0},
      {L"  42", 42},
      {L"+7", 7},
      {L"12abc", 12},
      {L"-1", UINT64_MAX},
      {L"18446744073709551615", UINT64_MAX},
      {L"99999999999999999999999", UINT64_MAX},
  };
  // One key serves all cases because values read from the file are not cached; each Read sees the
  // text just written.
  for (const auto& c : cases) {
    WriteByOther(L"k", c.text);
    EXPECT_EQ(Read(L"k"), c.value) << xWideToUtf8(c.text);
  }
}

// The bursts run on one clock: 100 is written at 0 ms, 200 and 300 stay in the cache at about 200
// and 400 ms, and 400 is written at about 1100 ms.
TEST_F(CCfgMgrTest, FirstSetFlushesAtOnceLaterOnesAtMostOnceASecond) {
  m_store.SetValue(L"rec.264", 100);
  EXPECT_NE(ReadWholeFile(m_file).find("rec.264=100"), std::string::npos);

  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  m_store.SetValue(L"rec.264", 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  m_store.SetValue(L"rec.264", 300);
  EXPECT_NE(ReadWholeFile(m_file).find("rec.264=100"), std::string::npos);

  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  m_store.SetValue(L"rec.264", 400);  // more than 1000 ms after the burst
  EXPECT_NE(ReadWholeFile(m_file).find("rec.264=400"), std::string::npos);
}

TEST_F(CCfgMgrTest, FlushWritesEveryCachedValueAndKeepsTheOtherKeys) {
  WriteByOther(L"c.264-pts-e", L"-5");  // the service's key, signed text
  m_store.SetValue(L"c.264-pts-r", UINT64_MAX);
  // Comes within a second of the previous set's burst, so normally only the Flush below brings it
  // to the file.
  m_store.SetValue(L"c.264-pos-r", 4096);
  m_store.Flush();
  const std::string text = ReadWholeFile(m_file);
  EXPECT_NE(text.find("[FILELIST]"), std::string::npos);
  EXPECT_NE(text.find("c.264-pts-r=18446744073709551615"), std::string::npos);
  EXPECT_NE(text.find("c.264-pos-r=4096"), std::string::npos);
  EXPECT_NE(text.find("c.264-pts-e=-5"), std::string::npos);

  // Its cache is empty, so the value can only come from the file.
  CCfgMgr other;  // a later run reads what this one wrote
  other.SetFilePath(xUtf8ToWide(m_file));
  uint64_t value = 0;
  other.GetValue(L"c.264-pos-r", &value);
  EXPECT_EQ(value, 4096u);
}

TEST_F(CCfgMgrTest, DestructionWritesNothing) {
  {
    CCfgMgr store;
    store.SetFilePath(xUtf8ToWide(m_file));
    // Marks a burst as just done. With the initial tick of 0 the set below would normally flush at
    // once, and the test could not tell that from a write by the destructor.
    store.SetLastFlushTick(GetTickCount32());
    store.SetValue(L"late.264", 5);
  }
  EXPECT_EQ(ReadWholeFile(m_file).find("late.264"), std::string::npos);
}

TEST(FileNameOfPath, TakesTheNameAfterTheLastSeparator) {
  const struct {
    const wchar_t* path;
    const wchar_t* name;
  } cases[] = {
      {L"/data/gStorage/RECORD_FILE/v/20240105/ch1.264", L"ch1.264"},
      {L"C:\\gStorage\\ch1.264", L"ch1.264"},
      {L"/data/day/odd\\name.264", L"odd\\name.264"},  // "\" is part of a local name
      {L"ch1.264", L""},
      {L"/data/day/", L""},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(FileNameOfPath(c.path), c.name) << xWideToUtf8(c.path);
}

}  // namespace
