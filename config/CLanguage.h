// The language strings of NoltFetchCfg: texts by numeric id from section STRING of the
// chosen language file, cached once read.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class CLanguage {
 public:
  static constexpr int kMaxText = 258;

  // Created empty on the first call (from the main thread during start-up).
  static CLanguage* GetInstance();
  static void ReleaseInstance();

  CLanguage() = default;
  CLanguage(const CLanguage&) = delete;
  CLanguage& operator=(const CLanguage&) = delete;

  // True when the file changed: the path differs from the current one and opens for
  // reading; the cache is emptied then. Otherwise nothing changes.
  bool SetLanguageFile(const std::string& path);
  std::string GetLanguageFile();
  // The text of the id, at most 258 characters; empty (and read again next time) when
  // the file has none.
  std::string GetString(int32_t id);
  // Writes the text under the key; true only when a cached text of that id was replaced.
  bool SetString(const std::string& key, const std::string& value);

 private:
  std::mutex m_lock;
  std::string m_file;
  std::map<int32_t, std::string> m_cache;
};
