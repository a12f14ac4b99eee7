/*
 * Builds the text of a systemd unit, writes it to the unit folder and removes it again. Installing
 * validates and escapes the texts first, then replaces the file through a temporary one, and last
 * tells systemctl. The environment variable for the folder decides both where the file goes and
 * whether systemctl is run at all.
 */
#include "platform/svc/SystemdUnit.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/svc/SystemdControl.h"

namespace {

// A line break inside a value would begin a new directive in the unit file.
bool HasControlChars(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// systemd expands "%" specifiers everywhere and "$" variables in command lines.
std::string EscapeSpecifiers(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// Percent signs are doubled first, then quotes and backslashes get a backslash and "$" is doubled:
// a"b$c becomes "a\"b$$c".
std::string QuoteArg(const std::string& s) {
  std::string out = "\"";
  for (char c : EscapeSpecifiers(s)) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}

bool UsesSystemFolder() {
  const char* dir = getenv("NOLT_SYSTEMD_UNIT_DIR");
  // An empty variable counts as unset, matching SystemdUnitDir.
  return !dir || !*dir;
}

}  // namespace

std::string SystemdUnitDir() {
  const char* dir = getenv("NOLT_SYSTEMD_UNIT_DIR");
  std::string out = (dir && *dir) ? dir : "/etc/systemd/system";
  if (out.back() != '/') out += '/';
  return out;
}

std::string SystemdUnitPath(const std::string& name) { return SystemdUnitDir() + name + ".service"; }

bool SystemdUnitExists(const std::string& name) {
  struct stat st {};
  return stat(SystemdUnitPath(name).c_str(), &st) == 0;
}

std::string MakeSystemdUnit(const std::string& name, const std::string& exe,
                            const std::vector<std::string>& args, const std::string& description,
                            bool automatic) {
  if (HasControlChars(name) || HasControlChars(exe) || HasControlChars(description)) return "";
  for (const std::string& a : args)
    if (HasControlChars(a)) return "";
  const size_t slash = exe.rfind('/');
  // Keeps the trailing slash: /opt/a/run gives /opt/a/, and /run gives /.
  const std::string dir = slash == std::string::npos ? std::string("/") : exe.substr(0, slash + 1);
  std::string unit = "[Unit]\nDescription=" + EscapeSpecifiers(description.empty() ? name : description) +
                     "\nAfter=network-online.target\nWants=network-online.target\n\n"
                     "[Service]\nType=notify\nExecStart=" + QuoteArg(exe);
  for (const std::string& a : args) unit += " " + QuoteArg(a);
  unit += "\nWorkingDirectory=" + EscapeSpecifiers(dir) +
          "\nKillSignal=SIGTERM\nTimeoutStopSec=120\nRestart=no\n";
  // Without an [Install] section the unit has no target for enable to link it to.
  if (automatic) unit += "\n[Install]\nWantedBy=multi-user.target\n";
  return unit;
}

int InstallSystemdUnit(const std::string& name, const std::string& exe,
                       const std::vector<std::string>& args, const std::string& description,
                       bool automatic) {
  const std::string unit = MakeSystemdUnit(name, exe, args, description, automatic);
  // A slash in the name would place the file outside the unit folder.
  if (unit.empty() || name.empty() || name.find('/') != std::string::npos) return EINVAL;
  const std::string path = SystemdUnitPath(name);
  // Being in the same folder, the temporary file can be renamed over the unit in one step, so no
  // reader sees a half-written unit.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return errno ? errno : EACCES;
    out << unit;
    // Flushing brings buffered write errors out before the check; the block's end then closes the
    // file ahead of the rename.
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      return EIO;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved first because remove may overwrite errno.
    const int error = errno;
    std::remove(tmp.c_str());
    return error;
  }
  if (UsesSystemFolder()) {
    // The exit codes are ignored, so the install succeeds once the file is in place.
    RunSystemctl({"daemon-reload"});
    if (automatic) RunSystemctl({"enable", name + ".service"});
  }
  return 0;
}

int RemoveSystemdUnit(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return EINVAL;
  // Disabling comes before the removal, while systemctl can still read the unit's [Install]
  // section.
  if (UsesSystemFolder()) RunSystemctl({"disable", name + ".service"});
  if (std::remove(SystemdUnitPath(name).c_str()) != 0) return errno;
  if (UsesSystemFolder()) RunSystemctl({"daemon-reload"});
  return 0;
}
