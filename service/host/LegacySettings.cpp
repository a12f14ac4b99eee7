/*
 * Reads and writes INI and XML settings of neighbouring programs and controls systemd services by
 * name. File paths are built from the parent folder, except for server.xml, whose folder the
 * caller gives. Two values are read from disk once and kept in atomics; the others are read at
 * each call.
 */
#include "service/host/LegacySettings.h"

#include <pugixml.hpp>
#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "foundation/ProgramLocation.h"
#include "platform/svc/SystemdControl.h"
#include "platform/win/PrivateProfile.h"

namespace {

constexpr char kWebConfig[] = "tomcat/webapps/NoltWeb/WEB-INF/classes/config/config.conf";
constexpr char kSignondSection[] = "NoltSignond_3d5f0b7c-2a41-4c8e-9f16-7b0e4d9a2c53";

// Plain concatenation, so the parent folder has to end with a separator.
std::string ParentFile(const char* name) { return std::string(GetParentDir()) + name; }

// Reads the key of "NoltSignond.ini" once and keeps the value.
int KeptSignondValue(std::atomic<bool>& read, std::atomic<int>& value, const char* key) {
  if (!read) {
    // The value is stored before the flag is set, so a thread that sees the flag also sees the
    // value. Two first calls at once may both read the file. Later edits of the file go unseen
    // until the process restarts.
    value = static_cast<int>(
        GetPrivateProfileIntA("CONFIG", key, 0, ParentFile("NoltSignond.ini").c_str()));
    read = true;
  }
  return value;
}

std::atomic<bool> g_md5LogRead{false};
std::atomic<int> g_md5Log{0};
std::atomic<bool> g_versionRead{false};
std::atomic<int> g_version{0};

}  // namespace

int StartServiceByName(const std::string& name) { return StartSystemdService(name) ? 1 : 0; }

int StopServiceByName(const std::string& name) { return StopSystemdService(name) ? 1 : 0; }

bool IsServiceRunning(const std::string& name) { return IsSystemdServiceActive(name); }

bool GetServiceProcessId(const std::string& name, pid_t* processId) {
  const pid_t pid = GetSystemdServicePid(name);
  // Written even when no process runs, in which case it receives 0; a null pointer is allowed.
  if (processId) *processId = pid;
  return pid != 0;
}

std::string GetWebConfigPath() { return ParentFile(kWebConfig); }

bool IsAutoDownEnabled() {
  return GetPrivateProfileIntA("CONFIG", "EnableAutoDown", 1, GetWebConfigPath().c_str()) != 0;
}

void WriteSignondAutoGuard(int value) {
  WritePrivateProfileStringA(kSignondSection, "AUTOGUARD", std::to_string(value).c_str(),
                             ParentFile("NoltKeeper.ini").c_str());
}

int ReadSignondMd5Log() { return KeptSignondValue(g_md5LogRead, g_md5Log, "MD5LOG"); }

int ReadSignondVersion() { return KeptSignondValue(g_versionRead, g_version, "Version"); }

bool IsSignondVersion1() { return ReadSignondVersion() == 1; }

bool IsSignondVersion2() { return ReadSignondVersion() == 2; }

// The folder must end with a separator, since "conf/server.xml" is appended directly. A file that
// cannot be loaded or parsed gives 0.
int ReadServerXmlPort(const std::string& folder) {
  pugi::xml_document doc;
  if (!doc.load_file((folder + "conf/server.xml").c_str())) return 0;
  for (pugi::xml_node child : doc.document_element().children()) {
    if (strcasecmp(child.name(), "Service") != 0) continue;
    for (pugi::xml_node connector : child.children()) {
      if (strcasecmp(connector.name(), "Connector") != 0) continue;
      const pugi::xml_attribute port = connector.attribute("port");
      // Connectors without the attribute are passed over; one whose port is not a number ends the
      // search with 0.
      if (port) return port.as_int();
    }
    return 0;  // only the first Service counts
  }
  return 0;
}

void FillFixedHexText(char out[32]) { memcpy(out, "5A3C9E17B2D84F60A1C7E39B0D5F2864", 32); }

bool IsTypeSixMatch(int a, int b) { return a == 6 && (b == 6 || b == 21); }
