/*
 * Makes a uniquely named folder under /tmp, writes and reads files in it byte for byte, and
 * deletes the whole tree on destruction.
 */
#include "config/tests/support/CfgTestFolder.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

CfgTestFolder::CfgTestFolder() {
  char pattern[] = "/tmp/noltcfg-XXXXXX";
  m_path = std::string(mkdtemp(pattern)) + "/";
}

CfgTestFolder::~CfgTestFolder() {
  // The error_code overload reports file errors without throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

std::string CfgTestFolder::Write(const std::string& name, const std::string& text) const {
  const std::string full = m_path + name;
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  std::ofstream(full, std::ios::binary) << text;
  return full;
}

// A missing file reads as "", like an empty one.
std::string CfgTestFolder::Read(const std::string& name) const {
  std::ifstream in(m_path + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
