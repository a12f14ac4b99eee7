/*
 * Reads and writes typed values in an INI file by converting them to or from text around
 * private-profile calls on m_strPath. GetBool goes through GetInt, while GetDouble and GetDateTime
 * go through GetString and so share its length limit. The list methods fetch one buffer and let
 * SplitList cut it into strings. Besides the path, the object's only state is m_lstSections, which
 * HasSection fills through GetSectionNames and which the write methods leave as it is.
 */
#include "foundation/xIniFile.h"

#include <cstdio>
#include <memory>

#include "foundation/xTextConvert.h"
#include "platform/win/PrivateProfile.h"

namespace {

// Appends the NUL-terminated texts of a platform list up to its empty end.
void SplitList(const wchar_t* buf, long reported, std::vector<std::wstring>& out) {
  // With nothing reported the buffer is not looked at; otherwise the walk stops at the closing
  // empty text, not by the count.
  if (reported <= 0) return;
  for (const wchar_t* p = buf; *p != L'\0';) {
    std::wstring item(p);
    // Steps over the text and its NUL: in "a=1\0b=2\0\0" p goes from 0 to 4 to 8, where the empty
    // text ends the loop. It must run before the move below, which may empty item.
    p += item.size() + 1;
    out.push_back(std::move(item));
  }
}

}  // namespace

xIniFile::xIniFile(std::wstring path) : m_strPath(std::move(path)) {}

xIniFile::~xIniFile() = default;

std::wstring xIniFile::GetString(std::wstring section, std::wstring key, std::wstring def) {
  wchar_t buf[260] = {};
  GetPrivateProfileStringW(section.c_str(), key.c_str(), def.c_str(), buf, 259, m_strPath.c_str());
  return buf;
}

std::string xIniFile::GetStringA(std::string section, std::string key, std::string def) {
  char buf[260] = {};
  GetPrivateProfileStringA(section.c_str(), key.c_str(), def.c_str(), buf, 259,
                           xW2A(m_strPath).c_str());
  return buf;
}

int xIniFile::GetStringBufA(std::string section, std::string key, std::string def, char* buf,
                            int size) {
  if (buf == nullptr || size < 1) return 0;
  // Set before the size test, so a one-byte buffer comes back as an empty string.
  buf[0] = '\0';
  if (size < 2) return 0;
  return static_cast<int>(GetPrivateProfileStringA(section.c_str(), key.c_str(), def.c_str(), buf,
                                                   static_cast<DWORD>(size - 1),
                                                   xW2A(m_strPath).c_str()));
}

int32_t xIniFile::GetInt(std::wstring section, std::wstring key, int32_t def) {
  // The platform call returns an unsigned number; the cast turns 4294967291 back into a stored -5.
  return static_cast<int32_t>(
      GetPrivateProfileIntW(section.c_str(), key.c_str(), def, m_strPath.c_str()));
}

bool xIniFile::GetBool(std::wstring section, std::wstring key, bool def) {
  // The default travels as 1 or 0 and meets the same test as a stored number; a stored 2 reads as
  // false even when the default is true.
  return GetInt(std::move(section), std::move(key), def ? 1 : 0) == 1;
}

double xIniFile::GetDouble(std::wstring section, std::wstring key, double def) {
  return xStrToDoubleLoose(GetString(std::move(section), std::move(key), xDoubleToStr(def)));
}

xDateTime xIniFile::GetDateTime(std::wstring section, std::wstring key, xDateTime def) {
  // The empty default makes a missing key look like an empty value, and both give def.
  std::wstring text = GetString(std::move(section), std::move(key), L"");
  if (text.empty()) return def;
  xDateTime value;
  return value.Parse(text) ? value : def;
}

void xIniFile::WriteString(std::wstring section, std::wstring key, std::wstring value) {
  // An empty value is passed as a pointer to an empty text, never as null, which would delete the
  // key.
  if (!WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), m_strPath.c_str()))
    std::printf("Failed\n");
}

void xIniFile::WriteStringA(std::string section, std::string key, std::string value) {
  WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), xW2A(m_strPath).c_str());
}

void xIniFile::WriteInt(std::wstring section, std::wstring key, int32_t value) {
  WritePrivateProfileStringW(section.c_str(), key.c_str(), xIntToStr(value).c_str(),
                             m_strPath.c_str());
}

void xIniFile::WriteBool(std::wstring section, std::wstring key, bool value) {
  WritePrivateProfileStringW(section.c_str(), key.c_str(), value ? L"1" : L"0", m_strPath.c_str());
}

void xIniFile::WriteDouble(std::wstring section, std::wstring key, double value) {
  // The text keeps six significant digits, so 1234567 is stored as "1.23457e+06".
  WritePrivateProfileStringW(section.c_str(), key.c_str(), xDoubleToStr(value).c_str(),
                             m_strPath.c_str());
}

void xIniFile::WriteDateTime(std::wstring section, std::wstring key, xDateTime value) {
  WritePrivateProfileStringW(section.c_str(), key.c_str(), value.ToString().c_str(),
                             m_strPath.c_str());
}

int xIniFile::GetSectionNames(std::vector<std::wstring>& names) {
  // Swapping with a temporary gives back the old storage as well as the entries.
  std::vector<std::wstring>().swap(names);
  auto buf = std::make_unique<wchar_t[]>(1024);
  DWORD n = GetPrivateProfileSectionNamesW(buf.get(), 1024, m_strPath.c_str());
  SplitList(buf.get(), static_cast<long>(n), names);
  return static_cast<int>(names.size());
}

bool xIniFile::HasSection(std::wstring name) {
  // While the cache is empty each call reads the file again, so a first section added later is
  // still found.
  if (m_lstSections.empty()) GetSectionNames(m_lstSections);
  for (const std::wstring& s : m_lstSections)
    if (s == name) return true;
  return false;
}

int xIniFile::DeleteSection(std::wstring name) {
  // A null text, unlike an empty one, asks for the section itself to be removed.
  WritePrivateProfileSectionW(name.c_str(), nullptr, m_strPath.c_str());
  return 0;
}

int xIniFile::GetSection(std::wstring name, std::vector<std::wstring>& lines) {
  std::vector<std::wstring>().swap(lines);
  const DWORD size = 32770;
  auto buf = std::make_unique<wchar_t[]>(size);
  buf[0] = buf[1] = buf[2] = buf[3] = L'\0';
  DWORD n = GetPrivateProfileSectionW(name.c_str(), buf.get(), size, m_strPath.c_str());
  SplitList(buf.get(), static_cast<long>(n), lines);
  return static_cast<int>(lines.size());
}
