#include "service/NewFlow/CFileListManager.h"

#include <cwchar>
#include <limits>
#include <utility>
#include <vector>

#include "foundation/CFileLogger.h"
#include "foundation/ConsolePrint.h"
#include "foundation/xLazyInstance.h"
#include "foundation/xTextConvert.h"
#include "platform/win/PrivateProfile.h"
#include "service/core/StorageLayout.h"

namespace {

constexpr wchar_t kSection[] = L"FILELIST";

xLazyInstance<CFileListManager> g_instance;

// Leading blanks and one sign accepted, stops at the first non-digit; no digits give 0.
int64_t ParseValue(const wchar_t* text) {
  return static_cast<int64_t>(wcstoll(text, nullptr, 10));
}

}  // namespace

CFileListManager* CFileListManager::GetInstance() {
  return g_instance.Get([] { return new CFileListManager; });
}

void CFileListManager::DeleteInstance() { g_instance.Delete(); }

// The thread goes first so that nothing runs on a freed object; then what is left is written.
CFileListManager::~CFileListManager() {
  StopWriteThread();
  FlushFileListItems(nullptr);
}

int CFileListManager::StartWriteThread() {
  return m_writer.StartThread(&CFileListManager::DoWriteFileListThrd, this) ? 1 : 0;
}

int CFileListManager::StopWriteThread() {
  m_writer.StopThread(INFINITE);
  return 1;
}

uint32_t CFileListManager::DoWriteFileListThrd(void* context) {
  auto* self = static_cast<CFileListManager*>(context);
  GetFileLogger()->WriteLog(2, "CFileListManager::DoWriteFileListThrd Begin");
  while (!self->m_writer.WaitForStop(self->m_nWritePeriodMs)) self->WriteFileListItems(100, nullptr);
  GetFileLogger()->WriteLog(2, "CFileListManager::DoWriteFileListThrd End");
  return 0;
}

std::wstring CFileListManager::MakeCompositeKey(const std::wstring& file, const std::wstring& key) {
  return file + L"#" + key;
}

int CFileListManager::WritePrivateFileListInt64(const std::wstring& key, int64_t value,
                                                const std::wstring& file) {
  xAutoLock hold(&m_cacheLock);
  FileListItem& item = m_cache[MakeCompositeKey(file, key)];
  item.nValue = value;
  item.strFile = file;
  item.strKey = key;
  return 1;
}

int CFileListManager::WritePrivateFileListInt(const std::wstring& key, int32_t value,
                                              const std::wstring& file) {
  DebugPrint("CFileListManager::WritePrivateFileListInt [%d]", value);
  return WritePrivateFileListInt64(key, value, file);
}

int64_t CFileListManager::GetPrivateFileListInt(const std::wstring& key, const std::wstring& file) {
  {
    xAutoLock hold(&m_cacheLock);
    auto it = m_cache.find(MakeCompositeKey(file, key));
    if (it != m_cache.end()) return it->second.nValue;
  }
  wchar_t text[64] = {0};
  {
    xAutoLock hold(&m_fileLock);
    GetPrivateProfileStringW(kSection, key.c_str(), L"0", text, 64, file.c_str());
  }
  return ParseValue(text);
}

uint32_t CFileListManager::ReadPrivateFileListInt(const std::wstring& key, int32_t def,
                                                  const std::wstring& file) {
  xAutoLock hold(&m_fileLock);
  return GetPrivateProfileIntW(kSection, key.c_str(), def, file.c_str());
}

// A value still cached would otherwise come back at the next pass and undo the delete.
int CFileListManager::DeletePrivateFileListKey(const std::wstring& key, const std::wstring& file) {
  xAutoLock holdFile(&m_fileLock);
  {
    xAutoLock holdCache(&m_cacheLock);
    m_cache.erase(MakeCompositeKey(file, key));
  }
  return WritePrivateProfileStringW(kSection, key.c_str(), nullptr, file.c_str());
}

int CFileListManager::PopFileListItems(FileListItemMap& out, uint32_t count,
                                       const std::wstring* file) {
  xAutoLock hold(&m_cacheLock);
  DebugPrint("CFileListManager::PopFileListItems [%d]", static_cast<int>(m_cache.size()));
  uint32_t taken = 0;
  // A pass of the writer goes on after the last key the previous pass took and wraps
  // around, so keys changed again and again early in the order cannot keep the later ones
  // out: every cached value reaches its file within (cached / count) + 1 passes.
  auto it = file ? m_cache.begin() : m_cache.upper_bound(m_strPassCursor);
  for (size_t visited = 0, size = m_cache.size(); visited < size && taken < count; ++visited) {
    if (it == m_cache.end()) it = m_cache.begin();
    // The item's own file, not a substring of its key: "/a/x.ini" must not take "/b/a/x.ini".
    if (file && it->second.strFile != *file) {
      ++it;
      continue;
    }
    if (!file) m_strPassCursor = it->first;
    out.insert(*it);
    it = m_cache.erase(it);
    ++taken;
  }
  return taken > 0 ? 1 : 0;
}

// A failed write is not retried: the value is gone from the cache either way. The items of
// one progress file lie together in key order and go in one rewrite of that file.
void CFileListManager::WriteFileListItems(uint32_t count, const std::wstring* file) {
  xAutoLock hold(&m_fileLock);
  FileListItemMap items;
  if (!PopFileListItems(items, count, file)) return;
  std::map<std::wstring, std::vector<std::pair<std::wstring, std::wstring>>> byFile;
  for (const auto& entry : items) {
    const FileListItem& item = entry.second;
    wchar_t text[260];
    swprintf(text, 260, L"%lld", static_cast<long long>(item.nValue));
    byFile[item.strFile].emplace_back(item.strKey, text);
  }
  for (const auto& [path, keys] : byFile) WritePrivateProfileKeysW(kSection, keys, path.c_str());
}

void CFileListManager::FlushFileListItems(const std::wstring* file) {
  WriteFileListItems(std::numeric_limits<uint32_t>::max(), file);
}

size_t CFileListManager::GetCachedCount() {
  xAutoLock hold(&m_cacheLock);
  return m_cache.size();
}

int FileListWriteInt(const std::wstring& file, const std::wstring& key, int64_t value) {
  return CFileListManager::GetInstance()->WritePrivateFileListInt64(key, value, file);
}

int64_t FileListReadInt(const std::wstring& file, const std::wstring& key, int64_t /*def*/) {
  return CFileListManager::GetInstance()->GetPrivateFileListInt(key, file);
}

int FileListDeleteKey(const std::wstring& file, const std::wstring& key) {
  return CFileListManager::GetInstance()->DeletePrivateFileListKey(key, file);
}

void FileListFlush(const std::wstring& file) {
  CFileListManager::GetInstance()->FlushFileListItems(&file);
}

std::wstring MakeFileListName(const std::string& idno, uint32_t year, uint32_t month, uint32_t day) {
  if (year <= 999) year += 2000;
  wchar_t date[32];
  swprintf(date, 32, L"_%04u%02u%02u.ini", year, month, day);
  return L"FileList_" + MakeSafeNameComponent(xA2W(idno)) + date;
}

std::wstring MakeFileListPath(const std::wstring& path, const std::string& idno, uint32_t year,
                              uint32_t month, uint32_t day) {
  const size_t slash = path.rfind(L'/');
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
  return folder + MakeFileListName(idno, year, month, day);
}
