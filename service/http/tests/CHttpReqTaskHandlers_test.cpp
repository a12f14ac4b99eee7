// label: db
// fixtures: mariadb
// link: testdb
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/AesCodec.h"
#include "service/NewFlow/CDownloadManager.h"
#include "service/NewFlow/CPartialDownloadManager.h"
#include "service/core/AESKeys.h"
#include "service/core/DownSvrUtils.h"
#include "service/core/StorageRoots.h"
#include "service/dbaccess/tests/support/DbStatementTest.h"
#include "service/http/tests/support/HttpTestBed.h"

namespace {

namespace fs = std::filesystem;

// The three task paths on a real port, with the real managers and the real database.
class TaskHandlers : public DbStatementTest {
 protected:
  // The service is given plain pointers to both managers, so they have to exist before the call
  // and stay until the bed is gone. whole_ also works on the bed's settings and is therefore made
  // after it.
  void SetUp() override {
    DbStatementTest::SetUp();
    bed_ = std::make_unique<HttpTestBed>();
    whole_ = std::make_unique<CDownloadManager>(bed_->Settings());
    bed_->service.SetTaskManagers(whole_.get(), &partial_);
  }
  // The bed goes before whole_, as its service holds the pointer. partial_ is a plain member and
  // lives until the fixture itself is destroyed.
  void TearDown() override {
    bed_.reset();
    whole_.reset();
    DbStatementTest::TearDown();
  }
  HttpReply Fetch(const std::string& target) {
    HttpTestClient c(bed_->port);
    EXPECT_TRUE(c.Get(target));
    return c.Read();
  }
  // Refusals come with HTTP 200 as well; whether a request succeeded is told by status and message
  // in the JSON. A body that does not parse marks the test as failed, but the value is still
  // returned.
  Json::Value Ask(const std::string& target) {
    HttpReply r = Fetch(target);
    EXPECT_EQ(200, r.status) << target;
    Json::Value v;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(reader->parse(r.body.data(), r.body.data() + r.body.size(), &v, &errors))
        << target << ": " << r.body;
    return v;
  }
  // Fills in what an add needs besides the file and its times. It ends in "&", so params starts
  // with a name. Tests that leave out Channel or FileLength write the whole target themselves.
  static std::string Add(const std::string& params) {
    return "/AddDownFileTask.do?UserID=1&DevIDNO=10001&Channel=1&FileLength=1024&" + params;
  }
  // A reply without a TaskID gives 0, which is why callers check the ID against 0.
  int AddTask(const std::string& params) {
    Json::Value v = Ask(Add(params));
    EXPECT_EQ("add task success", v["message"].asString()) << params;
    return v["data"]["TaskID"].asInt();
  }
  // Reads the column straight from the table, so a test sees what was stored and not what the
  // service says about it.
  std::string TaskColumn(int id, const char* column) {
    return db_.Scalar(std::string("select ") + column + " from down_file_task where ID=" +
                      std::to_string(id));
  }

