// For the partial download tests: a real database, a storage disk, the settings file, the
// progress-file writer, simrec with H.264/AAC recordings made by ffmpeg, MuxSmith from the
// build, and a partial download manager set up on them with short periods.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "foundation/tests/support/ProcCmdline.h"
#include "foundation/xTextConvert.h"
#include "foundation/xTick.h"
#include "platform/pullkit/pullkit.h"
#include "platform/volwarden/volwarden.h"
#include "platform/win/DriveMap.h"
#include "platform/win/PrivateProfile.h"
#include "service/NewFlow/CFileListManager.h"
#include "service/NewFlow/CPartialDownloadJob.h"
#include "service/NewFlow/CPartialDownloadManager.h"
#include "service/core/CDownSvrSettings.h"
#include "service/core/DownSvrSettingsAccess.h"
#include "service/core/DownSvrUtils.h"
#include "service/dbaccess/db_utils_down_file_task.h"
#include "service/dbaccess/tests/support/DbStatementTest.h"
#include "testbed/simrec/SimRecProcess.h"
#include "platform/muxcore/tests/support/MediaFixture.h"

// The recordings of the tests: 30 s each, 25 frames a second, a key frame every second, about
// 500 KB a second (noise), so that a range passes the cache writer's 2 MiB buffer.
struct PartialMedia {
  static ToolTestDir*& Dir() {
    static ToolTestDir* dir = nullptr;
    return dir;
  }
  static bool Make() {
    if (Dir() != nullptr) return true;
    Dir() = new ToolTestDir;
    return MakeVideoStream(*Dir(), "libx264", 750, *Dir() / "v.h264",
                           {"-vf", "noise=alls=16:allf=t", "-preset", "ultrafast", "-qp", "28"}) && MakeAacStream(*Dir(), 30.0, *Dir() / "a.aac");
  }
};

class PartialEnv : public DbStatementTest {
 protected:
  static constexpr const char* kDay = "2024-05-01";

  void SetUp() override {
    DbStatementTest::SetUp();
    ASSERT_TRUE(PartialMedia::Make());
    ASSERT_TRUE(db_utils::CheckDownFileProgressMemoryTable(nullptr));
    DownSvrUtils::SetMainDBPool(db_.pool());
    std::filesystem::create_directories(Disk());
    std::ofstream(dir_ / "drivemap.ini") << "[DRIVES]\r\nD=" << Disk() << "\r\n";
    SetDriveMapFile(dir_ / "drivemap.ini");
    VOLWARDEN_Initialize(0, (dir_ / "NoltFetchd.ini").c_str(), 0, 1);
    WriteSettings("");
    settings_ = std::make_unique<CDownSvrSettings>(dir_.Path(), 0);
    DownSvrSettingsAccess::Register(settings_.get());
    CFileListManager::GetInstance()->SetWritePeriodMs(200);
    CFileListManager::GetInstance()->StartWriteThread();
    timings_.nLoadPeriodMs = 200;
  }
  void TearDown() override {
    if (manager_) manager_->StopAndWait();
    manager_.reset();
    CFileListManager::GetInstance()->StopWriteThread();
    CFileListManager::DeleteInstance();
    DownSvrSettingsAccess::Register(nullptr);
    VOLWARDEN_UnInitialize();
    SetDriveMapFile("");
    DbStatementTest::TearDown();
  }

  // Section DOWNLOAD of the settings file; the manager reads it before every start.
  void WriteSettings(const std::string& download) {
    std::ofstream(dir_ / "NoltFetchd.ini") << "[DOWNLOAD]\r\n" << download;
  }

