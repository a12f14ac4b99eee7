// The runner with Debian's nginx in a temporary installation folder (program folder bin/).
#include "service/host/xNginxSvrRunner.h"
#include "service/core/InstallFolderProcesses.h"
#include "foundation/tests/support/TestPorts.h"
#include "foundation/tests/support/TestProgramCopy.h"
#include "platform/win/WinProcess.h"
#include "platform/win/WinProcessList.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::string kStageConf = std::string(NOLT_SOURCE_DIR) + "/scripts/stage/nginx/conf/nginx.conf";

int FreePort() { return ReserveTcpPort(); }

// Shows only that something accepts connections on the loopback port; no HTTP request is sent. If
// no socket can be made, connect fails too and the answer is false.
bool Answers(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

template <typename Pred>
bool WaitUntil(Pred pred, int ms = 30000) {
    // Only the sleeps are counted, so a slow pred makes the real wait longer than ms. The last
    // look after the loop catches a condition that came true during the final sleep.
    for (int waited = 0; waited < ms; waited += 20) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

// The shipped configuration with its own port (and pid file) for one nginx folder.
void WriteNginxFolder(const std::string& dir, const std::string& confName, int port,
                      const std::string& pidName = "nginx.pid") {
    fs::create_directories(dir + "conf");
    // logs/ and temp/ are left out on purpose of this helper's work: whoever starts nginx creates
    // them, and for the main folder that is the runner under test.
    fs::create_directories(dir + "html");
    std::ifstream in(kStageConf);
    std::stringstream s;
    s << in.rdbuf();
    std::string conf = s.str();
    auto replace = [&](const std::string& from, const std::string& to) {
        size_t at = conf.find(from);
        // If the stage configuration no longer holds the expected text, the test fails here
        // instead of quietly running nginx on the shipped port.
        ASSERT_NE(at, std::string::npos) << from;
        conf.replace(at, from.size(), to);
    };
    replace("listen 127.0.0.1:8090;", "listen 127.0.0.1:" + std::to_string(port) + ";");
    replace("pid logs/nginx.pid;", "pid logs/" + pidName + ";");
    std::ofstream(dir + "conf/" + confName) << conf;
}

bool StartNginxFor(const std::string& dir, const std::string& confName) {
    fs::create_directories(dir + "logs");
    fs::create_directories(dir + "temp");
    ProcessHandle h;
    if (!StartProcess("/usr/sbin/nginx",
                      {"-p", dir, "-c", "conf/" + confName, "-e", "logs/error.log"}, dir, true, &h))
        return false;
    // nginx puts itself in the background, so the process started here ends soon while the master
    // lives on.
    return h.Wait(5000);
}

int EnvInt(const char* name) { return getenv(name) ? atoi(getenv(name)) : 0; }

// Child side: runs inside <root>/bin/, nginx folder <root>/nginx/ on port NGINX_PORT.
TEST(xNginxSvrRunnerTest, DISABLED_KeepsNginxRunning) {
    const std::string dir = xNginxSvrRunner::GetNginxDir();
    const int port = EnvInt("NGINX_PORT");
    // Debian's executable lies outside the installation folder, so these processes are recognised
    // by their "-p" folder.
    auto ours = [&] { return FindNginxProcesses(dir, TestProgramCopy::OwnFolder() + "../"); };

    // Must come before StartRunner, or the first sleep could still use the 10 s period.
    xNginxSvrRunner::SetCheckPeriodMs(200);
    ASSERT_TRUE(xNginxSvrRunner::StartRunner("NoltFetchd_key", "noltfetchd.exe"));
    ASSERT_TRUE(xNginxSvrRunner::StartRunner("other", "other.exe"));  // one runner only
    ASSERT_TRUE(WaitUntil([&] { return ours().all.size() == 3 && Answers(port); }));
    const NginxProcesses first = ours();  // a master and its two workers
    EXPECT_EQ(first.masters.size(), 1u);

    // A master with its workers counts once: three processes are not "too many".
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // 800 ms cover several checks of 200 ms; an unchanged master shows that none of them restarted
    // nginx.
    EXPECT_EQ(ours().masters, first.masters);

    // Killed: started again at the next check.
    for (pid_t pid : first.all) kill(pid, SIGKILL);
    ASSERT_TRUE(WaitUntil([&] {
        NginxProcesses now = ours();
        // Comparing with the old masters keeps a killed process that is still listed from passing
        // as the new one.
        return now.masters.size() == 1 && now.masters != first.masters && Answers(port);
    }));
    const NginxProcesses second = ours();

    // Three of this folder are too many: all end, and one is started anew.
    ASSERT_TRUE(StartNginxFor(dir, "extra1.conf"));
    // With the running one this makes three masters, one more than the two the runner tolerates.
    ASSERT_TRUE(StartNginxFor(dir, "extra2.conf"));
    ASSERT_TRUE(WaitUntil([&] {
        NginxProcesses now = ours();
        if (now.masters.size() != 1) return false;
        for (pid_t pid : now.masters)
            if (std::find(second.masters.begin(), second.masters.end(), pid) != second.masters.end())
                return false;
        // The extra instances listen on ports of their own, so an answer here proves that the one
        // left uses nginx.conf.
        return Answers(port);
    }));

    // Returns after the runner's thread has ended, and that thread stops nginx as its last act, so
    // the checks below need no waiting.
    xNginxSvrRunner::FreeRunner();
    EXPECT_EQ(xNginxSvrRunner::GetRunner(), nullptr);
    EXPECT_TRUE(ours().all.empty());
    EXPECT_FALSE(Answers(port));

    EXPECT_FALSE(IsRunningFromInstallFolder("MuxSmith.exe"));
    EXPECT_EQ(KillProcessByExeName("MuxSmith.exe"), 0);
    // Reached only when no ASSERT has left the test earlier.
    TestProgramCopy::MarkDone();
}

TEST(xNginxSvrRunnerTest, KeepsOwnNginxAndLeavesAnotherFolderAlone) {
    if (access("/usr/sbin/nginx", X_OK) != 0) GTEST_SKIP() << "no nginx installed";
    TestProgramCopy install("bin/");
    const std::string dir = install.Root() + "nginx/";
    const int port = FreePort();
    WriteNginxFolder(dir, "nginx.conf", port);
    // Separate ports and pid files let three nginx run side by side on one folder.
    WriteNginxFolder(dir, "extra1.conf", FreePort(), "extra1.pid");
    WriteNginxFolder(dir, "extra2.conf", FreePort(), "extra2.pid");

    // An nginx of another installation, running all along.
    TestProgramCopy other("bin/");
    const std::string otherDir = other.Root() + "nginx/";
    const int otherPort = FreePort();
    WriteNginxFolder(otherDir, "nginx.conf", otherPort);
    ASSERT_TRUE(StartNginxFor(otherDir, "nginx.conf"));
    ASSERT_TRUE(WaitUntil([&] {
        return Answers(otherPort) && FindNginxProcesses(otherDir, other.Root()).all.size() == 3;
    }));
    const NginxProcesses others = FindNginxProcesses(otherDir, other.Root());
    ASSERT_EQ(others.masters.size(), 1u);

    // The child inherits the environment and reads its port from there.
    setenv("NGINX_PORT", std::to_string(port).c_str(), 1);
    EXPECT_TRUE(install.Passes("xNginxSvrRunnerTest.DISABLED_KeepsNginxRunning"));
    unsetenv("NGINX_PORT");

    // The full pid list is compared, workers included, so even one replaced worker of the other
    // installation would show.
    EXPECT_EQ(FindNginxProcesses(otherDir, other.Root()).all, others.all);
    EXPECT_TRUE(Answers(otherPort));
    for (pid_t pid : FindNginxProcesses(dir, install.Root()).all) kill(pid, SIGKILL);  // if failed
    // This nginx runs in the background on its own and would outlive the test.
    for (pid_t pid : others.all) kill(pid, SIGKILL);
}

}  // namespace
