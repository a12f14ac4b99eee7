/*
 * Walks folder trees to list, enumerate, copy, move or delete files. A walk adds the trailing
 * separator, reads the whole folder into a vector and only then acts, so its own changes cannot
 * disturb the reading; subfolders are handled by calling the walk again. Results of nested walks
 * and of single copies, moves and deletes are dropped, so true does not mean that every file was
 * handled. Listing, copying, moving and xDeleteFiles match extensions without regard to case,
 * while enumeration and age-based deletion match them as spelled.
 */
#include "foundation/xFolderWalk.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "foundation/xFileQuery.h"
#include "foundation/xPath.h"
#include "foundation/xStringUtils.h"
#include "foundation/xTextConvert.h"
#include "platform/win/WinFileOps.h"

namespace {

struct Entry {
  std::wstring name;
  bool folder;
};

// The entries of a folder but "." and "..", in the platform's order; false when it cannot be
// read. Only real folders count as folders: a link to one is an ordinary entry.
bool ReadEntries(const std::wstring& folder, std::vector<Entry>& out) {
  const std::string native = xW2A(folder);
  // The smart pointer closes the directory on every way out.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(native.c_str()), ::closedir);
  if (!dir) return false;
  while (dirent* d = ::readdir(dir.get())) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // The name is appended directly, so the folder must already end in a separator. An entry that
    // lstat cannot read is kept as an ordinary one.
    bool isDir = ::lstat((native + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    out.push_back({xA2W(name), isDir});
  }
  return true;
}

std::wstring WithSlash(std::wstring folder) {
  xAddSlash(folder);
  return folder;
}

// Case-folded filter of the list, delete, copy and move walks.
struct FoldedFilter {
  std::wstring ext;
  // The wanted extension is folded once here, each name's when it is tested. An empty filter or
  // "*.*" passes everything; ".TXT" passes "a.txt", but "*.txt" does not, because the comparison
  // includes the dot and no star.
  explicit FoldedFilter(const std::wstring& e) : ext(e == L"*.*" ? std::wstring() : xToLower(e)) {}
  bool Pass(const std::wstring& name) const {
    return ext.empty() || xToLower(xGetFileExt(name)) == ext;
  }
};

// Case counts here: ".txt" does not pass "A.TXT".
bool ExactPass(const std::wstring& ext, const std::wstring& fullPath) {
  return ext.empty() || xGetFileExt(fullPath) == ext;
}

bool DeletePath(const std::wstring& path) { return ::unlink(xW2A(path).c_str()) == 0; }
bool RemoveFolder(const std::wstring& path) { return ::rmdir(xW2A(path).c_str()) == 0; }
bool CopyPath(const std::wstring& from, const std::wstring& to, bool failIfExists) {
  return CopyFileA(xW2A(from).c_str(), xW2A(to).c_str(), failIfExists ? TRUE : FALSE) != FALSE;
}

// The copy and move walks: one body, the action per entry differs.
enum class CopyKind { Replace, Move, KeepExisting, Newer };

// Handles one folder level for all four kinds. The destination mirrors the source: "/s/d/x.txt"
// goes to "/t/d/x.txt".
bool CopyWalk(const std::wstring& source, const std::wstring& destination, const std::wstring& ext,
              bool recursive, CopyKind kind, const xDateTime& time) {
  const std::wstring src = WithSlash(source);
  const std::wstring dst = WithSlash(destination);
  // KeepExisting and Newer create the destination even if nothing is copied, and before the source
  // is read. Replace and Move wait for the first passing entry, so a level without one adds no
  // empty folder.
  const bool makeFirst = kind == CopyKind::KeepExisting || kind == CopyKind::Newer;
  if (makeFirst && !xDirExists(dst)) xCreateDirTree(dst);
  std::vector<Entry> entries;
  if (!ReadEntries(src, entries)) return false;
  const FoldedFilter filter(ext);
  bool made = makeFirst;
  for (const Entry& e : entries) {
    if (e.folder) {
      if (!recursive) continue;
      CopyWalk(src + e.name, dst + e.name, ext, recursive, kind, time);
    }
    if (!filter.Pass(e.name)) continue;
    if (!made) {
      xCreateDirTree(dst);
      made = true;
    }
    const std::wstring from = src + e.name, to = dst + e.name;
    switch (kind) {
      case CopyKind::Replace:
        CopyPath(from, to, false);
        break;
      case CopyKind::Move:
        MoveFileA(xW2A(from).c_str(), xW2A(to).c_str());
        break;
      case CopyKind::KeepExisting:
        CopyPath(from, to, true);
        break;
      case CopyKind::Newer: {
        xDateTime written;
        // Newer means written after the given local time, not newer than the target; a file
        // written exactly at that time is left out, and an existing target is kept.
        if (xGetFileWriteTime(from, &written) && time.ToInt64() < written.ToInt64())
          CopyPath(from, to, true);
        break;
      }
    }
  }
  // rmdir removes only an empty folder, so files that were filtered out or could not be moved keep
  // the source folder in place.
  if (kind == CopyKind::Move) RemoveFolder(src);
  return true;
}

}  // namespace

bool xListFiles(std::wstring folder, std::vector<std::wstring>& list, std::wstring ext,
                bool recursive, bool namesOnly) {
  folder = WithSlash(folder);
  std::vector<Entry> entries;
  if (!ReadEntries(folder, entries)) return false;
  const FoldedFilter filter(ext);
  for (const Entry& e : entries) {
    if (e.folder) {
      if (!recursive) continue;
      // After its contents are listed, a subfolder is tested by the filter like a file. With no
      // filter "/r/d/x.txt" is followed by "/r/d"; with namesOnly these become "x.txt" and "d",
      // without their location.
      xListFiles(folder + e.name, list, ext, recursive, namesOnly);
    }
    if (filter.Pass(e.name)) list.push_back(namesOnly ? e.name : folder + e.name);
  }
  return true;
}

bool xDeleteFiles(std::wstring folder, std::wstring ext, bool recursive) {
  folder = WithSlash(folder);
  std::vector<Entry> entries;
  if (!ReadEntries(folder, entries)) return false;
  const FoldedFilter filter(ext);
  for (const Entry& e : entries) {
    if (e.folder) {
      if (!recursive) continue;
      xDeleteFiles(folder + e.name, ext, recursive);
    }
    if (filter.Pass(e.name)) DeletePath(folder + e.name);  // fails for a folder, as meant
  }
  // The starting folder goes too once it is empty, also in a walk that is not recursive; any
  // remaining entry makes this call fail harmlessly.
  RemoveFolder(folder);
  return true;
}

bool xCopyFiles(std::wstring source, std::wstring destination, std::wstring ext, bool recursive) {
  // The time argument is read only for Newer, so the other kinds pass a default one.
  return CopyWalk(source, destination, ext, recursive, CopyKind::Replace, xDateTime());
}

bool xMoveFiles(std::wstring source, std::wstring destination, std::wstring ext, bool recursive) {
  return CopyWalk(source, destination, ext, recursive, CopyKind::Move, xDateTime());
}

bool xCopyDirTree(std::wstring source, std::wstring destination, std::wstring ext,
                  bool recursive) {
  return CopyWalk(source, destination, ext, recursive, CopyKind::KeepExisting, xDateTime());
}

bool xCopyNewerFiles(std::wstring source, std::wstring destination, std::wstring ext,
                     bool recursive, xDateTime time) {
  return CopyWalk(source, destination, ext, recursive, CopyKind::Newer, time);
}

// Folders are entered but never reported to the callback, unlike in xListFiles. The callback gets
// the full path and returns false to stop the loop over the current folder.
bool xEnumFiles(std::wstring folder, bool recursive, std::wstring ext,
                xEnumFilesCallback callback, void* context) {
  folder = WithSlash(folder);
  std::vector<Entry> entries;
  if (!ReadEntries(folder, entries)) return false;
  for (const Entry& e : entries) {
    const std::wstring path = folder + e.name;
    if (e.folder) {
      if (recursive) xEnumFiles(path, recursive, ext, callback, context);
      continue;
    }
    if (callback != nullptr && ExactPass(ext, path) && !callback(path, context)) return false;
  }
  return true;
}

namespace {

// The context must be the vector that xListFilesByExt passes. Returning true keeps the walk going,
// and paths are added after whatever the list already holds.
bool AppendPath(std::wstring path, void* context) {
  static_cast<std::vector<std::wstring>*>(context)->push_back(std::move(path));
  return true;
}

}  // namespace

bool xListFilesByExt(std::wstring folder, bool recursive, std::wstring ext,
                     std::vector<std::wstring>& list) {
  return xEnumFiles(folder, recursive, ext, AppendPath, &list);
}

bool xDeleteDirTree(std::wstring folder) {
  // A missing folder counts as already deleted. Later, true says only that the folder could be
  // read, since failed deletions inside it are not reported.
  if (!xDirExists(folder)) return true;
  folder = WithSlash(folder);
  std::vector<Entry> entries;
  if (!ReadEntries(folder, entries)) return false;
  for (const Entry& e : entries) {
    if (e.folder) {
      xDeleteDirTree(folder + e.name);
      RemoveFolder(folder + e.name);
    } else {
      DeletePath(folder + e.name);  // a link goes, never what it points to
    }
  }
  RemoveFolder(folder);
  return true;
}

void xDeleteOldFiles(std::wstring folder, int32_t days, std::wstring ext, std::wstring nameFilter,
                     bool recursive, bool removeEmptied) {
  // Local time, to match the local write times it is compared with. A nested call takes its own.
  const xDateTime now = xDateTime::Now();
  // The order matters: "*.*" must become empty, meaning every extension, before "*." is shortened,
  // or it would end as ".*". "*.txt" becomes ".txt", the form that ExactPass compares.
  ext = xReplaceAll(xReplaceAll(xTrim(ext), L"*.*", L""), L"*.", L".");
  bool allMatched = true;
  folder = WithSlash(folder);
  std::vector<Entry> entries;
  if (!ReadEntries(folder, entries)) return;
  for (const Entry& e : entries) {
    const std::wstring path = folder + e.name;
    if (e.folder) {
      if (!recursive) continue;
      xDeleteOldFiles(path, days, ext, nameFilter, recursive, removeEmptied);
      if (!removeEmptied) allMatched = false;
      continue;
    }
    // The filter is a case-sensitive substring of the whole name, so "main" also selects
    // "domain.txt".
    if (!nameFilter.empty() && e.name.find(nameFilter) == std::wstring::npos) {
      allMatched = false;
      continue;
    }
    if (!ExactPass(ext, path)) {
      allMatched = false;
      continue;
    }
    // A file whose time cannot be read is not known to be old: it stays.
    xDateTime written;
    if (!xGetFileWriteTime(path, &written)) continue;
    // The limit itself is kept: with days 3 a difference of 3 stays and 4 is deleted.
    if (xDateTime::DiffDays(now, written) > days) DeletePath(path);
  }
  // A recent or undeletable file leaves allMatched true, but rmdir then refuses the folder because
  // it is not empty. The starting folder is removed on the same terms as its subfolders, even if
  // it was empty from the start.
  if (removeEmptied && allMatched) RemoveFolder(folder);
}
