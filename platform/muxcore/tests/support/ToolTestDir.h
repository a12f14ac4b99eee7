// A fresh folder for one test of the helper programs or the media layers, removed with its
// content afterwards, and small file helpers the tests share (kept here, below its users).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class ToolTestDir {
 public:
  ToolTestDir() {
    std::filesystem::create_directories(std::string(NOLT_BINARY_DIR) + "/tmp");
    std::string pattern = std::string(NOLT_BINARY_DIR) + "/tmp/toolsXXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) m_path = pattern + "/";
  }
  ~ToolTestDir() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  ToolTestDir(const ToolTestDir&) = delete;
  ToolTestDir& operator=(const ToolTestDir&) = delete;

  // The folder, ending in "/".
  const std::string& Path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + name; }

 private:
  std::string m_path;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}
