// The status page's list merged with each poll: rows keep their place, finished files
// leave, new files are appended; after 15 s without a good reply the list empties.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

#include "platform/netwire/DownRecInfo.h"

// The list control as the merge sees it.
class IStatusList {
 public:
  virtual ~IStatusList() = default;
  virtual int GetRowCount() const = 0;
  virtual std::string GetCellText(int row, int column) const = 0;
  virtual void SetCellText(int row, int column, const std::string& text) = 0;
  virtual void DeleteRow(int row) = 0;
  virtual void DeleteAllRows() = 0;
  // Appends an empty row; its index.
  virtual int AppendRow() = 0;
};

struct StatusTotals {
  std::string deviceText;  // control 1030
  std::string rowText;     // control 1031
  std::string speedText;   // control 1033
  int notice = -1;         // control 1032: 1 shown, 0 hidden, -1 unchanged
};

class CStatusListModel {
 public:
  static constexpr uint64_t kKeepMs = 15000;

  explicit CStatusListModel(IStatusList* list) : m_list(list) {}

  // Texts 10017 and 10018 of the language.
  void SetPrefixes(const std::string& devicePrefix, const std::string& rowPrefix);
  void Reset(uint64_t nowMs) { m_lastGoodMs = nowMs; }
  // One poll's result; records (the poller's, under its lock) is consumed by code 0.
  StatusTotals OnStatusUpdate(int code, std::map<std::string, DownRecInfo>& records,
                              int32_t deviceTotal, uint64_t nowMs, time_t now);
  StatusTotals UpdateTotals(uint32_t speedTotal) const;
  void UpdateListRow(int row, const DownRecInfo& rec, time_t now);

 private:
  IStatusList* m_list;
  std::string m_devicePrefix;
  std::string m_rowPrefix;
  int32_t m_deviceTotal = 0;
  uint64_t m_lastGoodMs = 0;
};
