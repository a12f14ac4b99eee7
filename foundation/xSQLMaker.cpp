/*
 * Collects column names and finished value texts in two parallel vectors and joins them into one
 * statement on request. The typed Add methods turn a value into SQL text and end in AddPair;
 * GetSQL and GetUpsertSQL check the names and then assemble. Text escaping and the name rule come
 * from the narrow class, so the two builders agree on them.
 */
#include "foundation/xSQLMaker.h"

#include "foundation/xStringUtils.h"
#include "foundation/xTextConvert.h"

// The table name and database type survive, so the object can be refilled for the same table.
void xSQLMaker::Clear() {
  m_names.clear();
  m_values.clear();
  m_nUpdate = 0;
}

// The value text enters the statement as it stands, so it must already be a complete SQL
// expression. Pushing to both vectors here keeps index i of each on the same column.
void xSQLMaker::AddPair(const std::wstring& column, const std::wstring& valueText) {
  m_names.push_back(column);
  m_values.push_back(valueText);
}

std::wstring xSQLMaker::QuoteText(const std::wstring& text) const {
  // Quote and backslash are single bytes in UTF-8 and never part of a longer character.
  return xUtf8ToWide(m_narrow.QuoteText(xWideToUtf8(text)));
}

void xSQLMaker::AddString(const std::wstring& column, const std::wstring& text) {
  AddPair(column, QuoteText(text));
}

void xSQLMaker::AddChar(const std::wstring& column, char c) {
  // Without the unsigned step, a signed char holding 0xE9 would widen to a negative value instead
  // of 233.
  AddPair(column, QuoteText(std::wstring(1, static_cast<wchar_t>(static_cast<unsigned char>(c)))));
}

void xSQLMaker::AddInt(const std::wstring& column, int32_t value) {
  AddPair(column, xUtf8ToWide(xIntToStrA(value)));
}

void xSQLMaker::AddInt64(const std::wstring& column, int64_t value) {
  AddPair(column, xUtf8ToWide(xInt64ToStrA(value)));
}

void xSQLMaker::AddDouble(const std::wstring& column, double value) {
  AddPair(column, xUtf8ToWide(xDoubleToStrA(value)));
}

void xSQLMaker::AddDateTime(const std::wstring& column, xDateTime value) {
  if (m_nDBType == 2)
    AddPair(column, xDateTime::Format(L"#yyyy-mm-dd hh:mm:ss#", value));
  else
    AddPair(column, L"'" + xDateTime::Format(L"yyyy-mm-dd hh:mm:ss", value) + L"'");
}

void xSQLMaker::AddNow(const std::wstring& column) { AddPair(column, L"NOW()"); }

void xSQLMaker::AddPassword(const std::wstring& column, const std::wstring& text) {
  AddPair(column, L"PASSWORD(" + QuoteText(text) + L")");
}

void xSQLMaker::AddBool(const std::wstring& column, bool value) {
  AddPair(column, value ? L"1" : L"0");
}

bool xSQLMaker::NamesValid() const {
  auto valid = [](const std::wstring& name) {
    // Non-ASCII is refused before the conversion, so only ASCII reaches the narrow check.
    for (wchar_t c : name)
      if (c > 0x7F) return false;
    return xSQLMakerA::IsValidName(xWideToUtf8(name));
  };
  if (!valid(m_strTable)) return false;
  for (const std::wstring& n : m_names)
    if (!valid(n)) return false;
  return true;
}

// Nothing is escaped here; the statement builders rely on NamesValid having passed.
std::wstring xSQLMaker::QuoteName(const std::wstring& name) const {
  return IsBacktick() ? L"`" + name + L"`" : L"[" + name + L"]";
}

std::wstring xSQLMaker::InsertSQL() const {
  std::wstring cols, vals;
  for (size_t i = 0; i < m_names.size(); ++i) {
    if (i > 0) {
      cols += L',';
      vals += L',';
    }
    cols += QuoteName(m_names[i]);
    vals += m_values[i];
  }
  // For type 1, table t with a=1 and b='x' gives insert into [t] ([a],[b]) values (1,'x').
  return L"insert into " + QuoteName(m_strTable) + L" (" + cols + L") values (" + vals + L")";
}

std::wstring xSQLMaker::PairList(bool spaced) const {
  std::wstring out;
  for (size_t i = 0; i < m_names.size(); ++i) {
    if (i > 0) out += L',';
    if (spaced) out += L' ';
    out += QuoteName(m_names[i]) + L"=" + m_values[i];
  }
  return out;
}

std::wstring xSQLMaker::GetSQL() const {
  if (!NamesValid()) return std::wstring();
  // Any mode other than 0 builds an update.
  if (m_nUpdate == 0) return InsertSQL();
  const std::wstring pairs = PairList(false);
  const std::wstring set = pairs.empty() ? std::wstring() : L" set " + pairs;
  return L"update " + QuoteName(m_strTable) + L" " + set;
}

// The mode set by SetUpdate or SetInsert plays no part here.
std::wstring xSQLMaker::GetUpsertSQL() const {
  if (!NamesValid()) return std::wstring();
  const std::wstring update = IsBacktick() ? L"update " + PairList(true)
                                           : L"update " + QuoteName(m_strTable) + L" " + PairList(true);
  return InsertSQL() + L" on duplicate key " + update;
}
