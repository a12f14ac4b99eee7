// simrec: the recorder network on loopback. Each connection carries one request of
// platform/recwire (search, whole-file download, playback) and gets its replies.
#pragma once

#include <cstdint>
#include <string>

#include "platform/recwire/RecWire.h"
#include "testbed/simrec/SimRecConfig.h"

class SimRec {
 public:
  explicit SimRec(SimRecConfig config) : m_config(std::move(config)) {}
  ~SimRec();
  SimRec(const SimRec&) = delete;
  SimRec& operator=(const SimRec&) = delete;

  // Listens on 127.0.0.1 (port 0 = a free one); false when it cannot.
  bool Listen(uint16_t port);
  uint16_t Port() const { return m_port; }
  // Accepts connections until the process ends; one thread per connection.
  void Run();

 private:
  void Serve(int fd);
  int Search(int fd, const SimRecDevice& device, const RecWireSearch& request);
  int Download(int fd, const SimRecDevice& device, const RecWireDown& request);
  int Play(int fd, const SimRecDevice& device, const RecWirePlay& request);

  SimRecConfig m_config;
  int m_listen = -1;
  uint16_t m_port = 0;
};
