// label: e2e
// fixtures: mariadb
// link: testdb
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "db/TestDatabase.h"
#include "platform/win/tests/support/TestDir.h"
#include "service/tests/support/RawMsgClient.h"
#include "service/tests/support/SpawnedProgram.h"

namespace {

namespace fs = std::filesystem;

// The program copied into <temp>/bin/, with its lock files and units in the temp folder.
class NoltFetchdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // copy_file does not create missing parent folders, so bin has to exist before the program is
    // copied into it.
    fs::create_directories(dir.path() + "bin");
    fs::copy_file(std::string(NOLT_BINARY_DIR) + "/service/NoltFetchd", Exe());
    // The start waits for its database and needs ports of its own, for each instance.
    ASSERT_TRUE(db.ok());
    const auto& f = db.facts();
    // This unnamed stream is closed at the end of the statement, and `ini` below at the end of
    // SetUp, so both files are complete before a test body starts the program.
    std::ofstream(dir.path() + "database.ini")
        << "[DATABASE]\r\nDBIP=" << f.host << "\r\nDBPORT=" << f.port << "\r\nDBName=" << db.name()
        << "\r\nDBUSR=" << f.user << "\r\nDBPWD=" << f.password << "\r\n";
    std::ofstream ini(dir.path() + "NoltFetchd.ini");
    // One section for the plain run and one for the run with /instanceindex=2. Both run at once in
    // one test, so four different ports are needed.
    for (const char* section : {"NETWORK", "INSTANCE_2"})
      ini << "[" << section << "]\r\nPORT_CLIENT=" << FreeTcpPort() << "\r\nPORT_DEV=" << FreeTcpPort()
          << "\r\n";
  }
  std::string Exe() const { return dir.path() + "bin/NoltFetchd"; }
  // NOTIFY_SOCKET has to stay the last entry, because the systemd test swaps it through
  // env.back().
  std::vector<std::string> Env() const {
    return {"NOLT_RUNTIME_DIR=" + dir.path(), "NOLT_SYSTEMD_UNIT_DIR=" + dir.path(), "NOTIFY_SOCKET="};
  }
  // Returns only after the prompt was seen or 5 seconds passed, so callers can write or signal at
  // once without racing the start. A missing prompt marks the test as failed but still hands back
  // the program.
  std::unique_ptr<SpawnedProgram> Console(std::vector<std::string> args = {}) {
    args.push_back("-noservice");
    auto p = std::make_unique<SpawnedProgram>(Exe(), args, Env());
    EXPECT_TRUE(p->WaitForOutput("Start.....Please cin command:", 5000)) << p->Output();
    return p;
  }
  testdb::TestDatabase db{false};
  TestDir dir;
};

TEST_F(NoltFetchdTest, VersionLine) {
  SpawnedProgram p(Exe(), {"-v"}, Env());
  EXPECT_EQ(p.Wait(5000), 0);
  EXPECT_EQ(p.Output(), "NoltFetchd Version 1.0\nThe service is not installed\n");
}

TEST_F(NoltFetchdTest, ConsoleRunEndsOnExitAndLogsUnderItsFolder) {
  auto p = Console();
  // Input is taken word by word, not line by line: `dir;` keeps its semicolon, `rm` is a command
  // of its own, and `now` stands behind `exit` on the same line.
  p->Write("dir; rm -rf /tmp/x\nexit now\n");
  EXPECT_EQ(p->Wait(5000), 0);
  const std::string out = p->Output();
  EXPECT_NE(out.find("Cin Command:dir;"), std::string::npos) << out;
  EXPECT_NE(out.find("Cin Command:exit"), std::string::npos) << out;
  EXPECT_EQ(out.find("Cin Command:now"), std::string::npos) << "words after exit are not read";
  const std::string logDir = dir.path() + "bin/Log/NoltFetchd/";
  ASSERT_TRUE(fs::is_directory(logDir));
  std::string log;
  // No log file name is assumed, so the text of each file in the folder is joined before the
  // search.
  for (const auto& e : fs::directory_iterator(logDir)) {
    std::ifstream in(e.path());
    std::stringstream ss;
    ss << in.rdbuf();
    log += ss.str();
  }
  EXPECT_NE(log.find("command ignored: rm"), std::string::npos) << log;
}

