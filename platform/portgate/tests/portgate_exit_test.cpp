// A process that ends with a server still listening (no PORTGATE_StopServ, no
// PORTGATE_UnInitialize) must end: exit runs the same static destructors as a return
// from main.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/portgate/tests/support/PortgateTestPeer.h"

// The child ends with its server running on purpose: what that server still holds at the exit
// is no leak (this program has no other test).
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

namespace {

// The child: a listening server with connections (on several I/O threads) each holding half
// a frame, then exit.
[[noreturn]] void ListenAndExit() {
  static TestServer server;
  if (PORTGATE_Initialize() != 0 || PORTGATE_StartServ(0, &server, 0) != 0) _exit(2);
  static std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 1; i <= 4; ++i) {
    clients.push_back(std::make_unique<TestClient>(PORTGATE_GetServPort(&server)));
    if (!clients.back()->Send(EncodeMessage(0x44, 13, "")) ||
        !WaitUntil([i] { return server.messages == i; }))
      _exit(3);
    const Bytes head = EncodeHeader(0x44, 13, 1000);
    if (!clients.back()->Send(head.data(), 30)) _exit(4);
  }
  exit(0);
}

TEST(PortgateExit, ProcessReturningWithAListeningServerEnds) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ListenAndExit();
  int status = 0;
  pid_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the process did not end";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
