// The daily download plan of one device: two second-of-day ranges for each weekday, parsed
// from the Day1..Day7 columns of down_plan.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "foundation/xCriticalSection.h"

// [b1, e1) and [b2, e2), seconds since midnight; a range whose end is not above its begin
// is empty.
struct PlanDayRanges {
  int32_t b1 = 0, e1 = 0, b2 = 0, e2 = 0;
};

class CPlanRegistry {
 public:
  CPlanRegistry();
  CPlanRegistry(const CPlanRegistry&) = delete;
  CPlanRegistry& operator=(const CPlanRegistry&) = delete;
  ~CPlanRegistry();

  void ClearDays();
  // Enters the weekday zeroed when absent, then parses the text into it; a text that does
  // not parse leaves the entry as it was.
  void SetDayRanges(int32_t weekday, const std::string& text);
  // The entry, or null. Read after the lock is released: it changes only during a plan
  // load on the scheduler's thread.
  const PlanDayRanges* GetDayRanges(int32_t weekday);
  size_t GetDayCount();
  void SetLoadStamp(int32_t counter);
  int32_t GetLoadStamp() const { return m_nLoadStamp; }
  bool IsStale(int64_t ms) const;

  // "b1,e1,b2,e2": false, and the ranges untouched, unless there are exactly four parts.
  // Overlapping ranges become adjacent parts of their union. The result tells whether a
  // range is non-empty.
  static bool ParseDayRanges(const std::string& text, PlanDayRanges* ranges, bool* anyRange);

  // Written by the plan load, read by the search job, both on the scheduler's thread.
  int32_t m_nPlanID = 0;
  std::string m_strDevIDNO;
  int32_t m_nDownType = 0;
  int32_t m_nAlarmType = 0;
  int32_t m_nDownAlarmType = 0;

 private:
  xCriticalSection m_lock;
  std::map<int32_t, PlanDayRanges*> m_days;
  int32_t m_nLoadStamp = 0;
  int64_t m_tmRefresh;
};
