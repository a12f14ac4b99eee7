// One search of a recorder's files for one day, file attribute and second window, through
// mediaquay; collects what it finds as found-file records.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "service/devicedownload/DownSvrRecords.h"

struct DeviceDownloadContext;
struct RecFileInfo;

class CRecordSearch {
 public:
  explicit CRecordSearch(const DeviceDownloadContext& context) : m_context(context) {}
  ~CRecordSearch() { Stop(); }
  CRecordSearch(const CRecordSearch&) = delete;
  CRecordSearch& operator=(const CRecordSearch&) = delete;

  void Start(const char* idno, int year, int month, int day, int beginSecond, int endSecond,
             int fileAttr, int alarmMode, uint32_t alarmMask);
  void Stop();
  // The found records; read them once IsFinished.
  void CopyFound(std::vector<FoundFileRecord>& list);
  bool IsFinished() const { return m_bFinished; }
  bool IsFailed() const { return m_bFailed; }
  bool IsSearching() const { return m_handle != 0; }

  static void DoSearchMsgCB(int msg, int param, void* context);
  static void DoSearchDataCB(const RecFileInfo* file, void* context);
  // The found-file record of a file of the library.
  static FoundFileRecord MakeFoundFile(const RecFileInfo& file, uint32_t fileAttr);

 private:
  const DeviceDownloadContext& m_context;
  int64_t m_handle = 0;
  std::mutex m_listLock;  // the file callback against CopyFound
  std::vector<FoundFileRecord> m_found;
  std::atomic<bool> m_bFinished{false};
  std::atomic<bool> m_bFailed{false};
  char m_szDevIDNO[40] = {};
  int m_year = 0, m_month = 0, m_day = 0;
  uint32_t m_fileAttr = 0;
  int32_t m_alarmMode = 0;
  uint32_t m_alarmMask = 0;
};
