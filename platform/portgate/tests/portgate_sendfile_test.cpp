/*
 * Tests how portgate sends a range of a file on a connection. Each test opens the fixture's
 * temporary file, queues one or more parts of it and watches a FileEnd for the result. A result of
 * 0 means the part was sent whole; failed parts end with another value, and a refused part has no
 * end at all.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/portgate/tests/support/PortgateTestPeer.h"

namespace {

// Records the one end of a file part.
struct FileEnd {
  std::atomic<int> calls{0};
  std::atomic<int> result{-1};
  static void Done(void* ctx, int result) {
    auto* end = static_cast<FileEnd*>(ctx);
    end->result = result;
    // Counted after the result is stored, so a test that sees the count also sees the result.
    ++end->calls;
  }
};

class PortgateSendFile : public PortgateFixture {
 protected:
  void SetUp() override {
    PortgateFixture::SetUp();
    // Replaces the echo, so the client receives only the bytes that a test sends.
    server.onMessage = [](PortgateMessage*) {};
    char tmpl[] = "/tmp/pgfileXXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    path_ = tmpl;
    // The pattern repeats every 23 bytes, so data shifted by a power of two, such as a block size,
    // does not match.
    for (size_t i = 0; i < kSize; ++i) content_.push_back(static_cast<char>('a' + i % 23));
    ASSERT_EQ(static_cast<ssize_t>(kSize), write(fd, content_.data(), kSize));
    close(fd);
  }
  void TearDown() override {
    PortgateFixture::TearDown();
    unlink(path_.c_str());
  }
  int Open() { return open(path_.c_str(), O_RDONLY | O_CLOEXEC); }
  static std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

  static constexpr size_t kSize = 3 << 20;
  std::string path_;
  std::string content_;
};

TEST_F(PortgateSendFile, APartOfTheFileLeavesInOrderWithTheOtherSends) {
  TestClient c(port);
  const PORTGATE_CONN conn = Announce(c);
  FileEnd end;
  ASSERT_EQ(0, PORTGATE_SendData("head", 4, conn));
  ASSERT_EQ(0, PORTGATE_SendFile(conn, Open(), 1000, kSize - 2000, 0, &FileEnd::Done, &end));
  ASSERT_EQ(0, PORTGATE_SendData("tail", 4, conn));
  EXPECT_EQ("head", Text(c.Recv(4)));
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(content_.substr(1000, kSize - 2000) == Text(c.Recv(kSize - 2000)));
  EXPECT_EQ("tail", Text(c.Recv(4)));
  EXPECT_TRUE(WaitUntil([&] { return end.calls == 1; }));
  EXPECT_EQ(0, end.result);
  DWORD pending = 1;
  EXPECT_TRUE(WaitUntil([&] { return PORTGATE_GetSendIOCount(conn, &pending), pending == 0; }));
  // Checked again once nothing is pending, to catch a second end for the same part.
  EXPECT_EQ(1, end.calls);
}

// The peer was promised more bytes than the file has: it must not read a later send as
// the missing part.
TEST_F(PortgateSendFile, AFileShorterThanPromisedEndsTheConnection) {
  TestClient c(port);
  const PORTGATE_CONN conn = Announce(c);
  FileEnd end;
  // The range starts 10 bytes before the end of the file and promises 100, so 90 bytes cannot be
  // delivered.
  ASSERT_EQ(0, PORTGATE_SendFile(conn, Open(), kSize - 10, 100, 0, &FileEnd::Done, &end));
  // The result is left unchecked because the connection may already have ended.
  PORTGATE_SendData("next", 4, conn);
  EXPECT_EQ(content_.substr(kSize - 10), Text(c.Recv(10)));
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_TRUE(WaitUntil([&] { return end.calls == 1; }));
  EXPECT_NE(0, end.result);
}

TEST_F(PortgateSendFile, ARefusedPartClosesItsDescriptorAndIsNeverDone) {
  FileEnd end;
  const int fd = Open();
  ASSERT_GE(fd, 0);
  EXPECT_NE(0, PORTGATE_SendFile(987654321, fd, 0, 10, 0, &FileEnd::Done, &end));
  // F_GETFD fails with EBADF only on a closed descriptor, which shows that the refused call closed
  // it.
  EXPECT_EQ(-1, fcntl(fd, F_GETFD));
  EXPECT_EQ(EBADF, errno);
  EXPECT_EQ(0, end.calls);
}

TEST_F(PortgateSendFile, AReaderThatTakesNothingEndsAtTheStallTime) {
  TestClient c(port);
  const PORTGATE_CONN conn = Announce(c);
  FileEnd end;
  // Eight parts of 3 MiB make 24 MiB, and the client never reads.
  for (int i = 0; i < 8; ++i) {  // far more than the socket buffers hold
    ASSERT_EQ(0, PORTGATE_SendFile(conn, Open(), 0, kSize, 1, &FileEnd::Done, &end));
  }
  EXPECT_TRUE(WaitUntil([&] { return end.calls == 8; }, 10000));
  EXPECT_NE(0, end.result);
  DWORD broken = 0;
  PORTGATE_CheckSockConn(conn, &broken);
  EXPECT_EQ(1u, broken);
}

TEST_F(PortgateSendFile, StoppingTheServerEndsWaitingPartsBeforeItReturns) {
  TestClient c(port);
  const PORTGATE_CONN conn = Announce(c);
  FileEnd end;
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(0, PORTGATE_SendFile(conn, Open(), 0, kSize, 0, &FileEnd::Done, &end));
  }
  ASSERT_EQ(0, PORTGATE_StopServ(&server));
  // There is no waiting here: all eight ends must have arrived by the time StopServ returns.
  EXPECT_EQ(8, end.calls);
  EXPECT_NE(0, end.result);
}

}  // namespace
