/*
 * Runs the configuration program from start-up to exit and gives its pages access to the settings
 * files. InitInstance loads the language, reads the instance number from the command line, and
 * claims a mutex named after that instance. If another copy holds it, that copy is asked over
 * cuewire to come forward; otherwise the main dialog runs until it closes. The instance number
 * also selects the ports, the title suffix and the name shared by the mutex and cuewire, so it
 * must be parsed before these are used.
 */
#include "config/CFetchCfgApp.h"

#include <cstdio>
#include <cstring>

#include "config/CLanguage.h"
#include "config/LanguageIds.h"
#include "foundation/CFileLogger.h"
#include "foundation/ProgramLocation.h"
#include "foundation/SingleInstance.h"
#include "foundation/xTextUtils.h"
#include "platform/cuewire/cuewire.h"
#include "platform/volwarden/ui/volwarden_ui.h"
#include "platform/volwarden/volwarden.h"
#include "platform/win/PrivateProfile.h"
#include "platform/netwire/NetSockUtils.h"

namespace {

const char* const kDownload = "DOWNLOAD";
const char* const kInstanceArg = "/instanceindex=";

// Keeps the closing slash: "/opt/nolt/cfg/" gives "/opt/nolt/". A name without a slash, such as
// "cfg/", gives an empty string, and the root "/" gives itself.
std::string ParentOf(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  const size_t slash = d.rfind('/');
  return slash == std::string::npos ? std::string() : d.substr(0, slash + 1);
}

int32_t ReadInt(const char* section, const char* key, int def, const std::string& file) {
  return static_cast<int32_t>(GetPrivateProfileIntA(section, key, def, file.c_str()));
}

void WriteInt(const char* key, int32_t value, const std::string& file) {
  // The longest value, "-2147483648", takes 12 bytes with its terminator.
  char text[16];
  std::snprintf(text, sizeof(text), "%d", value);
  WritePrivateProfileStringA(kDownload, key, text, file.c_str());
}

}  // namespace

CFetchCfgApp::CFetchCfgApp() : CFetchCfgApp(GetExeDir()) {}

CFetchCfgApp::CFetchCfgApp(const std::string& programDir) { SetProgramDir(programDir); }

// With "/opt/nolt/cfg" the folder becomes "/opt/nolt/cfg/", the service's file
// "/opt/nolt/NoltFetchd.ini" and the language file "/opt/nolt/cfg/language.ini". An empty folder
// stays empty, which leaves both file names without a path.
void CFetchCfgApp::SetProgramDir(const std::string& programDir) {
  m_programDir = programDir;
  if (!m_programDir.empty() && m_programDir.back() != '/') m_programDir += '/';
  m_serviceSettingsFile = ParentOf(m_programDir) + "NoltFetchd.ini";
  m_languageSettingsFile = m_programDir + "language.ini";
}

// A missing key yields the default given here. Only the mode is limited, to 0 or 1, because the
// settings page uses it as a list index; the other values are returned as read.
DownloadConfig CFetchCfgApp::ReadDownloadConfig() const {
  DownloadConfig c;
  const std::string& f = m_serviceSettingsFile;
  c.maxDevice = ReadInt(kDownload, "MaxDevice", 10, f);
  c.maxDay = ReadInt(kDownload, "MaxDay", 3, f);
  c.filePreDevice = ReadInt(kDownload, "FilePreDevice", 2, f);
  c.mode = ReadInt(kDownload, "Mode", 0, f);
  if (c.mode != 0 && c.mode != 1) c.mode = 0;
  c.maxFile = ReadInt(kDownload, "MaxFile", 64, f);
  return c;
}

void CFetchCfgApp::WriteDownloadConfig(const DownloadConfig& c) const {
  WriteInt("MaxDay", c.maxDay, m_serviceSettingsFile);
  WriteInt("FilePreDevice", c.filePreDevice, m_serviceSettingsFile);
  WriteInt("Mode", c.mode, m_serviceSettingsFile);
  WriteInt("MaxDevice", c.maxDevice, m_serviceSettingsFile);
  WriteInt("MaxFile", c.maxFile, m_serviceSettingsFile);
}

uint32_t CFetchCfgApp::GetDownLoadTool() const {
  return GetPrivateProfileIntA(kDownload, "DownLoadTool", 0, m_serviceSettingsFile.c_str());
}

// Instance 0 reads section NETWORK, instance 2 reads INSTANCE_2. The offset applies only to the
// defaults, so a port written in the file is taken as it stands. Either pointer may be null when
// that port is not wanted.
void CFetchCfgApp::GetNetPorts(WORD* devicePort, WORD* clientPort) const {
  unsigned short dev = 6610;
  unsigned short client = 6609;
  xApplyInstancePortOffset(m_instanceIndex, &dev, &client);
  char section[32] = "NETWORK";
  if (m_instanceIndex > 0) std::snprintf(section, sizeof(section), "%s_%d", "INSTANCE", m_instanceIndex);
  if (devicePort) *devicePort = static_cast<WORD>(ReadInt(section, "PORT_DEV", dev, m_serviceSettingsFile));
  if (clientPort)
    *clientPort = static_cast<WORD>(ReadInt(section, "PORT_CLIENT", client, m_serviceSettingsFile));
}

