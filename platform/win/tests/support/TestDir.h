// A fresh temp folder per test, removed afterwards (header-only so every module's tests can use it).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TestDir {
 public:
  TestDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nolt-test-XXXXXX").string();
    m_path = std::string(mkdtemp(tmpl.data())) + "/";
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;
  ~TestDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  // Ends in "/".
  const std::string& path() const { return m_path; }
  std::string Read(const std::string& name) const {
    std::ifstream in(m_path + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(m_path + name, std::ios::binary) << content;
  }

 private:
  std::string m_path;
};
