/*
 * Supplies the program's texts by number from the STRING section of a language file. GetString
 * keeps each text it finds in a cache, which SetLanguageFile empties when the file changes and
 * SetString updates after a successful write. One lock guards the path and the cache together.
 */
#include "config/CLanguage.h"

#include <cstdio>
#include <cstdlib>

#include "platform/win/PrivateProfile.h"

namespace {

const char* const kSectionString = "STRING";
CLanguage* g_language = nullptr;

}  // namespace

CLanguage* CLanguage::GetInstance() {
  if (!g_language) g_language = new CLanguage();
  return g_language;
}

void CLanguage::ReleaseInstance() {
  delete g_language;
  g_language = nullptr;
}

// Returns false for the current path or a file that cannot be opened; the old file and its cache
// then stay in use.
bool CLanguage::SetLanguageFile(const std::string& path) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (path == m_file) return false;
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;
  std::fclose(f);
  m_file = path;
  m_cache.clear();
  return true;
}

std::string CLanguage::GetLanguageFile() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_file;
}

std::string CLanguage::GetString(int32_t id) {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto it = m_cache.find(id);
  if (it != m_cache.end()) return it->second;
  char key[16];
  std::snprintf(key, sizeof(key), "%d", id);
  char text[kMaxText + 1] = {};
  GetPrivateProfileStringA(kSectionString, key, "", text, sizeof(text), m_file.c_str());
  // An empty result is not cached, so the file is asked again next time.
  if (text[0] == '\0') return std::string();
  return m_cache[id] = text;
}

bool CLanguage::SetString(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!WritePrivateProfileStringA(kSectionString, key.c_str(), value.c_str(), m_file.c_str()))
    return false;
  const int32_t id = static_cast<int32_t>(std::strtol(key.c_str(), nullptr, 10));
  const bool replaced = m_cache.erase(id) > 0;
  // Cut to the length that GetString's buffer can hold.
  m_cache[id] = value.substr(0, kMaxText);
  return replaced;
}
