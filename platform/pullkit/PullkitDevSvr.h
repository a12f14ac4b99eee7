// Where pullkit reaches the recorder network.
#pragma once

#include <cstdint>
#include <string>

struct PullkitDevSvr {
  std::string ip;
  uint16_t port = 0;
};
PullkitDevSvr PullkitGetDevSvr();
