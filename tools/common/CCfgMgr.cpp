/*
 * Keeps counters in a map that takes precedence over the progress file. A lookup that falls
 * through to the file does not fill the map, so only SetValue pins a key to this process's value.
 * SetValue and Flush share that map, and the tick of the last burst decides when a set also
 * writes.
 */
#include "tools/common/CCfgMgr.h"

#include <cwchar>

#include "foundation/TextTimeFuncs.h"
#include "platform/win/PrivateProfile.h"

namespace {
const wchar_t kSection[] = L"FILELIST";
}  // namespace

void CCfgMgr::GetValue(const std::wstring& key, uint64_t* value) {
  auto it = m_values.find(key);
  if (it != m_values.end()) {
    *value = it->second;
    return;
  }
  *value = 0;
  wchar_t text[kValueChars] = {};
  if (GetPrivateProfileStringW(kSection, key.c_str(), L"", text, kValueChars,
                               m_filePath.c_str()) == 0) {
    return;
  }
  // Leading blanks and one sign; overflow gives the largest value, a minus negates.
  *value = std::wcstoull(text, nullptr, 10);
}

void CCfgMgr::SetValue(const std::wstring& key, uint64_t value) {
  m_values[key] = value;
  if (IsFlushDue()) {
    Flush();
    m_lastFlushTick = GetTickCount32();
  }
}

bool CCfgMgr::IsFlushDue() const {
  // Unsigned subtraction survives the wrap of the 32-bit tick: from 0xFFFFFF00 to 0x300 gives
  // 0x400, 1024 ms, which is due.
  return static_cast<DWORD>(GetTickCount32() - m_lastFlushTick) > kFlushPeriodMs;
}

void CCfgMgr::Flush() {
  for (const auto& [key, value] : m_values) {
    wchar_t text[32];
    std::swprintf(text, 32, L"%llu", static_cast<unsigned long long>(value));
    WritePrivateProfileStringW(kSection, key.c_str(), text, m_filePath.c_str());
  }
}
