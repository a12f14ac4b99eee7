// label: db
// fixtures: mariadb
// link: testdb
#include "service/dbaccess/db_utils_down_plan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "service/core/DownSvrUtils.h"
#include "service/core/StorageRoots.h"
#include "service/dbaccess/tests/support/DbStatementTest.h"

namespace {

using namespace db_utils;

// Inherits a new test database for each test, with the demo rows loaded and the server identity
// set to D1.
class DownPlan : public DbStatementTest {};

// Collects the IDs into a set, so the expectations below don't depend on the order in which the
// rows come back.
std::set<int> Ids(const Json::Value& rows) {
  std::set<int> ids;
  for (const auto& r : rows) ids.insert(r["ID"].asInt());
  return ids;
}

// Each row varies one condition. For D1, plans 1, 2 and 5 pass because a NULL begin or end leaves
// that side of the window open. Plans 3 and 4 fail on time, 6 because its device is offline, 7 and
// 8 because their devices are not assigned to D1.
TEST_F(DownPlan, PlanWindowsAndOnlineAssignedDevices) {
  ASSERT_TRUE(db_.Exec("delete from down_plan"));
  ASSERT_TRUE(db_.Exec(
      "insert into down_plan(ID, DevIDNO, DownType, Time_Lapse_Begin, Time_Lapse) values "
      "(1, '10001', 1, NULL, NULL),"
      "(2, '10001', 2, now() - interval 1 day, now() + interval 1 day),"
      "(3, '10001', 3, now() - interval 2 day, now() - interval 1 day),"   // over
      "(4, '10001', 4, now() + interval 1 day, NULL),"                     // not begun
      "(5, '10001', 5, NULL, now() + interval 1 hour),"
      "(6, '10002', 1, NULL, NULL),"                                       // offline
      "(7, '10003', 1, NULL, NULL),"                                       // D2's
      "(8, '10004', 1, NULL, NULL)"));                                     // nobody's
  Json::Value rows;
  ASSERT_TRUE(down_plan::GetActivePlans(rows));
  EXPECT_EQ(Ids(rows), (std::set<int>{1, 2, 5}));
  // All three expected plans belong to device 10001, so the name holds whichever of them comes
  // first.
  EXPECT_EQ(rows[0]["VehiName"].asString(), "Bus 7");
  // GetActivePlans takes no server argument. Changing the identity alone moves the answer from
  // D1's plans to D2's plan 7.
  SIGNON_SetIDNO("D2");
  Json::Value theirs;
  ASSERT_TRUE(down_plan::GetActivePlans(theirs));
  EXPECT_EQ(Ids(theirs), (std::set<int>{7}));
  Json::Value plan;
  // Looking a plan up by its ID applies neither the time window nor the server filter: plan 4 has
  // not begun and belongs to D1's device, while the identity is still D2. Only an ID that is not
  // in the table, such as 40, gives false.
  ASSERT_TRUE(down_plan::GetPlanInfo(4, plan));
  EXPECT_EQ(plan["DownType"].asInt(), 4);
  EXPECT_FALSE(down_plan::GetPlanInfo(40, plan));
}

// Task 1 is the only row that meets every condition. Task 2 still has an hour to run, 3 is old
// enough but its device is offline, 4 belongs to D2, and 5 has status 1 where 0 is asked for.
TEST_F(DownPlan, PlatformTasksAfterTheGpsTimeOfOnlineAssignedDevices) {
  ASSERT_TRUE(db_.Exec("delete from down_task"));
  ASSERT_TRUE(db_.Exec(
      "insert into down_task(ID, IDNO, Status, Label, BeginTime, EndTime) values "
      "(1, '10001', 0, 'ok', now() - interval 2 hour, now() - interval 1 hour),"
      "(2, '10001', 0, 'later', now() - interval 1 hour, now() + interval 1 hour),"
      "(3, '10002', 0, 'offline', now() - interval 5 day, now() - interval 4 day),"
      "(4, '10003', 0, 'D2', now() - interval 2 hour, now() - interval 1 hour),"
      "(5, '10001', 1, 'done', now() - interval 2 hour, now() - interval 1 hour)"));
  Json::Value rows;
  ASSERT_TRUE(down_task::GetOnlineTasks(0, rows));
  ASSERT_EQ(Ids(rows), (std::set<int>{1}));
  EXPECT_EQ(rows[0]["VehiName"].asString(), "Bus 7");
  // A date and time as text is 19 characters long: 10 for the date, a space and 8 for the time. A
  // fraction of a second or a bare date would change the length.
  EXPECT_EQ(rows[0]["EndTime"].asString().size(), 19u);
  // The call reports success although only one of the two IDs may change. Task 1 goes to status 2,
  // while 4 keeps 0 because its device is not D1's. With a null writer the change is visible to
  // the very next query.
  EXPECT_TRUE(down_task::SetStatusByIds(nullptr, "1,4", 2));
  EXPECT_EQ(db_.Scalar("select group_concat(Status order by ID) from down_task"), "2,0,0,0,1")
      << "task 4 is D2's";
  // An empty list is refused, and so is a list holding anything besides numbers. The second text
  // would otherwise widen the condition to every row.
  EXPECT_FALSE(down_task::SetStatusByIds(nullptr, "", 2));
  EXPECT_FALSE(down_task::SetStatusByIds(nullptr, "1 or 1=1", 2));
  Json::Value one;
  // Reading one task by ID works for an offline device too, unlike the list above.
  ASSERT_TRUE(down_task::GetTaskInfo(3, one));
  EXPECT_EQ(one["Label"].asString(), "offline");
  Json::Value none;
  // No task has status 4. An empty result is reported as false, so callers can't tell it from a
  // failed query by the return value.
  EXPECT_FALSE(down_task::GetOnlineTasks(4, none));
}

// Every server comes back as one row even when its station has more than one network: D1's two
// names arrive joined by a semicolon in a single Ssid.
TEST_F(DownPlan, WifiServersJoinTheirStations) {
  Json::Value rows;
  ASSERT_TRUE(server_info::GetWifiServers(rows));
  ASSERT_EQ(rows.size(), 2u);
  // Keyed by IDNO so that row order doesn't matter. A server missing from the result reads as an
  // empty string and fails the comparison.
  std::map<std::string, std::string> ssids, stations;
  for (const auto& r : rows) {
    ssids[r["IDNO"].asString()] = r["Ssid"].asString();
    stations[r["IDNO"].asString()] = r["StationName"].asString();
  }
  EXPECT_EQ(ssids["D1"], "NOLT-YARD;NOLT-YARD-5G");
  EXPECT_EQ(ssids["D2"], "NOLT-NORTH");
  EXPECT_EQ(stations["D1"], "Main yard");
  Json::Value info;
  // L1 is not among the two Wi-Fi servers above, yet it is found here, because the lookup goes by
  // ID alone.
  ASSERT_TRUE(server_info::GetServerInfo(3, info));
  EXPECT_EQ(info["IDNO"].asString(), "L1");
  EXPECT_EQ(info["PortClient"].asInt(), 6605);
  EXPECT_FALSE(server_info::GetServerInfo(30, info));
  // With Type 1 on every row no server qualifies any more, and the empty list gives false.
  ASSERT_TRUE(db_.Exec("update server_info set Type=1"));
  Json::Value none;
  EXPECT_FALSE(server_info::GetWifiServers(none));
}

// Offline devices are listed with state 0 rather than left out, as 10002 shows.
TEST_F(DownPlan, TwoServersEachSeeTheirOwnDevicesAndUsersExist) {
  struct Case { const char* idno; std::map<std::string, int> states; } cases[] = {
      {"D1", {{"10001", 1}, {"10002", 0}, {"10005", 1}}},
      {"D2", {{"10003", 1}}},
  };
  for (const Case& c : cases) {
    SIGNON_SetIDNO(c.idno);
    // The map starts with a made-up state for 10001. D1 owns that device, so 7 is replaced by 1.
    // D2 does not, so its result is 7 for 10001 next to its own 10003.
    std::map<std::string, int> states{{"10001", 7}};
    EXPECT_TRUE(dev_status_mem::GetOnlineStates(states));
    std::map<std::string, int> want = c.states;
    if (want.count("10001") == 0) want["10001"] = 7;  // entries already there stay
    EXPECT_EQ(states, want) << c.idno;
  }
  // A server without assigned devices gets false, not an empty success.
  SIGNON_SetIDNO("D9");
  std::map<std::string, int> none;
  EXPECT_FALSE(dev_status_mem::GetOnlineStates(none));
  EXPECT_TRUE(user_info::Exists(1));
  EXPECT_FALSE(user_info::Exists(3));
}

// Adds a storage folder on disk and plans in different states of expiry. The storage lies one
// level below root_, so a test can put files in root_ that are outside the storage but still
// removed at the end.
class ExpiredPlanFiles : public DownPlan {
 protected:
  // The base must run first because the inserts need its database. The process ID in the folder
  // name keeps test processes running at the same time out of each other's files.
  void SetUp() override {
    DownPlan::SetUp();
    root_ = std::string(NOLT_BINARY_DIR) + "/plans_" + std::to_string(getpid()) + "/";
    storage_ = root_ + "gStorage/";
    std::filesystem::create_directories(storage_ + "RECORD_FILE/Bus 7(10001)/2024-01-01");
    DownSvrUtils::SetStorageRoots({storage_});
    ASSERT_TRUE(db_.Exec("delete from down_plan"));
    // A plan's files expire Time_Save days after Time_Lapse. Plan 1 ended 10 days ago and keeps
    // files for 5, so they expired 5 days ago; plan 2 keeps them for 30, which leaves 20 days.
    // Plan 5 has no end, so its 5 days never start to count.
    ASSERT_TRUE(db_.Exec("insert into down_plan(ID, DevIDNO, Time_Lapse, Time_Save) values "
                         "(1, '10001', now() - interval 10 day, 5),"    // files expired
                         "(2, '10001', now() - interval 10 day, 30),"   // still kept
                         "(3, '10001', now() - interval 10 day, 0),"    // kept for ever
                         "(4, '10003', now() - interval 10 day, 5),"    // D2's device
                         "(5, '10001', NULL, 5)"));
  }
  // The storage roots are set through a static call and outlive the fixture, so they are emptied
  // before the folder they name is removed.
  void TearDown() override {
    DownSvrUtils::SetStorageRoots({});
    std::filesystem::remove_all(root_);
    DownPlan::TearDown();
  }
  // Creates a small file in the folder made by SetUp. The temporary stream closes at the end of
  // its statement, so the file is complete before its path is returned.
  std::string File(const std::string& name) {
    std::string path = storage_ + "RECORD_FILE/Bus 7(10001)/2024-01-01/" + name;
    std::ofstream(path) << "data";
    return path;
  }
  // Puts one row for the same recording into each of the three tables, tied to a plan by its ID.
  // down_file and the queue call that column nTaskID, the progress table calls it TaskID. The
  // function returns void because ASSERT_TRUE leaves with a plain return.
  void AddRows(const char* dev, const char* rec, int plan, const std::string& path) {
    std::string p = DownSvrUtils::EscapeSqlString(path), s = std::to_string(plan);
    ASSERT_TRUE(db_.Exec(std::string("insert into down_file(DevIDNO, RecFile, FileBegTime, TaskType, "
                                     "nTaskID, Status, DownSvrPath) values('") + dev + "', '" +
                         rec + "', '2024-01-01 08:00:00', 1, " + s + ", 1, '" + p + "')"));
    ASSERT_TRUE(db_.Exec(std::string("insert into down_file_queue(nDatetime, DevIDNO, RecFile, "
                                     "nCRC, TaskType, nTaskID) values(20240101, '") + dev + "', '" +
                         rec + "', " + std::to_string(rand()) + ", 1, " + s + ")"));
    ASSERT_TRUE(db_.Exec(std::string("insert into down_file_progress_mem(DevIDNO, RecFile, TaskType, "
                                     "TaskID) values('") + dev + "', '" + rec + "', 1, " + s + ")"));
  }
  // Gives one digit per table, in the order file, queue, progress. "111" means the recording still
  // has its row everywhere, "000" that it is gone everywhere, and a mix such as "011" would show
  // which table was treated differently.
  std::string RowsOf(const char* rec) {
    std::string r = std::string("RecFile='") + rec + "'";
    return std::to_string(Count("down_file where " + r)) +
           std::to_string(Count("down_file_queue where " + r)) +
           std::to_string(Count("down_file_progress_mem where " + r));
  }
  std::string root_, storage_;
};

// Separates two decisions: which files have expired, taken from the plans, and which of those may
// be removed, taken from their paths. A file that is refused keeps its rows as well as its data.
TEST_F(ExpiredPlanFiles, OnlyExpiredFilesOfOwnStorageGo) {
  std::string expired = File("expired.264");
  std::string kept = File("kept.264");
  std::string forever = File("forever.264");
  std::string outside = root_ + "outside.264";
  std::ofstream(outside) << "not ours";
  AddRows("10001", "expired", 1, expired);
  AddRows("10001", "gone", 1, storage_ + "RECORD_FILE/never-there.264");
  AddRows("10001", "outside", 1, outside);
  // As text this path begins with the storage root, but it resolves to outside.264 one level
  // above. A plain prefix comparison would let it through.
  AddRows("10001", "dotdot", 1, storage_ + "../outside.264");
  // Lies inside the storage but is a folder, which must not be removed with all it holds.
  AddRows("10001", "folder", 1, storage_ + "RECORD_FILE");
  AddRows("10001", "kept", 2, kept);
  AddRows("10001", "forever", 3, forever);
  // Shares its path with the expired file. The file goes on account of plan 1, yet D2's rows must
  // stay.
  AddRows("10003", "theirs", 4, expired);
  AddRows("10001", "open", 5, kept);
  Json::Value rows;
  ASSERT_TRUE(down_plan::GetExpiredFiles(rows));
  // The five are the rows of plan 1: expired, gone, outside, dotdot and folder. The list does not
  // look at paths, so the last three are refused only when it comes to deleting.
  EXPECT_EQ(rows.size(), 5u);
  // True although three of the five files are refused, since the other two were dealt with.
  EXPECT_TRUE(down_plan::DeleteExpiredFiles(nullptr));
  EXPECT_FALSE(std::filesystem::exists(expired));
  EXPECT_EQ(RowsOf("expired"), "000");
  EXPECT_EQ(RowsOf("gone"), "000");  // already gone: its rows still go
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_EQ(RowsOf("outside"), "111");
  EXPECT_EQ(RowsOf("dotdot"), "111");
  EXPECT_TRUE(std::filesystem::exists(storage_ + "RECORD_FILE"));
  EXPECT_EQ(RowsOf("folder"), "111");
  EXPECT_TRUE(std::filesystem::exists(kept));
  EXPECT_TRUE(std::filesystem::exists(forever));
  // Four recordings with three rows each give twelve ones.
  EXPECT_EQ(RowsOf("kept") + RowsOf("forever") + RowsOf("theirs") + RowsOf("open"),
            "111111111111");
  // A value that is not a JSON object is turned down instead of being read for its members.
  EXPECT_FALSE(down_plan::DeleteExpiredFile(nullptr, Json::Value("not an object")));
}

// With Time_Save 0 everywhere plan 1 no longer expires, so its file row stays. Having nothing to
// delete is reported as false.
TEST_F(ExpiredPlanFiles, NothingExpiredDeletesNothing) {
  ASSERT_TRUE(db_.Exec("update down_plan set Time_Save=0"));
  AddRows("10001", "expired", 1, File("expired.264"));
  EXPECT_FALSE(down_plan::DeleteExpiredFiles(nullptr));
  EXPECT_EQ(RowsOf("expired"), "111");
}

// The link itself lies in the storage, but its target does not. Neither may be removed, and the
// rows stay too.
TEST_F(ExpiredPlanFiles, LinkIntoStorageIsNotFollowed) {
  std::string outside = root_ + "target.264";
  std::ofstream(outside) << "x";
  std::string link = storage_ + "link.264";
  std::filesystem::create_symlink(outside, link);
  AddRows("10001", "link", 1, link);
  // False here because the only expired entry is refused; in the larger test above two entries
  // succeed and the result is true.
  EXPECT_FALSE(down_plan::DeleteExpiredFiles(nullptr));
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(RowsOf("link"), "111");
}

}  // namespace
