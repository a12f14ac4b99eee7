// db_utils: the SQL statements of the service, one nested namespace per table. This header
// holds what they share: running a statement at once or through a statement writer, the
// server filter that confines a statement to this server's devices, the row readers that
// turn record-set rows into JSON objects, and the column map of the insert statements.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <map>
#include <string>

#include "platform/tablewell/tablewell.h"

namespace db_utils {

// With a writer the statement is queued (true when accepted); without one it runs at once
// on the default pool. False for a missing or empty text and on failure (logged).
bool ExecSQL(TW_HLOG writer, const char* sql);
inline bool ExecSQL(TW_HLOG writer, const std::string& sql) {
  return ExecSQL(writer, sql.c_str());
}

// "exists(select DevIDNO from down_dev_assignment as dds where dds.DevIDNO=<table>.<column>
// [extra] and dds.SvrIDNO='<this server>')", the identity asked afresh on every call.
std::string GetServerFilter(const char* table, const char* column, const char* extra = nullptr);

// The first row of a down_file_task select; false when it fails or has no row.
bool QueryDownFileTask(const char* sql, Json::Value& row);
// Every row, with "VehiIP" (IP), "VehiName" (Name) and "PartialDownSize"; true when any.
bool QueryDownFileTasks(const char* sql, Json::Value& rows);

// Row readers: false at the end of the set, touching nothing; otherwise the current row's
// columns go into the object. The set is never moved. Lengths of files are 64-bit.
bool ReadServerInfoRow(CDBRecdset& rs, Json::Value& row);
bool ReadTaskProgressRow(CDBRecdset& rs, Json::Value& row);
bool ReadDownPlanRow(CDBRecdset& rs, Json::Value& row);
bool ReadDownTaskRow(CDBRecdset& rs, Json::Value& row);
bool ReadDownFileTaskRow(CDBRecdset& rs, Json::Value& row);
bool ReadDownFileRow(CDBRecdset& rs, Json::Value& row);
bool ReadDownFileQueueRow(CDBRecdset& rs, Json::Value& row);

// Insert column map: ordered by the bytes of the names; the first value put for a name stays.
typedef std::map<std::string, std::string> InsertColumnMap;

// Quoted: between apostrophes (the caller has escaped the text; null or empty gives '').
// Unquoted: the text as it is (such as "now()"; null gives an empty value).
void AddColumnText(InsertColumnMap& columns, const char* name, const char* text, bool quote);
void AddColumnNumber(InsertColumnMap& columns, const char* name, int32_t value);
void AddColumnNumber64(InsertColumnMap& columns, const char* name, int64_t value);
// False for an empty map; otherwise appends the names and the values, comma-separated.
bool JoinColumns(const InsertColumnMap& columns, std::string& names, std::string& values);

// A list of IDs for "in (...)": decimal integers separated by commas.
template <typename Ids>
std::string JoinIds(const Ids& ids) {
  std::string text;
  for (auto id : ids) {
    if (!text.empty()) text += ',';
    text += std::to_string(static_cast<long long>(id));
  }
  return text;
}

}  // namespace db_utils