TEST_F(NoltFetchdTest, StopSignalEndsTheConsoleRunWithinASecond) {
  // Each signal gets its own program, and `p` is destroyed at the end of the round, so the second
  // start does not meet the first. Exit code 0 also proves that the signal was handled: death by
  // SIGTERM would come back as 128 + 15 = 143.
  for (int sig : {SIGTERM, SIGINT}) {
    auto p = Console();
    const auto start = std::chrono::steady_clock::now();
    p->Signal(sig);
    EXPECT_EQ(p->Wait(1000), 0) << "signal " << sig;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  }
}

TEST_F(NoltFetchdTest, EndedInputWaitsForTheStop) {
  auto p = Console();
  p->CloseInput();
  // No exit code after 300 ms means that the program is still running, so end of input alone did
  // not stop it.
  EXPECT_EQ(p->Wait(300), std::nullopt);
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(1000), 0);
}

TEST_F(NoltFetchdTest, SecondCopyIsRefusedOtherInstanceRunsBeside) {
  // Console() waits for the prompt, so the first copy is fully up before the second one looks for
  // it. The refused copy also exits with 0, which is why its output has to be checked as well.
  auto first = Console();
  SpawnedProgram second(Exe(), {"-noservice"}, Env());
  EXPECT_EQ(second.Wait(5000), 0);
  EXPECT_NE(second.Output().find("CGPSService::InitService IsAlreadyRun"), std::string::npos) << second.Output();
  auto other = Console({"/instanceindex=2"});
  EXPECT_NE(other->Output().find("NoltFetchd_2 Start"), std::string::npos);
  EXPECT_EQ(other->Wait(200), std::nullopt);
  other->Write("exit\n");
  first->Write("exit\n");
  EXPECT_EQ(other->Wait(5000), 0);
  EXPECT_EQ(first->Wait(5000), 0);
  EXPECT_TRUE(fs::is_directory(dir.path() + "bin/Log/NoltFetchd_2/"));
}

TEST_F(NoltFetchdTest, WithoutSystemdTheServiceModeEndsSilently) {
  SpawnedProgram p(Exe(), {}, Env());
  EXPECT_EQ(p.Wait(5000), 0);
  EXPECT_EQ(p.Output(), "");
}

TEST_F(NoltFetchdTest, ServiceRunReportsToSystemdAndStopsOnSigterm) {
  const std::string socketPath = dir.path() + "notify";
  // The datagram socket is bound before the program starts, so that no early message is lost.
  // Datagrams keep their borders: one recv returns one message.
  const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto env = Env();
  env.back() = "NOTIFY_SOCKET=" + socketPath;
  SpawnedProgram p(Exe(), {}, env);
  std::string messages;
  // Searches all messages gathered so far, so text that arrived during an earlier call is still
  // found. Polling in 100 ms slices lets the loop recheck its 5 second limit, and the `|` only
  // separates messages in failure output.
  auto readUntil = [&](const std::string& needle) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (messages.find(needle) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd pfd{sock, POLLIN, 0};
      if (poll(&pfd, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = recv(sock, buf, sizeof buf, 0);
      if (n > 0) messages.append(buf, static_cast<size_t>(n)).append("|");
    }
    return messages.find(needle) != std::string::npos;
  };
  EXPECT_TRUE(readUntil("READY=1")) << messages;
  p.Signal(SIGTERM);
  EXPECT_TRUE(readUntil("STOPPING=1")) << messages;
  EXPECT_EQ(p.Wait(2000), 0);
  // Messages stay queued in the test's socket after the sender has gone, so this one can be read
  // after the exit.
  EXPECT_TRUE(readUntil("STATUS=Stopped")) << messages;
  EXPECT_EQ(p.Output(), "") << "a service run echoes nothing";
  close(sock);
}

}  // namespace