  std::unique_ptr<HttpTestBed> bed_;
  std::unique_ptr<CDownloadManager> whole_;
  CPartialDownloadManager partial_;
};

TEST_F(TaskHandlers, BothDateFormsNameTheSameFileAndGiveOneTaskID) {
  // Seconds count from midnight of FileDate, so 3600 and 7200 are 01:00:00 and 02:00:00. The two
  // requests that follow spell the same times as full date-times, with and without separators, and
  // must get the same ID back.
  const int a = AddTask("FilePath=/rec/a.264&FileDate=20240105&FileBeginTimeSeconds=3600&"
                        "FileEndTimeSeconds=7200");
  ASSERT_NE(0, a);
  EXPECT_EQ("2024-01-05 01:00:00", TaskColumn(a, "FileBeginTime"));
  EXPECT_EQ("2024-01-05 02:00:00", TaskColumn(a, "FileEndTime"));
  EXPECT_EQ(a, AddTask("FilePath=/rec/a.264&FileBeginTime=2024-01-05%2001:00:00&"
                       "FileEndTime=2024-01-05%2002:00:00"));
  EXPECT_EQ(a, AddTask("FilePath=/rec/a.264&FileBeginTime=20240105010000&"
                       "FileEndTime=20240105020000"));
  // Three adds for one file leave one row.
  EXPECT_EQ(1, Count("down_file_task"));
  // An end on the next day is past 86,400 seconds of the date.
  const int b = AddTask("FilePath=/rec/b.264&FileBeginTime=2024-01-05%2023:00:00&"
                        "FileEndTime=2024-01-06%2000:30:00");
  // Counted from the first day's midnight this end is 86,400 + 1,800 = 88,200 seconds.
  EXPECT_EQ("2024-01-06 00:30:00", TaskColumn(b, "FileEndTime"));
  // The separators of a ten-character date are not looked at.
  const int c = AddTask("FilePath=/rec/c.264&FileDate=2024/01/05&FileBeginTimeSeconds=0&"
                        "FileEndTimeSeconds=60");
  EXPECT_EQ("2024-01-05 00:00:00", TaskColumn(c, "FileBeginTime"));
  // The request gave no TaskType, and 0 is what is stored for a whole file.
  EXPECT_EQ("0", TaskColumn(c, "TaskType"));
}

// The range's seconds count from FileDate like those of the file: 600 is 00:10:00 and 900 is
// 00:15:00. Asking again with the range as date-times, one in each spelling, must find the same
// task.
TEST_F(TaskHandlers, ATimeRangeTaskGoesToThePartialManager) {
  const std::string file = "FilePath=/rec/p.264&FileDate=2024-01-05&FileBeginTimeSeconds=0&"
                           "FileEndTimeSeconds=3600&TaskType=1&";
  const int id = AddTask(file + "PartialDownBeginTimeSeconds=600&PartialDownEndTimeSeconds=900");
  ASSERT_NE(0, id);
  EXPECT_EQ("1", TaskColumn(id, "TaskType"));
  EXPECT_EQ("2024-01-05 00:10:00", TaskColumn(id, "PartialDownBeginTime"));
  EXPECT_EQ("2024-01-05 00:15:00", TaskColumn(id, "PartialDownEndTime"));
  EXPECT_EQ(id, AddTask(file + "PartialDownBeginTime=2024-01-05%2000:10:00&"
                               "PartialDownEndTime=20240105001500"));
}

// Every refusal of the add request, each with its exact text (double blanks included).
TEST_F(TaskHandlers, AddRefusalsAnswerTheirOwnTexts) {
  const std::string times = "&FileDate=20240105&FileBeginTimeSeconds=0&FileEndTimeSeconds=9";
  const std::string longDev(32, '7');
  // 243 characters with the leading slash, refused for its length alone, as the 32 digits of
  // longDev are.
  const std::string longPath = "/" + std::string(242, 'p');
  // Several targets lack more than one parameter, so the expected text also fixes the order of the
  // checks: UserID, then DevIDNO, then FilePath; the begin time before the end time; Channel
  // before FileLength. A client sees only the first problem.
  struct Case {
    std::string target;
    const char* message;
  } cases[] = {
      {"/AddDownFileTask.do?DevIDNO=10001", "Can't find UserID in parameters"},
      {"/AddDownFileTask.do?UserID=1", "Can't find DevIDNO in parameters"},
      {"/AddDownFileTask.do?UserID=1&DevIDNO=10001", "Can't find FilePath in parameters"},
      {"/AddDownFileTask.do?UserID=%20%20%20&DevIDNO=1", "Can't find UserID in parameters"},
      {"/AddDownFileTask.do?UserID=12a&DevIDNO=1", "Invalid UserID in parameters"},
      {"/AddDownFileTask.do?UserID=99999999999&DevIDNO=1", "Invalid UserID in parameters"},
      {"/AddDownFileTask.do?UserID=1&FilePath=/a&DevIDNO=" + longDev,
       "Invalid DevIDNO in parameters"},
      {Add("FilePath=" + longPath + times), "Invalid FilePath in parameters"},
      {Add("FilePath=/a"), "parse begin time  failed"},
      {Add("FilePath=/a&FileBeginTime=2024-1-5%208:30:00"), "parse begin time  failed"},
      {Add("FilePath=/a&FileBeginTime=20240105083000"), "parse end time  failed"},
      {Add("FilePath=/a&FileDate=2024015"), "parse file date failed"},
      {Add("FilePath=/a&FileDate=20240105"), "Can't find FileBeginTimeSeconds in parameters"},
      {Add("FilePath=/a&FileDate=20240105&FileBeginTimeSeconds=0"),
       "Can't find FileEndTimeSeconds in parameters"},
      {Add("FilePath=/a&FileDate=20240105&FileBeginTimeSeconds=x&FileEndTimeSeconds=9"),
       "Invalid FileBeginTimeSeconds in parameters"},
      {"/AddDownFileTask.do?UserID=1&DevIDNO=10001&FilePath=/a" + times,
       "Can't find Channel in parameters"},
      {"/AddDownFileTask.do?UserID=1&DevIDNO=10001&Channel=1&FilePath=/a" + times,
       "Can't find FileLength in parameters"},
      {Add("FilePath=/a&TaskType=1" + times), "parse PartialDownBeginTime  failed"},
      {Add("FilePath=/a&TaskType=1&PartialDownBeginTimeSeconds=5" + times),
       "parse PartialDownEndTime failed"},
      // Seconds on a date that is no calendar date make no range bound.
      {Add("FilePath=/a&TaskType=1&PartialDownBeginTimeSeconds=5&PartialDownEndTimeSeconds=9"
           "&FileDate=20241305&FileBeginTimeSeconds=0&FileEndTimeSeconds=9"),
       "parse PartialDownBeginTime  failed"},
      {"/AddDownFileTask.do?UserID=77&DevIDNO=10001&Channel=1&FileLength=1&FilePath=/a" + times,
       "add download file task failed"},
  };
  for (const Case& k : cases) {
    Json::Value v = Ask(k.target);
    EXPECT_EQ(k.message, v["message"].asString()) << k.target;
    // Status 1 in the JSON is what marks a refusal, since Ask has already required HTTP 200.
    EXPECT_EQ(1, v["status"].asInt()) << k.target;
  }
  // No refusal may leave a row behind, not even the last case, where all parameters can be read
  // and the add itself fails.
  EXPECT_EQ(0, Count("down_file_task"));
}

// Quotes and backslashes are stored as given; nothing else is touched.
TEST_F(TaskHandlers, HostileTextsAreStoredAsTheyAre) {
  // A row that has nothing to do with the hostile values. One of them spells out a DELETE for this
  // very table, and this row has to outlast it.
  const int keep = AddTask("FilePath=/rec/keep.264&FileDate=20240105&FileBeginTimeSeconds=0&"
                           "FileEndTimeSeconds=9");
  // A NUL escape is not decoded: it stays the three characters it is.
  const char* values[] = {"it%27s", "a%5C%27b", "%22x%22%3B%20DELETE%20FROM%20down_file_task",
                          "%5C", "%27%20or%20%271%27%3D%271", "x%00y"};
  // What each value must be after one round of URL decoding: "a%5C%27b" becomes a, backslash,
  // apostrophe, b.
  const char* stored[] = {"it's", "a\\'b", "\"x\"; DELETE FROM down_file_task", "\\",
                          "' or '1'='1", "x%00y"};
  for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); ++i) {
    const int id = AddTask(std::string("FilePath=/rec/") + values[i] + "&Remark=" + values[i] +
                           "&FileDate=20240105&FileBeginTimeSeconds=0&FileEndTimeSeconds=9");
    ASSERT_NE(0, id) << values[i];
    std::string path = std::string("/rec/") + stored[i];
    std::replace(path.begin(), path.end(), '\\', '/');  // a device path's separators
    EXPECT_EQ(path, TaskColumn(id, "FilePath"));
    // The same text goes in as path and as remark. Only the path has its backslashes turned; the
    // remark keeps them.
    EXPECT_EQ(stored[i], TaskColumn(id, "Remark"));
  }
  EXPECT_EQ("/rec/keep.264", TaskColumn(keep, "FilePath"));
  // Six values and the row kept aside: each value made exactly one row of its own.
  EXPECT_EQ(7, Count("down_file_task"));
}

