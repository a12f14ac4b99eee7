// For the queue tests: records of device files, and settings with a chosen MaxFailed that
// stay registered while the object lives.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "service/NewFlow/QueueFileInfo.h"
#include "service/core/CDownSvrSettings.h"
#include "service/core/DownSvrSettingsAccess.h"

inline QueueFileInfo MakeRecord(const std::string& path, int taskType = 1, int taskId = 9,
                                uint32_t length = 100000, int day = 20) {
  QueueFileInfo r;
  r.Zero();
  r.SetFilePath(path);
  r.SetDevIDNO("10001");
  r.Year = 24;
  r.Month = 5;
  r.Day = static_cast<uint8_t>(day);
  r.BeginSecond = 3600;
  r.EndSecond = 3600 + 125;
  r.Channel = 2;
  r.FileLength = length;
  r.FileType = 1;
  r.FileAttr = 2;
  r.AlarmInfo = 6;
  r.TaskType = taskType;
  r.TaskID = taskId;
  return r;
}

// Settings read from a NoltFetchd.ini (and AppConfig.ini [Settings]) of the given texts in a
// folder of their own, registered while the object lives.
class ScopedSettings {
 public:
  explicit ScopedSettings(const std::string& ini, const std::string& appConfig = "") {
    static int n = 0;
    dir_ = std::string(NOLT_BINARY_DIR) + "/queue_settings_" + std::to_string(getpid()) + "_" +
           std::to_string(n++) + "/";
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ + "NoltFetchd.ini") << ini;
    std::ofstream(dir_ + "AppConfig.ini") << "[Settings]\r\n" << appConfig;
    settings_ = std::make_unique<CDownSvrSettings>(dir_, 0);
    DownSvrSettingsAccess::Register(settings_.get());
  }
  ~ScopedSettings() {
    DownSvrSettingsAccess::Register(nullptr);
    settings_.reset();
    std::filesystem::remove_all(dir_);
  }
  CDownSvrSettings& get() { return *settings_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::unique_ptr<CDownSvrSettings> settings_;
};

class ScopedMaxFailed : public ScopedSettings {
 public:
  explicit ScopedMaxFailed(int maxFailed)
      : ScopedSettings("[DOWNLOAD]\r\nMaxFailed=" + std::to_string(maxFailed) + "\r\n") {}
};
