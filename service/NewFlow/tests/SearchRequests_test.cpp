// The plan-day parser, the task registry's results, the search-request builder and the
// filter of found files.
#include <gtest/gtest.h>

#include <list>

#include "foundation/xCrc.h"
#include "service/NewFlow/CFileSearchJob.h"
#include "service/NewFlow/CPlanRegistry.h"
#include "service/NewFlow/CSearchTaskRegistry.h"
#include "service/NewFlow/CWifiDownDevice.h"
#include "service/NewFlow/CWifiStationRegistry.h"

namespace {

// A refused text must leave the caller's ranges as they were, which the rows of four sevens show.
// An accepted one is put in order: an end below its begin is raised to it, a negative begin
// becomes 0, and where the two segments overlap the one that starts later gives up the shared
// part, so 7200-10800 against 0-9000 shrinks to 9000-10800.
TEST(PlanDayRanges, ParsesFourNumbersAndMakesOverlapsAdjacent) {
  const struct {
    const char* text;
    bool parsed;
    PlanDayRanges want;
  } cases[] = {
      {"0,3600,1800,7200", true, {0, 3600, 3600, 7200}},
      {"7200,10800,0,9000", true, {9000, 10800, 0, 9000}},
      {"0,0,0,0", true, {0, 0, 0, 0}},
      {"28800,36000,,", true, {28800, 36000, 0, 0}},
      {"0,86399,0,86399", true, {0, 86399, 86399, 86399}},  // identical: the second is empty
      {"100,50,-5,20", true, {100, 100, 0, 20}},
      {"1,2,3", false, {7, 7, 7, 7}},
      {"1,2,3,4,5", false, {7, 7, 7, 7}},
      {"", false, {7, 7, 7, 7}},
      {"00:00:00-23:59:59", false, {7, 7, 7, 7}},
  };
  for (const auto& c : cases) {
    PlanDayRanges r{7, 7, 7, 7};
    bool any = false;
    EXPECT_EQ(CPlanRegistry::ParseDayRanges(c.text, &r, &any), c.parsed) << c.text;
    EXPECT_EQ(r.b1, c.want.b1) << c.text;
    EXPECT_EQ(r.e1, c.want.e1) << c.text;
    EXPECT_EQ(r.b2, c.want.b2) << c.text;
    EXPECT_EQ(r.e2, c.want.e2) << c.text;
  }
}

// ClearDays drops the old 3600, and the bad text that follows still creates an entry for weekday
// 3, with zeros. Weekday 4 was not set and gives null, so callers have to handle both a null
// pointer and an empty range.
TEST(PlanDayRanges, AnUnusableColumnLeavesItsWeekdayZeroedAfterAReload) {
  CPlanRegistry plan;
  plan.SetDayRanges(3, "0,3600,0,0");
  plan.ClearDays();
  plan.SetDayRanges(3, "1,2,3");
  ASSERT_NE(plan.GetDayRanges(3), nullptr);
  EXPECT_EQ(plan.GetDayRanges(3)->e1, 0);
  EXPECT_EQ(plan.GetDayRanges(4), nullptr);
}

xDateTime At(int y, int mo, int d, int h, int mi = 0, int s = 0) {
  return xDateTime(y, mo, d, h, mi, s);
}

TEST(SearchTaskRegistry, CountsFailuresPerAttributeAndDayAndForgetsThemOnAChange) {
  CSearchTaskRegistry tasks("10001");
  tasks.AddTask(7, 0, 1, At(2026, 12, 18, 10), At(2026, 12, 18, 12), 0);
  // Success means that no failure is on record, so a task just added passes while an unknown ID
  // does not.
  EXPECT_TRUE(tasks.AllSearchesSucceeded(7)) << "nothing searched yet";
  EXPECT_FALSE(tasks.AllSearchesSucceeded(8));
  EXPECT_EQ(tasks.SetSearchResult(7, 3, 1, false), 0) << "attribute 3 is not kept";
  EXPECT_EQ(tasks.SetSearchResult(8, 2, 1, false), 0);
  EXPECT_EQ(tasks.SetSearchResult(7, 2, 1, false), 1);
  EXPECT_EQ(tasks.SetSearchResult(7, 2, 1, false), 2);
  EXPECT_FALSE(tasks.AllSearchesSucceeded(7));
  EXPECT_EQ(tasks.GetFailureCount(7, 2, 1), 2);
  EXPECT_EQ(tasks.GetFailureCount(7, 2, 2), 0);
  // Two failures against a limit of 2 already forbid another search: the count must stay below the
  // limit. Attribute 3 has no counter, so it stays allowed.
  EXPECT_FALSE(tasks.MaySearch(7, 2, 1, 2));
  EXPECT_TRUE(tasks.MaySearch(7, 3, 1, 2));
  for (int i = 0; i < 300; ++i) tasks.SetSearchResult(7, 1, 2, false);
  EXPECT_EQ(tasks.GetFailureCount(7, 1, 2), 200);
  EXPECT_TRUE(tasks.AnyFailedTooOften(7, 2));
  EXPECT_EQ(tasks.SetSearchResult(7, 1, 2, true), 0);

  // Adding a known task again with the same data must keep its counters, or a periodic reload
  // would restart the retries each time. A changed end or channel makes it a new search, for which
  // the old failures no longer count.
  tasks.AddTask(7, 0, 1, At(2026, 12, 18, 10), At(2026, 12, 18, 12), 0);  // unchanged
  EXPECT_EQ(tasks.GetFailureCount(7, 2, 1), 2);
  tasks.AddTask(7, 0, 1, At(2026, 12, 18, 10), At(2026, 12, 18, 13), 0);  // new end
  EXPECT_EQ(tasks.GetFailureCount(7, 2, 1), 0);
  tasks.SetSearchResult(7, 2, 1, false);
  tasks.AddTask(7, 3, 1, At(2026, 12, 18, 10), At(2026, 12, 18, 13), 0);  // new channel
  EXPECT_EQ(tasks.GetFailureCount(7, 2, 1), 0);
}

struct Segment {
  int kind, day, fileAttr, recType, begin, end, total, dayIndex;
};

std::vector<Segment> Segments(const std::list<FileSearchRequest>& requests) {
  std::vector<Segment> out;
  for (const FileSearchRequest& q : requests)
    out.push_back({q.nKind, q.nYear * 10000 + q.nMonth * 100 + q.nDay, q.nFileAttr, q.nRecType,
                   q.nBeginSecond, q.nEndSecond, q.nTotal, q.nDayIndex});
  return out;
}

// The size check has to come first: on a mismatch it leaves this helper, which keeps want[i] in
// range. It does not end the calling test.
void ExpectSegments(const std::vector<Segment>& got, const std::vector<Segment>& want,
                    const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    const Segment& g = got[i];
    const Segment& w = want[i];
    EXPECT_TRUE(g.kind == w.kind && g.day == w.day && g.fileAttr == w.fileAttr &&
                g.recType == w.recType && g.begin == w.begin && g.end == w.end &&
                g.total == w.total && g.dayIndex == w.dayIndex)
        << what << " request " << i << ": " << g.day << " attr " << g.fileAttr << " rec "
        << g.recType << " " << g.begin << "-" << g.end << " total " << g.total << " index "
        << g.dayIndex;
  }
}

