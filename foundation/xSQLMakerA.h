// Builds one insert, update or insert-or-update statement from column = value pairs.
// Values become escaped SQL literals as they are added; table and column names must be
// [A-Za-z0-9_] (an empty name is allowed), else the statement text is empty.
// The update has no WHERE clause: the caller appends its condition before running it.
#pragma once

#include <string>
#include <vector>

#include "foundation/xDateTime.h"

class xSQLMakerA {
 public:
  // Database types 0 and 3 quote names with backticks (MySQL) and double backslashes in
  // texts; every other type uses square brackets; type 2 writes dates between # signs.
  explicit xSQLMakerA(int dbType);
  xSQLMakerA(const xSQLMakerA&) = default;
  xSQLMakerA& operator=(const xSQLMakerA&) = default;
  virtual ~xSQLMakerA();

  void Clear();
  void SetUpdateMode(int kind) { m_nUpdate = kind; }
  void SetUpdate() { m_nUpdate = 1; }
  void SetInsert() { m_nUpdate = 0; }
  void ClearUpdate() { m_nUpdate = 0; }
  void SetTableName(const std::string& table) { m_strTable = table; }

  void AddPair(const std::string& column, const std::string& valueText);
  virtual void AddString(const std::string& column, const std::string& text);
  virtual void AddChar(const std::string& column, char c);
  void AddInt(const std::string& column, int32_t value);
  void AddInt64(const std::string& column, int64_t value);
  void AddDouble(const std::string& column, double value);
  void AddDateTime(const std::string& column, xDateTime value);
  void AddNow(const std::string& column);
  void AddPassword(const std::string& column, const std::string& text);
  void AddBool(const std::string& column, bool value);

  std::string GetSQL() const;
  std::string GetUpsertSQL() const;

  // The text literal of this builder's type: quoted, with quotes (and for the backtick
  // types backslashes) doubled.
  std::string QuoteText(const std::string& text) const;
  static bool IsValidName(const std::string& name);

 private:
  bool IsBacktick() const { return m_nDBType == 0 || m_nDBType == 3; }
  std::string QuoteName(const std::string& name) const;
  bool NamesValid() const;
  std::string InsertSQL() const;
  std::string PairList() const;

  std::vector<std::string> m_names;
  std::vector<std::string> m_values;
  int m_nUpdate = 0;
  std::string m_strTable;
  int m_nDBType;
};
