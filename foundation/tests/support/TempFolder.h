// A fresh folder under /tmp for one test, removed with everything in it afterwards.
#pragma once

#include <ctime>
#include <string>

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder, ending in "/".
  const std::string& Path() const { return m_path; }
  // Writes a file of `size` bytes under the folder (parents created) and returns its path.
  std::string MakeFile(const std::string& relative, size_t size = 0) const;
  // Sets the last write (and access) time of a path, seconds since the epoch.
  static void SetWriteTime(const std::string& path, time_t when);

 private:
  std::string m_path;
};
