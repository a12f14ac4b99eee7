// label: e2e
// fixtures: mariadb
// link: testdb testbed_loginsim testbed_simrec
// The staged NoltFetchd with the real database, loginsim, simrec, SpoolScribe and MuxSmith,
// curl as the client: tasks added, watched and cancelled over HTTP, and the finished files
// fetched from the download address the progress query hands out.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "service/tests/support/StagedService.h"
#include "testbed/simrec/SimRecPattern.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFast = "40001";   // whole files and the time range
constexpr const char* kOther = "40002";  // a device of server D2
constexpr const char* kSlow = "40003";   // a download that is still running when cancelled
// 1 MiB; the slow task's query below spells it out as 1048576.
constexpr uint64_t kFileSize = 1 << 20;

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The number after `"key" : ` in a JSON reply; -1 when it is not there.
long long JsonNumber(const std::string& reply, const std::string& key) {
  // The spaces around the colon are part of the search, so the reply must be written in exactly
  // this style. atoll stops at the first character that is not a digit.
  const std::string tag = "\"" + key + "\" : ";
  const size_t at = reply.find(tag);
  return at == std::string::npos ? -1 : atoll(reply.c_str() + at + tag.size());
}
// Gives the characters up to the next quote without undoing escapes. A missing key and an empty
// value both give an empty string.
std::string JsonText(const std::string& reply, const std::string& key) {
  const std::string tag = "\"" + key + "\" : \"";
  const size_t at = reply.find(tag);
  if (at == std::string::npos) return std::string();
  const size_t begin = at + tag.size();
  return reply.substr(begin, reply.find('"', begin) - begin);
}

// Each test gets its own installation, database rows and service process. The tests speak to the
// service over HTTP and look into the database or the disk folder where a reply alone proves too
// little.
class HttpTaskRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(svc_.Install()) << svc_.Error();
    clientPort_ = svc_.ClientPort();
    // The first and third devices are added without naming a server, while kOther is tied to D2,
    // whose tasks this service must not find.
    ASSERT_TRUE(svc_.AddDevice(kFast));
    ASSERT_TRUE(svc_.AddDevice(kOther, "D2"));
    ASSERT_TRUE(svc_.AddDevice(kSlow));
    ASSERT_TRUE(db_.Exec("insert into user_info(ID, Account, Name) values(1, 'admin', 'A')"));
    ASSERT_TRUE(db_.Exec("insert into down_station(id, Name, Ssid) values(1, 'Yard', 'yard')"));
    // D1 is the service under test, and its row carries the real client port, which the download
    // address is expected to show. D2 exists as a row only; no process is started for it.
    ASSERT_TRUE(db_.Exec("insert into server_info(ID, Name, IDNO, Area, Type, LanIP, IPDevice, PortDevice, "
                         "IPClient, PortClient) values(1, 'Download server 1', 'D1', 1, 7, '127.0.0.1', "
                         "'127.0.0.1', 6610, '127.0.0.1', " + std::to_string(clientPort_) + "), "
                         "(2, 'Download server 2', 'D2', 1, 7, '127.0.0.1', '127.0.0.1', 7610, "
                         "'127.0.0.1', 7609)"));
  }
  // Adds a check to each test that started the service: SIGTERM must end it with code 0 within 10
  // seconds. The pointer is empty when the setup or the start failed.
  void TearDown() override {
    if (service_) {
      service_->Signal(SIGTERM);
      EXPECT_EQ(service_->Wait(10000), 0) << service_->Output();
    }
  }

  // An ASSERT in here leaves only this helper, so the callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop as well.
  void StartService(const std::string& media) {
    const std::string day = " date=2024-05-01";
    // The two rates set the pace of the tests. 1 MiB at 150000 is about 7 units of time, long
    // enough to see progress, while at 16384 it is 64 units, which leaves room to cancel halfway.
    std::string config = std::string("device ") + kFast + " rate=150000\n" + "file " + kFast +
                         " path=/sd/a.bin" + day + " begin=01:00:00 end=01:10:00 size=" + std::to_string(kFileSize) + "\n" +
                         "device " + kSlow + " rate=16384\nfile " + kSlow + " path=/sd/slow.bin" + day +
                         " begin=02:00:00 end=02:10:00 size=" + std::to_string(kFileSize) + "\n";
    // Only the time range test passes media, which adds a 20-second recording built from real
    // video and audio files.
    if (!media.empty())
      config += std::string("file ") + kFast + " path=/sd/v.mp4" + day + " begin=10:00:00 end=10:00:20 size=10000000" +
                media + "\n";
    service_ = svc_.Start(config, "");
    ASSERT_TRUE(service_) << svc_.Error();
  }

  // curl's body of the address, with extra arguments before it; the body goes through a
  // file, as a pipe would stall curl until the test reads it.
  std::string Curl(const std::string& url, const std::vector<std::string>& extra = {}) {
    const std::string body = svc_.Dir() + "body.bin";
    // -g stops curl from treating brackets and braces in an address as patterns. Its own limit of
    // 20 seconds runs out before the 25 seconds given to the process, so a stalled transfer ends
    // with curl's exit code.
    std::vector<std::string> args{"-s", "-g", "--max-time", "20", "-o", body};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url);
    SpawnedProgram curl("/usr/bin/curl", args);
    // Without -f curl also exits with 0 on an HTTP error status, so this shows only that a reply
    // came. The callers have to check the body.
    EXPECT_EQ(curl.Wait(25000), 0) << url;
    return ReadAll(body);
  }
  // The text goes into the address as it stands, so blanks must already be written as %20.
  std::string Api(const std::string& pathAndQuery) {
    return Curl("http://127.0.0.1:" + std::to_string(clientPort_) + pathAndQuery);
  }
  std::string Progress(long long id) { return Api("/GetDownFileTaskProgress.do?TaskID=" + std::to_string(id)); }

  // Polls the progress of the task until it answers 100; the percents seen on the way.
  std::string WaitForUrl(long long id, std::vector<long long>* percents, int ms) {
    std::string url;
    WaitFor(*service_, [&] {
      const std::string reply = Progress(id);
      const long long percent = JsonNumber(reply, "Percent");
      // Equal neighbours are merged and replies without a percent are skipped: 10, 10, 25 becomes
      // 10, 25. A fall would still show up in the list.
      if (percent >= 0 && (percents->empty() || percents->back() != percent)) percents->push_back(percent);
      // Taken from the same reply as the percent, so at 100 the address belongs to the finished
      // task.
      url = JsonText(reply, "DownloadURL");
      return percent == 100;
    }, ms);
    return url;
  }

  bool WaitFor(SpawnedProgram& p, const std::function<bool()>& done, int ms) {
    return StagedService::WaitFor(p, done, ms);
  }
  std::string Inst() const { return svc_.Inst(); }

  // Declared before db_, which refers to the database inside it, and before service_, so the
  // process object is destroyed before its installation.
  StagedService svc_;
  testdb::TestDatabase& db_ = svc_.db();
  uint16_t clientPort_ = 0;
  std::unique_ptr<SpawnedProgram> service_;
};

