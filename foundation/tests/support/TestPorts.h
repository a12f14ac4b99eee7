// TCP ports for programs a test starts and that bind them later on their own.
// A port the kernel hands out for port 0 comes from the ephemeral range, where any outgoing
// connection on the machine (or a test beside this one) may take it before the program
// binds it. These come from below that range and below the random ports of the local
// MariaDB and Redis scripts, each held by a lock file as long as this test process lives.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace test_ports {

constexpr int kFirst = 10000;
constexpr int kCount = 10000;

// True when nothing is bound to `port` on any address (no reuse: a lingering one counts too).
inline bool Bindable(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace test_ports

// A free port no other test of this machine is given while this process runs; 0 if none.
inline uint16_t ReserveTcpPort() {
  static std::mutex mu;
  static std::vector<int> held;  // lock files stay open: the lock ends with the process
  static std::mt19937 pick{std::random_device{}()};
  std::lock_guard<std::mutex> hold(mu);
  for (int attempt = 0; attempt < 4 * test_ports::kCount; ++attempt) {
    const int port = test_ports::kFirst + static_cast<int>(pick() % test_ports::kCount);
    const std::string lockPath = "/tmp/noltfetch-test-port-" + std::to_string(port) + ".lock";
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !test_ports::Bindable(port)) {
      ::close(fd);
      continue;
    }
    held.push_back(fd);
    return static_cast<uint16_t>(port);
  }
  return 0;
}
