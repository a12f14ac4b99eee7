/*
 * Checks the trace file and the flag-driven trace calls by reading back the exact bytes left on
 * disk. The file tests hand TraceFile a settable clock, so the hour in the file name and the time
 * in the mark are known in advance, and the fixture gives them a folder of their own. The flag
 * test runs in a copy of the test program, because the process-wide trace file lies under the
 * program's folder.
 */
#include "service/core/TraceLog.h"
#include "foundation/tests/support/TestProgramCopy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The clock is handed over as a plain function, which carries no state, so the time it reports
// lives here.
SYSTEMTIME g_now;
void FakeClock(SYSTEMTIME* out) { *out = g_now; }

void SetNow(int hour, int minute, int second) {
    g_now = SYSTEMTIME{};
    g_now.wYear = 2024;
    g_now.wMonth = 3;
    g_now.wDay = 7;
    g_now.wHour = static_cast<WORD>(hour);
    g_now.wMinute = static_cast<WORD>(minute);
    g_now.wSecond = static_cast<WORD>(second);
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// UTF-16LE bytes of ASCII text.
std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Byte order mark of UTF-16LE. The reopen test expects it at each opening, not just at the start
// of the file.
const std::string kBom("\xFF\xFE", 2);

class TraceFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID keeps test programs that run at the same time out of each other's folder.
        dir_ = std::string(NOLT_BINARY_DIR) + "/tmp/trace_" + std::to_string(getpid()) + "/";
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

TEST_F(TraceFileTest, NewHourGoesIntoANewFileWithItsOwnMark) {
    SetNow(14, 5, 9);
    TraceFile file(dir_, &FakeClock);
    EXPECT_EQ(file.GetFileName(), dir_ + "NOLTServer_20240307 14.log");
    file.Write("abc");
    // Moving from 14 to 15 must switch files at the next write: "abc" stays alone in the first,
    // "def" goes into the second.
    SetNow(15, 0, 1);
    file.Write("def");
    EXPECT_EQ(ReadAll(dir_ + "NOLTServer_20240307 14.log"),
              kBom + Utf16("##############\t14:05:09\t##############\tabc\t\n"));
    EXPECT_EQ(ReadAll(dir_ + "NOLTServer_20240307 15.log"),
              kBom + Utf16("##############\t15:00:01\t##############\tdef\t\n"));
}

TEST_F(TraceFileTest, ReopenWithinTheHourAppendsAnotherMark) {
    SetNow(9, 0, 0);
    { TraceFile(dir_, &FakeClock).Write("a"); }
    { TraceFile(dir_, &FakeClock).Write("b"); }
    const std::string line = Utf16("##############\t09:00:00\t##############\t");
    EXPECT_EQ(ReadAll(dir_ + "NOLTServer_20240307 09.log"),
              kBom + line + Utf16("a\t\n") + kBom + line + Utf16("b\t\n"));
}

TEST_F(TraceFileTest, TextBecomesUtf16WithSurrogatePairs) {
    SetNow(1, 2, 3);
    TraceFile file(dir_, &FakeClock);
    file.Write("\xC3\xA9\xF0\x9F\x98\x80");  // U+00E9, U+1F600
    const std::string text = ReadAll(file.GetFileName());
    const std::string expected = std::string("\xE9\x00", 2) + "\x3D\xD8\x00\xDE";
    EXPECT_NE(text.find(expected), std::string::npos);
}

TEST_F(TraceFileTest, UnopenableFileWritesNothingLater) {
    fs::create_directories(dir_);
    std::ofstream(dir_ + "blocker") << "x";  // a file where the folder should be
    SetNow(10, 0, 0);
    TraceFile file(dir_ + "blocker/", &FakeClock);
    file.Write("lost");
    // A change of hour is where a new file would be opened, so this gives the blocked path a
    // second try.
    SetNow(11, 0, 0);
    file.Write("lost too");
    EXPECT_EQ(fs::directory_iterator(dir_)->path().filename(), "blocker");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Child side: the process-wide trace file lies under the copy's program folder.
TEST(TraceLogTest, DISABLED_Flags) {
    const std::string logDir = TestProgramCopy::OwnFolder() + "Log/";
    SetTraceFlags(0);
    // With no target set the text is still formatted and its length returned: "42-x" gives 4.
    EXPECT_EQ(TraceLog("%d-%s", 42, "x"), 4);
    TraceLogLine("line %d", 1);
    // 5000 characters come back as 4095: long text is cut, not refused.
    EXPECT_EQ(TraceLog("%s", std::string(5000, 'y').c_str()), 4095);
    EXPECT_FALSE(fs::exists(logDir));

    SetTraceFlags(TRACE_LOG_FILE | TRACE_LINE_FILE);
    EXPECT_EQ(TraceLog("to file %d", 1), 0);
    TraceLogLine("line to file");
    SetTraceFlags(TRACE_LOG_DEBUGGER | TRACE_LINE_DEBUGGER);  // debugger only: no new line
    EXPECT_EQ(TraceLog("debugger"), 8);
    TraceLogLine("debugger line");

    ASSERT_TRUE(fs::exists(logDir));
    auto it = fs::directory_iterator(logDir);
    ASSERT_NE(it, fs::directory_iterator());
    // The real clock names this file, so just the prefix can be checked.
    EXPECT_EQ(it->path().filename().string().rfind("NOLTServer_", 0), 0u);
    const std::string text = ReadAll(it->path().string());
    EXPECT_EQ(text.rfind(kBom, 0), 0u);
    EXPECT_NE(text.find(Utf16("\tto file 1\t\n")), std::string::npos);
    EXPECT_NE(text.find(Utf16("\tline to file\t\n")), std::string::npos);
    EXPECT_EQ(text.find(Utf16("debugger")), std::string::npos);
    // A failed ASSERT above returns before this line, so the mark means the test reached its end.
    TestProgramCopy::MarkDone();
}

TEST(TraceLogTest, FlagsChooseTheTargets) {
    // The DISABLED_ prefix keeps an ordinary run from starting the child test, which expects no
    // Log folder beside its program.
    TestProgramCopy copy;
    EXPECT_TRUE(copy.Passes("TraceLogTest.DISABLED_Flags"));
}

}  // namespace
