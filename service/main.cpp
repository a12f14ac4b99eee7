#include "service/host/CDownSvrApp.h"

namespace {
// Key name of the single-instance mutex and the watchdog registration.
constexpr char kKeyName[] = "NoltFetchd_6f1c2a9e-4b7d-4e38-a5c0-93d2e8b41f67";
}  // namespace

int main(int argc, char** argv) {
  return theApp.InitService(argc, argv, 7, 1, 1, 6609, 1, 6610, 1, 0, kKeyName, 1);
}