std::string CFetchCfgApp::MakeTitle() const {
  const std::string text = CLanguage::GetInstance()->GetString(IDS_APP_TITLE);
  if (m_instanceIndex <= 0) return text;
  char suffix[16];
  std::snprintf(suffix, sizeof(suffix), "_%d", m_instanceIndex);
  return text + suffix;
}

// Called twice during start-up: first before the instance number is known, so that an error box
// already has a title, then again to add the suffix. For instance 0 the second call would change
// nothing and returns early.
void CFetchCfgApp::SetTitle(bool first) {
  if (!first && m_instanceIndex == 0) return;
  SetAppName(MakeTitle());
  CUEWIRE_SetMsgTitle(GetAppName().c_str());
}

// Only the first argument containing the option counts, and it must begin with it.
// "/instanceindex=2" sets 2, while "/instanceindex=abc" and "/instanceindex=5" fail, the latter
// because the limit is 4. On failure, which includes a missing option, m_instanceIndex keeps its
// value.
bool CFetchCfgApp::ParseInstanceIndex(int argc, const char* const* argv) {
  if (argc <= 1 || !argv) return false;
  int index = -1;
  for (int i = 0; i < argc; ++i) {
    if (argv[i] && std::strstr(argv[i], kInstanceArg)) {
      if (std::sscanf(argv[i], "/instanceindex=%d", &index) != 1) index = -1;
      break;
    }
  }
  if (index < 0 || index > kMaxInstanceIndex) return false;
  m_instanceIndex = index;
  return true;
}

// Without a LANG entry the name is "english" and the returned path ends in "FetchCfg/english".
std::string CFetchCfgApp::LoadLanguage() {
  char name[260] = {};
  GetPrivateProfileStringA("LANGUAGE", "LANG", "english", name, sizeof(name),
                           m_languageSettingsFile.c_str());
  VOLWARDEN_SetLanguage(name);
  GetLangIdByName(this, name);
  return m_programDir + "FetchCfg/" + name;
}

// Instance 0 uses the bare name, instance 3 adds "-3". The mutex and cuewire both use this result,
// which is how a second copy reaches the one holding the mutex.
std::string CFetchCfgApp::GetSingleInstanceName() const {
  if (m_instanceIndex <= 0) return kSingleInstanceName;
  char name[96];
  std::snprintf(name, sizeof(name), "%s-%d", kSingleInstanceName, m_instanceIndex);
  return name;
}

void CFetchCfgApp::OnCtrlMessage(int32_t code, int32_t, int32_t) {
  if (code == CUEWIRE_CODE_ACTIVATE && GetShell()) GetShell()->RaiseMainDialog();
}

void CtrlMsgCallback(int32_t code, int32_t value1, int32_t value2, void* user) {
  if (user) static_cast<CFetchCfgApp*>(user)->OnCtrlMessage(code, value1, value2);
}

bool CFetchCfgApp::InitInstance(int argc, const char* const* argv) {
  VOLWARDEN_Initialize(0, m_serviceSettingsFile.c_str(), 0, 0);
  GetFileLogger()->SetLogName("NoltFetchCfg");
  CLanguage::GetInstance()->SetLanguageFile(LoadLanguage());
  SetTitle(true);
  // Comes after the language and the first title, so the error box can show both. Without a valid
  // instance number the program ends here, undoing the steps taken so far.
  if (!ParseInstanceIndex(argc, argv)) {
    DoMessageBox(CLanguage::GetInstance()->GetString(IDS_BAD_INSTANCE_INDEX), MB_OK, 0);
    VOLWARDEN_UnInitialize();
    CLanguage::ReleaseInstance();
    ReleaseFileLogger();
    return false;
  }
  SetTitle(false);
  NetStartup();
  const std::string name = GetSingleInstanceName();
  m_instanceMutex = OpenSingleInstanceMutex(name.c_str());
  if (!m_instanceMutex) {
    // Another copy of this instance runs: ask it to come to the front.
    VOLWARDEN_UnInitialize();
    CLanguage::ReleaseInstance();
    NetCleanup();
    CUEWIRE_SendMsg(name.c_str(), CUEWIRE_CODE_ACTIVATE, 0, 0);
    ReleaseFileLogger();
    return false;
  }
  CUEWIRE_Initialize(name.c_str());
  // Registered before the dialog runs, so that a request to activate can be answered while it is
  // open.
  CUEWIRE_RegMsgCB(CtrlMsgCallback, this);
  if (GetShell()) GetShell()->RunMainDialog();
  // Reached only after RunMainDialog returns, when the pages no longer need the texts.
  CLanguage::ReleaseInstance();
  CUEWIRE_UnInitialize();
  VOLWARDEN_UnInitialize();
  ReleaseFileLogger();
  NetCleanup();
  return false;
}

// Created at the first call and kept until the program exits, and with it the mutex that marks
// this instance as running.
CFetchCfgApp& GetFetchCfgApp() {
  static CFetchCfgApp app;
  return app;
}
