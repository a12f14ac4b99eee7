// The wide twin of xSQLMakerA: the same statements over wide texts. Two points differ: the
// update part of GetUpsertSQL puts a blank before each pair, and AddChar widens its byte.
#pragma once

#include <string>
#include <vector>

#include "foundation/xDateTime.h"
#include "foundation/xSQLMakerA.h"

class xSQLMaker {
 public:
  explicit xSQLMaker(int dbType) : m_narrow(dbType), m_nDBType(dbType) {}
  virtual ~xSQLMaker() { Clear(); }

  void Clear();
  void SetUpdateMode(int kind) { m_nUpdate = kind; }
  void SetUpdate() { m_nUpdate = 1; }
  void SetInsert() { m_nUpdate = 0; }
  void ClearUpdate() { m_nUpdate = 0; }
  void SetTableName(const std::wstring& table) { m_strTable = table; }

  void AddPair(const std::wstring& column, const std::wstring& valueText);
  virtual void AddString(const std::wstring& column, const std::wstring& text);
  // The byte becomes the wide code unit of the same value (0 to 255).
  virtual void AddChar(const std::wstring& column, char c);
  void AddInt(const std::wstring& column, int32_t value);
  void AddInt64(const std::wstring& column, int64_t value);
  void AddDouble(const std::wstring& column, double value);
  void AddDateTime(const std::wstring& column, xDateTime value);
  void AddNow(const std::wstring& column);
  void AddPassword(const std::wstring& column, const std::wstring& text);
  void AddBool(const std::wstring& column, bool value);

  std::wstring GetSQL() const;
  std::wstring GetUpsertSQL() const;
  // The narrow builder's literal of the text.
  std::wstring QuoteText(const std::wstring& text) const;

 private:
  bool IsBacktick() const { return m_nDBType == 0 || m_nDBType == 3; }
  std::wstring QuoteName(const std::wstring& name) const;
  bool NamesValid() const;
  std::wstring InsertSQL() const;
  // name=value pairs joined by "," (a blank before each when `spaced`).
  std::wstring PairList(bool spaced) const;

  xSQLMakerA m_narrow;  // quotes and formats numbers exactly as the narrow builder
  std::vector<std::wstring> m_names;
  std::vector<std::wstring> m_values;
  int m_nUpdate = 0;
  std::wstring m_strTable;
  int m_nDBType;
};
