/*
 * Builds the dated folder for a downloaded file and picks the drive that receives it.
 * ChooseStorageDrive calls the caller's candidate function once per local drive to look for an
 * existing copy, and again for the drive the disk library offers, so both searches use the same
 * path rules.
 */
#include "service/core/StorageLayout.h"

#include <cwchar>

#include "foundation/CFileLogger.h"
#include "foundation/xDateTime.h"
#include "foundation/xFileQuery.h"
#include "foundation/xTextConvert.h"
#include "platform/volwarden/volwarden.h"
#include "platform/win/DriveMap.h"

namespace {

const wchar_t* TypeFolder(uint32_t fileType) {
  switch (fileType) {
    case 1:
      return L"JPEG_FILE";
    case 4:
      return L"LOG_FILE";
    default:
      return L"RECORD_FILE";
  }
}

// Only the replacement: "name(IDNO)" can never be "." or "..".
std::wstring ReplaceSeparators(std::wstring name) {
  for (wchar_t& c : name) {
    if (c == L'/' || c == L'\0') c = L'_';
  }
  return name;
}

}  // namespace

std::wstring MakeSafeNameComponent(const std::wstring& name) {
  if (name == L"." || name == L"..") return std::wstring();
  return ReplaceSeparators(name);
}

std::wstring BuildStorageFolder(char drive, uint32_t fileType, int year, int month, int day,
                                const std::string& vehicleName, const std::string& idno) {
  // An unmapped letter ends here, because the rest of the path would otherwise become relative to
  // the working directory.
  const std::string root = GetDriveFolder(drive);
  if (root.empty()) return std::wstring();
  if (fileType == 4) {
    const xDateTime now = xDateTime::Now();
    year = now.GetYear();
    month = now.GetMonth();
    day = now.GetDay();
  } else if (year < 1000) {
    // A short year counts from 2000: 24 becomes 2024, while 2024 is left alone.
    year += 2000;
  }
  wchar_t date[32];
  swprintf(date, sizeof(date) / sizeof(date[0]), L"%04d-%02d-%02d/", year, month, day);
  return xUtf8ToWide(root) + L"gStorage/" + TypeFolder(fileType) + L"/" +
         ReplaceSeparators(xUtf8ToWide(vehicleName)) + L"(" + ReplaceSeparators(xUtf8ToWide(idno)) +
         L")/" + date;
}

bool ChooseStorageDrive(const char* caller, const std::string& idno, const std::string& file,
                        const StorageCandidate& candidate, char* drive, std::wstring* path) {
  for (char letter : EnumLocalDrives()) {
    if (letter < 'C') continue;  // A and B are never storage disks
    const std::wstring existing = candidate(letter);
    // Only a drive that already holds the file is of interest in this loop; an empty candidate
    // means no path could be built there.
    if (existing.empty() || !xFileExists(existing)) continue;
    if (VOLWARDEN_IsDiskWrite(letter) == 0 && VOLWARDEN_IsDiskFull(letter) != 0) {
      *drive = letter;
      *path = existing;
      return true;
    }
    // A refused drive does not end the search: a later drive may hold a copy too.
    GetFileLogger()->WriteLog(1, "%s: %s file %s, drive %c refused, path %s", caller,
                              idno.c_str(), file.c_str(), letter,
                              xWideToUtf8(existing).c_str());
  }
  char letter = 0;
  if (VOLWARDEN_GetValidDisk(0, 0, &letter) != 0) return false;
  std::wstring chosen = candidate(letter);
  // The outputs are written only on success, so false leaves the caller's drive and path as they
  // were.
  if (chosen.empty()) return false;
  *drive = letter;
  *path = std::move(chosen);
  return true;
}
