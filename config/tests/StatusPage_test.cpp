/*
 * Checks the way of a status report from payload bytes to list rows: formatting one record,
 * parsing a payload into a map, merging that map into the list, and polling it over TCP. The list
 * tests pass the result code, the records and a millisecond clock by hand to a model over an
 * in-memory table, so the 15 s rules run without waiting. The poller tests talk to a StatusPeer
 * that answers from its own thread, and wait for it in loops with an upper limit. Each test builds
 * its own objects and needs no other test to run first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "config/CStatusListModel.h"
#include "config/CStatusPoller.h"
#include "config/StatusRecord.h"
#include "config/tests/support/StatusPeer.h"
#include "config/tests/support/TableList.h"

namespace {

using Records = std::map<std::string, DownRecInfo>;

// The map sorts by key, so the order of the list given here does not matter, and emplace keeps the
// first of two records with the same key.
Records MakeMap(const std::vector<DownRecInfo>& list) {
  Records m;
  for (const DownRecInfo& r : list) m.emplace(MakeStatusKey(r), r);
  return m;
}

// With tm_isdst at -1 mktime works out daylight saving itself, so the result is the same wall
// clock time in whatever time zone the test runs.
time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
  tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return mktime(&t);
}

TEST(StatusRecord, RowColumns) {
  DownRecInfo r = MakeRecord("50001", "ch1_0001.264", 3 * 1048576, 1048576, 120, "Bus 7", "10.0.0.5");
  // The third value is the day of the week (6, Saturday) and the fourth the day of the month, so
  // this is 19 December, 10:05:07.
  r.tmStart = SYSTEMTIME{2026, 12, 6, 19, 10, 5, 7, 0};
  const time_t now = LocalTime(2026, 12, 19, 11, 6, 9);  // 1 h 1 min 2 s later
  const std::vector<std::string> c = FormatStatusRow(4, r, now);
  ASSERT_EQ(11u, c.size());
  EXPECT_EQ("5", c[0]);
  EXPECT_EQ("Bus 7(50001)", c[1]);
  EXPECT_EQ("10.0.0.5", c[2]);
  EXPECT_EQ("ch1_0001.264", c[3]);
  EXPECT_EQ("3.000", c[4]);
  EXPECT_EQ("120", c[5]);
  // Whole-number division: 1048576 bytes in 3662 s are 286 bytes per second, and the shift by 10
  // makes that 0 KB. The cell reads "0" here, while it is empty when no time has passed.
  EXPECT_EQ(std::to_string((1048576 / 3662) >> 10), c[6]);
  EXPECT_EQ("33", c[7]);
  EXPECT_EQ("10:05:07", c[8]);
  EXPECT_EQ(" 1:01:02", c[9]);
  EXPECT_EQ("/srv/d/gStorage/ch1_0001.264", c[10]);

  // 62 seconds after the start, so the hour part is left out: "01:02".
  const std::vector<std::string> soon = FormatStatusRow(0, r, LocalTime(2026, 12, 19, 10, 6, 9));
  EXPECT_EQ("01:02", soon[9]);
  // Zero elapsed seconds would be the divisor of the average speed, so both cells that depend on
  // the time stay empty.
  const std::vector<std::string> same = FormatStatusRow(0, r, LocalTime(2026, 12, 19, 10, 5, 7));
  EXPECT_EQ("", same[6]) << "no second has passed";
  EXPECT_EQ("", same[9]);
}

TEST(StatusRecord, EdgeValues) {
  DownRecInfo r = MakeRecord("1", "f", 0, 0, 0);
  std::vector<std::string> c = FormatStatusRow(0, r, time(nullptr));
  EXPECT_EQ("0", c[7]) << "length 0";
  EXPECT_EQ("", c[8]) << "start unset";
  EXPECT_EQ("", c[6]);
  // 3999999999 times 100 does not fit in 32 bits. The true value is just under 100 percent and is
  // cut to 99, so an unfinished file does not show 100.
  r = MakeRecord("1", "f", 4000000000u, 3999999999u, 0);
  EXPECT_EQ("99", FormatStatusRow(0, r, time(nullptr))[7]) << "no 32-bit overflow";
  // More bytes done than the file is long: 500 percent is capped at 100.
  r = MakeRecord("1", "f", 100, 500, 0);
  EXPECT_EQ("100", FormatStatusRow(0, r, time(nullptr))[7]);
  // A record without a file name still shows its device, but the columns from 3 on stay blank
  // although length, progress and speed are set.
  r = MakeRecord("1", "", 100, 5, 9);
  c = FormatStatusRow(0, r, time(nullptr));
  EXPECT_EQ("Bus 7(1)", c[1]);
  for (int i = 3; i < 11; ++i) EXPECT_EQ("", c[i]) << i;
  // Unterminated texts stay inside their fields.
  std::memset(r.szDevIDNO, 'A', sizeof(r.szDevIDNO));
  // All 40 bytes are filled and no zero ends them, so the length has to be bounded by the field
  // size or the text would run on into the next field.
  EXPECT_EQ(std::string(40, 'A'), REC_TEXT(r, szDevIDNO));
  EXPECT_EQ("ID1", IdnoOfVehicleColumn("Bus(ID1)"));
  // The first pair of parentheses counts, not the last, which matters for vehicle names that
  // contain a pair themselves.
  EXPECT_EQ("7", IdnoOfVehicleColumn("Bus(7)(ID1)"));
  EXPECT_EQ("plain", IdnoOfVehicleColumn("plain"));
  EXPECT_EQ("a(b", IdnoOfVehicleColumn("a(b"));
}

TEST(StatusRecord, PayloadParsing) {
  Records m;
  int32_t devices = -1;
  // The payload begins with two 32-bit numbers, the device total and the record count, so fewer
  // than 8 bytes give code 5.
  EXPECT_EQ(5, ParseStatusPayload(nullptr, 0, 1, &m, &devices));
  const std::vector<uint8_t> shortOne(7, 0);
  EXPECT_EQ(5, ParseStatusPayload(shortOne.data(), 7, 1, &m, &devices));
  const DownRecInfo a = MakeRecord("1", "a", 10, 1, 5);
  // Same key as a and another length, so the length shows which of the two was kept.
  const DownRecInfo a2 = MakeRecord("1", "a", 99, 1, 5);
  const DownRecInfo b = MakeRecord("2", "b", 10, 1, 5);
  std::vector<uint8_t> p = StatusPeer::Payload(3, {a, a2, b});
  ASSERT_EQ(0, ParseStatusPayload(p.data(), p.size(), 1, &m, &devices));
  EXPECT_EQ(3, devices);
  ASSERT_EQ(2u, m.size());
  EXPECT_EQ(10u, m["1 - a"].dwFileLen) << "the first of equal keys stays";
  // A count beyond what the payload holds reads only the whole records there.
  p = StatusPeer::Payload(1, {a, b}, 50);
  // Cuts into the second record, leaving one whole record while the count says 50. The single
  // entry expected below also shows that the map is emptied first, since b was in it from the
  // parse before.
  p.resize(p.size() - 10);
  ASSERT_EQ(0, ParseStatusPayload(p.data(), p.size(), 1, &m, &devices));
  EXPECT_EQ(1u, m.size());
  p = StatusPeer::Payload(4, {a});
  // Written over the count at offset 4. A negative count means no records, yet the call succeeds,
  // empties the map and still delivers the device total.
  const int32_t negative = -3;
  std::memcpy(p.data() + 4, &negative, 4);
  ASSERT_EQ(0, ParseStatusPayload(p.data(), p.size(), 1, &m, &devices));
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(4, devices);
}

TEST(StatusListModel, MergeKeepsOrderDropsFinishedAppendsNew) {
  TableList list;
  CStatusListModel model(&list);
  model.SetPrefixes("Devices:", "Rows:");
  const time_t now = time(nullptr);
  // Given as b, a, c, but the map hands them over by key. c has all of its 100 bytes and counts as
  // finished.
  Records recs = MakeMap({MakeRecord("2", "b", 100, 10, 5), MakeRecord("1", "a", 100, 10, 7),
                          MakeRecord("3", "c", 100, 100, 9)});
  StatusTotals t = model.OnStatusUpdate(0, recs, 2, 0, now);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), list.Files()) << "key order, finished left out";
  EXPECT_EQ("Devices:2", t.deviceText);
  EXPECT_EQ("Rows:2", t.rowText);
  // 7 for a plus 5 for b; the 9 of the finished c is left out.
  EXPECT_EQ("12 KB/S", t.speedText);
  EXPECT_EQ(0, t.notice);
  EXPECT_EQ(3u, recs.size()) << "no row matched; new records stay in the map";

  // a finishes, b goes on, d is new, an earlier key "0" is new too: appended at the end.
  recs = MakeMap({MakeRecord("1", "a", 100, 100, 7), MakeRecord("2", "b", 100, 50, 3),
                  MakeRecord("4", "d", 100, 1, 1), MakeRecord("0", "z", 100, 1, 1)});
  t = model.OnStatusUpdate(0, recs, 3, 1000, now);
  // The surviving row b keeps its place, and the new ones follow in key order, so z (key "0")
  // comes before d (key "4").
  EXPECT_EQ((std::vector<std::string>{"b", "z", "d"}), list.Files());
  EXPECT_EQ("1", list.rows[0][0]) << "renumbered";
  EXPECT_EQ("50", list.rows[0][7]);
  // 3 for b plus 1 each for z and d, without the 7 of a.
  EXPECT_EQ("5 KB/S", t.speedText) << "finished files add no speed";

  // No records: every row goes.
  recs.clear();
  t = model.OnStatusUpdate(0, recs, 0, 2000, now);
  EXPECT_TRUE(list.rows.empty());
  EXPECT_EQ("Rows:0", t.rowText);
}

// The vehicle cell of the first row reads "Bus(7)(1)", from which IdnoOfVehicleColumn takes 7
// instead of 1. The row then matches no record and is deleted, and its record is appended as a new
// one, so a moves behind b on each update.
TEST(StatusListModel, VehicleWithParenthesesIsReplacedAtTheEnd) {
  TableList list;
  CStatusListModel model(&list);
  const time_t now = time(nullptr);
  Records recs = MakeMap({MakeRecord("1", "a", 100, 1, 1, "Bus(7)"), MakeRecord("2", "b", 100, 1, 1)});
  model.OnStatusUpdate(0, recs, 2, 0, now);
  ASSERT_EQ((std::vector<std::string>{"a", "b"}), list.Files());
  recs = MakeMap({MakeRecord("1", "a", 100, 2, 1, "Bus(7)"), MakeRecord("2", "b", 100, 2, 1)});
  model.OnStatusUpdate(0, recs, 2, 100, now);
  EXPECT_EQ((std::vector<std::string>{"b", "a"}), list.Files());
}

TEST(StatusListModel, FailuresKeepThePictureFor15Seconds) {
  TableList list;
  CStatusListModel model(&list);
  model.SetPrefixes("D", "R");
  const time_t now = time(nullptr);
  Records recs = MakeMap({MakeRecord("1", "a", 100, 1, 40), MakeRecord("2", "b", 100, 1, 2)});
  // The good update at 0 ms starts the 15 s during which failures leave the rows alone.
  model.OnStatusUpdate(0, recs, 5, 0, now);
  Records none;
  // With no records to add up, the speed comes from the cells of the rows still shown: 40 + 2.
  StatusTotals t = model.OnStatusUpdate(2, none, 0, 3000, now);
  EXPECT_EQ("42 KB/S", t.speedText) << "sum of column 5";
  EXPECT_EQ(0, t.notice);
  EXPECT_EQ("D5", t.deviceText) << "device total kept";
  list.rows[1][5] = "";
  t = model.OnStatusUpdate(4, none, 0, 4000, now);
  EXPECT_EQ("40 KB/S", t.speedText) << "empty cells skipped";
  // Code 3 differs from 2 and 4: it sets the speed cells to 0 and raises notice 1, but keeps the
  // rows.
  t = model.OnStatusUpdate(3, none, 0, 5000, now);
  EXPECT_EQ("0 KB/S", t.speedText);
  EXPECT_EQ(1, t.notice);
  EXPECT_EQ("0", list.rows[0][5]);
  EXPECT_EQ("0", list.rows[1][5]);
  // The limit is exclusive: at exactly 15000 ms the rows stay, and at 16000 ms they go with notice
  // -1.
  t = model.OnStatusUpdate(3, none, 0, 15000, now);
  EXPECT_EQ(2, list.GetRowCount()) << "15 s still keeps";
  t = model.OnStatusUpdate(2, none, 0, 16000, now);
  EXPECT_EQ(0, list.GetRowCount());
  EXPECT_EQ("R0", t.rowText);
  EXPECT_EQ(-1, t.notice);
  EXPECT_EQ("D5", t.deviceText);
  // The 15 s start again after emptying.
  t = model.OnStatusUpdate(2, none, 0, 31000, now);
  EXPECT_EQ(0, t.notice) << "within 15 s of the emptying";
  // Counted from the emptying at 16000 ms: 31000 is exactly 15 s later and still quiet, 31001 is
  // past it.
  t = model.OnStatusUpdate(2, none, 0, 31001, now);
  EXPECT_EQ(-1, t.notice);
}

TEST(StatusPoller, CodesOfOnePoll) {
  StatusPeer peer;
  CStatusPoller poller;
  // The second record has no file name, yet it is stored like the first, so two records are
  // expected.
  peer.SetReply(0, StatusPeer::Payload(2, {MakeRecord("1", "a", 100, 5, 3), MakeRecord("2", "", 9, 1, 1)}));
  ASSERT_EQ(CStatusPoller::kGood, poller.ReadOnce(peer.Port()));
  // 13 is the subtype of the request; the peer answers with subtype 14.
  EXPECT_EQ(13, peer.LastSubType());
  {
    std::lock_guard<std::mutex> hold(poller.Lock());
    EXPECT_EQ(2, poller.DeviceTotal());
    EXPECT_EQ(2u, poller.Records().size());
    EXPECT_EQ(1u, poller.Records().count("1 - a"));
  }
  // A result other than 0 is an error even when a well-formed payload comes with it.
  peer.SetReply(7, StatusPeer::Payload(1, {}));
  EXPECT_EQ(CStatusPoller::kServiceError, poller.ReadOnce(peer.Port()));
  peer.SetReply(0, {});
  EXPECT_EQ(CStatusPoller::kServiceError, poller.ReadOnce(peer.Port())) << "no payload";
  // Here the result is 0 and a payload exists, but 5 bytes do not hold the two leading numbers.
  peer.SetReply(0, std::vector<uint8_t>(5, 0));
  EXPECT_EQ(CStatusPoller::kShortReply, poller.ReadOnce(peer.Port()));
  peer.SetDrop(true);
  EXPECT_EQ(CStatusPoller::kExchangeFailed, poller.ReadOnce(peer.Port()));
  {
    std::lock_guard<std::mutex> hold(poller.Lock());
    EXPECT_EQ(2u, poller.Records().size()) << "failures keep the last good records";
  }
  EXPECT_EQ(CStatusPoller::kNoConnection, poller.ReadOnce(1)) << "nobody listens on port 1";
}

TEST(StatusPoller, ThreadPostsEachTurnAndStopsAtOnce) {
  StatusPeer peer;
  peer.SetReply(0, StatusPeer::Payload(1, {MakeRecord("1", "a", 100, 5, 3)}));
  std::atomic<int> goods{0};
  std::atomic<int> others{0};
  CStatusPoller poller;
  // The lambdas hold references, so the peer and the counters are declared before the poller and
  // outlive it, even when an ASSERT leaves the test early. The counters are atomic because they
  // are read here while the poller runs.
  ASSERT_TRUE(poller.Start([&] { return peer.Port(); },
                           [&](int code) { (code == 0 ? goods : others)++; }, 20));
  // Gives up after about 1 s, so a poller that never posts fails the checks below instead of
  // hanging the test.
  for (int i = 0; i < 200 && goods < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto begin = std::chrono::steady_clock::now();
  poller.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
  EXPECT_GE(goods, 3);
  EXPECT_EQ(0, others);
  EXPECT_GE(peer.Requests(), 3);
}

TEST(StatusPoller, StopEndsAPendingExchangeAtOnce) {
  StatusPeer peer;
  peer.SetSilent(true);
  std::atomic<int> posted{0};
  CStatusPoller poller;
  ASSERT_TRUE(poller.Start([&] { return peer.Port(); }, [&](int) { ++posted; }, 10));
  // The peer counts a request once it has stopped reading the header, so from then on the client
  // is waiting for an answer that does not come.
  for (int i = 0; i < 200 && peer.Requests() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(1, peer.Requests()) << "the exchange waits for its answer";
  const auto begin = std::chrono::steady_clock::now();
  poller.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2)) << "not the 30 s time-out";
  EXPECT_EQ(0, posted) << "nothing is posted once the stop is asked for";
}

}  // namespace
