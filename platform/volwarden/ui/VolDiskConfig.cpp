/*
 * Keeps an in-memory copy of the drive map that can be edited freely and reaches the file only
 * through Save. Load and the editor both go through Set, which keeps one entry per letter in
 * ascending order. Set does not look at the folder itself; Check does that, and Save runs it first
 * so that a refused configuration leaves the file as it was.
 */
#include "platform/volwarden/ui/VolDiskConfig.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/win/PrivateProfile.h"

namespace {

const char* const kSection = "DRIVES";

std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void VolDiskConfig::Load() {
  m_entries.clear();
  std::vector<char> buf(32768);
  // The section arrives as zero-terminated lines back to back, and n counts their terminators.
  // With "D=/a" and "E=/b" n is 10 and i goes 0, 5, 10.
  const DWORD n = GetPrivateProfileSectionA(kSection, buf.data(), buf.size(), m_mapFile.c_str());
  for (DWORD i = 0; i < n;) {
    const std::string line(&buf[i]);
    i += line.size() + 1;
    const size_t eq = line.find('=');
    // Only a one-character key is a letter; this also drops lines without "=", where find gives
    // npos.
    if (eq != 1) continue;
    Set(line[0], line.substr(2));
  }
}

bool VolDiskConfig::Set(char letter, const std::string& folder) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (letter < 'A' || letter > 'Z') return false;
  // Removing first makes the last of two lines for a letter win. The folder argument must not
  // refer to a string inside m_entries, since this call may destroy it.
  Remove(letter);
  m_entries.push_back({letter, WithSlash(folder)});
  std::sort(m_entries.begin(), m_entries.end(),
            [](const VolDiskEntry& a, const VolDiskEntry& b) { return a.letter < b.letter; });
  return true;
}

bool VolDiskConfig::Remove(char letter) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                               [letter](const VolDiskEntry& e) { return e.letter == letter; });
  if (it == m_entries.end()) return false;
  m_entries.erase(it);
  return true;
}

char VolDiskConfig::NextFreeLetter() const {
  for (char c = 'C'; c <= 'Z'; ++c)
    if (std::none_of(m_entries.begin(), m_entries.end(),
                     [c](const VolDiskEntry& e) { return e.letter == c; }))
      return c;
  return 0;
}

std::string VolDiskConfig::Check() const {
  if (m_entries.empty()) return "No storage disk is configured.";
  for (const VolDiskEntry& e : m_entries) {
    const std::string name = std::string(1, e.letter) + ": ";
    if (e.folder.empty() || e.folder[0] != '/')
      return name + "the folder must be an absolute path.";
    // A line break would end the entry early when the file is read again.
    if (e.folder.find('\n') != std::string::npos || e.folder.find('\r') != std::string::npos)
      return name + "the folder name holds a line break.";
    if (!IsFolder(e.folder)) return name + "the folder " + e.folder + " does not exist.";
  }
  return std::string();
}

bool VolDiskConfig::Save(std::string* reason) const {
  const std::string why = Check();
  if (!why.empty()) {
    if (reason) *reason = why;
    return false;
  }
  std::string lines;
  for (const VolDiskEntry& e : m_entries) {
    lines += std::string(1, e.letter) + "=" + e.folder;
    lines += '\0';
  }
  // The second zero in a row ends the list; the single ones only separate its lines.
  lines += '\0';
  if (!WritePrivateProfileSectionA(kSection, lines.c_str(), m_mapFile.c_str())) {
    if (reason) *reason = "The drive map " + m_mapFile + " cannot be written.";
    return false;
  }
  return true;
}

VolDiskSpace VolDiskConfig::GetSpace(const std::string& folder) {
  VolDiskSpace space;
  struct statvfs vfs {};
  // statvfs also succeeds on a plain file, so the folder test comes first; on failure the sizes
  // stay 0.
  if (!IsFolder(folder) || ::statvfs(folder.c_str(), &vfs) != 0) return space;
  space.present = true;
  space.totalMB = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize / (1024 * 1024);
  // Counts the blocks open to ordinary users, rounded down: 262144 blocks of 4096 bytes give 1024
  // MB.
  space.freeMB = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize / (1024 * 1024);
  return space;
}
