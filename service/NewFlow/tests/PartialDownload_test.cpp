// label: e2e
// fixtures: mariadb
// link: testdb testbed_simrec
// Time-range tasks end to end: simrec plays the range, the job caches it, MuxSmith writes
// the MP4, ffprobe reads it; also after the service or the converter was killed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "service/NewFlow/tests/support/PartialEnv.h"

namespace {

namespace fs = std::filesystem;

class PartialDownload : public PartialEnv {
 protected:
  std::string Output(const char* idno, const std::string& name) { return DayFolder(idno) + name; }

  // The MP4 holds the range: H.264 (and AAC), `seconds` long within a second, starting on a
  // key frame, decodable without a complaint, with `videoFrames` pictures.
  void ExpectWholeRange(const std::string& mp4, double seconds, int videoFrames) {
    ASSERT_TRUE(fs::exists(mp4)) << mp4;
    EXPECT_FALSE(fs::exists(mp4 + ".part"));
    const std::string streams = ProbeStreams(dir_, mp4);
    EXPECT_NE(streams.find("h264,320,240," + std::to_string(videoFrames) + "\n"), std::string::npos) << streams;
    EXPECT_NE(streams.find("aac,"), std::string::npos) << streams;
    EXPECT_NEAR(ProbeDuration(dir_, mp4), seconds, 1.0);
    EXPECT_EQ(FirstVideoPacketFlags(mp4).substr(0, 1), "K");
    EXPECT_EQ(DecodeErrors(dir_, mp4), "");
  }
  void ExpectFileRow(int id, const std::string& mp4) {
    EXPECT_TRUE(WaitFor([&] { return Count("down_file where TaskType=4 and Status=1 and nTaskID=" + std::to_string(id)) == 1; }));
    EXPECT_EQ(db_.Scalar("select DownSvrPath from down_file where nTaskID=" + std::to_string(id)), mp4);
    EXPECT_EQ(db_.Scalar("select RecFile from down_file where nTaskID=" + std::to_string(id)), "/sd/a.mp4");
  }
  long long DownLength(int id) {
    return db_.Number("select DownLength from down_file_task_progress_mem where TaskID=" + std::to_string(id));
  }
};

TEST_F(PartialDownload, PlaysTheRangeIntoAnMp4AndRecordsTheResult) {
  StartSimRec("rate=1500000");
  const int id = AddTask("10001", "10:00:05", "10:00:15");
  ASSERT_GT(id, 0);
  Manager().Start();
  // The progress grows while the range plays.
  std::set<long long> seen;
  ASSERT_TRUE(WaitFor([&] {
    seen.insert(DownLength(id));
    return Status(id) == 1;
  }, 60000));
  const std::string mp4 = Output("10001", "10001-1-20240501-100005-100015.mp4");
  ExpectWholeRange(mp4, 10.0, 250);
  ExpectFileRow(id, mp4);
  EXPECT_FALSE(fs::exists(mp4 + ".cache"));
  EXPECT_TRUE(WaitFor([&] { return DownLength(id) == 5000000; }));  // 15000000 bytes x 10 s / 30 s
  int between = 0;
  for (long long v : seen) between += v > 0 && v < 5000000;
  EXPECT_GE(between, 1) << "no progress below the end was recorded";

  // A finished range is recognised without a playback: the recorder is gone now.
  const auto written = fs::last_write_time(mp4);
  sim_.Stop();
  ASSERT_TRUE(db_.Exec("update down_file_task set Status=0 where ID=" + std::to_string(id)));
  EXPECT_TRUE(WaitFor([&] { return Status(id) == 5 || Status(id) == 1; }));
  EXPECT_TRUE(WaitStatus(id, 1));
  EXPECT_EQ(fs::last_write_time(mp4), written);
}

TEST_F(PartialDownload, RangesAroundMidnightCountFromTheRecordingsDate) {
  StartSimRec();
  const struct {
    const char* begin;
    const char* end;
    const char* name;
    int seconds;
  } cases[] = {
      {"2024-05-01 23:59:58", "2024-05-02 00:00:06", "10001-1-20240501-235958-000006.mp4", 8},
      {"2024-05-02 00:00:02", "2024-05-02 00:00:08", "10001-1-20240502-000002-000008.mp4", 6},
  };
  Manager().Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int id = AddTask("10001", c.begin, c.end, true);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(WaitStatus(id, 1, 60000));
    ExpectWholeRange(Output("10001", c.name), c.seconds, c.seconds * 25);
  }
}

TEST_F(PartialDownload, ConverterKilledMidConversionStillGivesTheWholeRange) {
  timings_.nIdleTimeoutMs = 2000;
  StartSimRec("rate=1000000");
  const int id = AddTask("10001", "10:00:05", "10:00:15");
  Manager().Start();
  const std::string mp4 = Output("10001", "10001-1-20240501-100005-100015.mp4");
  std::vector<pid_t> converters;
  ASSERT_TRUE(WaitFor([&] {
    converters = ConverterPids(mp4 + ".cache");
    return !converters.empty() && Progress("10001", "10001-1-20240501-100005-100015.mp4.cache-pts-r") != 0;
  }));
  ASSERT_EQ(Status(id), 5) << "the range played before the converter could be killed";
  for (pid_t pid : converters) kill(pid, SIGKILL);
  ASSERT_TRUE(WaitStatus(id, 1, 90000));
  ExpectWholeRange(mp4, 10.0, 250);
  ExpectFileRow(id, mp4);
}

