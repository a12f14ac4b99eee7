// simrec [--port N] [--config FILE] [--installation DIR]: the recorder network of the
// tests and of run.sh. It prints "PORT n" once it listens on 127.0.0.1. Without --config
// it reads DIR/simrec.conf when that exists, else it knows no recorder.
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testbed/simrec/SimRec.h"

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  uint16_t port = 0;
  std::string configPath, installation;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--port")) {
      port = static_cast<uint16_t>(atoi(argv[i + 1]));
    } else if (!strcmp(argv[i], "--config")) {
      configPath = argv[i + 1];
    } else if (!strcmp(argv[i], "--installation")) {
      installation = argv[i + 1];
    } else {
      fprintf(stderr, "simrec: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  struct stat st;
  if (configPath.empty() && !installation.empty() && stat((installation + "/simrec.conf").c_str(), &st) == 0) {
    configPath = installation + "/simrec.conf";
  }
  SimRecConfig config;
  std::string error;
  if (!configPath.empty() && !LoadSimRecConfig(configPath, &config, &error)) {
    fprintf(stderr, "simrec: %s: %s\n", configPath.c_str(), error.c_str());
    return 2;
  }
  SimRec sim(std::move(config));
  if (!sim.Listen(port)) {
    fprintf(stderr, "simrec: cannot listen on port %u\n", port);
    return 1;
  }
  printf("PORT %u\n", sim.Port());
  fflush(stdout);
  sim.Run();
  return 0;
}