// The task's type decides which manager has to take the cancel, so one whole-file task and one
// ranged task go through the same steps.
TEST_F(TaskHandlers, CancelQueuesOnceWithTheTasksManager) {
  const int whole = AddTask("FilePath=/rec/w.264&FileDate=20240105&FileBeginTimeSeconds=0&"
                            "FileEndTimeSeconds=9");
  const int ranged = AddTask("FilePath=/rec/r.264&FileDate=20240105&FileBeginTimeSeconds=0&"
                             "FileEndTimeSeconds=99&TaskType=1&PartialDownBeginTimeSeconds=1&"
                             "PartialDownEndTimeSeconds=5");
  for (int id : {whole, ranged}) {
    const std::string target = "/CancelDownFileTask.do?TaskID=" + std::to_string(id);
    Json::Value first = Ask(target);
    EXPECT_EQ("cancel task success", first["message"].asString());
    EXPECT_EQ(0, first["status"].asInt());
    EXPECT_EQ(id, first["data"]["TaskID"].asInt());
    // The first cancel is still queued, so the same request again is refused and does not queue
    // the task twice.
    EXPECT_EQ("cancel task failed", Ask(target)["message"].asString());
  }
  // Written straight into the table for a device of another server. The task exists, yet this
  // server must not cancel it and answers with the task's number and its own name.
  ASSERT_TRUE(db_.Exec("insert into down_file_task(ID, DevIDNO, FilePath, TaskType, Status) "
                       "values(900, '10003', '/rec/other.264', 0, 0)"));
  EXPECT_EQ("The task(900) could not be found in the downsvr(D1)",
            Ask("/CancelDownFileTask.do?TaskID=900")["message"].asString());
  // No parameter, an empty one, one that is no number and one beyond 32 bits all get the same text
  // here; the progress query tells such cases apart.
  for (const char* bad : {"", "?TaskID=", "?TaskID=x1", "?TaskID=99999999999"}) {
    EXPECT_EQ("get TaskID from request failed",
              Ask(std::string("/CancelDownFileTask.do") + bad)["message"].asString())
        << bad;
  }
}

