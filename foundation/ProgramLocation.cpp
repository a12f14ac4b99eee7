/*
 * Works out the paths of the running program and of modules loaded into it, and reads the instance
 * index from the command line. ExePath and ModulePath yield full paths, and DirOf cuts them down
 * to folders. The executable's parts are computed once in Cached, whose strings back the pointers
 * that the getters return; module paths are worked out anew on each call. Functions that fill a
 * caller's buffer need room for 260 characters and return false for an empty or too long result.
 */
#include "foundation/ProgramLocation.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/xTextConvert.h"
#include "platform/win/WinTypes.h"

namespace {

std::string ExePath() {
  char buf[PATH_MAX];
  // readlink adds no terminating NUL, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  std::string path(buf, static_cast<size_t>(n));
  // Linux appends this text to the link once the running executable has been unlinked or replaced;
  // left in, it would end up in the program name.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

std::string ModulePath(const void* address) {
  if (!address) return ExePath();
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return std::string();
  char buf[PATH_MAX];
  // The loader may report a relative or linked name; realpath makes it absolute, and the loader's
  // own name is used when that fails.
  return realpath(info.dli_fname, buf) ? std::string(buf) : std::string(info.dli_fname);
}

std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // The slash stays, so a file name can be appended directly and path.substr(dir.size()) is the
  // base name.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Copies into a 260-character buffer; longer values are outside what callers accept.
bool CopyPath(const std::string& s, char* out) {
  if (!out) return false;
  // A text of 260 characters or more is cut to 259 plus the NUL, and the result is then false
  // although the buffer was filled.
  const size_t n = s.size() < MAX_PATH ? s.size() : MAX_PATH - 1;
  std::memcpy(out, s.data(), n);
  out[n] = 0;
  return !s.empty() && s.size() < MAX_PATH;
}

struct Location {
  std::string exeDir;
  std::string appDir;
  std::wstring appDirW;
  std::string exeName;
  std::string parentDir;
};

const Location& Cached() {
  // A function-local static is initialised once even with several threads, and the getters'
  // pointers stay valid because it is never changed afterwards.
  static const Location loc = [] {
    Location l;
    const std::string exe = ExePath();
    l.exeDir = DirOf(exe);
    l.appDir = l.exeDir;
    l.appDirW = xAnsiToWide(l.exeDir);
    std::string base = exe.substr(l.exeDir.size());
    // For "/opt/app/bin/tool.v2.exe" the name is "tool.v2", since only the last dot counts, and
    // the parent is "/opt/app/".
    const size_t dot = base.rfind('.');
    l.exeName = dot == std::string::npos ? base : base.substr(0, dot);
    // A program in the root folder has no parent to cut to: it keeps "/".
    const std::string trimmed = l.exeDir.size() > 1 ? l.exeDir.substr(0, l.exeDir.size() - 1) : "";
    l.parentDir = trimmed.empty() ? l.exeDir : DirOf(trimmed);
    return l;
  }();
  return loc;
}

}  // namespace

const char* GetExeDir() { return Cached().exeDir.c_str(); }
const char* GetAppDir() { return Cached().appDir.c_str(); }
const wchar_t* GetAppDirW() { return Cached().appDirW.c_str(); }
const char* GetExeName() { return Cached().exeName.c_str(); }
const char* GetParentDir() { return Cached().parentDir.c_str(); }

bool GetModuleDir(const void* address, char* out) { return CopyPath(DirOf(ModulePath(address)), out); }

bool GetModuleDirW(const void* address, wchar_t* out) {
  if (!out) return false;
  const std::wstring dir = xAnsiToWide(DirOf(ModulePath(address)));
  // The limit applies to the converted text, so it counts wide characters, not bytes.
  const size_t n = dir.size() < MAX_PATH ? dir.size() : MAX_PATH - 1;
  std::wmemcpy(out, dir.data(), n);
  out[n] = 0;
  return !dir.empty() && dir.size() < MAX_PATH;
}

bool GetModuleIniPath(const void* address, char* out, int inOwnFolder) {
  const std::string path = ModulePath(address);
  const std::string dir = DirOf(path);
  std::string base = path.substr(dir.size());
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.resize(dot);
  return CopyPath((inOwnFolder ? dir : std::string(GetExeDir())) + base + ".ini", out);
}

bool GetModuleIniPathInExeDir(const void* address, char* out) {
  return GetModuleIniPath(address, out, 0);
}

bool GetModuleIniPathInModuleDir(const void* address, char* out) {
  return GetModuleIniPath(address, out, 1);
}

std::string GetModulePath(const void* address) { return ModulePath(address); }

std::string GetAppDataFolder() {
  char folder[260] = {};
  return GetAppDataFolder(folder) ? folder : std::string();
}

bool GetAppDataFolder(char* out) {
  const char* config = getenv("XDG_CONFIG_HOME");
  const char* home = getenv("HOME");
  std::string dir;
  // A relative XDG_CONFIG_HOME is passed over in favour of HOME. Either branch leaves dir
  // non-empty, which dir.back() below requires.
  if (config && *config == '/') dir = config;
  else if (home && *home) dir = std::string(home) + "/.config";
  else return CopyPath(std::string(), out);
  if (dir.back() != '/') dir += '/';
  return CopyPath(dir, out);
}

int32_t ParseInstanceIndexArgs(int argc, const char* const* argv) {
  static const char kKey[] = "/instanceindex=";
  if (argc <= 1 || !argv) return 0;
  for (int i = 0; i < argc; ++i) {
    // The first argument that contains the key anywhere decides. "x/instanceindex=3" passes this
    // test but fails the sscanf, so 0 is returned and later arguments are not looked at.
    if (!argv[i] || !std::strstr(argv[i], kKey)) continue;
    int value = 0;
    if (std::sscanf(argv[i], "/instanceindex=%d", &value) != 1) value = 0;
    return value < 0 ? 0 : value;
  }
  return 0;
}

int32_t GetInstanceIndex() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (size_t pos = 0; pos < all.size();) {
    // The kernel separates arguments with NUL characters; empty ones are kept, so positions match
    // the real argument vector.
    const size_t end = all.find('\0', pos);
    args.push_back(all.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  std::vector<const char*> argv;
  // These pointers refer into args, which must not change until the parser has returned.
  for (const std::string& a : args) argv.push_back(a.c_str());
  return ParseInstanceIndexArgs(static_cast<int>(argv.size()), argv.data());
}

std::string GetExePath() { return ExePath(); }
