/*
 * Builds SQL text from pairs of column and value, held in m_names and m_values under the same
 * index. Values are turned into literals when added, using the database type given at
 * construction, while names are checked only when the statement is requested. An invalid name
 * gives an empty string, which callers have to test for before running it.
 */
#include "foundation/xSQLMakerA.h"

#include "foundation/xStringUtils.h"
#include "foundation/xTextConvert.h"

xSQLMakerA::xSQLMakerA(int dbType) : m_nDBType(dbType) {}

xSQLMakerA::~xSQLMakerA() { Clear(); }

// Only the pairs and the mode are reset; SetTableName need not be repeated.
void xSQLMakerA::Clear() {
  m_names.clear();
  m_values.clear();
  m_nUpdate = 0;
}

// No quoting happens here, which lets NOW() and PASSWORD(...) go in as expressions.
void xSQLMakerA::AddPair(const std::string& column, const std::string& valueText) {
  m_names.push_back(column);
  m_values.push_back(valueText);
}

std::string xSQLMakerA::QuoteText(const std::string& text) const {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    // A character that needs escaping goes out twice: it's becomes 'it''s'. In MySQL a backslash
    // by default escapes what follows, so an undoubled one at the end would swallow the closing
    // quote; for the bracket types a\b stays as it is.
    if (c == '\'' || (c == '\\' && IsBacktick())) out += c;
    out += c;
  }
  out += '\'';
  return out;
}

void xSQLMakerA::AddString(const std::string& column, const std::string& text) {
  AddPair(column, QuoteText(text));
}

void xSQLMakerA::AddChar(const std::string& column, char c) {
  // A quote character is doubled here as well, giving four quotes in a row.
  AddPair(column, QuoteText(std::string(1, c)));
}

void xSQLMakerA::AddInt(const std::string& column, int32_t value) {
  AddPair(column, xIntToStrA(value));
}

void xSQLMakerA::AddInt64(const std::string& column, int64_t value) {
  AddPair(column, xInt64ToStrA(value));
}

void xSQLMakerA::AddDouble(const std::string& column, double value) {
  AddPair(column, xDoubleToStrA(value));
}

void xSQLMakerA::AddDateTime(const std::string& column, xDateTime value) {
  if (m_nDBType == 2)
    AddPair(column, xDateTime::FormatA("#yyyy-mm-dd hh:mm:ss#", value));
  else
    AddPair(column, "'" + xDateTime::FormatA("yyyy-mm-dd hh:mm:ss", value) + "'");
}

void xSQLMakerA::AddNow(const std::string& column) { AddPair(column, "NOW()"); }

void xSQLMakerA::AddPassword(const std::string& column, const std::string& text) {
  std::string quoted = QuoteText(text);  // 'escaped'
  // The text is passed as an argument, so a percent sign in it is not taken as a format.
  AddPair(column, xFormatA("PASSWORD(%s)", quoted.c_str()));
}

void xSQLMakerA::AddBool(const std::string& column, bool value) {
  AddPair(column, value ? "1" : "0");
}

bool xSQLMakerA::IsValidName(const std::string& name) {
  // The loop does not run for an empty name, so that counts as valid. Bytes of 0x80 and above
  // match none of the ranges.
  for (unsigned char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
          c == '_'))
      return false;
  return true;
}

bool xSQLMakerA::NamesValid() const {
  if (!IsValidName(m_strTable)) return false;
  for (const std::string& n : m_names)
    if (!IsValidName(n)) return false;
  return true;
}

// A closing bracket or backtick inside the name would end the quoting early, which is why
// NamesValid has to run first.
std::string xSQLMakerA::QuoteName(const std::string& name) const {
  return IsBacktick() ? "`" + name + "`" : "[" + name + "]";
}

std::string xSQLMakerA::InsertSQL() const {
  std::string cols, vals;
  for (size_t i = 0; i < m_names.size(); ++i) {
    if (i > 0) {
      cols += ',';
      vals += ',';
    }
    cols += QuoteName(m_names[i]);
    vals += m_values[i];
  }
  return "insert into " + QuoteName(m_strTable) + " (" + cols + ") values (" + vals + ")";
}

// name=value pairs joined by ",".
std::string xSQLMakerA::PairList() const {
  std::string out;
  for (size_t i = 0; i < m_names.size(); ++i) {
    if (i > 0) out += ',';
    out += QuoteName(m_names[i]) + "=" + m_values[i];
  }
  return out;
}

std::string xSQLMakerA::GetSQL() const {
  if (!NamesValid()) return std::string();
  if (m_nUpdate == 0) return InsertSQL();
  std::string pairs = PairList();
  std::string set = pairs.empty() ? std::string() : " set " + pairs;
  // The set part brings its own leading blank, so type 1 gives update [t]  set [a]=1 with two
  // blanks. Without pairs nothing but a blank follows the table name.
  return "update " + QuoteName(m_strTable) + " " + set;
}

std::string xSQLMakerA::GetUpsertSQL() const {
  if (!NamesValid()) return std::string();
  std::string update = IsBacktick() ? "update " + PairList()
                                    : "update " + QuoteName(m_strTable) + " " + PairList();
  return InsertSQL() + " on duplicate key " + update;
}
