// The build installed into a test folder and the installed service run from there.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service/tests/support/SpawnedProgram.h"

// The build installed under `prefix`.
inline ::testing::AssertionResult StageInstall(const std::string& prefix) {
  SpawnedProgram install("/usr/bin/cmake", {"--install", NOLT_BINARY_DIR, "--prefix", prefix}, {});
  if (install.Wait(60000) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << install.Output();
}

// The installed service started in the foreground, its runtime files in `runtimeDir`.
inline std::unique_ptr<SpawnedProgram> SpawnNoltFetchd(const std::string& inst, const std::string& runtimeDir) {
  return std::make_unique<SpawnedProgram>(
      inst + "bin/NoltFetchd", std::vector<std::string>{"-noservice"},
      std::vector<std::string>{"NOLT_RUNTIME_DIR=" + runtimeDir, "NOLT_SYSTEMD_UNIT_DIR=" + runtimeDir,
                               "NOTIFY_SOCKET="});
}