TEST_F(HttpTaskRoad, AWholeFileIsAddedWatchedAndFetchedWithRanges) {
  ASSERT_NO_FATAL_FAILURE(StartService(""));
  // The part both requests share; they differ only in how they write the times.
  const std::string file = "/AddDownFileTask.do?UserID=1&DevIDNO=40001&FilePath=/sd/a.bin&Channel=0&FileLength=" +
                           std::to_string(kFileSize);
  // The seconds count from midnight: 3600 is 01:00:00 and 4200 is 01:10:00, the times the
  // simulated device gives for a.bin.
  const std::string compact = Api(file + "&FileDate=20240501&FileBeginTimeSeconds=3600&FileEndTimeSeconds=4200");
  ASSERT_NE(compact.find("\"add task success\""), std::string::npos) << compact;
  const long long id = JsonNumber(compact, "TaskID");
  ASSERT_GT(id, 0) << compact;
  // The same file as date-time texts is the same task.
  const std::string dashed = Api(file + "&FileBeginTime=2024-05-01%2001:00:00&FileEndTime=2024-05-01%2001:10:00");
  EXPECT_EQ(JsonNumber(dashed, "TaskID"), id) << dashed;
  // Shows that the second request added no row, which the equal IDs alone would not prove.
  EXPECT_EQ(db_.Number("select count(*) from down_file_task"), 1);

  std::vector<long long> percents;
  const std::string url = WaitForUrl(id, &percents, 40000);
  ASSERT_FALSE(url.empty()) << testing::PrintToString(percents) << service_->Output();
  // rfind with position 0 can match only at the start, so this tests the beginning of the address.
  EXPECT_EQ(url.rfind("http://127.0.0.1:" + std::to_string(clientPort_) + "/DownloadFile.do?DownSvrPath=", 0), 0u) << url;
  bool climbed = false;
  // WaitForUrl has merged equal neighbours, so the percents must rise strictly. At least one must
  // lie between 0 and 100, or the progress was not reported while the file was coming in.
  for (size_t i = 0; i < percents.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(percents[i - 1], percents[i]) << testing::PrintToString(percents);
    }
    climbed |= percents[i] > 0 && percents[i] < 100;
  }
  EXPECT_TRUE(climbed) << testing::PrintToString(percents);

  // The simulated device derives a file's bytes from its path, so the expected content can be made
  // here without a copy of the file.
  std::string want(kFileSize, '\0');
  SimRecFillPattern(SimRecPathSeed("/sd/a.bin"), 0, want.data(), kFileSize);
  std::ofstream(svc_.Dir() + "want.bin", std::ios::binary) << want;
  std::ofstream(svc_.Dir() + "got.bin", std::ios::binary) << Curl(url);
  SpawnedProgram sums("/usr/bin/sha256sum", {svc_.Dir() + "want.bin", svc_.Dir() + "got.bin"});
  sums.Wait(10000);
  // sha256sum prints a sum and a file name for each file in the order given, and the names are
  // read only to be skipped.
  std::istringstream lines(sums.Output());
  std::string wantSum, gotSum, name;
  lines >> wantSum >> name >> gotSum >> name;
  // A SHA-256 sum has 64 hex digits. Without this check two empty strings would pass as equal when
  // the program fails.
  EXPECT_EQ(wantSum.size(), 64u);
  EXPECT_EQ(gotSum, wantSum);

  // The three forms of a byte range. Both ends count, so 0-99 is 100 bytes; 1000- runs to the end
  // and gives 1047576 bytes; -100 means the last 100 bytes, from offset 1048476.
  const struct {
    const char* range;
    size_t from, count;
  } ranges[] = {
      {"bytes=0-99", 0, 100},
      {"bytes=1000-", 1000, kFileSize - 1000},
      {"bytes=-100", kFileSize - 100, 100},
  };
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.range);
    const std::string got = Curl(url, {"-H", std::string("Range: ") + r.range});
    EXPECT_EQ(got.size(), r.count);
    // Compared inside EXPECT_TRUE so that a failure does not print up to a megabyte of binary
    // data.
    EXPECT_TRUE(got == want.substr(r.from, r.count));
  }
}

