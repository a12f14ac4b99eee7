// Typed access to one INI file. Nothing is kept open: every call goes to the private-profile
// functions, so other objects and other programs on the same file see each write at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/xDateTime.h"
#include "foundation/xObject.h"

class xIniFile : public xObject {
 public:
  explicit xIniFile(std::wstring path);
  ~xIniFile() override;

  // Text reads give the default when the section or key is missing, and at most 258
  // characters (bytes for the narrow forms).
  std::wstring GetString(std::wstring section, std::wstring key, std::wstring def);
  std::string GetStringA(std::string section, std::string key, std::string def);
  // Into the caller's buffer: at most size - 2 characters and the NUL; the count copied.
  int GetStringBufA(std::string section, std::string key, std::string def, char* buf, int size);
  int32_t GetInt(std::wstring section, std::wstring key, int32_t def);
  // True only for the value 1.
  bool GetBool(std::wstring section, std::wstring key, bool def);
  // The default passes through its "%Lg" text, so it keeps six significant digits.
  double GetDouble(std::wstring section, std::wstring key, double def);
  // "yyyy-mm-dd hh:mm:ss" ("/" for "-", or a date alone); the default when empty or not a date.
  xDateTime GetDateTime(std::wstring section, std::wstring key, xDateTime def);

  // Only WriteString reports a refused write, by "Failed" on standard output.
  void WriteString(std::wstring section, std::wstring key, std::wstring value);
  void WriteStringA(std::string section, std::string key, std::string value);
  void WriteInt(std::wstring section, std::wstring key, int32_t value);
  void WriteBool(std::wstring section, std::wstring key, bool value);
  void WriteDouble(std::wstring section, std::wstring key, double value);
  void WriteDateTime(std::wstring section, std::wstring key, xDateTime value);

  // Empties the list, then appends the section names in file order; their count.
  int GetSectionNames(std::vector<std::wstring>& names);
  // Exact (case-sensitive) test against the names read at the first call that found any.
  bool HasSection(std::wstring name);
  // Removes the section with its keys; always 0.
  int DeleteSection(std::wstring name);
  // Empties the list, then appends the section's "key=value" lines; their count.
  int GetSection(std::wstring name, std::vector<std::wstring>& lines);

 private:
  std::wstring m_strPath;
  std::vector<std::wstring> m_lstSections;
};
