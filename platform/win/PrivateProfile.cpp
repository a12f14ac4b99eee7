/*
 * Serves the narrow and wide profile calls from one set of templates: arguments become
 * std::string, an IniText parsed from the whole file answers or is edited, and results are
 * converted back into the caller's buffer. ReadIni and EditIni are the only ways to the file, and
 * each holds its lock through a LockedFile for as long as it uses the contents. Nothing is kept
 * between calls, so each call sees what other processes wrote before it. A failed read looks like
 * a missing entry and gives defaults or empty lists, while a failed write returns FALSE.
 */
#include "platform/win/PrivateProfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/WinCodePage.h"
#include "platform/win/IniText.h"

namespace {

// An open INI file holding its flock; closing the descriptor releases the lock.
class LockedFile {
 public:
  // A lock that cannot be had closes the descriptor again, so IsOpen means both opened and locked.
  // Signals interrupting either call only cause a retry.
  LockedFile(const char* path, int flags, int lockOp) {
    do m_fd = ::open(path, flags | O_CLOEXEC, 0644);
    while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) return;
    while (::flock(m_fd, lockOp) != 0) {
      if (errno != EINTR) {
        Close();
        return;
      }
    }
  }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  ~LockedFile() { Close(); }

  bool IsOpen() const { return m_fd >= 0; }

  // Reads at explicit offsets until a read returns 0. After a failure the output may hold part of
  // the file, so callers must drop it.
  bool ReadAll(std::string& out) const {
    out.clear();
    char buf[65536];
    off_t pos = 0;
    for (;;) {
      const ssize_t n = ::pread(m_fd, buf, sizeof buf, pos);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;
      out.append(buf, static_cast<size_t>(n));
      pos += n;
    }
  }

