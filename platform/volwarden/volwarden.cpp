/*
 * Answers which drive may take a new file by resolving its letter through the drive map and asking
 * the file system. Nothing is cached except the minimum free space, which Initialize sets and the
 * room check reads; it is atomic so that both may run on different threads.
 */
#include "platform/volwarden/volwarden.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "platform/win/DriveMap.h"
#include "platform/win/PrivateProfile.h"

namespace {

constexpr int kDefaultMinFreeMB = 100;
std::atomic<int> g_minFreeMB{kDefaultMinFreeMB};

}  // namespace

int VOLWARDEN_Initialize(int, const char* settingsPath, int, int) {
  g_minFreeMB = settingsPath ? static_cast<int>(GetPrivateProfileIntA(
                                   "VOLWARDEN", "MinFreeMB", kDefaultMinFreeMB, settingsPath))
                             : kDefaultMinFreeMB;
  return 0;
}

int VOLWARDEN_UnInitialize() { return 0; }

int VOLWARDEN_IsDiskWrite(char drive) {
  const std::string folder = GetDriveFolder(drive);
  // Creating a file in a folder needs search permission as well as write permission.
  return !folder.empty() && ::access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : 1;
}

int VOLWARDEN_IsDiskFull(char drive) {
  const std::string folder = GetDriveFolder(drive);
  struct statvfs vfs {};
  if (folder.empty() || ::statvfs(folder.c_str(), &vfs) != 0) return 0;
  // Widened before multiplying so that large disks do not overflow. With the default of 100, the
  // limit is 104857600 bytes.
  const uint64_t freeBytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  return freeBytes >= static_cast<uint64_t>(g_minFreeMB.load()) * 1024 * 1024 ? 1 : 0;
}

// On failure *drive keeps its old value.
int VOLWARDEN_GetValidDisk(int, int, char* drive) {
  if (!drive) return 1;
  for (char letter : EnumLocalDrives()) {
    if (VOLWARDEN_IsDiskWrite(letter) == 0 && VOLWARDEN_IsDiskFull(letter) != 0) {
      *drive = letter;
      return 0;
    }
  }
  return 1;
}