class TaskProgress : public TaskHandlers {
 protected:
  void SetUp() override {
    TaskHandlers::SetUp();
    // The begin time of 01:00:00 matters: AddFileRow writes the same device, path and begin time,
    // so its row belongs to this task.
    id_ = AddTask("FilePath=/rec/g.264&FileDate=20240105&FileBeginTimeSeconds=3600&"
                  "FileEndTimeSeconds=7200");
  }
  Json::Value Progress() {
    return Ask("/GetDownFileTaskProgress.do?TaskID=" + std::to_string(id_));
  }
  // Takes the bytes done first and the length second, while the statement lists them the other way
  // round. It uses replace so that a test can set new numbers for the same task again and again.
  void SetProgress(long long down, long long length) {
    ASSERT_TRUE(db_.Exec("replace into down_file_task_progress_mem(TaskID, FileLength, "
                         "DownLength, CreateTime, UpdateTime) values(" +
                         std::to_string(id_) + ", " + std::to_string(length) + ", " +
                         std::to_string(down) + ", now(), now())"));
  }
  // The task's file row as the download manager writes it.
  void AddFileRow(int taskType, int taskId, int status, const std::string& local) {
    ASSERT_TRUE(db_.Exec("insert into down_file(DevIDNO, RecFile, FileBegTime, TaskType, "
                         "nTaskID, Status, DownSvrID, DownSvrPath) values('10001', '/rec/g.264', "
                         "'2024-01-05 01:00:00', " +
                         std::to_string(taskType) + ", " + std::to_string(taskId) + ", " +
                         std::to_string(status) + ", 1, '" +
                         DownSvrUtils::EscapeSqlString(local) + "')"));
  }
  int id_ = 0;
};

// The percentage is cut, not rounded: 1023 of 1024 gives 99. 1024 of 1024 is held at 99 too,
// because 100 is kept for a finished file row. 3,000,000,000 of 4,000,000,000 fits no signed
// 32-bit number and must still give 75.
TEST_F(TaskProgress, PercentComesFromTheProgressRowAndStopsAt99) {
  EXPECT_EQ("no task progress found", Progress()["message"].asString());
  // A length of zero cannot be divided by, so it has to get its own refusal.
  SetProgress(512, 0);
  EXPECT_EQ("FileLen is invalid", Progress()["message"].asString());
  struct Case {
    long long down, length;
    int percent;
  } cases[] = {{512, 1024, 50}, {1023, 1024, 99}, {1024, 1024, 99}, {0, 1024, 0},
               {3000000000LL, 4000000000LL, 75}};
  for (const Case& k : cases) {
    SetProgress(k.down, k.length);
    Json::Value v = Progress();
    EXPECT_EQ("get progress success", v["message"].asString());
    EXPECT_EQ(k.percent, v["data"]["Percent"].asInt()) << k.down << "/" << k.length;
    // An address appears only once the file can be fetched; until then the member is missing, not
    // empty.
    EXPECT_FALSE(v["data"].isMember("DownloadURL"));
  }
  // The progress row still stands at 75 percent from the last case, and the task's failed state
  // has to win over it. The reply's status is then 2, not the 1 of a refused request.
  ASSERT_TRUE(db_.Exec("update down_file_task set Status=2 where ID=" + std::to_string(id_)));
  Json::Value failed = Progress();
  EXPECT_EQ("task failed", failed["message"].asString());
  EXPECT_EQ(2, failed["status"].asInt());
}

