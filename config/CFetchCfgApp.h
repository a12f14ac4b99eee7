// The application object of NoltFetchCfg: its start-up, the service's download settings and
// ports, the program title and the instance it belongs to. Windows are the shell's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "config/CWinAppExEx.h"
#include "platform/win/SingleInstanceMutex.h"

struct DownloadConfig {
  int32_t maxDevice = 10;
  int32_t maxDay = 3;
  int32_t filePreDevice = 2;
  int32_t mode = 0;  // 0 by device, 1 by file
  int32_t maxFile = 64;
};

class CFetchCfgApp : public CWinAppExEx {
 public:
  static constexpr int kMaxInstanceIndex = 4;
  static constexpr const char* kSingleInstanceName =
      "NOLTFETCHCFG-7022C307-93BF-4de2-A3F5-766771BF6964";

  // The program folder of the running executable.
  CFetchCfgApp();
  // Another program folder (ending in "/"); its parent holds the service's settings file.
  explicit CFetchCfgApp(const std::string& programDir);

  // The whole start-up: returns when the main dialog has closed or the start-up gave up.
  // Always false, so that the program ends.
  bool InitInstance(int argc, const char* const* argv);

  DownloadConfig ReadDownloadConfig() const;
  // Each value as "%d", in the order MaxDay, FilePreDevice, Mode, MaxDevice, MaxFile.
  void WriteDownloadConfig(const DownloadConfig& config) const;
  uint32_t GetDownLoadTool() const;
  // Read from the file at every call; instance n > 0 shifts the defaults by n * 1000.
  void GetNetPorts(WORD* devicePort, WORD* clientPort) const;
  std::string MakeTitle() const;
  void SetTitle(bool first);
  bool ParseInstanceIndex(int argc, const char* const* argv);
  // The language file's path; the language also goes to the disk manager and the boxes.
  std::string LoadLanguage();
  std::string GetSingleInstanceName() const;
  void OnCtrlMessage(int32_t code, int32_t value1, int32_t value2);

  int32_t GetInstanceIndex() const { return m_instanceIndex; }
  const std::string& GetProgramDir() const { return m_programDir; }
  const std::string& GetServiceSettingsFile() const { return m_serviceSettingsFile; }
  const std::string& GetLanguageSettingsFile() const { return m_languageSettingsFile; }

 private:
  void SetProgramDir(const std::string& programDir);

  std::string m_programDir;
  std::string m_serviceSettingsFile;
  std::string m_languageSettingsFile;
  int32_t m_instanceIndex = 0;
  std::unique_ptr<SingleInstanceMutex> m_instanceMutex;  // held until the process ends
};

// The one application object of the program.
CFetchCfgApp& GetFetchCfgApp();

// Registered with cuewire; user is the application object.
void CtrlMsgCallback(int32_t code, int32_t value1, int32_t value2, void* user);
