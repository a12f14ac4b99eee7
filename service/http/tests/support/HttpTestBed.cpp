/*
 * Brings up the service behind a loopback port with its own settings and temporary directory, and
 * supplies the blocking client that talks to it. Start-up goes from settings to libraries to
 * service to port, and the destructor begins at the port again. On the client side Fill moves
 * socket bytes into one buffer, from which Read cuts one reply at a time.
 */
#include "service/http/tests/support/HttpTestBed.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/portgate/portgate.h"
#include "platform/taskhive/taskhive.h"
#include "service/core/DownSvrSettingsAccess.h"

HttpTestBed::HttpTestBed(uint32_t sweepMs) {
  char tmpl[] = "/tmp/httpbedXXXXXX";
  // mkdtemp replaces the X characters in place, so the template has to be a writable array.
  dir_ = mkdtemp(tmpl);
  settings_ = std::make_unique<CDownSvrSettings>(dir_ + "/", 0);
  DownSvrSettingsAccess::Register(settings_.get());
  TASKHIVE_Initialize();
  PORTGATE_Initialize();
  service.SetSweepPeriodMs(sweepMs);
  service.Start();
  // Opened last, because requests can reach the service from this moment. The port number is not
  // fixed here, so it is asked for afterwards.
  PORTGATE_StartServ(0, this, 0);
  port = PORTGATE_GetServPort(this);
}

HttpTestBed::~HttpTestBed() {
  PORTGATE_StopServ(this);
  // The service must be stopped in the destructor's body, since settings_ is declared after it and
  // is destroyed before it.
  service.Stop();
  // Sessions left bound to connections that no longer exist go back now, so the next test
  // starts with an empty table.
  service.ManageHttpClientSession();
  // One pass may only close a session and leave its return to the next, hence the second call.
  service.ManageHttpClientSession();
  PORTGATE_UnInitialize();
  TASKHIVE_UnInitialize();
  DownSvrSettingsAccess::Register(nullptr);
  std::filesystem::remove_all(dir_);
}

HttpTestClient::HttpTestClient(uint16_t port, const char* fromAddr) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, fromAddr, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  // The source port is left at 0 for the system to choose. After a failure fd_ is -1, and the
  // sending and waiting methods then return false.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
      connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

HttpTestClient::~HttpTestClient() {
  if (fd_ >= 0) close(fd_);
}

bool HttpTestClient::Send(const std::string& text) {
  size_t done = 0;
  while (fd_ >= 0 && done < text.size()) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a connection closed
    // by the server into an error instead of a signal that would kill the test.
    const ssize_t n = send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

std::string HttpGetText(const std::string& target, const std::string& headers) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

bool HttpTestClient::Get(const std::string& target, const std::string& headers) {
  return Send(HttpGetText(target, headers));
}

bool HttpTestClient::Fill(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  if (fd_ < 0 || poll(&p, 1, timeoutMs) <= 0) return false;
  char chunk[65536];
  const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
  if (n <= 0) return false;
  buf_.append(chunk, static_cast<size_t>(n));
  return true;
}

HttpReply HttpTestClient::Read(int timeoutMs, bool headOnly) {
  HttpReply reply;
  // One deadline for the complete reply, not for each chunk.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto left = [&] {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                deadline - std::chrono::steady_clock::now())
                                .count());
  };
  size_t end;
  while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
    if (left() <= 0 || !Fill(left())) return reply;
  }
  // Keeps the line break of the last header, so the loop below finds an end for every line.
  const std::string head = buf_.substr(0, end + 2);
  const size_t lineEnd = head.find("\r\n");
  reply.statusLine = head.substr(0, lineEnd);
  reply.headerBlock = head.substr(lineEnd + 2);
  // Skips the nine characters of "HTTP/1.1 ".
  reply.status = atoi(reply.statusLine.c_str() + 9);
  for (size_t pos = lineEnd + 2; pos < head.size();) {
    const size_t eol = head.find("\r\n", pos);
    const std::string line = head.substr(pos, eol - pos);
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) reply.headers[line.substr(0, colon)] = line.substr(colon + 2);
    pos = eol + 2;
  }
  const size_t length = !headOnly && reply.headers.count("Content-Length")
                            ? strtoull(reply.headers["Content-Length"].c_str(), nullptr, 10)
                            : 0;
  while (buf_.size() < end + 4 + length) {
    if (left() <= 0 || !Fill(left())) return reply;
  }
  reply.body = buf_.substr(end + 4, length);
  // Removes just this reply; bytes of a following one stay for the next Read.
  buf_.erase(0, end + 4 + length);
  reply.ok = true;
  return reply;
}

bool HttpTestClient::WaitClosed(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  if (fd_ < 0 || poll(&p, 1, timeoutMs) <= 0) return false;
  char c;
  // Peeking leaves a pending byte in place. Only an orderly end gives 0, so unread data or a reset
  // counts as not closed.
  return recv(fd_, &c, 1, MSG_PEEK) == 0;
}