// 2026-12-19 is a Saturday (weekday 6), so the 17th is a Thursday (4) and the 18th a Friday (5).
TEST(SearchRequests, APlanSearchesItsLastMaxDayDaysByWeekdaySegments) {
  CPlanRegistry plan;
  plan.m_nPlanID = 5;
  plan.m_nDownType = 1;  // recordings, then pictures
  plan.m_nDownAlarmType = 4;
  // An empty 0-0 segment yields no request, so a weekday left like this adds nothing to the lists
  // below.
  for (int w = 0; w < 7; ++w) plan.SetDayRanges(w, "0,0,0,0");
  plan.SetDayRanges(4, "0,3600,1800,7200");  // two adjacent segments
  plan.SetDayRanges(5, "0,86399,0,86399");   // one segment
  plan.SetDayRanges(6, "28800,36000,,");

  // The total counts the requests of one day, segments times attributes. Saturday has one usable
  // segment, and download type 1 asks for attribute 2 before attribute 1, so it is 1 * 2 = 2. Plan
  // requests carry day index 0, while those of tasks count from 1.
  std::list<FileSearchRequest> today;
  CFileSearchJob::BuildPlanRequests(plan, 1, 2026, 12, 19, today);
  ExpectSegments(Segments(today), {{1, 20261219, 2, -1, 28800, 36000, 2, 0},
                                   {1, 20261219, 1, -1, 28800, 36000, 2, 0}},
                 "MaxDay 1");
  EXPECT_EQ(today.front().nID, 5);
  EXPECT_EQ(today.front().nChannel, 99);
  EXPECT_EQ(today.front().nAlarmMask, 4);

  // The three days end with the given one, so the 17th comes first. Thursday's overlap is trimmed
  // to 0-3600 and 3600-7200, which gives 2 * 2 = 4 requests, both segments of one attribute before
  // the next attribute. Friday's identical second range is empty and drops out, leaving 2.
  std::list<FileSearchRequest> three;
  CFileSearchJob::BuildPlanRequests(plan, 3, 2026, 12, 19, three);
  ExpectSegments(Segments(three), {{1, 20261217, 2, -1, 0, 3600, 4, 0},
                                   {1, 20261217, 2, -1, 3600, 7200, 4, 0},
                                   {1, 20261217, 1, -1, 0, 3600, 4, 0},
                                   {1, 20261217, 1, -1, 3600, 7200, 4, 0},
                                   {1, 20261218, 2, -1, 0, 86399, 2, 0},
                                   {1, 20261218, 1, -1, 0, 86399, 2, 0},
                                   {1, 20261219, 2, -1, 28800, 36000, 2, 0},
                                   {1, 20261219, 1, -1, 28800, 36000, 2, 0}},
                 "MaxDay 3");

  std::list<FileSearchRequest> acrossMonth;
  CFileSearchJob::BuildPlanRequests(plan, 0, 2027, 1, 1, acrossMonth);  // a Friday
  ExpectSegments(Segments(acrossMonth), {{1, 20270101, 2, -1, 0, 86399, 2, 0},
                                         {1, 20270101, 1, -1, 0, 86399, 2, 0}},
                 "MaxDay 0 counts as 1");

  CPlanRegistry empty;
  std::list<FileSearchRequest> none;
  CFileSearchJob::BuildPlanRequests(empty, 3, 2026, 12, 19, none);
  EXPECT_TRUE(none.empty());
}

