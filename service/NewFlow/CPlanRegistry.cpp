/*
 * Keeps one heap-allocated pair of ranges per weekday, parsed from texts of four numbers.
 * SetDayRanges fills an entry in place, GetDayRanges hands out the stored pointer and ClearDays
 * frees the entries. The lock covers the map, not later reads through that pointer, nor the load
 * stamp and its time.
 */
#include "service/NewFlow/CPlanRegistry.h"

#include <algorithm>
#include <vector>

#include "foundation/xStringUtils.h"
#include "foundation/xTextConvert.h"
#include "foundation/xTick.h"

CPlanRegistry::CPlanRegistry() : m_tmRefresh(xGetTickCount64()) {}

CPlanRegistry::~CPlanRegistry() { ClearDays(); }

// Pointers from GetDayRanges dangle after this call.
void CPlanRegistry::ClearDays() {
  xAutoLock hold(&m_lock);
  for (auto& [weekday, ranges] : m_days) delete ranges;
  m_days.clear();
}

void CPlanRegistry::SetDayRanges(int32_t weekday, const std::string& text) {
  xAutoLock hold(&m_lock);
  PlanDayRanges*& ranges = m_days[weekday];
  if (ranges == nullptr) ranges = new PlanDayRanges;
  bool any = false;
  ParseDayRanges(text, ranges, &any);
}

const PlanDayRanges* CPlanRegistry::GetDayRanges(int32_t weekday) {
  xAutoLock hold(&m_lock);
  auto it = m_days.find(weekday);
  return it == m_days.end() ? nullptr : it->second;
}

size_t CPlanRegistry::GetDayCount() {
  xAutoLock hold(&m_lock);
  return m_days.size();
}

void CPlanRegistry::SetLoadStamp(int32_t counter) {
  m_tmRefresh = xGetTickCount64();
  m_nLoadStamp = counter;
}

// Until the first SetLoadStamp the age counts from construction.
bool CPlanRegistry::IsStale(int64_t ms) const { return xGetTickCount64() - m_tmRefresh > ms; }

bool CPlanRegistry::ParseDayRanges(const std::string& text, PlanDayRanges* ranges,
                                   bool* anyRange) {
  std::vector<std::string> parts;
  if (!text.empty()) xSplitA(text, ",", parts);
  if (parts.size() != 4) return false;
  int32_t b1 = std::max(xStrToIntA(parts[0], 0), 0);
  // An end below its begin is raised to it: 500,200 becomes the empty range [500, 500).
  int32_t e1 = std::max(xStrToIntA(parts[1], 0), b1);
  int32_t b2 = std::max(xStrToIntA(parts[2], 0), 0);
  int32_t e2 = std::max(xStrToIntA(parts[3], 0), b2);
  if (b1 < e1 && b2 < e2) {
    // Range 1 ends later: 100,500,50,300 becomes [300, 500) and [50, 300).
    if (e1 > e2 && b1 < e2) {
      b2 = std::min(b1, b2);
      b1 = e2;
    } else if (e1 <= e2 && b2 < e1) {
      // With equal ends range 2 becomes empty: 100,300,200,300 gives [100, 300) and [300, 300).
      b1 = std::min(b1, b2);
      b2 = e1;
    }
  }
  *ranges = PlanDayRanges{b1, e1, b2, e2};
  if (anyRange) *anyRange = b1 < e1 || b2 < e2;
  return true;
}