// The service of ServiceKilledMidRangeResumesInTheNextRun: a process of its own, so that it
// can be killed. It gets its database and recorder network from the environment.
TEST(PartialHost, Serve) {
  const char* facts = getenv("NOLT_PARTIAL_HOST");
  if (facts == nullptr) GTEST_SKIP() << "runs only as the service of another test";
  std::ifstream in(facts);
  std::string host, database, user, password, dir;
  int port = 0, simPort = 0;
  in >> host >> port >> database >> user >> password >> simPort >> dir;
  if (password == "-") password.clear();
  TABLEWELL_Initialize(1);
  TW_HPOOL pool = TABLEWELL_OpenDBPool(host.c_str(), database.c_str(), user.c_str(), password.c_str(), port, 0);
  ASSERT_EQ(TABLEWELL_StartWork(pool, 2, 16, 4), TW_OK);
  TABLEWELL_SetDefaultDBPool(pool);
  DownSvrUtils::SetMainDBPool(pool);
  SIGNON_SetIDNO("D1");
  SetDriveMapFile(dir + "drivemap.ini");
  VOLWARDEN_Initialize(0, (dir + "NoltFetchd.ini").c_str(), 0, 1);
  CDownSvrSettings settings(dir, 0);
  DownSvrSettingsAccess::Register(&settings);
  // The service's own period, unless the test wants the progress file left alone.
  if (const char* period = getenv("NOLT_PARTIAL_HOST_WRITE_MS")) {
    CFileListManager::GetInstance()->SetWritePeriodMs(static_cast<uint32_t>(atoi(period)));
  }
  CFileListManager::GetInstance()->StartWriteThread();
  PULLKIT_SetDevSvr("127.0.0.1", static_cast<uint16_t>(simPort));
  CPartialJobPool jobs(10, 128);
  CPartialDownloadManager manager;
  manager.SetJobPool(&jobs);
  PartialDownloadTimings timings;
  timings.nLoadPeriodMs = 200;
  manager.SetTimings(timings);
  manager.SetProgramDir(std::string(NOLT_BINARY_DIR) + "/tools/muxsmith/");
  manager.Start();
  for (;;) pause();  // until killed
}

TEST_F(PartialDownload, ServiceKilledMidRangeResumesInTheNextRun) {
  StartSimRec("rate=400000");
  const int id = AddTask("10001", "10:00:05", "10:00:15");
  const auto& f = db_.facts();
  ASSERT_TRUE(f.password.find(' ') == std::string::npos);
  std::ofstream(dir_ / "host.txt") << f.host << " " << f.port << " " << db_.name() << " " << f.user << " "
                                   << (f.password.empty() ? "-" : f.password) << " " << sim_.Port() << " "
                                   << dir_.Path() << "\n";
  setenv("NOLT_PARTIAL_HOST", (dir_ / "host.txt").c_str(), 1);
  const std::string mp4 = Output("10001", "10001-1-20240501-100005-100015.mp4");
  const std::string cache = mp4 + ".cache";
  const std::string posWritten = "10001-1-20240501-100005-100015.mp4.cache-pos-w";
  // Each service is killed once `killAt` holds; its converter then sees it gone and ends.
  auto runService = [&](const char* log, const std::function<bool()>& killAt) {
    ToolProcess service;
    ASSERT_TRUE(service.Start(fs::read_symlink("/proc/self/exe").string(), {"--gtest_filter=PartialHost.Serve"},
                              dir_ / log));
    ASSERT_TRUE(WaitFor(killAt, 60000)) << ReadWholeFile(dir_ / log);
    service.Kill();
    service.Wait(-1);
    ASSERT_TRUE(WaitFor([&] { return ConverterPids(cache).empty(); }));
  };
  // Killed before any cache position reached the progress file, then after one did.
  setenv("NOLT_PARTIAL_HOST_WRITE_MS", "600000", 1);
  runService("first.txt", [&] { return fs::exists(cache) && fs::file_size(cache) > 3000000; });
  unsetenv("NOLT_PARTIAL_HOST_WRITE_MS");
  ASSERT_EQ(Progress("10001", posWritten), 0u);
  ASSERT_EQ(Status(id), 5);
  runService("second.txt", [&] { return Progress("10001", posWritten) != 0 && fs::file_size(cache) > 4000000; });
  ASSERT_EQ(Status(id), 5);
  runService("third.txt", [&] { return Status(id) == 1; });
  unsetenv("NOLT_PARTIAL_HOST");
  ExpectWholeRange(mp4, 10.0, 250);
  ExpectFileRow(id, mp4);
}

}  // namespace