TEST(SearchRequests, ATaskSearchesEachDayOfItsWindowPerKind) {
  CSearchTaskRegistry tasks("10001");
  // This window touches three days: the first runs from 36000 to the end of its day, the middle
  // one is whole and the last stops at 28800. One attribute gives a total of 3 and day indexes 1
  // to 3.
  tasks.AddTask(3, 1, 5, At(2026, 12, 17, 10), At(2026, 12, 19, 8), 6);  // pictures, alarm only
  // A window inside one day keeps both limits, 9:30 as 34200 and 9:45 as 35100. Both attributes
  // share day index 1, since the index numbers days and not requests.
  tasks.AddTask(9, 0, 1, At(2026, 12, 18, 9, 30), At(2026, 12, 18, 9, 45), 0);
  std::list<FileSearchRequest> out;
  CFileSearchJob::BuildTaskRequests(tasks, out);
  ExpectSegments(Segments(out), {{2, 20261217, 1, 1, 36000, 86399, 3, 1},
                                 {2, 20261218, 1, 1, 0, 86399, 3, 2},
                                 {2, 20261219, 1, 1, 0, 28800, 3, 3},
                                 {2, 20261218, 2, -1, 34200, 35100, 2, 1},
                                 {2, 20261218, 1, -1, 34200, 35100, 2, 1}},
                 "tasks 3 and 9");
  EXPECT_EQ(out.front().nID, 3);
  EXPECT_EQ(out.front().nChannel, 1);
  EXPECT_EQ(out.front().nAlarmMask, 6);
}

// The device number differs from the 10001 that the tests pass in, so a record that carries 10001
// must have taken it from the argument.
RecFileInfo Found(const char* path, uint32_t type, uint32_t alarm, int32_t length = 1000) {
  RecFileInfo f{};
  f.SetFilePath(path);
  f.SetDevIDNO("other");
  f.FileType = type;
  f.AlarmInfo = alarm;
  f.FileLength = length;
  f.Year = 2026;
  f.Month = 12;
  f.Day = 18;
  f.BeginSecond = 100;
  f.EndSecond = 200;
  f.Channel = 3;
  f.ChannelMask = 8;
  f.IsRecording = 0;
  return f;
}

// Record type -1 lets a file through whatever else it holds: the last row has a foreign extension,
// type 9 and alarm bits 3 that miss the mask 4. With a record type set, the type must match, the
// extension must suit the attribute and nonzero alarm bits must share a bit with the mask: 6 & 4
// is 4 and passes, 3 & 4 is 0 and fails.
TEST(SearchRequests, TheFilterChecksTypeExtensionAndAlarmMaskOnlyForAlarmSearches) {
  const struct {
    int fileAttr, recType, mask;
    const char* path;
    uint32_t type, alarm;
    bool accepted;
  } cases[] = {
      {1, -1, 0, "/pic/a.avi", 7, 0, true},   // all files: no test at all
      {1, 1, 0, "/pic/a.avi", 1, 0, false},   // alarm picture search: wrong extension
      {1, 1, 0, "/pic/a.JPEG", 1, 0, true},   // extensions compare without case
      {1, 1, 0, "/pic/a", 1, 0, true},        // no dot: passes
      {1, 1, 0, "/pic/a.jpg", 2, 0, false},   // type must equal the record type
      {2, 1, 0, "/rec/a.mp4", 1, 0, true},    // alarm information 0 passes
      {2, 1, 4, "/rec/a.Dat", 1, 6, true},    // shares bit 2
      {2, 1, 4, "/rec/a.avi", 1, 3, false},   // shares no bit
      {2, 1, 4, "/rec/a.jpg", 1, 4, false},   // recording search: wrong extension
      {2, -1, 4, "/rec/a.jpg", 9, 3, true},
  };
  for (const auto& c : cases) {
    FileSearchRequest q;
    q.nKind = 2;
    q.nFileAttr = c.fileAttr;
    q.nRecType = c.recType;
    q.nAlarmMask = c.mask;
    EXPECT_EQ(CFileSearchJob::AcceptFile(q, Found(c.path, c.type, c.alarm), "10001"), c.accepted)
        << c.fileAttr << " " << c.recType << " " << c.path;
  }
}

