/*
 * Reads and writes settings of neighbouring programs in INI files under the installation folder.
 * The two sign-on values go through KeptSignondValue objects, which read the file at the first Get
 * and answer from memory afterwards; the web setting is read at each call.
 */
#include "service/host/PlatformProgramSettings.h"

#include <atomic>

#include "foundation/ProgramLocation.h"
#include "platform/win/PrivateProfile.h"

namespace {

constexpr char kWebConfig[] = "tomcat/webapps/noltweb/WEB-INF/classes/config/config.conf";
constexpr char kSignondKeeperSection[] = "NoltSignond_3b8e51d2-7c04-4f9a-b6e1-2d95c0a7f384";

std::string InInstallFolder(const char* name) { return std::string(GetParentDir()) + name; }

// A value of "NoltSignond.ini" read once; two first calls at once both read the same value.
class KeptSignondValue {
 public:
  // Keeps the pointer, not a copy, so the key must outlive the object; the string literals used
  // below do.
  explicit KeptSignondValue(const char* key) : key_(key) {}
  int Get() {
    // Pairs with the release store below: a thread that sees the flag set also sees the value,
    // which is why the value itself can use relaxed order.
    if (!read_.load(std::memory_order_acquire)) {
      value_.store(static_cast<int>(GetPrivateProfileIntA(
                       "CONFIG", key_, 0, InInstallFolder("NoltSignond.ini").c_str())),
                   std::memory_order_relaxed);
      read_.store(true, std::memory_order_release);
    }
    return value_.load(std::memory_order_relaxed);
  }

 private:
  const char* key_;
  std::atomic<bool> read_{false};
  std::atomic<int> value_{0};
};

KeptSignondValue g_md5Log("MD5LOG");
KeptSignondValue g_version("Version");

}  // namespace

std::string GetWebConfigPath() { return InInstallFolder(kWebConfig); }

bool IsAutoDownEnabled() {
  // A missing file or key counts as enabled, because the default is 1.
  return GetPrivateProfileIntA("CONFIG", "EnableAutoDown", 1, GetWebConfigPath().c_str()) != 0;
}

void WriteSignondAutoGuard(int value) {
  const std::string text = std::to_string(value);
  WritePrivateProfileStringA(kSignondKeeperSection, "AUTOGUARD", text.c_str(),
                             InInstallFolder("NoltKeeper.ini").c_str());
}

int ReadSignondMd5Log() { return g_md5Log.Get(); }
int ReadSignondVersion() { return g_version.Get(); }
bool IsSignondVersion1() { return ReadSignondVersion() == 1; }
bool IsSignondVersion2() { return ReadSignondVersion() == 2; }
