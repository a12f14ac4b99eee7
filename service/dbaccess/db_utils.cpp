/*
 * Runs SQL statements, reads down_file_task rows into JSON and builds pieces of SQL text for the
 * table namespaces. ExecSQL either queues through a writer or runs the statement at once. An
 * insert is prepared by filling an InsertColumnMap through the AddColumn functions and then
 * calling JoinColumns.
 */
#include "service/dbaccess/db_utils.h"

#include "foundation/CFileLogger.h"
#include "platform/signon/signon.h"
#include "service/core/DownSvrUtils.h"

namespace db_utils {

bool ExecSQL(TW_HLOG writer, const char* sql) {
  if (sql == nullptr || *sql == '\0') return false;
  if (writer != nullptr) {
    // Zero means accepted. The statement runs later, so true says nothing about its outcome.
    if (TABLEWELL_WriteLog(writer, sql, 0) == 0) return true;
    GetFileLogger()->WriteLog(2, "db_utils::ExecSQL: TABLEWELL_WriteLog failed(%s)", sql);
    return false;
  }
  CDBRecdset rs(nullptr);
  if (rs.Open(sql, false)) return true;
  GetFileLogger()->WriteLog(2, "db_utils::ExecSQL: CDBRecdset open failed(%s)", sql);
  return false;
}

std::string GetServerFilter(const char* table, const char* column, const char* extra) {
  std::string idno = DownSvrUtils::EscapeSqlString(SIGNON_GetIDNO());
  std::string filter = "exists(select DevIDNO from down_dev_assignment as dds where dds.DevIDNO=";
  filter += table;
  filter += '.';
  filter += column;
  // The extra text follows the column directly, where a collation belongs:
  // "down_file_queue.DevIDNO COLLATE utf8_unicode_ci".
  if (extra != nullptr) {
    filter += ' ';
    filter += extra;
  }
  filter += " and dds.SvrIDNO='" + idno + "')";
  return filter;
}

bool QueryDownFileTask(const char* sql, Json::Value& row) {
  CDBRecdset rs(nullptr);
  if (!rs.Open(sql, false)) return false;
  return ReadDownFileTaskRow(rs, row);
}

bool QueryDownFileTasks(const char* sql, Json::Value& rows) {
  CDBRecdset rs(nullptr);
  if (!rs.Open(sql, false)) return false;
  int count = 0;
  while (!rs.IsEOF()) {
    Json::Value row;
    if (ReadDownFileTaskRow(rs, row)) {
      row["VehiIP"] = rs.GetString("IP");
      row["VehiName"] = rs.GetString("Name");
      row["PartialDownSize"] = static_cast<Json::Int64>(rs.GetInt64("PartialDownSize"));
      rows.append(row);
      ++count;
    }
    // The row reader does not move the set, so the loop would not end without this step.
    rs.MoveNext(1);
  }
  // Counts the rows added here, so rows already in the caller's array do not turn an empty result
  // into true.
  return count > 0;
}

void AddColumnText(InsertColumnMap& columns, const char* name, const char* text, bool quote) {
  std::string value;
  if (quote) {
    value = "'";
    if (text != nullptr) value += text;
    value += "'";
  } else if (text != nullptr) {
    value = text;
  }
  columns.emplace(name, std::move(value));  // keeps the first value of a name
}

void AddColumnNumber(InsertColumnMap& columns, const char* name, int32_t value) {
  columns.emplace(name, std::to_string(value));
}

void AddColumnNumber64(InsertColumnMap& columns, const char* name, int64_t value) {
  columns.emplace(name, std::to_string(value));
}

bool JoinColumns(const InsertColumnMap& columns, std::string& names, std::string& values) {
  if (columns.empty()) return false;
  bool first = true;
  // One pass fills both lists, so the nth value belongs to the nth name.
  for (const auto& c : columns) {
    if (!first) {
      names += ',';
      values += ',';
    }
    first = false;
    names += c.first;
    values += c.second;
  }
  return true;
}

}  // namespace db_utils
