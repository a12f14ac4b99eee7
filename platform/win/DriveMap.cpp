/*
 * Resolves drive letters to folders by reading the map file anew on each lookup, so edits to the
 * file show without a restart. The mutex guards only the path of that file: GetDriveMapFile
 * returns a copy, and the reading itself runs without the lock.
 */
#include "platform/win/DriveMap.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <mutex>

#include "platform/win/PrivateProfile.h"

namespace {

std::mutex g_lock;
std::string g_file;  // empty: the default beside the program folder

std::string DefaultFile() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so the length n bounds the string. A program at /opt/app/bin/prog
  // gives /opt/app/drivemap.ini; if the link cannot be read, the name is relative to the working
  // directory.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "drivemap.ini";
  std::string exe(buf, static_cast<size_t>(n));
  std::string dir = exe.substr(0, exe.rfind('/'));       // program folder
  std::string parent = dir.substr(0, dir.rfind('/') + 1);  // its parent, with "/"
  return parent + "drivemap.ini";
}

}  // namespace

void SetDriveMapFile(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_file = path;
}

std::string GetDriveMapFile() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_file.empty() ? DefaultFile() : g_file;
}

std::string GetDriveFolder(char letter) {
  // toupper is undefined for negative values, hence the cast to unsigned char.
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (upper < 'A' || upper > 'Z') return {};
  const char key[2] = {upper, 0};
  char folder[MAX_PATH] = {};
  GetPrivateProfileStringA("DRIVES", key, "", folder, sizeof folder, GetDriveMapFile().c_str());
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  return out;
}

std::vector<char> EnumLocalDrives() {
  std::vector<char> out;
  for (char c = 'A'; c <= 'Z'; ++c) {
    const std::string folder = GetDriveFolder(c);
    struct stat st {};
    if (!folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      out.push_back(c);
  }
  return out;
}
