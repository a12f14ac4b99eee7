// A copy of this program crashes in a folder of its own and must leave its dump in Mdump there.
#include "foundation/xCrashDump.h"
#include "foundation/tests/support/TestProgramCopy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Deep enough to run out of stack; the array keeps it from becoming a loop.
volatile int g_depthLimit = 1 << 30;
int Recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth >= g_depthLimit) return frame[0];
    return Recurse(depth + 1) + frame[0];
}

// Child side: CRASH_NAME (absent: no name), CRASH_HOW (segv, abort, overflow, removed).
TEST(xCrashDumpTest, DISABLED_Crash) {
    const char* name = getenv("CRASH_NAME");
    const std::string how = getenv("CRASH_HOW") ? getenv("CRASH_HOW") : "segv";
    InstallCrashHandler(name);
    if (how == "removed") RemoveCrashHandler();
    if (how == "abort") abort();
    if (how == "overflow") Recurse(0);
    *static_cast<volatile int*>(nullptr) = 1;
}

// The handler stamps its dump from CLOCK_REALTIME; time() reads the coarse clock, which may
// still show the second before, so the window around a crash is read from the same clock.
time_t RealNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

std::string DumpStamp(time_t t) {
    tm local{};
    localtime_r(&t, &local);
    char s[32];
    strftime(s, sizeof s, "%Y_%m_%d %H-%M-%S", &local);
    return s;
}

std::vector<fs::path> Dumps(const std::string& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder + "Mdump", ec)) out.push_back(e.path());
    return out;
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Case {
    const char* what;
    const char* name;           // null: InstallCrashHandler without a name
    const char* how;
    std::vector<std::string> args;
    const char* dumpLevel;      // "LOG.INI" DUMP_LEVEL, null: no file
    int signal;
    const char* prefix;         // expected dump name before the stamp; null: no dump at all
};

TEST(xCrashDumpTest, CrashLeavesNamedOwnerOnlyDumpAndDiesOfItsSignal) {
    const Case cases[] = {
        {"instance 3", "NoltFetchd", "segv", {"/instanceindex=3"}, nullptr, SIGSEGV, "NoltFetchd_3_"},
        {"instance 0", "NoltFetchd", "abort", {}, "0", SIGABRT, "NoltFetchd_"},
        {"negative instance", "NoltFetchd", "segv", {"/instanceindex=-3"}, nullptr, SIGSEGV,
         "NoltFetchd_"},
        {"no name", nullptr, "segv", {"/instanceindex=2"}, nullptr, SIGSEGV, "testprog_2_"},
        {"stack bytes", "NoltFetchd", "segv", {}, "1", SIGSEGV, "NoltFetchd_"},
        {"stack overflow", "NoltFetchd", "overflow", {}, nullptr, SIGSEGV, "NoltFetchd_"},
        {"removed", "NoltFetchd", "removed", {}, nullptr, SIGSEGV, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestProgramCopy copy;
        if (c.dumpLevel) {
            std::ofstream ini(copy.Folder() + "LOG.INI");
            ini << "[LOG]\r\nDUMP_LEVEL=" << c.dumpLevel << "\r\n";
        }
        if (c.name) setenv("CRASH_NAME", c.name, 1); else unsetenv("CRASH_NAME");
        setenv("CRASH_HOW", c.how, 1);
        const time_t before = RealNow();
        const int status = copy.Run("xCrashDumpTest.DISABLED_Crash", c.args);
        const time_t after = RealNow();
        const std::vector<fs::path> dumps = Dumps(copy.Folder());
        if (!c.prefix) {
            EXPECT_TRUE(dumps.empty());
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // else theirs ends it
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
#endif
            continue;
        }
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);
        ASSERT_EQ(dumps.size(), 1u);
        const std::string file = dumps[0].filename().string();
        bool nameOk = false;
        for (time_t t = before; t <= after; ++t)
            nameOk |= file == std::string(c.prefix) + DumpStamp(t) + ".dmp";
        EXPECT_TRUE(nameOk) << file;

        struct stat st{};
        ASSERT_EQ(stat((copy.Folder() + "Mdump").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(stat(dumps[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        const std::string report = ReadAll(dumps[0]);
        EXPECT_NE(report.find("Signal: " + std::to_string(c.signal)), std::string::npos);
        EXPECT_NE(report.find("Registers:"), std::string::npos);
        EXPECT_NE(report.find("Backtrace:"), std::string::npos);
        EXPECT_NE(report.find("testprog"), std::string::npos);  // the maps name the program
        const bool stack = c.dumpLevel && std::string(c.dumpLevel) != "0";
        EXPECT_EQ(report.find("Stack from 0x") != std::string::npos, stack);
    }
    unsetenv("CRASH_NAME");
    unsetenv("CRASH_HOW");
}

TEST(xCrashDumpTest, SecondCrashInTheSameSecondReplacesTheDump) {
    TestProgramCopy copy;
    setenv("CRASH_NAME", "NoltFetchd", 1);
    setenv("CRASH_HOW", "segv", 1);
    fs::create_directory(copy.Folder() + "Mdump");
    // A dump of the same name, as left by a crash a moment ago, is replaced, never appended.
    const time_t now = RealNow();
    for (time_t t = now; t <= now + 2; ++t)
        std::ofstream(copy.Folder() + "Mdump/NoltFetchd_" + DumpStamp(t) + ".dmp") << "OLD";
    copy.Run("xCrashDumpTest.DISABLED_Crash");
    int replaced = 0;
    for (const fs::path& p : Dumps(copy.Folder())) {
        const std::string text = ReadAll(p);
        if (text.rfind("Crash report of NoltFetchd", 0) == 0) ++replaced;
        else EXPECT_EQ(text, "OLD");
    }
    EXPECT_EQ(replaced, 1);
    unsetenv("CRASH_NAME");
    unsetenv("CRASH_HOW");
}

}  // namespace