// "-3" is a readable number and fails as a task ID, while "7x" is refused as a whole and not read
// as 7. 999 is a valid ID that no task has.
TEST_F(TaskProgress, RefusedTaskIDs) {
  struct Case {
    const char* query;
    const char* message;
  } cases[] = {{"", "Can't find TaskID in parameters"},
               {"?TaskID=0", "TaskID is error"},
               {"?TaskID=-3", "TaskID is error"},
               {"?TaskID=7x", "Invalid TaskID in parameters"},
               {"?TaskID=999", "No TaskID(999) found"}};
  for (const Case& k : cases) {
    EXPECT_EQ(k.message,
              Ask(std::string("/GetDownFileTaskProgress.do") + k.query)["message"].asString())
        << k.query;
  }
}

// A finished file row gives 100 and an address that "/DownloadFile.do" answers with the file.
TEST_F(TaskProgress, AFinishedFileGivesItsDownloadAddress) {
  char tmpl[] = "/tmp/httptaskXXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string root = dir + "/gStorage/";
  fs::create_directories(root + "RECORD_FILE");
  // Set while the service is already running: the root list has to be in effect for the next
  // request without a restart.
  DownSvrUtils::SetStorageRoots({root});
  const std::string local = root + "RECORD_FILE/g.264";
  std::ofstream(local, std::ios::binary) << "recorded bytes";
  // The progress row is complete, so whether the reply says 99 or 100 depends on the file row
  // alone.
  SetProgress(1024, 1024);
  AddFileRow(3, id_, 5, local);
  EXPECT_EQ(99, Progress()["data"]["Percent"].asInt());  // not finished yet
  ASSERT_TRUE(db_.Exec("update down_file set Status=1"));
  Json::Value v = Progress();
  EXPECT_EQ("get progress success", v["message"].asString());
  EXPECT_EQ(100, v["data"]["Percent"].asInt());
  const std::string url = v["data"]["DownloadURL"].asString();
  const std::string prefix = "http://127.0.0.1:6609/DownloadFile.do?DownSvrPath=";
  ASSERT_EQ(0u, url.find(prefix)) << url;
  std::vector<unsigned char> plain;
  // Decrypting the rest of the address with the service's key must give back the exact local path,
  // so the Base64 text stands in it without any escaping.
  ASSERT_TRUE(DecryptFromBase64(url.substr(prefix.size()), plain, GetAESKey(), GetAESIV(), 128));
  EXPECT_EQ(local, std::string(plain.begin(), plain.end()));
  // Only the part from the path on is fetched, over the bed's own port, as the address handed out
  // need not carry that port.
  HttpReply file = Fetch(url.substr(url.find("/DownloadFile.do")));
  EXPECT_EQ("recorded bytes", file.body);

  bed_->Settings().m_nIsHttpReqDownloadFileAESEnable = 0;
  // With the codec off the same address carries the readable path, and the change counts from the
  // next request on.
  EXPECT_EQ(prefix + local, Progress()["data"]["DownloadURL"].asString());
  // A row that carries the task's ID negated serves as well.
  ASSERT_TRUE(db_.Exec("update down_file set TaskType=0, nTaskID=-" + std::to_string(id_)));
  EXPECT_EQ(100, Progress()["data"]["Percent"].asInt());
  // The file is finished but recorded for server 55, for which no address can be given, so the
  // query has to say so.
  ASSERT_TRUE(db_.Exec("update down_file set DownSvrID=55"));
  EXPECT_EQ("get download url failed", Progress()["message"].asString());
  // The folder and root list were made in this test and the fixture's TearDown does not know them,
  // so they are cleared here.
  DownSvrUtils::SetStorageRoots({});
  fs::remove_all(dir);
}

}  // namespace