TEST_F(HttpTaskRoad, ATimeRangeGivesAnMp4OfTheRangesDuration) {
  const std::string v = svc_.Dir() + "v.h264", a = svc_.Dir() + "a.aac";
  // 500 frames at 25 a second make 20 seconds, the length of the recording and of the sound. A key
  // frame every 25 frames with its headers repeated lets a cut begin near any second, and without
  // B-frames the frames are stored in display order.
  SpawnedProgram video("/usr/bin/ffmpeg",
                       {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                        "-frames:v", "500", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-bf", "0", "-g", "25",
                        "-x264-params", "repeat-headers=1", "-vf", "noise=alls=16:allf=t", "-preset", "ultrafast",
                        "-qp", "28", "-f", "h264", v});
  SpawnedProgram audio("/usr/bin/ffmpeg",
                       {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=44100", "-t", "20", "-ac", "1", "-c:a", "aac", "-f", "adts", a});
  // The two encoders run side by side, and both files must be complete before the configuration
  // hands them to the simulated device.
  ASSERT_EQ(video.Wait(60000), 0) << video.Output();
  ASSERT_EQ(audio.Wait(60000), 0) << audio.Output();
  ASSERT_NO_FATAL_FAILURE(StartService(" video=" + v + " audio=" + a));
  // The recording runs from 36000 to 36020 seconds, which is 10:00:00 to 10:00:20. The wanted part
  // runs from 36005, or 10:00:05, to 10:00:12, so it lasts 7 seconds. Its two ends use different
  // notations on purpose of showing that they can be mixed in one request.
  const std::string reply = Api(
      "/AddDownFileTask.do?UserID=1&DevIDNO=40001&FilePath=/sd/v.mp4&Channel=0&FileLength=10000000&"
      "FileDate=2024-05-01&FileBeginTimeSeconds=36000&FileEndTimeSeconds=36020&TaskType=1&"
      "PartialDownBeginTimeSeconds=36005&PartialDownEndTime=2024-05-01%2010:00:12");
  const long long id = JsonNumber(reply, "TaskID");
  ASSERT_GT(id, 0) << reply;
  std::vector<long long> percents;
  const std::string url = WaitForUrl(id, &percents, 45000);
  ASSERT_FALSE(url.empty()) << testing::PrintToString(percents) << service_->Output();
  const std::string mp4 = svc_.Dir() + "range.mp4";
  std::ofstream(mp4, std::ios::binary) << Curl(url);
  SpawnedProgram probe("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=format_name,duration",
                                            "-of", "default=noprint_wrappers=1", mp4});
  ASSERT_EQ(probe.Wait(20000), 0) << probe.Output();
  const std::string facts = probe.Output();
  EXPECT_NE(facts.find("mp4"), std::string::npos) << facts;
  const size_t at = facts.find("duration=");
  ASSERT_NE(at, std::string::npos) << facts;
  // Skips the 9 characters of "duration=". The second of tolerance allows for a cut that falls on
  // a key frame, as those are a second apart.
  EXPECT_NEAR(atof(facts.c_str() + at + 9), 7.0, 1.0) << facts;
}

TEST_F(HttpTaskRoad, CancelStopsARunningTaskOnceAndOtherServersTasksAreNotFound) {
  ASSERT_NO_FATAL_FAILURE(StartService(""));
  // 7200 and 7800 seconds are 02:00:00 and 02:10:00, matching slow.bin on the simulated device.
  const std::string reply = Api(
      "/AddDownFileTask.do?UserID=1&DevIDNO=40003&FilePath=/sd/slow.bin&Channel=0&FileLength=1048576&"
      "FileDate=20240501&FileBeginTimeSeconds=7200&FileEndTimeSeconds=7800");
  const long long id = JsonNumber(reply, "TaskID");
  ASSERT_GT(id, 0) << reply;
  const std::string sid = std::to_string(id);
  // The cancel has to hit a transfer that has begun and is not finished, so the test waits for a
  // percent strictly between 0 and 100.
  ASSERT_TRUE(WaitFor(*service_, [&] {
    const long long percent = JsonNumber(Progress(id), "Percent");
    return percent > 0 && percent < 100;
  }, 40000)) << Progress(id) << service_->Output();

  // Both requests go out before any check, so the second one meets a task that has only just been
  // cancelled.
  const std::string first = Api("/CancelDownFileTask.do?TaskID=" + sid);
  const std::string second = Api("/CancelDownFileTask.do?TaskID=" + sid);
  EXPECT_NE(first.find("\"cancel task success\""), std::string::npos) << first;
  EXPECT_EQ(JsonNumber(first, "TaskID"), id) << first;
  EXPECT_NE(second.find("\"cancel task failed\""), std::string::npos) << second;
  EXPECT_EQ(JsonNumber(second, "status"), 1) << second;
  // The row may change later than the HTTP reply, so it is polled for up to 20 seconds.
  ASSERT_TRUE(WaitFor(*service_, [&] { return db_.Number("select Status from down_file_task where ID=" + sid) == 7; },
                      20000)) << service_->Output();
  // Stopped: the stored file grows no more and the task never reaches 100.
  std::string stored;
  // The test knows the file's name but not the folder the service chose, so it searches the whole
  // disk folder.
  for (const auto& e : fs::recursive_directory_iterator(Inst() + "disk1"))
    if (e.path().filename() == "slow.bin") stored = e.path().string();
  ASSERT_FALSE(stored.empty());
  // With an error code file_size does not throw but returns the largest value, so a file that
  // vanished would fail the comparison with kFileSize.
  std::error_code ec;
  const auto size = fs::file_size(stored, ec);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(fs::file_size(stored, ec), size) << stored;
  // A file of full size would mean that the download had finished before the cancel took hold.
  EXPECT_LT(size, kFileSize);
  EXPECT_NE(JsonNumber(Progress(id), "Percent"), 100);

  // A task of a device that another server handles.
  ASSERT_TRUE(db_.Exec("insert into down_file_task(UserID, DevIDNO, FilePath, FileLength, FileBeginTime, "
                       "FileEndTime, TaskType) values(1, '40002', '/sd/b.bin', 100, '2024-05-01 01:00:00', "
                       "'2024-05-01 01:10:00', 0)"));
  // The row was inserted directly, so the database chose its ID. Device 40002 belongs to D2, which
  // is why D1 must answer that it cannot find the task.
  const std::string otherId = db_.Scalar("select ID from down_file_task where DevIDNO='40002'");
  const std::string other = Api("/CancelDownFileTask.do?TaskID=" + otherId);
  EXPECT_NE(other.find("\"The task(" + otherId + ") could not be found in the downsvr(D1)\""), std::string::npos)
      << other;
  EXPECT_EQ(JsonNumber(other, "status"), 1) << other;
}

}  // namespace
