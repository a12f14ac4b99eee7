/*
 * Runs a statement on a pooled connection and steps through its rows, with values read by column
 * name. Open fetches the first row at once, so a caller tests IsEOF, reads, then calls MoveNext.
 * The getters share one lookup that yields null for anything absent, and turn that into 0, false
 * or an empty string.
 */
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/tablewell/TwLog.h"
#include "platform/tablewell/TwRegistry.h"
#include "platform/tablewell/tablewell.h"

using namespace tablewell;

struct CDBRecdset::Impl {
  TW_HPOOL poolHandle = nullptr;
  Lease lease;
  MYSQL_RES* result = nullptr;
  MYSQL_FIELD* fields = nullptr;
  unsigned fieldCount = 0;
  MYSQL_ROW row = nullptr;

  // The current row's value of a column, or null for NULL, an unknown column or no row.
  const char* Value(const char* column) const {
    // Names compare without case, and the first of several equal column names wins.
    if (row == nullptr || column == nullptr) return nullptr;
    for (unsigned i = 0; i < fieldCount; ++i) {
      if (strcasecmp(fields[i].name, column) == 0) return row[i];
    }
    return nullptr;
  }

  // The field array and row belong to the result, so they are cleared with it to leave no dangling
  // pointers.
  void FreeResult() {
    if (result != nullptr) mysql_free_result(result);
    result = nullptr;
    fields = nullptr;
    fieldCount = 0;
    row = nullptr;
  }
};

CDBRecdset::CDBRecdset(TW_HPOOL pool) : m_impl(std::make_unique<Impl>()) {
  // No connection is taken yet; Open looks the pool up when it first needs one.
  m_impl->poolHandle = pool;
}

CDBRecdset::~CDBRecdset() { Close(); }

bool CDBRecdset::Open(const char* sql, bool /*flag*/) {
  // The old rows go first, so even a refused or failed Open leaves the set at EOF.
  Close();
  if (sql == nullptr || *sql == '\0') return false;
  std::string error;
  // The lease outlives Close, so later Opens on this object use the same connection.
  if (!m_impl->lease) {
    std::shared_ptr<Pool> pool = FindPool(m_impl->poolHandle);
    if (pool == nullptr) {
      Log(2, "CDBRecdset::Open: no database pool for: %.1024s", sql);
      return false;
    }
    m_impl->lease = pool->Acquire(&error);
    if (!m_impl->lease) {
      Log(2, "CDBRecdset::Open: %s: %.1024s", error.c_str(), sql);
      return false;
    }
  }
  MYSQL_RES* result = nullptr;
  if (!m_impl->lease->Execute(sql, &result, &error)) {
    Log(2, "CDBRecdset::Open: %s: %.1024s", error.c_str(), sql);
    return false;
  }
  m_impl->result = result;
  // A statement without rows, such as an UPDATE, has a null result: Open still succeeds and IsEOF
  // is true.
  if (result != nullptr) {
    m_impl->fields = mysql_fetch_fields(result);
    m_impl->fieldCount = mysql_num_fields(result);
    m_impl->row = mysql_fetch_row(result);
  }
  return true;
}

void CDBRecdset::Close() { m_impl->FreeResult(); }

bool CDBRecdset::IsEOF() const { return m_impl->row == nullptr; }

bool CDBRecdset::MoveNext(int count) {
  // Zero and negative counts move one row.
  if (count < 1) count = 1;
  for (int i = 0; i < count && m_impl->row != nullptr; ++i) {
    m_impl->row = mysql_fetch_row(m_impl->result);
  }
  return m_impl->row != nullptr;
}

int64_t CDBRecdset::GetInt64(const char* column) const {
  const char* v = m_impl->Value(column);
  // Stops at the first character that is no digit, so "12.7" gives 12.
  return v == nullptr ? 0 : strtoll(v, nullptr, 10);
}

int32_t CDBRecdset::GetLong(const char* column) const {
  // Values beyond 32 bits lose their upper half.
  return static_cast<int32_t>(GetInt64(column));
}

bool CDBRecdset::GetBool(const char* column) const {
  const char* v = m_impl->Value(column);
  if (v == nullptr) return false;
  // Parsed as a number: "0.5" is true, while "0" and "true" are both false.
  return strtod(v, nullptr) != 0.0;
}

// Also true for an unknown column or when there is no current row.
bool CDBRecdset::IsNull(const char* column) const { return m_impl->Value(column) == nullptr; }

const char* CDBRecdset::GetString(const char* column) const {
  const char* v = m_impl->Value(column);
  // The pointer refers into the result and is invalid after Close, the next Open or destruction.
  return v == nullptr ? "" : v;
}

bool CDBRecdset::GetString(const char* column, char* buffer, int size) const {
  if (buffer == nullptr || size <= 0) return false;
  if (m_impl->row == nullptr) {
    buffer[0] = '\0';
    return false;
  }
  // Cuts long text to size - 1 characters and still returns true, as it does for a NULL column.
  snprintf(buffer, static_cast<size_t>(size), "%s", GetString(column));
  return true;
}

bool CDBRecdset::GetDateTime(const char* column, SYSTEMTIME* time) const {
  const char* v = m_impl->Value(column);
  if (v == nullptr || time == nullptr) return false;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char frac[8] = {0};
  int n = sscanf(v, "%d-%d-%d %d:%d:%d.%6[0-9]", &y, &mo, &d, &h, &mi, &s, frac);
  // A date alone is enough (n is 3); "0000-00-00" is refused, leaving *time untouched.
  if (n < 3 || y <= 0 || mo < 1 || mo > 12 || d < 1 || d > 31) return false;
  int ms = 0;
  if (n == 7) {
    // Takes milliseconds from the first three digits, padding with zeros: ".5" gives 500 and
    // ".123456" gives 123.
    for (int i = 0; i < 3; ++i) ms = ms * 10 + (frac[i] >= '0' ? frac[i] - '0' : 0);
  }
  // Day of the week by Sakamoto's method, Sunday = 0 as in SYSTEMTIME.
  static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  int yy = mo < 3 ? y - 1 : y;
  // For 2024-03-01: 2024 + 506 - 20 + 5 + 2 + 1 = 2518, and 2518 % 7 = 5, a Friday.
  int dow = (yy + yy / 4 - yy / 100 + yy / 400 + t[mo - 1] + d) % 7;
  time->wYear = static_cast<WORD>(y);
  time->wMonth = static_cast<WORD>(mo);
  time->wDayOfWeek = static_cast<WORD>(dow);
  time->wDay = static_cast<WORD>(d);
  time->wHour = static_cast<WORD>(n >= 4 ? h : 0);
  time->wMinute = static_cast<WORD>(n >= 5 ? mi : 0);
  time->wSecond = static_cast<WORD>(n >= 6 ? s : 0);
  time->wMilliseconds = static_cast<WORD>(ms);
  return true;
}

int CDBRecdset::GetFieldCount() const { return static_cast<int>(m_impl->fieldCount); }

const char* CDBRecdset::GetFieldName(int index) const {
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (index < 0 || static_cast<unsigned>(index) >= m_impl->fieldCount) return "";
  return m_impl->fields[index].name;
}
