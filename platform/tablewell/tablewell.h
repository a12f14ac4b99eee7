// tablewell: database connection pools, the default pool, statement writers and the record
// set CDBRecdset, on MariaDB Connector/C. Status results are 0 for success.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/win/WinTypes.h"

typedef struct TW_POOL_TAG* TW_HPOOL;  // pool handle; 0 names the default pool
typedef struct TW_LOG_TAG* TW_HLOG;    // statement writer handle

enum {
  TW_OK = 0,
  TW_ERR_PARAM = 1,       // null or unknown handle, empty statement
  TW_ERR_CONNECT = 2,     // the server could not be reached
  TW_ERR_QUEUE_FULL = 3,  // the writer holds its limit of statements
  TW_ERR_CLOSED = 4,      // the writer or pool is being closed
};

// Where the library's own lines go (level 2 errors, level 1 details); stderr by default.
typedef void (*TABLEWELL_LOGFUNC)(int level, const char* text);
void TABLEWELL_SetLogFunc(TABLEWELL_LOGFUNC func);

// Counted: calls pair with TABLEWELL_UnInitialize and may nest; the outermost call sets the
// database type, and only the last UnInitialize closes every writer and pool.
int TABLEWELL_Initialize(int dbType);
int TABLEWELL_UnInitialize();

// 1 = MySQL syntax, any other value SQL Server syntax.
void TABLEWELL_SetDBType(int dbType);
int TABLEWELL_GetDBType();

// The pool remembers the server; nothing connects before TABLEWELL_StartWork.
TW_HPOOL TABLEWELL_OpenDBPool(const char* address, const char* database, const char* user,
                              const char* password, int port, int flags);
// Connects `initial` connections at once (the first failure fails the start), grows on demand
// up to `maximum`; `connectTimeoutSec` bounds each connect.
int TABLEWELL_StartWork(TW_HPOOL pool, int initial, int maximum, int connectTimeoutSec);
int TABLEWELL_StopWork(TW_HPOOL pool);
int TABLEWELL_CloseDBPool(TW_HPOOL pool);
// The last pool set is the default; when it closes, the previous one still open takes over.
int TABLEWELL_SetDefaultDBPool(TW_HPOOL pool);

// A writer runs its statements one after another, in the order given, on its own thread; a
// failing statement is logged and the next one runs. queueLimit 0 means the default limit
// (100,000 statements); flags are reserved.
TW_HLOG TABLEWELL_OpenLog(int queueLimit, int flags);  // on the default pool
TW_HLOG TABLEWELL_OpenLogEx(TW_HPOOL pool, int queueLimit, int flags);
int TABLEWELL_WriteLog(TW_HLOG writer, const char* sql, int flags);
// Runs what is queued, then ends the writer; the handle is dead afterwards.
int TABLEWELL_CloseLog(TW_HLOG writer);

// One statement and its rows. A set keeps its connection from the first Open until it is
// destroyed, so Close and a further Open run on the same connection (last_insert_id()).
// Column names match without regard to case; the first column of a name wins.
// NULL reads as 0, "" or false; GetDateTime reports false for it.
class CDBRecdset {
 public:
  explicit CDBRecdset(TW_HPOOL pool = nullptr);
  virtual ~CDBRecdset();
  CDBRecdset(const CDBRecdset&) = delete;
  CDBRecdset& operator=(const CDBRecdset&) = delete;

  // True when the statement ran; a select's set then stands on its first row. The further
  // results of a CALL are read and dropped.
  bool Open(const char* sql, bool flag = false);
  void Close();
  bool IsEOF() const;
  bool MoveNext(int count = 1);

  int32_t GetLong(const char* column) const;
  int64_t GetInt64(const char* column) const;
  bool GetBool(const char* column) const;
  const char* GetString(const char* column) const;  // valid while the row is current
  bool GetString(const char* column, char* buffer, int size) const;
  bool GetDateTime(const char* column, SYSTEMTIME* time) const;
  bool IsNull(const char* column) const;

  int GetFieldCount() const;
  const char* GetFieldName(int index) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};
