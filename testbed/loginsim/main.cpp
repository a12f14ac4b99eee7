// loginsim [--port N] [--key K] [--config W] [--gateway IP:PORT] [--exit-on-eof]: the login
// server of the tests, and the media directory naming the recorder network's gateway.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testbed/loginsim/LoginSim.h"

int main(int argc, char** argv) {
  LoginSimOptions options;
  // Options are taken in pairs of name and value, hence the step of 2.
  for (int i = 1; i < argc; i += 2) {
    if (!strcmp(argv[i], "--exit-on-eof")) {
      options.exitOnEof = true;
      // This option has no value: one step back and two forward moves on by one argument.
      --i;
    } else if (i + 1 >= argc) {
      fprintf(stderr, "loginsim: %s needs a value\n", argv[i]);
      return 2;
    } else if (!strcmp(argv[i], "--port")) {
      options.port = static_cast<uint16_t>(atoi(argv[i + 1]));
    } else if (!strcmp(argv[i], "--key")) {
      options.key = argv[i + 1];
    } else if (!strcmp(argv[i], "--config")) {
      options.config = static_cast<uint32_t>(strtoul(argv[i + 1], nullptr, 0));
    } else if (!strcmp(argv[i], "--gateway")) {
      const std::string value = argv[i + 1];
      const size_t colon = value.rfind(':');
      const long port = colon == std::string::npos ? 0 : strtol(value.c_str() + colon + 1, nullptr, 10);
      if (colon == 0 || port <= 0 || port > 65535) {
        fprintf(stderr, "loginsim: --gateway needs IP:PORT\n");
        return 2;
      }
      options.gatewayIp = value.substr(0, colon);
      options.gatewayPort = static_cast<uint16_t>(port);
    } else {
      fprintf(stderr, "loginsim: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  LoginSim sim(options);
  if (!sim.Listen()) {
    fprintf(stderr, "loginsim: cannot listen on port %u\n", options.port);
    return 1;
  }
  // Printed only once both sockets are bound, since LoginSimProcess::Start takes this line as the
  // sign that it can connect. The flush sends it before Run blocks in poll.
  printf("PORT %u\n", sim.Port());
  fflush(stdout);
  sim.Run();
  return 0;
}