TEST(SearchRequests, AFoundFileBecomesAQueueRecordOfTheRequest) {
  FileSearchRequest q;
  q.nKind = 2;
  q.nID = 44;
  q.nFileAttr = 2;
  // With its slash the path has 301 characters and the record keeps 230, so a longer path is cut
  // and not refused. The year is stored in two digits, 2026 as 26, and GetDayKey adds the century
  // back.
  std::string longPath(300, 'p');
  RecFileInfo f = Found(("/" + longPath).c_str(), 2, 5);
  QueueFileInfo r;
  CFileSearchJob::FillQueueFileInfo(q, f, "10001", &r);
  EXPECT_EQ(r.GetFilePath().size(), 230u);
  EXPECT_EQ(r.GetDevIDNO(), "10001");
  EXPECT_EQ(r.Year, 26);
  EXPECT_EQ(r.GetDayKey(), 20261218);
  EXPECT_EQ(r.BeginSecond, 100);
  EXPECT_EQ(r.EndSecond, 200);
  EXPECT_EQ(r.Channel, 3);
  EXPECT_EQ(r.ChannelMask, 8u);
  EXPECT_EQ(r.AlarmInfo, 5u);
  EXPECT_EQ(r.FileLength, 1000u);
  EXPECT_EQ(r.FileType, 2);
  EXPECT_EQ(r.FileAttr, 2);
  EXPECT_EQ(r.TaskID, 44);
  EXPECT_EQ(r.TaskType, 2);
  // A checksum over the whole struct also covers padding and the unused tails of text fields. The
  // search state identifies a found file by such a checksum, so leftover bytes would give one file
  // two keys.
  QueueFileInfo again;
  CFileSearchJob::FillQueueFileInfo(q, f, "10001", &again);
  EXPECT_EQ(xCrc32(&r, sizeof(r)), xCrc32(&again, sizeof(again))) << "no stray bytes";
}

TEST(WifiDownDevice, OnlineStatesAndTheOfflineClock) {
  CWifiDownDevice* device = AcquireWifiDownDevice("10001");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GetIDNO(), "10001");
  ASSERT_TRUE(device->GetFileQueue() && device->GetPlanRegistry() && device->GetTaskRegistry());
  device->SetOnline(0);
  EXPECT_TRUE(device->IsOfflineLongerThan(1800000)) << "never online";
  device->SetOnline(1);
  EXPECT_FALSE(device->IsOfflineLongerThan(0));
  device->SetOnline(0);
  // The limit -1 holds even if no millisecond has passed since the call above, which a limit of 0
  // could not promise.
  EXPECT_TRUE(device->IsOfflineLongerThan(-1));
  EXPECT_FALSE(device->IsOfflineLongerThan(1800000));
  EXPECT_TRUE(device->IsSearchDue(600000));
  device->MarkSearchStarted();
  EXPECT_FALSE(device->IsSearchDue(600000));
  ReleaseWifiDownDevice(device);
  EXPECT_EQ(device->GetFileQueue(), nullptr) << "a released record is reset";
  EXPECT_EQ(device->GetPlanRegistry(), nullptr);
}

TEST(WifiStation, LooksUpAndRotatesItsServers) {
  CWifiStation station;
  std::string idno, ip, ip2;
  int32_t port = 0;
  EXPECT_FALSE(station.GetNextServer(idno, ip, port, ip2));
  station.AddServer(1, "W1", "10.0.0.1", 0, "");
  station.AddServer(2, "W2", "10.0.0.2", 6610, "10.0.1.2");
  EXPECT_TRUE(station.FindServerAddr("W2", ip, port, ip2));
  EXPECT_EQ(ip2, "10.0.1.2");
  EXPECT_FALSE(station.FindServerAddr("W3", ip, port, ip2));
  // Unlike FindServerAddr, this lookup succeeds for an unknown station and adds it, with port 0.
  // The rotation below therefore visits W3 too before it wraps round to W1.
  EXPECT_TRUE(station.GetServerAddr("W3", ip, port, ip2));
  EXPECT_EQ(port, 0);
  std::vector<std::string> order;
  for (int i = 0; i < 4; ++i) {
    station.GetNextServer(idno, ip, port, ip2);
    order.push_back(idno);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"W1", "W2", "W3", "W1"}));
}

}  // namespace
