/*
 * Checks the media service with real TCP sockets on the local machine: a start on a system-chosen
 * port, a stop that can be repeated, and a start that fails because another socket holds the port.
 */
#include "platform/unitlink/unitlink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The system completes the handshake for a listening socket, so success shows that the port
// listens, not that the connection was accepted.
bool Connects(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

TEST(Unitlink, MediaServiceBindsThePortAndAPortInUseFails) {
  ASSERT_EQ(0, UNITLINK_Initialize(0, -1, 0, 0));
  ASSERT_EQ(0, UNITLINK_StartMediaService(0, 0, 0));
  const uint16_t port = UNITLINK_GetMediaServicePort();
  ASSERT_NE(0, port);
  EXPECT_TRUE(Connects(port));

  // A second listener on the same port is refused by the system, so a start must fail.
  const int other = ::socket(AF_INET, SOCK_STREAM, 0);
  // The address stays zero, which is INADDR_ANY, so this bind overlaps the service's own.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  EXPECT_NE(0, ::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ::close(other);

  EXPECT_EQ(0, UNITLINK_StopMediaService(0));
  EXPECT_EQ(0, UNITLINK_GetMediaServicePort());
  EXPECT_FALSE(Connects(port));
  EXPECT_EQ(0, UNITLINK_StopMediaService(0));  // stopping twice is harmless

  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the system pick a free one, which getsockname then reports for the start below.
  a.sin_port = 0;
  ASSERT_EQ(0, ::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ::listen(holder, 1);
  socklen_t len = sizeof a;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  EXPECT_NE(0, UNITLINK_StartMediaService(0, ntohs(a.sin_port), ntohs(a.sin_port)));
  // A failed start leaves no port behind.
  EXPECT_EQ(0, UNITLINK_GetMediaServicePort());
  ::close(holder);
  EXPECT_EQ(0, UNITLINK_UnInitialize(0));
}

}  // namespace