  // Writes over the same file instead of renaming a new one into place: flock belongs to the
  // opened file, so processes waiting for the lock would otherwise get it on the replaced one.
  bool Rewrite(const std::string& content) const {
    size_t done = 0;
    while (done < content.size()) {
      const ssize_t n = ::pwrite(m_fd, content.data() + done, content.size() - done,
                                 static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    // Cuts off what remains of a longer old text: 100 new bytes over 120 old ones leave 20 to
    // remove.
    return ::ftruncate(m_fd, static_cast<off_t>(content.size())) == 0;
  }

 private:
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  int m_fd = -1;
};

// The file's text under a shared lock; none when it cannot be read.
std::optional<IniText> ReadIni(const char* path) {
  if (!path || !*path) return std::nullopt;
  LockedFile file(path, O_RDONLY, LOCK_SH);
  std::string content;
  if (!file.IsOpen() || !file.ReadAll(content)) return std::nullopt;
  return IniText::Parse(content);
}

// Read-modify-write under an exclusive lock. A pure delete does not create a missing file.
bool EditIni(const char* path, bool mayCreate, const std::function<void(IniText&)>& edit) {
  if (!path || !*path) return false;
  LockedFile file(path, mayCreate ? O_RDWR | O_CREAT : O_RDWR, LOCK_EX);
  // For a delete, a missing file means there is nothing left to remove, which counts as success.
  // Any other failure to open or lock is reported.
  if (!file.IsOpen()) return !mayCreate && errno == ENOENT;
  std::string content;
  if (!file.ReadAll(content)) return false;
  IniText text = IniText::Parse(content);
  edit(text);
  const std::string updated = text.Serialize();
  // An edit that changes nothing, where the serialized text equals the bytes read, succeeds
  // without touching the file.
  return updated == content || file.Rewrite(updated);
}

// A line break inside a name or value would start a new line in the file and so could be read back
// as a separate entry.
bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// A "]" would end the section header early and a "=" would end the key early, so such names could
// not be read back. A null key means that only the section is checked.
bool ValidNames(const char* section, const char* key) {
  if (HasLineBreak(section) || std::string_view(section).find(']') != std::string_view::npos)
    return false;
  return !key || (!HasLineBreak(key) && std::string_view(key).find('=') == std::string_view::npos);
}

// Removes one matching pair only: "a" in quotes gives a, and two quotes alone give an empty text.
// A single quote character or a mismatched pair stays as it is.
std::string StripQuotes(std::string value) {
  if (value.size() > 1 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

std::string TrimTrailingBlanks(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// Narrow and wide callers share the engine; texts cross over as UTF-8.
std::string Narrow(const char* s) { return s ? s : ""; }
std::string Narrow(const wchar_t* s) {
  // With length -1 the count includes the ending NUL: "abc" gives 4, so 4 characters are converted
  // and the string is then cut to 3. A count of 0 is a failure or a null pointer and 1 an empty
  // text; both give an empty string.
  const int n = s ? WideCharToMultiByte(CP_ACP, 0, s, -1, nullptr, 0, nullptr, nullptr) : 0;
  if (n <= 1) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, s, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}
template <typename Ch>
std::basic_string<Ch> ToCaller(const std::string& s);
template <>
std::string ToCaller<char>(const std::string& s) { return s; }
template <>
std::wstring ToCaller<wchar_t>(const std::string& s) {
  // Counts the ending NUL in the same way as the wide Narrow above, in wide characters.
  const int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
  if (n <= 1) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// The size counts characters of the caller's type, not bytes. "hello" into a size of 4 stores
// "hel" and a NUL and returns 3. A size of 0 must leave early, because size - 1 would wrap.
template <typename Ch>
DWORD CopyText(const std::string& text, Ch* out, DWORD size) {
  if (!out || size == 0) return 0;
  const std::basic_string<Ch> s = ToCaller<Ch>(text);
  const size_t n = std::min<size_t>(s.size(), size - 1);
  std::copy_n(s.data(), n, out);
  out[n] = 0;
  return static_cast<DWORD>(n);
}

// NUL-separated list ended by an empty entry; cut lists end in two NULs and report size - 2.
template <typename Ch>
DWORD CopyList(const std::vector<std::string>& items, Ch* out, DWORD size) {
  if (!out || size == 0) return 0;
  // One character cannot hold the two NULs of an empty list, and size - 2 would wrap further down.
  if (size == 1) {
    out[0] = 0;
    return 0;
  }
  size_t pos = 0;
  for (const std::string& item : items) {
    const std::basic_string<Ch> s = ToCaller<Ch>(item);
    // One place stays reserved for the list's final NUL. With "ab" and "cd" and a size of 6, "ab"
    // takes places 0 to 2; "cd" would need 6 places where 5 are usable, so only "c" goes to place
    // 3, NULs to 4 and 5, and 4 is returned. A size of 7 fits both and returns 6.
    if (pos + s.size() + 1 > size - 1) {
      // The names so far may already reach size - 1: then nothing more fits.
      const size_t room = pos < size - 2 ? size - 2 - pos : 0;
      std::copy_n(s.data(), std::min(room, s.size()), out + pos);
      out[size - 2] = 0;
      out[size - 1] = 0;
      return size - 2;
    }
    std::copy_n(s.data(), s.size(), out + pos);
    pos += s.size();
    out[pos++] = 0;
  }
  out[pos] = 0;
  // An empty list still ends in two NULs; the size is at least 2 here.
  if (pos == 0) out[1] = 0;
  return static_cast<DWORD>(pos);
}

// The list must end with an empty entry, as that alone stops the walk: "a=1", NUL, "b=2", NUL, NUL
// gives two items. A null list gives none.
template <typename Ch>
std::vector<std::string> SplitList(const Ch* list) {
  std::vector<std::string> items;
  while (list && *list) {
    const std::basic_string<Ch> item(list);
    items.push_back(Narrow(item.c_str()));
    list += item.size() + 1;
  }
  return items;
}

template <typename Ch>
DWORD GetString(const Ch* section, const Ch* key, const Ch* def, Ch* out, DWORD size,
                const Ch* file) {
  const std::string path = Narrow(file);
  std::optional<IniText> text = ReadIni(path.c_str());
  // The section is tested before the key, so a null section lists section names whatever the key
  // is. An unreadable file gives an empty list and returns 0.
  if (!section) return CopyList(text ? text->SectionNames() : std::vector<std::string>(), out, size);
  if (!key) {
    return CopyList(text ? text->KeyNames(Narrow(section)) : std::vector<std::string>(), out, size);
  }
  std::optional<std::string> value;
  if (text) value = text->Get(Narrow(section), Narrow(key));
  // Quotes are removed only from a stored value and blanks are cut only from the default; a
  // default in quotes keeps them.
  return CopyText(value ? StripQuotes(*value) : TrimTrailingBlanks(Narrow(def)), out, size);
}

template <typename Ch>
UINT GetInt(const Ch* section, const Ch* key, int def, const Ch* file) {
  if (!section || !key) return static_cast<UINT>(def);
  const std::string path = Narrow(file);
  std::optional<IniText> text = ReadIni(path.c_str());
  std::optional<std::string> value;
  if (text) value = text->Get(Narrow(section), Narrow(key));
  if (!value) return static_cast<UINT>(def);
  const std::string v = StripQuotes(*value);
  if (v.empty()) return static_cast<UINT>(def);
  size_t i = 0;
  bool negative = false;
  if (v[i] == '+' || v[i] == '-') negative = v[i++] == '-';
  // Unsigned arithmetic wraps modulo 2^32: "4294967297" gives 1 and "-5" gives 4294967291, the bit
  // pattern of -5. "12abc" gives 12, and text without leading digits gives 0 rather than the
  // default.
  uint32_t n = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) n = n * 10u + static_cast<uint32_t>(v[i] - '0');
  return negative ? 0u - n : n;
}

template <typename Ch>
BOOL WriteString(const Ch* section, const Ch* key, const Ch* value, const Ch* file) {
  if (!section) return FALSE;
  const std::string s = Narrow(section);
  const std::string k = Narrow(key);
  const std::string v = Narrow(value);
  // Narrow turns null into an empty string, so the choice between set and delete must test the
  // original pointers. Deletes pass the same name checks as sets.
  if (!ValidNames(s.c_str(), key ? k.c_str() : nullptr) || HasLineBreak(v)) return FALSE;
  const std::string path = Narrow(file);
  if (!key) return EditIni(path.c_str(), false, [&](IniText& t) { t.DeleteSection(s); });
  if (!value) return EditIni(path.c_str(), false, [&](IniText& t) { t.DeleteKey(s, k); });
  return EditIni(path.c_str(), true, [&](IniText& t) { t.Set(s, k, v); });
}

// A null section, a missing section and an unreadable file all give the same empty list.
template <typename Ch>
DWORD GetSection(const Ch* section, Ch* out, DWORD size, const Ch* file) {
  const std::string path = Narrow(file);
  std::optional<IniText> text = ReadIni(path.c_str());
  std::optional<std::vector<std::string>> lines;
  if (text && section) lines = text->SectionLines(Narrow(section));
  return CopyList(lines ? *lines : std::vector<std::string>(), out, size);
}

template <typename Ch>
BOOL WriteSection(const Ch* section, const Ch* lines, const Ch* file) {
  if (!section) return FALSE;
  const std::string s = Narrow(section);
  if (!ValidNames(s.c_str(), nullptr)) return FALSE;
  const std::string path = Narrow(file);
  if (!lines) return EditIni(path.c_str(), false, [&](IniText& t) { t.DeleteSection(s); });
  // Every line is checked before the file is opened, so one refused line leaves the file
  // untouched. A list that is empty but not null still reaches ReplaceSection with no items, while
  // a null one deletes the section.
  const std::vector<std::string> items = SplitList(lines);
  for (const std::string& item : items)
    if (HasLineBreak(item)) return FALSE;
  return EditIni(path.c_str(), true, [&](IniText& t) { t.ReplaceSection(s, items); });
}

}  // namespace

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* def, char* out,
                               DWORD size, const char* file) {
  return GetString(section, key, def, out, size, file);
}
DWORD GetPrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* def,
                               wchar_t* out, DWORD size, const wchar_t* file) {
  return GetString(section, key, def, out, size, file);
}
UINT GetPrivateProfileIntA(const char* section, const char* key, int def, const char* file) {
  return GetInt(section, key, def, file);
}
UINT GetPrivateProfileIntW(const wchar_t* section, const wchar_t* key, int def,
                           const wchar_t* file) {
  return GetInt(section, key, def, file);
}
BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* file) {
  return WriteString(section, key, value, file);
}
BOOL WritePrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                                const wchar_t* file) {
  return WriteString(section, key, value, file);
}
BOOL WritePrivateProfileKeysW(const wchar_t* section,
                              const std::vector<std::pair<std::wstring, std::wstring>>& keys,
                              const wchar_t* file) {
  if (!section) return FALSE;
  const std::string s = Narrow(section);
  std::vector<std::pair<std::string, std::string>> entries;
  // All pairs are converted and checked before the file is opened, so a bad pair at the end
  // prevents the earlier ones from being written too.
  for (const auto& [key, value] : keys) {
    std::string k = Narrow(key.c_str()), v = Narrow(value.c_str());
    if (!ValidNames(s.c_str(), k.c_str()) || HasLineBreak(v)) return FALSE;
    entries.emplace_back(std::move(k), std::move(v));
  }
  // Without pairs there is nothing to do, and no file is opened or created.
  if (entries.empty()) return TRUE;
  // One lock covers all the keys, so readers that take the shared lock do not see the update half
  // done. An empty value is set as such and does not delete the key.
  return EditIni(Narrow(file).c_str(), true, [&](IniText& t) {
    for (const auto& [k, v] : entries) t.Set(s, k, v);
  });
}

DWORD GetPrivateProfileSectionNamesA(char* out, DWORD size, const char* file) {
  // The character type is spelled out because it cannot be deduced from nullptr arguments.
  return GetString<char>(nullptr, nullptr, nullptr, out, size, file);
}
DWORD GetPrivateProfileSectionNamesW(wchar_t* out, DWORD size, const wchar_t* file) {
  return GetString<wchar_t>(nullptr, nullptr, nullptr, out, size, file);
}
DWORD GetPrivateProfileSectionA(const char* section, char* out, DWORD size, const char* file) {
  return GetSection(section, out, size, file);
}
DWORD GetPrivateProfileSectionW(const wchar_t* section, wchar_t* out, DWORD size,
                                const wchar_t* file) {
  return GetSection(section, out, size, file);
}
BOOL WritePrivateProfileSectionA(const char* section, const char* lines, const char* file) {
  return WriteSection(section, lines, file);
}
BOOL WritePrivateProfileSectionW(const wchar_t* section, const wchar_t* lines,
                                 const wchar_t* file) {
  return WriteSection(section, lines, file);
}