  // Devices 10001 and 10005 (online, this server's) with the recording "/sd/a.mp4" of
  // 10:00:00-10:00:30 and "/sd/night.mp4" of 23:59:45-00:00:15; `options` go on the
  // device lines.
  void StartSimRec(const std::string& options = "", const std::string& options5 = "") {
    const std::string media = " video=" + *PartialMedia::Dir() / "v.h264" + " audio=" + *PartialMedia::Dir() / "a.aac";
    const std::string files = std::string(" path=/sd/a.mp4 date=") + kDay + " begin=10:00:00 end=10:00:30 size=15000000" +
                              media + "\nfile %s path=/sd/night.mp4 date=" + kDay +
                              " begin=23:59:45 end=24:00:15 size=15000000" + media + "\n";
    std::string config;
    for (const auto& [idno, opts] : {std::pair{"10001", options}, std::pair{"10005", options5}}) {
      std::string f = files;
      f.replace(f.find("%s"), 2, idno);
      config += std::string("device ") + idno + " " + opts + "\nfile " + idno + f;
    }
    ASSERT_TRUE(sim_.Start(dir_.Path(), config)) << sim_.Output();
    PULLKIT_SetDevSvr("127.0.0.1", sim_.Port());
  }

  CPartialDownloadManager& Manager() {
    if (!manager_) {
      manager_ = std::make_unique<CPartialDownloadManager>();
      manager_->SetJobPool(&pool_);
      manager_->SetTimings(timings_);
      manager_->SetProgramDir(std::string(NOLT_BINARY_DIR) + "/tools/muxsmith/");
    }
    return *manager_;
  }

  static RecFileInfo Recording(const char* idno, bool night = false) {
    RecFileInfo rec = RecFile(idno, night ? "/sd/night.mp4" : "/sd/a.mp4", 24, 5, 1, night ? 86385 : 36000,
                              night ? 86415 : 36030, 15000000);
    rec.Channel = 0;
    return rec;
  }
  static SYSTEMTIME At(const std::string& text) {
    return DownSvrUtils::ParseDateTime(text.c_str(), "%04d-%02d-%02d %02d:%02d:%02d");
  }
  // A task for the range of the day's recording (times "hh:mm:ss" of kDay, or full texts).
  int AddTask(const char* idno, const std::string& begin, const std::string& end, bool night = false) {
    auto full = [](const std::string& t) { return t.size() > 8 ? t : std::string(kDay) + " " + t; };
    return Manager().AddTaskToDB(1, "", Recording(idno, night), At(full(begin)), At(full(end)));
  }

  int Status(int id) {
    return static_cast<int>(db_.Number("select Status from down_file_task where ID=" + std::to_string(id)));
  }
  bool WaitFor(const std::function<bool()>& done, int ms = 30000) {
    const int64_t start = xGetTickCount64();
    while (!done()) {
      if (xGetTickCount64() - start > ms) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  bool WaitStatus(int id, int status, int ms = 30000) {
    return WaitFor([&] { return Status(id) == status; }, ms);
  }

  std::string Disk() const { return dir_ / "disk"; }
  std::string DayFolder(const char* idno) const {
    const std::string vehicle = std::string(idno) == "10005" ? "Tram 2" : "Bus 7";  // the demo accounts
    return Disk() + "/gStorage/RECORD_FILE/" + vehicle + "(" + idno + ")/" + kDay + "/";
  }
  std::string FileList(const char* idno) const { return DayFolder(idno) + "FileList_" + idno + "_20240501.ini"; }
  uint64_t Progress(const char* idno, const std::string& key) const {
    wchar_t text[64] = {0};
    GetPrivateProfileStringW(L"FILELIST", xUtf8ToWide(key).c_str(), L"0", text, 64, xUtf8ToWide(FileList(idno)).c_str());
    return std::wcstoull(text, nullptr, 10);
  }

  // Pids of the MuxSmith processes converting `cache`.
  static std::vector<pid_t> ConverterPids(const std::string& cache) {
    return PidsWithCmdline({"MuxSmith", cache});
  }

  // ffprobe's flags of the first video packet ("K_" for a key frame).
  std::string FirstVideoPacketFlags(const std::string& mp4) {
    std::string text = RunCommand("/usr/bin/ffprobe",
                                  {"-v", "error", "-select_streams", "v", "-show_entries", "packet=flags", "-of",
                                   "csv=p=0", "-read_intervals", "%+#1", mp4},
                                  dir_ / "flags.txt");
    return text.substr(0, text.find('\n'));
  }

  ToolTestDir dir_;
  std::unique_ptr<CDownSvrSettings> settings_;
  SimRecProcess sim_;
  CPartialJobPool pool_{10, 128};
  PartialDownloadTimings timings_;
  std::unique_ptr<CPartialDownloadManager> manager_;
};
