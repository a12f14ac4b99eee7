/*
 * Runs sender and listener in one process over real socket files, except where a forked child
 * sends as another user. Socket names carry the process id, so parallel runs do not meet.
 * Callbacks arrive on the listener's thread, so tests expecting one wait on a counter before they
 * read the values.
 */
#include "platform/cuewire/cuewire.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Atomic because the listener's thread writes while the test thread reads.
struct Received {
  std::atomic<int> count{0};
  std::atomic<int> code{0};
  std::atomic<int> v1{0};
  std::atomic<int> v2{0};
};

void OnMsg(int32_t code, int32_t v1, int32_t v2, void* user) {
  auto* r = static_cast<Received*>(user);
  r->code = code;
  r->v1 = v1;
  r->v2 = v2;
  // Raised last, so a waiter that sees the count also sees the values stored before it.
  ++r->count;
}

bool WaitCount(const Received& r, int n) {
  // At most 200 sleeps of 5 ms, about one second, before giving up.
  for (int i = 0; i < 200 && r.count < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return r.count >= n;
}

std::string UniqueName(const char* tag) {
  return std::string("CUEWIRE-TEST-") + tag + "-" + std::to_string(::getpid());
}

class CueWire : public ::testing::Test {
 protected:
  // The listener is process-wide and outlives the fixture, so it is stopped before `received` goes
  // away. The result is ignored because some tests have stopped it already.
  void TearDown() override {
    CUEWIRE_UnInitialize();
    CUEWIRE_RegMsgCB(nullptr, nullptr);
  }
  Received received;
};

TEST_F(CueWire, MessageReachesTheCallbackOfTheListener) {
  const std::string name = UniqueName("a");
  ASSERT_EQ(0, CUEWIRE_Initialize(name.c_str()));
  CUEWIRE_RegMsgCB(OnMsg, &received);
  EXPECT_EQ(0, CUEWIRE_SendMsg(name.c_str(), CUEWIRE_CODE_ACTIVATE, 7, -3));
  // The send returns on the ack, which comes before the callback, so the values may not be there
  // yet.
  ASSERT_TRUE(WaitCount(received, 1));
  EXPECT_EQ(1, received.code);
  EXPECT_EQ(7, received.v1);
  EXPECT_EQ(-3, received.v2);
  struct stat st {};
  ASSERT_EQ(0, ::stat(CUEWIRE_SocketPath(name.c_str()).c_str(), &st));
  EXPECT_EQ(0u, st.st_mode & 0077) << "only the owner may connect";
}

TEST_F(CueWire, NamesAreSeparateAndNoListenerMeansFailure) {
  const std::string name = UniqueName("b");
  ASSERT_EQ(0, CUEWIRE_Initialize(name.c_str()));
  CUEWIRE_RegMsgCB(OnMsg, &received);
  // The longer name hashes to another socket file, which nobody serves; the empty name below fails
  // before any connection.
  EXPECT_NE(0, CUEWIRE_SendMsg((name + "-2").c_str(), 1, 0, 0));
  EXPECT_NE(0, CUEWIRE_SendMsg("", 1, 0, 0));
  EXPECT_EQ(0, received.count);
}

TEST_F(CueWire, UnInitializeRemovesTheSocketAndEndsDelivery) {
  const std::string name = UniqueName("c");
  ASSERT_EQ(0, CUEWIRE_Initialize(name.c_str()));
  EXPECT_NE(0, CUEWIRE_Initialize(name.c_str())) << "one listener per process";
  EXPECT_EQ(0, CUEWIRE_UnInitialize());
  EXPECT_NE(0, ::access(CUEWIRE_SocketPath(name.c_str()).c_str(), F_OK));
  EXPECT_NE(0, CUEWIRE_SendMsg(name.c_str(), 1, 0, 0));
  EXPECT_NE(0, CUEWIRE_UnInitialize());
}

TEST_F(CueWire, StaleSocketIsReplacedLiveOneIsKept) {
  const std::string name = UniqueName("d");
  const std::string path = CUEWIRE_SocketPath(name.c_str());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  const int other = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(0, ::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  // Nothing accepts here, but the backlog lets the probe connect, which is enough to count as
  // alive.
  ASSERT_EQ(0, ::listen(other, 1));
  EXPECT_NE(0, CUEWIRE_Initialize(name.c_str())) << "another copy listens";
  ::close(other);  // its file stays behind, as after a crash
  ASSERT_EQ(0, ::access(path.c_str(), F_OK));
  // The file exists but refuses connections, so it is unlinked and bound anew.
  ASSERT_EQ(0, CUEWIRE_Initialize(name.c_str()));
  CUEWIRE_RegMsgCB(OnMsg, &received);
  EXPECT_EQ(0, CUEWIRE_SendMsg(name.c_str(), 1, 0, 0));
  EXPECT_TRUE(WaitCount(received, 1));
}

TEST_F(CueWire, MessageOfAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  const std::string name = UniqueName("e");
  ASSERT_EQ(0, CUEWIRE_Initialize(name.c_str()));
  CUEWIRE_RegMsgCB(OnMsg, &received);
  // Open the file itself so that only the peer check stands in the way.
  ASSERT_EQ(0, ::chmod(CUEWIRE_SocketPath(name.c_str()).c_str(), 0666));
  // The child sends to the listener in the parent. It leaves with _exit, which keeps it out of
  // TearDown and of the exit handlers.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(2);
    ::_exit(CUEWIRE_SendMsg(name.c_str(), 1, 0, 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  // 1 means the send was refused, 0 that it was accepted and 2 that setuid failed.
  EXPECT_EQ(1, WEXITSTATUS(status));
  // Leaves time for a wrongly accepted message to reach the callback.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(0, received.count);
}

}  // namespace
