// The staged NoltFetchd for end-to-end tests: an installation folder from `cmake --install`,
// one storage disk, the real database, simrec serving the recorders and loginsim naming it.
// Header-only; a test using it links testdb testbed_loginsim testbed_simrec.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/TestDatabase.h"
#include "foundation/xDateTime.h"
#include "platform/win/tests/support/TestDir.h"
#include "service/tests/support/RawMsgClient.h"
#include "service/tests/support/SpawnedProgram.h"
#include "testbed/loginsim/LoginSimProcess.h"
#include "testbed/simrec/SimRecProcess.h"

class StagedService {
 public:
  // Today as simrec's file dates and the storage folders spell it.
  static std::string Today() {
    xDateTime d = xDateTime::Now().GetDateOnly();
    char text[32];
    snprintf(text, sizeof(text), "%04d-%02d-%02d", d.GetYear(), d.GetMonth(), d.GetDay());
    return text;
  }

  // Installs the programs and writes the settings that do not change between starts.
  bool Install() {
    if (!m_db.ok()) return false;
    SpawnedProgram install("/usr/bin/cmake", {"--install", NOLT_BINARY_DIR, "--prefix", Inst()}, {});
    if (install.Wait(60000) != 0) {
      m_error = install.Output();
      return false;
    }
    m_clientPort = FreeTcpPort();
    std::filesystem::create_directories(Inst() + "disk1/gStorage");
    std::ofstream(Inst() + "drivemap.ini") << "[DRIVES]\r\nD=" << Inst() << "disk1\r\n";
    std::ofstream(Inst() + "bin/LOG.INI") << "[LOG]\r\nLEVEL=2\r\n";
    std::ofstream(Inst() + "AppConfig.ini") << "[Settings]\r\nAutoDownNetworkSupport=2\r\n";
    const auto& f = m_db.facts();
    std::ofstream(Inst() + "database.ini")
        << "[DATABASE]\r\nDBTYPE=1\r\nDBIP=" << f.host << "\r\nDBPORT=" << f.port << "\r\nDBName="
        << m_db.name() << "\r\nDBUSR=" << f.user << "\r\nDBPWD=" << f.password << "\r\n";
    return true;
  }

  // A device of this server, online, with a plan for whole files all day.
  bool AddPlannedDevice(const std::string& idno) {
    std::string plan = "insert into down_plan(DevIDNO, DownType, Day1, Day2, Day3, Day4, Day5, Day6, "
                       "Day7) values('" + idno + "', 2";
    for (int i = 0; i < 7; ++i) plan += ", '0,86399,0,0'";
    return m_db.Exec("insert into account(account, Name) values('" + idno + "', 'Car " + idno + "')") &&
           m_db.Exec("insert into down_dev_assignment(DevIDNO, SvrIDNO) values('" + idno + "', 'D1')") &&
           m_db.Exec("insert into dev_status_mem(DevIDNO, Online, GPSTime, IP, NetName, Network, "
                     "UpdateTime, LoginTime) values('" + idno + "', 1, NOW(), '127.0.0.1', '', 2, "
                     "NOW(), NOW())") &&
           m_db.Exec(plan + ")");
  }

  // simrec with the config text, loginsim naming it, then the service with the [DOWNLOAD]
  // lines given, up to its console prompt. Stops the peers of an earlier start first.
  std::unique_ptr<SpawnedProgram> Start(const std::string& simrecConfig, const std::string& downloadLines) {
    m_login.reset();
    m_simrec.reset();
    m_login = std::make_unique<LoginSimProcess>();
    m_simrec = std::make_unique<SimRecProcess>();
    if (!m_simrec->Start(m_dir.path(), simrecConfig)) {
      m_error = m_simrec->Output();
      return nullptr;
    }
    if (!m_login->Start({"--config", "4", "--gateway", "127.0.0.1:" + std::to_string(m_simrec->Port())})) {
      m_error = "loginsim did not start";
      return nullptr;
    }
    std::ofstream(Inst() + "NoltFetchd.ini")
        << "[CONFIG]\r\nGUID=\r\nUPDATEFILEPROGRESS=1\r\n[NETWORK]\r\nPORT_CLIENT=" << m_clientPort
        << "\r\nPORT_DEV=" << FreeTcpPort() << "\r\n[SIGNON]\r\nLoginIP=127.0.0.1\r\nLoginPort="
        << m_login->Port() << "\r\n[DOWNLOAD]\r\n" << downloadLines << "[VOLWARDEN]\r\nMinFreeMB=1\r\n";
    auto p = std::make_unique<SpawnedProgram>(
        Inst() + "bin/NoltFetchd", std::vector<std::string>{"-noservice"},
        std::vector<std::string>{"NOLT_RUNTIME_DIR=" + m_dir.path(), "NOLT_SYSTEMD_UNIT_DIR=" + m_dir.path(),
                                 "NOTIFY_SOCKET="});
    if (!p->WaitForOutput("Start.....Please cin command:", 20000)) {
      m_error = p->Output();
      return nullptr;
    }
    return p;
  }

  // Waits for the condition, draining the service's console meanwhile.
  static bool WaitFor(SpawnedProgram& p, const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      p.Output();
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
  }

  testdb::TestDatabase& db() { return m_db; }
  // The installation folder, ending in "/"; its programs are in "bin/".
  std::string Inst() const { return m_dir.path() + "inst/"; }
  const std::string& Dir() const { return m_dir.path(); }
  uint16_t ClientPort() const { return m_clientPort; }
  // Why the last Install or Start failed.
  const std::string& Error() const { return m_error; }

 private:
  testdb::TestDatabase m_db{false};
  TestDir m_dir;
  uint16_t m_clientPort = 0;
  std::unique_ptr<SimRecProcess> m_simrec;
  std::unique_ptr<LoginSimProcess> m_login;
  std::string m_error;
};
