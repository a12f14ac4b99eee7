// The private-profile engine on a hostile file: every list reader with buffers of exactly
// the sizes around the list's length (heap blocks of that size, so a write past one is
// caught), the value readers, and a write that must read back.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/PrivateProfile.h"

namespace {

std::string FilePath() {
  static const std::string path = "/tmp/nolt-fuzz-profile-" + std::to_string(getpid()) + ".ini";
  return path;
}

// Calls the reader with exact-size buffers: 1, 2, the list's length and its neighbours.
template <typename Ch, typename Read>
std::vector<std::basic_string<Ch>> CheckList(Read read) {
  std::vector<Ch> big(70000);
  const DWORD whole = read(big.data(), static_cast<DWORD>(big.size())) + 1;
  if (whole > big.size()) abort();
  const DWORD sizes[] = {1, 2, 3, whole / 2, whole - 1, whole, whole + 1};
  for (DWORD size : sizes) {
    if (size == 0) continue;
    std::unique_ptr<Ch[]> exact(new Ch[size]);
    const DWORD n = read(exact.get(), size);
    if (n >= size || exact[n] != 0) abort();
  }
  std::vector<std::basic_string<Ch>> items;
  for (const Ch* p = big.data(); *p && items.size() < 8; p += std::char_traits<Ch>::length(p) + 1)
    items.emplace_back(p);
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = FilePath();
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  const char* file = path.c_str();
  const auto sections = CheckList<char>([&](char* b, DWORD n) { return GetPrivateProfileSectionNamesA(b, n, file); });
  for (const std::string& section : sections) {
    CheckList<char>([&](char* b, DWORD n) { return GetPrivateProfileSectionA(section.c_str(), b, n, file); });
    const auto keys = CheckList<char>([&](char* b, DWORD n) {
      return GetPrivateProfileStringA(section.c_str(), nullptr, "", b, n, file);
    });
    for (const std::string& key : keys) {
      char value[8];
      const DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), "d", value, sizeof value, file);
      if (n >= sizeof value) abort();
      GetPrivateProfileIntA(section.c_str(), key.c_str(), 7, file);
    }
  }
  const std::wstring wfile(path.begin(), path.end());
  CheckList<wchar_t>([&](wchar_t* b, DWORD n) { return GetPrivateProfileSectionNamesW(b, n, wfile.c_str()); });
  // What is written reads back, whatever the file held before.
  if (WritePrivateProfileStringA("fuzz", "key", "value", file)) {
    char back[16];
    GetPrivateProfileStringA("fuzz", "key", "", back, sizeof back, file);
    if (strcmp(back, "value") != 0) abort();
  }
  unlink(file);
  return 0;
}
