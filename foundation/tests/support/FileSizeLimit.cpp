/*
 * Moves only the soft limit and leaves the hard one alone, which is what allows LiftFileSizeLimit
 * to raise it again without privileges.
 */
#include "FileSizeLimit.h"

#include <csignal>
#include <sys/resource.h>

bool LimitFileSize(uint64_t bytes) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  limit.rlim_cur = bytes;
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

void LiftFileSizeLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_FSIZE, &limit);
}
