// The installed NoltFetchd beside a real database, simrec and loginsim: the build staged
// into a test folder, its settings files written, the service started on them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "db/TestDatabase.h"
#include "platform/win/tests/support/TestDir.h"
#include "service/tests/support/InstalledService.h"
#include "service/tests/support/RawMsgClient.h"
#include "service/tests/support/SpawnedProgram.h"
#include "testbed/loginsim/LoginSimProcess.h"
#include "testbed/simrec/SimRecProcess.h"

// Gives end-to-end tests a complete setup in one temporary folder. SetUp installs the build and
// writes the settings that are known beforehand; Start then brings up the processes in the order
// in which they need each other's ports: simrec, loginsim with simrec as its gateway, and last the
// service, whose settings name loginsim. Tests add device rows with AddDevice and use WaitFor to
// await an effect while the service runs.
class StagedNoltFetchd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    ASSERT_TRUE(StageInstall(Inst()));
    clientPort_ = FreeTcpPort();
    std::filesystem::create_directories(Inst() + "disk1/gStorage");
    // Maps drive D to the disk1 folder just created, so paths on that drive end up inside the test
    // folder.
    std::ofstream(Inst() + "drivemap.ini") << "[DRIVES]\r\nD=" << Inst() << "disk1\r\n";
    // An ofstream creates no folders, so this relies on the bin folder made by the install step
    // above.
    std::ofstream(Inst() + "bin/LOG.INI") << "[LOG]\r\nLEVEL=2\r\n";
    const auto& f = db_.facts();
    std::ofstream(Inst() + "database.ini")
        << "[DATABASE]\r\nDBTYPE=1\r\nDBIP=" << f.host << "\r\nDBPORT=" << f.port
        << "\r\nDBName=" << db_.name() << "\r\nDBUSR=" << f.user << "\r\nDBPWD=" << f.password
        << "\r\n";
  }

  std::string Inst() const { return dir_.path() + "inst/"; }

  // An online device of server `server` with its vehicle account.
  void AddDevice(const std::string& idno, const std::string& server = "D1") {
    // The three rows belong together through the same device number. A failed ASSERT leaves only
    // this method, so the remaining rows are skipped while the calling test goes on.
    ASSERT_TRUE(db_.Exec("insert into account(account, Name) values('" + idno + "', 'Car " + idno + "')"));
    ASSERT_TRUE(db_.Exec("insert into down_dev_assignment(DevIDNO, SvrIDNO) values('" + idno + "', '" + server + "')"));
    ASSERT_TRUE(db_.Exec("insert into dev_status_mem(DevIDNO, Online, GPSTime, IP, NetName, Network, "
                         "UpdateTime, LoginTime) values('" + idno + "', 1, NOW(), '127.0.0.1', '', 2, "
                         "NOW(), NOW())"));
  }

  // simrec serving `simrecConfig`, loginsim naming it, and the service logged in to loginsim
  // with `downloadSection` as its DOWNLOAD settings.
  std::unique_ptr<SpawnedProgram> Start(const std::string& simrecConfig, const std::string& downloadSection) {
    login_ = std::make_unique<LoginSimProcess>();
    simrec_ = std::make_unique<SimRecProcess>();
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. After a
    // failure the remaining steps still run.
    EXPECT_TRUE(simrec_->Start(dir_.path(), simrecConfig)) << simrec_->Output();
    EXPECT_TRUE(login_->Start({"--config", "4", "--gateway", "127.0.0.1:" + std::to_string(simrec_->Port())}));
    // Written here and not in SetUp, because loginsim's port is known only once it has started.
    // `downloadSection` must end with its own line break, as the next section header follows
    // directly: `A=1` without one would become `A=1[VOLWARDEN]`.
    std::ofstream(Inst() + "NoltFetchd.ini")
        << "[CONFIG]\r\nGUID=\r\nUPDATEFILEPROGRESS=1\r\n[NETWORK]\r\nPORT_CLIENT=" << clientPort_
        << "\r\nPORT_DEV=" << FreeTcpPort() << "\r\n[SIGNON]\r\nLoginIP=127.0.0.1\r\nLoginPort="
        << login_->Port() << "\r\n[DOWNLOAD]\r\n" << downloadSection << "[VOLWARDEN]\r\nMinFreeMB=1\r\n";
    auto p = SpawnNoltFetchd(Inst(), dir_.path());
    EXPECT_TRUE(p->WaitForOutput("Start.....Please cin command:", 20000)) << p->Output();
    return p;
  }

  // Waits for the condition, draining the service's console meanwhile.
  bool WaitFor(SpawnedProgram& p, const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      // The returned text is not needed here; the call empties the pipe, which could otherwise
      // fill up and block the service in the middle of its work.
      p.Output();
      // The condition is tested before the time limit, so it is checked at least once, and the 200
      // ms pause can stretch the wait slightly beyond `ms`.
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
  }

  // Members are destroyed in reverse order: loginsim and simrec go first, then the folder, and the
  // database last. The service itself belongs to the caller of Start, so a local variable in the
  // test body ends it before all of these.
  testdb::TestDatabase db_{false};
  TestDir dir_;
  uint16_t clientPort_ = 0;
  std::unique_ptr<SimRecProcess> simrec_;
  std::unique_ptr<LoginSimProcess> login_;
};
