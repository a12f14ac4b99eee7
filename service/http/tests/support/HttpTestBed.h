// A CHttpService behind a real portgate port on loopback, with its own settings object,
// and a blocking HTTP client that can pick its source address (127.0.0.x).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/portgate/IPortgateServer.h"
#include "service/core/CDownSvrSettings.h"
#include "service/http/CHttpService.h"

class HttpTestBed : public IPortgateServer {
 public:
  // Limits and idle time-out as given; the sweep every sweepMs.
  explicit HttpTestBed(uint32_t sweepMs = 60000);
  ~HttpTestBed() override;

  void DoCustomCommand(PortgateMessage*) override {}
  int DoHttpCommand(PortgateRequest* req, intptr_t, intptr_t) override {
    return service.DoHttpRequest(req);
  }

  CDownSvrSettings& Settings() { return *settings_; }
  uint16_t port = 0;
  CHttpService service;

 private:
  std::string dir_;
  std::unique_ptr<CDownSvrSettings> settings_;
};

// The text of "GET <target> HTTP/1.1" with the given extra header lines.
std::string HttpGetText(const std::string& target, const std::string& headers = "");

struct HttpReply {
  bool ok = false;  // a whole reply was read
  int status = 0;
  std::string statusLine;
  std::string headerBlock;  // without the status line
  std::map<std::string, std::string> headers;
  std::string body;
};

class HttpTestClient {
 public:
  explicit HttpTestClient(uint16_t port, const char* fromAddr = "127.0.0.1");
  ~HttpTestClient();
  HttpTestClient(const HttpTestClient&) = delete;
  HttpTestClient& operator=(const HttpTestClient&) = delete;

  bool Send(const std::string& text);
  // "GET <target> HTTP/1.1" with the given extra header lines (each ending in CRLF).
  bool Get(const std::string& target, const std::string& headers = "");
  // One reply, framed by Content-Length (a reply to HEAD has no body); waits up to timeoutMs.
  HttpReply Read(int timeoutMs = 3000, bool headOnly = false);
  // True when the server closed the connection (no bytes pending) within timeoutMs.
  bool WaitClosed(int timeoutMs = 3000);
  bool connected() const { return fd_ >= 0; }

 private:
  bool Fill(int timeoutMs);
  int fd_ = -1;
  std::string buf_;
};
