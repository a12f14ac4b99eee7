/*
 * Merges one poll's result into the visible list and builds the total texts. A good poll matches
 * rows to records by a key rebuilt from the row's own cells, then appends what is left over. A
 * failed one touches at most the speed cells, until more than kKeepMs has passed since the last
 * good poll or Reset.
 */
#include "config/CStatusListModel.h"

#include <cstdlib>

#include "config/StatusRecord.h"

void CStatusListModel::SetPrefixes(const std::string& devicePrefix, const std::string& rowPrefix) {
  m_devicePrefix = devicePrefix;
  m_rowPrefix = rowPrefix;
}

void CStatusListModel::UpdateListRow(int row, const DownRecInfo& rec, time_t now) {
  const std::vector<std::string> cols = FormatStatusRow(row, rec, now);
  const bool withFile = rec.szDevFile[0] != '\0';
  // Without a file only the first three columns are written; a cell whose text is already right is
  // left alone.
  for (int c = 0; c < (withFile ? kStatusColumns : 3); ++c)
    if (m_list->GetCellText(row, c) != cols[c]) m_list->SetCellText(row, c, cols[c]);
}

StatusTotals CStatusListModel::UpdateTotals(uint32_t speedTotal) const {
  StatusTotals t;
  t.deviceText = m_devicePrefix + std::to_string(m_deviceTotal);
  t.rowText = m_rowPrefix + std::to_string(m_list->GetRowCount());
  t.speedText = std::to_string(static_cast<int>(speedTotal)) + " KB/S";
  return t;
}

StatusTotals CStatusListModel::OnStatusUpdate(int code, std::map<std::string, DownRecInfo>& records,
                                              int32_t deviceTotal, uint64_t nowMs, time_t now) {
  uint32_t speed = 0;
  int notice = -1;
  if (code == 0) {
    m_lastGoodMs = nowMs;
    notice = 0;
    m_deviceTotal = deviceTotal;
    for (const auto& [key, rec] : records)
      if (rec.dwDownLen < rec.dwFileLen) speed += rec.dwSpeedKB;
    for (int row = 0; row < m_list->GetRowCount();) {
      // Cells "Bus(12)" and "a.avi" give "12 - a.avi", the form MakeStatusKey builds.
      const std::string key =
          IdnoOfVehicleColumn(m_list->GetCellText(row, 1)) + " - " + m_list->GetCellText(row, 3);
      const auto it = records.find(key);
      if (it == records.end()) {
        // The next row moves up into this index, so row is not advanced.
        m_list->DeleteRow(row);
        continue;
      }
      const bool running = it->second.dwDownLen < it->second.dwFileLen;
      if (running) UpdateListRow(row, it->second, now);
      else m_list->DeleteRow(row);
      // What remains in the map after the loop has no row yet and is appended below.
      records.erase(it);
      if (running) ++row;
    }
    for (const auto& [key, rec] : records)
      if (rec.dwDownLen < rec.dwFileLen) UpdateListRow(m_list->AppendRow(), rec, now);
  } else if (nowMs - m_lastGoodMs <= kKeepMs) {
    if (code == 3) {
      for (int row = 0; row < m_list->GetRowCount(); ++row) m_list->SetCellText(row, 5, "0");
      notice = 1;
    } else {
      for (int row = 0; row < m_list->GetRowCount(); ++row) {
        const std::string cell = m_list->GetCellText(row, 5);
        if (!cell.empty()) speed += static_cast<uint32_t>(std::strtoul(cell.c_str(), nullptr, 10));
      }
      notice = 0;
    }
  } else {
    // With the last good poll at 20000, a failure at 35000 still keeps the rows and one at 35001
    // clears them.
    m_list->DeleteAllRows();
    m_lastGoodMs = nowMs;
  }
  StatusTotals t = UpdateTotals(speed);
  t.notice = notice;
  return t;
}
