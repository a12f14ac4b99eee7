/*
 * Decodes the service's status reply into records and formats a record as list cells.
 * ParseStatusPayload keys each record by szDevIDNO and szDevFile, and FormatStatusRow writes the
 * same two parts into columns 1 and 3, so the list can find a row's record again; a change to
 * either form must be made in both.
 */
#include "config/StatusRecord.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/CFileLogger.h"
#include "foundation/TextTimeFuncs.h"

std::string RecordText(const char* field, size_t size) {
  // A field filled to its end has no terminator, so the read stops at size.
  return std::string(field, strnlen(field, size));
}

std::string MakeStatusKey(const DownRecInfo& rec) {
  return REC_TEXT(rec, szDevIDNO) + " - " + REC_TEXT(rec, szDevFile);
}

std::string IdnoOfVehicleColumn(const std::string& text) {
  const size_t open = text.find('(');
  // Text without a bracket pair is taken whole; "Bus(12)" gives "12".
  if (open == std::string::npos) return text;
  const size_t close = text.find(')', open + 1);
  if (close == std::string::npos) return text;
  return text.substr(open + 1, close - open - 1);
}

namespace {

std::string Format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* pattern, ...) {
  char text[128];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof(text), pattern, args);
  va_end(args);
  return text;
}

// Seconds from the record's local start time to now; -1 when the start is unset.
long long SecondsSinceStart(const SYSTEMTIME& start, time_t now) {
  if (start.wYear == 0 || start.wMonth == 0 || start.wDay == 0) return -1;
  const int64_t begin = SysTimeToTime(start);
  return begin < 0 ? -1 : static_cast<long long>(now - begin);
}

}  // namespace

std::vector<std::string> FormatStatusRow(int row, const DownRecInfo& rec, time_t now) {
  std::vector<std::string> col(kStatusColumns);
  col[0] = Format("%d", row + 1);
  col[1] = REC_TEXT(rec, szVehiName) + "(" + REC_TEXT(rec, szDevIDNO) + ")";
  col[2] = REC_TEXT(rec, szDevIP);
  const std::string file = REC_TEXT(rec, szDevFile);
  if (file.empty()) return col;
  col[3] = file;
  col[4] = Format("%0.3f", rec.dwFileLen / 1048576.0);
  col[5] = Format("%d", static_cast<int>(rec.dwSpeedKB));
  const long long seconds = SecondsSinceStart(rec.tmStart, now);
  // The average is left empty at 0 seconds, which would divide by zero: 10485760 bytes in 20 s are
  // 524288 a second, shown as 512.
  if (seconds > 0)
    col[6] = Format("%u", static_cast<unsigned>((rec.dwDownLen / static_cast<unsigned long long>(seconds)) >> 10));
  // Capping keeps the percentage at 100 or less, and 64 bits keep done * 100 from overflowing.
  const uint64_t done = rec.dwDownLen < rec.dwFileLen ? rec.dwDownLen : rec.dwFileLen;
  col[7] = Format("%d", rec.dwFileLen ? static_cast<int>(done * 100 / rec.dwFileLen) : 0);
  const SYSTEMTIME& st = rec.tmStart;
  if (st.wHour || st.wMinute || st.wSecond)
    col[8] = Format("%02d:%02d:%02d", st.wHour, st.wMinute, st.wSecond);
  // 3725 s show as 1:02:05 and 125 s as 02:05; under one second the cell stays empty.
  if (seconds >= 3600)
    col[9] = Format("%2lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  else if (seconds >= 1)
    col[9] = Format("%02lld:%02lld", seconds / 60, seconds % 60);
  col[10] = REC_TEXT(rec, szLocalFile);
  return col;
}

int ParseStatusPayload(const uint8_t* payload, uint32_t length, WORD port,
                       std::map<std::string, DownRecInfo>* records, int32_t* deviceTotal) {
  if (!payload || length < 8) return 5;
  int32_t total = 0;
  int32_t count = 0;
  std::memcpy(&total, payload, 4);
  std::memcpy(&count, payload + 4, 4);
  records->clear();
  const uint32_t fit = (length - 8) / sizeof(DownRecInfo);
  // The smaller of the stated count and what the bytes hold wins: a count of 10 with room for 3
  // reads 3, a negative one none.
  const uint32_t n = count < 0 ? 0 : (static_cast<uint32_t>(count) < fit ? count : fit);
  for (uint32_t i = 0; i < n; ++i) {
    DownRecInfo rec;
    std::memcpy(&rec, payload + 8 + i * sizeof(DownRecInfo), sizeof(rec));
    if (rec.szDevFile[0] == '\0')
      GetFileLogger()->WriteLog(1, "CDlgStatus::ReadProcess, Get a null recFile [%u]", port);
    // Of records with the same key the first is kept.
    records->emplace(MakeStatusKey(rec), rec);
  }
  *deviceTotal = total;
  return 0;
}
