// The status list control as rows of texts, for driving the list model without a toolkit.
#pragma once

#include <string>
#include <vector>

#include "config/CStatusListModel.h"
#include "config/StatusRecord.h"

class TableList : public IStatusList {
 public:
  int GetRowCount() const override { return static_cast<int>(rows.size()); }
  std::string GetCellText(int row, int col) const override { return rows[row][col]; }
  void SetCellText(int row, int col, const std::string& text) override { rows[row][col] = text; }
  void DeleteRow(int row) override { rows.erase(rows.begin() + row); }
  void DeleteAllRows() override { rows.clear(); }
  int AppendRow() override {
    rows.emplace_back(kStatusColumns);
    return GetRowCount() - 1;
  }
  // Column 3 of every row.
  std::vector<std::string> Files() const {
    std::vector<std::string> f;
    for (const auto& r : rows) f.push_back(r[3]);
    return f;
  }
  std::vector<std::vector<std::string>> rows;
};
