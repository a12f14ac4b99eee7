// pidfd calls; glibc 2.36 declares them without C linkage for C++.
#pragma once

extern "C" {
#include <sys/pidfd.h>
}
