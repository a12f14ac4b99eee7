/*
 * Makes a uniquely named folder for a test, fills it with files of a given size and deletes the
 * whole tree when the object goes.
 */
#include "TempFolder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

TempFolder::TempFolder() {
  // mkdtemp replaces the six X in place, so the template must be a writable array.
  char tmpl[] = "/tmp/nolt_test_XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = std::string(tmpl) + "/";
}

TempFolder::~TempFolder() {
  // With an error_code a failed removal does not throw out of the destructor, which would end the
  // program.
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

std::string TempFolder::MakeFile(const std::string& relative, size_t size) const {
  std::string p = m_path + relative;
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << std::string(size, 'x');
  return p;
}

void TempFolder::SetWriteTime(const std::string& path, time_t when) {
  timespec times[2] = {{when, 0}, {when, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}
