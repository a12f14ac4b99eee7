// The disk configuration the dialog edits: letters of the drive map and their folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VolDiskEntry {
  char letter = 0;     // 'A' to 'Z'
  std::string folder;  // absolute, ends in "/"
};

struct VolDiskSpace {
  bool present = false;  // the folder exists
  uint64_t totalMB = 0;
  uint64_t freeMB = 0;
};

class VolDiskConfig {
 public:
  explicit VolDiskConfig(std::string mapFile) : m_mapFile(std::move(mapFile)) {}

  // Reads section DRIVES of the map file; letters in order.
  void Load();
  const std::vector<VolDiskEntry>& Entries() const { return m_entries; }
  // Adds or replaces the folder of a letter; false for a letter outside A-Z.
  bool Set(char letter, const std::string& folder);
  bool Remove(char letter);
  // The first letter from C on that has no folder yet; 0 when none is left.
  char NextFreeLetter() const;
  // Empty when the configuration may be saved, else the reason.
  std::string Check() const;
  // Writes section DRIVES anew; false when Check fails or the file cannot be written.
  bool Save(std::string* reason) const;

  static VolDiskSpace GetSpace(const std::string& folder);

 private:
  std::string m_mapFile;
  std::vector<VolDiskEntry> m_entries;
};
