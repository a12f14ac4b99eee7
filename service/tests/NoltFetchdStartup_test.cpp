// label: e2e
// fixtures: mariadb
// link: testdb testbed_loginsim
// NoltFetchd in a staged installation with a real database, reached by a client that
// builds its header bytes by hand.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "db/TestDatabase.h"
#include "platform/win/tests/support/TestDir.h"
#include "service/tests/support/RawMsgClient.h"
#include "service/tests/support/SpawnedProgram.h"
#include "testbed/loginsim/LoginSimProcess.h"

namespace {

namespace fs = std::filesystem;

// Gives an empty string when the file cannot be opened, so callers see missing text and not an
// error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Positions of the texts in `text`, in the order given; npos for a missing one.
std::vector<size_t> Positions(const std::string& text, const std::vector<std::string>& parts) {
  std::vector<size_t> out;
  // Each search starts at the beginning, so a text that occurs several times counts with its first
  // place.
  for (const auto& p : parts) out.push_back(text.find(p));
  return out;
}

// Waits for `done` at most `ms`; a loaded machine may take its time, a bound only ends a hang.
template <typename Done>
bool WaitUntil(Done done, int ms = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    // Asks once more after the deadline, so a condition that came true during the last sleep still
    // counts.
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Gives each test an installation, a database and two ports of its own. Tests adjust the settings
// files that SetUp wrote, start the real program, talk to it over its ports and then read its log
// to see in which order things happened.
class NoltFetchdStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    // The build is installed into the test folder, so the program runs from the folder layout it
    // has in use and the tests may overwrite its settings.
    SpawnedProgram install("/usr/bin/cmake", {"--install", NOLT_BINARY_DIR, "--prefix", Inst()}, {});
    ASSERT_EQ(install.Wait(60000), 0) << install.Output();
    // The ports are chosen first because the settings file below has to name them.
    clientPort_ = FreeTcpPort();
    devPort_ = FreeTcpPort();
    std::ofstream(Inst() + "NoltFetchd.ini")
        << "[CONFIG]\r\nGUID=\r\nUPDATEFILEPROGRESS=1\r\n[NETWORK]\r\nPORT_CLIENT=" << clientPort_
        << "\r\nPORT_DEV=" << devPort_ << "\r\n";
    WriteDatabaseIni(db_.facts().port);
    std::ofstream(Inst() + "bin/LOG.INI") << "[LOG]\r\nLEVEL=1\r\n";
    fs::create_directories(Inst() + "disk1/gStorage");
    // Maps drive D to disk1, so a path such as D:\gStorage\a.mp4 in a request leads into the
    // gStorage folder made above.
    std::ofstream(Inst() + "drivemap.ini") << "[DRIVES]\r\nD=" << Inst() << "disk1\r\n";
    // The one session the service can find; requests with another session text must be refused.
    ASSERT_TRUE(db_.Exec("insert into user_session(Session, UserID) values('goodsession', 7)"));
  }

  // The port is a parameter so that a test can point the service at a port where no database
  // listens. The file is written anew, so sections a test appended earlier are lost.
  void WriteDatabaseIni(int port) {
    const auto& f = db_.facts();
    std::ofstream(Inst() + "database.ini")
        << "[DATABASE]\r\nDBTYPE=1\r\nDBIP=" << f.host << "\r\nDBPORT=" << port
        << "\r\nDBName=" << db_.name() << "\r\nDBUSR=" << f.user << "\r\nDBPWD=" << f.password
        << "\r\n";
  }

  std::string Inst() const { return dir_.path() + "inst/"; }
  // Keeps the program's runtime and unit files inside the test folder. The empty NOTIFY_SOCKET
  // hides one the test may have inherited, so the program does not report to the systemd that runs
  // the tests. Starting it does not mean it is ready; callers wait for its prompt.
  std::unique_ptr<SpawnedProgram> Start() {
    return std::make_unique<SpawnedProgram>(
        Inst() + "bin/NoltFetchd", std::vector<std::string>{"-noservice"},
        std::vector<std::string>{"NOLT_RUNTIME_DIR=" + dir_.path(),
                                 "NOLT_SYSTEMD_UNIT_DIR=" + dir_.path(), "NOTIFY_SOCKET="});
  }
  // Reads the log files again on each call, so polling it shows new lines. Before the program has
  // made its log folder the result is empty.
  std::string Log() const {
    std::string log;
    const fs::path logDir = Inst() + "bin/Log/NoltFetchd/";
    if (!fs::is_directory(logDir)) return log;
    for (const auto& e : fs::directory_iterator(logDir)) log += ReadFile(e.path());
    return log;
  }
  // Each step must be present and stand after the one before it. The list shows the rule of the
  // shutdown: OnUninit first stops whatever still works, and only then does ExitInstance release
  // the libraries that work relied on.
  void ExpectShutDownInOrder(const std::string& log) {
    const std::vector<std::string> steps = {
        "CDownSvrApp::OnUninit Begin",
        "CDownSvrApp::OnUninit MGRDownloadIns()->StopWork()",
        "CDownSvrApp::OnUninit UNITLINK_StopMediaService()",
        "CDownSvrApp::OnUninit NetLoginIns()->StopWork()",
        "CDownSvrApp::OnUninit NetProcIns()->StopWork()",
        "CDownSvrApp::OnUninit FILERELAY_StopWork End",
        "CDownSvrApp::OnUninit CHttpService::Stop()",
        "CDownSvrApp::OnUninit CMainThread stopped",
        "CDownSvrApp::OnUninit CRedisConnPool stopped",
        "CDownSvrApp::OnUninit CWifiStationRegistry::Clear()",
        "CDownSvrApp::ExitInstance Begin",
        "CDownSvrApp::ExitInstance UNITLINK_UnInitialize",
        "CDownSvrApp::ExitInstance FEEDTAP_UnInitialize",
        "CDownSvrApp::ExitInstance FILERELAY_UnInitialize",
        "CDownSvrApp::ExitInstance VOLWARDEN_UnInitialize",
        "CDownSvrApp::ExitInstance DELNetProc",
        "CDownSvrApp::ExitInstance DELNetLogin",
        "CDownSvrApp::ExitInstance DELSUBSDevStatus",
        "CDownSvrApp::ExitInstance End",
        "CDownSvrApp::ExitInstance FRAMEKIT_UnInitialize",
        "CDownSvrApp::ExitInstance leftover SpoolScribe and MuxSmith ended",
    };
    const auto pos = Positions(log, steps);
    for (size_t i = 0; i < steps.size(); ++i) {
      // Checked before the order, since a missing step has the position npos, the largest value,
      // and would pass as coming last.
      ASSERT_NE(pos[i], std::string::npos) << steps[i] << "\n" << log;
      if (i > 0) {
        EXPECT_LT(pos[i - 1], pos[i]) << steps[i];
      }
    }
  }

  testdb::TestDatabase db_{false};
  TestDir dir_;
  uint16_t clientPort_ = 0;
  uint16_t devPort_ = 0;
};

TEST_F(NoltFetchdStartupTest, AnswersOnTheClientPortAndShutsDownInOrderOnExit) {
  auto p = Start();
  ASSERT_TRUE(p->WaitForOutput("Start.....Please cin command:", 20000)) << p->Output();

  RawMsgClient client(clientPort_);
  ASSERT_TRUE(client.connected()) << clientPort_ << "\n" << Log();
  // Read after the client has connected, when the lines about opening the ports have been written.
  const std::string startLog = Log();
  // The database comes first and the client port after the device port, so clients find nothing
  // open until the parts behind it are up.
  const std::vector<std::string> steps = {
      "CGPSService::InitDatabase Success",
      "CGPSService::InitDevNet Success. usDevPort:" + std::to_string(devPort_),
      "CGPSService::OnInitNetCli Success. usClientPort:" + std::to_string(clientPort_),
      "CGPSService::PrepareService Success"};
  const auto at = Positions(startLog, steps);
  for (size_t i = 0; i < steps.size(); ++i) {
    ASSERT_NE(at[i], std::string::npos) << steps[i] << "\n" << startLog;
    if (i > 0) {
      EXPECT_LT(at[i - 1], at[i]) << steps[i];
    }
  }

  // Status: subtype 14, exactly 8 bytes, nothing downloading.
  ASSERT_TRUE(client.Send(0x44, 13, ""));
  RawReply status = client.Read();
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(0x44, status.type);
  EXPECT_EQ(14, status.subType);
  EXPECT_EQ(0, status.result);
  // The length is given explicitly because the payload is eight zero bytes, which a plain C string
  // would cut to nothing.
  EXPECT_EQ(std::string(8, '\0'), status.payload);

  // Keep-alive: whatever its payload, an empty reply of 0x1001.
  ASSERT_TRUE(client.Send(0x45, 0x1001, "ping!"));
  RawReply alive = client.Read();
  ASSERT_TRUE(alive.ok);
  EXPECT_EQ(0x1001, alive.subType);
  EXPECT_EQ("", alive.payload);

  // Media download with a session nobody holds: refused, nothing sent after the reply.
  ASSERT_TRUE(client.Send(3, 5, MediaRequest(3, "dev1", "D:\\gStorage\\a.mp4"), "nosuchsession123"));
  RawReply refused = client.Read();
  ASSERT_TRUE(refused.ok);
  EXPECT_EQ(6, refused.subType);
  EXPECT_EQ(1, refused.result);
  // Gives a wrongly started transfer 300 ms to send something after the refusal.
  EXPECT_TRUE(client.Silent(300));

  // A known session passes the check; downloading is not switched on before the login.
  ASSERT_TRUE(client.Send(3, 5, MediaRequest(3, "dev1", "D:\\gStorage\\a.mp4"), "goodsession"));
  RawReply busy = client.Read();
  ASSERT_TRUE(busy.ok);
  // A result other than the 1 of the unknown session shows that the session was accepted and the
  // request failed at a later check.
  EXPECT_EQ(103, busy.result);

  // Unknown kind: result 1; a short request and another subtype: no reply.
  ASSERT_TRUE(client.Send(3, 5, MediaRequest(4, "dev1", "x"), "goodsession"));
  EXPECT_EQ(1, client.Read().result);
  // Neither this short request nor the next one with subtype 4 may be answered, so one silent
  // stretch afterwards covers both.
  ASSERT_TRUE(client.Send(3, 5, std::string(100, '\0'), "goodsession"));
  ASSERT_TRUE(client.Send(3, 4, MediaRequest(3, "dev1", "x"), "goodsession"));
  EXPECT_TRUE(client.Silent(300));

  // The device port is open too.
  RawMsgClient device(devPort_);
  EXPECT_TRUE(device.connected());

  p->Write("exit\n");
  EXPECT_EQ(p->Wait(20000), 0) << p->Output();
  const std::string log = Log();
  ExpectShutDownInOrder(log);
  // The log keeps the first four characters of a session and masks the rest, so "nosuchsession123"
  // may appear as "nosu***" but not at greater length.
  EXPECT_EQ(log.find("goodsession"), std::string::npos) << "sessions are logged masked";
  EXPECT_EQ(log.find("nosuchsession"), std::string::npos);
  EXPECT_NE(log.find("nosu***"), std::string::npos) << log;
  // The process has ended, so a connection here would mean that something else still holds its
  // port.
  EXPECT_FALSE(RawMsgClient(clientPort_).connected());
}

TEST_F(NoltFetchdStartupTest, WaitsForTheDatabaseEveryTwoSecondsAndStopsOnSigterm) {
  // A free port has no listener, so connecting to the database fails at once and does not run into
  // a timeout.
  const uint16_t closed = FreeTcpPort();
  WriteDatabaseIni(closed);
  auto p = Start();
  // Host and port are part of the message, which also proves that the service read the rewritten
  // file.
  const std::string failed = " CGPSService::InitDatabase Failed(" + db_.facts().host + "," +
                             std::to_string(closed) + ")";
  ASSERT_TRUE(p->WaitForOutput(failed, 20000)) << p->Output();
  // The clock starts when the test sees the first failure, which may be a little after it
  // happened.
  const auto first = std::chrono::steady_clock::now();
  // The second attempt comes about 2 s after the first.
  while (p->Output().find(failed) == p->Output().rfind(failed) &&
         std::chrono::steady_clock::now() - first < std::chrono::seconds(6))
    p->WaitForOutput("\x01", 100);
  // The loop above runs while the first and the last place of the message are the same, so it ends
  // with the second failure or after 6 seconds. Waiting for a character the program does not print
  // serves as a pause of 100 ms.
  const auto gap = std::chrono::steady_clock::now() - first;
  EXPECT_NE(p->Output().find(failed), p->Output().rfind(failed)) << p->Output();
  // Allows less than the full 2 seconds because a first failure noticed late makes the measured
  // gap shorter.
  EXPECT_GE(gap, std::chrono::milliseconds(1500));
  EXPECT_FALSE(RawMsgClient(clientPort_).connected()) << "no port before the database";

  // The database comes back: the service comes up on its next attempt.
  WriteDatabaseIni(db_.facts().port);
  // The file changed while the program was running, so it has to read the database settings again
  // for a new attempt. Ten seconds leave room for several.
  ASSERT_TRUE(p->WaitForOutput("Start.....Please cin command:", 10000)) << p->Output();
  RawMsgClient client(clientPort_);
  ASSERT_TRUE(client.Send(0x44, 13, ""));
  EXPECT_EQ(14, client.Read().subType);

  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(20000), 0) << p->Output();
  ExpectShutDownInOrder(Log());
}

TEST_F(NoltFetchdStartupTest, SigtermDuringTheDatabaseRetryEndsCleanly) {
  // Written before the start, so the program is still in its retry loop when the signal comes.
  WriteDatabaseIni(FreeTcpPort());
  auto p = Start();
  ASSERT_TRUE(p->WaitForOutput("CGPSService::InitDatabase Failed", 20000)) << p->Output();
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(20000), 0) << p->Output();
  // Even a start that got no further than the database must go through the regular shutdown.
  EXPECT_NE(Log().find("CDownSvrApp::OnUninit Begin"), std::string::npos);
}

TEST_F(NoltFetchdStartupTest, ADevicePortInUseStopsTheStartWithoutClientPort) {
  // The test holds the device port itself. The zeroed address means every interface, so the
  // service cannot bind the port next to it.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(devPort_);
  ASSERT_EQ(0, ::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ::listen(holder, 1);
  auto p = Start();
  ASSERT_TRUE(p->WaitForOutput("CGPSService::InitDevNet Failed. usDevPort:" + std::to_string(devPort_), 20000))
      << p->Output();
  // The device port is opened before the client port, so a failure there has to leave the client
  // port closed.
  EXPECT_FALSE(RawMsgClient(clientPort_).connected());
  // The program stays alive after the failed start and still obeys its console.
  p->Write("exit\n");
  EXPECT_EQ(p->Wait(20000), 0) << p->Output();
  ::close(holder);
}

// A task path reaches its handler, and a session-like parameter never reaches the log.
TEST_F(NoltFetchdStartupTest, HttpOnTheClientPortReachesTheHttpService) {
  auto p = Start();
  ASSERT_TRUE(p->WaitForOutput("Start.....Please cin command:", 20000)) << p->Output();
  RawMsgClient http(clientPort_);
  // HTTP arrives on the same port as the binary messages, so the service has to tell them apart by
  // their first bytes. TaskID is left out on purpose.
  ASSERT_TRUE(http.SendRaw("GET /GetDownFileTaskProgress.do?jsession=secret HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::string reply = http.ReadAll(2000);
  EXPECT_EQ(0u, reply.find("HTTP/1.1 200 OK\r\n")) << reply;
  // The complaint about the missing parameter can come only from the handler of this path, so it
  // proves more than the status line does.
  EXPECT_NE(std::string::npos, reply.find("Can't find TaskID in parameters")) << reply;
  p->Write("exit\n");
  EXPECT_EQ(p->Wait(20000), 0);
  EXPECT_EQ(Log().find("secret"), std::string::npos);
}

// The shell hands the task paths the download manager: the same file added twice is one task.
TEST_F(NoltFetchdStartupTest, AnAddedTaskReachesTheDownloadManager) {
  // The request below names user 1, so that user has to exist.
  ASSERT_TRUE(db_.Exec("insert into user_info(ID, Account, Name) values(1, 'admin', 'A')"));
  auto p = Start();
  ASSERT_TRUE(p->WaitForOutput("Start.....Please cin command:", 20000)) << p->Output();
  // "Connection: close" makes the server end the connection after its reply, so ReadAll need not
  // wait for its time limit. 0 and 60 seconds mean the first minute of the day.
  const std::string add =
      "GET /AddDownFileTask.do?UserID=1&DevIDNO=10001&FilePath=/rec/a.264&FileDate=20240105&"
      "FileBeginTimeSeconds=0&FileEndTimeSeconds=60&Channel=1&FileLength=100 HTTP/1.1\r\n"
      "Host: x\r\nConnection: close\r\n\r\n";
  std::string replies[2];
  // The requests run one after the other, each on a new connection, so the second meets a task
  // that is already stored.
  for (std::string& reply : replies) {
    RawMsgClient http(clientPort_);
    ASSERT_TRUE(http.SendRaw(add));
    reply = http.ReadAll(5000);
    EXPECT_NE(std::string::npos, reply.find("\"add task success\"")) << reply;
  }
  const std::string id = db_.Scalar("select ID from down_file_task where FilePath='/rec/a.264'");
  // The ID in the reply is compared with the one the database gave the row.
  EXPECT_NE(std::string::npos, replies[0].find("\"TaskID\" : " + id)) << replies[0];
  // Compares from the blank line on, which leaves out the headers, as those may differ between two
  // equal answers.
  EXPECT_EQ(replies[0].substr(replies[0].find("\r\n\r\n")),
            replies[1].substr(replies[1].find("\r\n\r\n")));
  EXPECT_EQ("1", db_.Scalar("select count(*) from down_file_task"));
  p->Write("exit\n");
  EXPECT_EQ(p->Wait(20000), 0);
}

TEST_F(NoltFetchdStartupTest, AnOldSettingsFileBesideTheMainOneDecidesTheClientPort) {
  const uint16_t oldPort = FreeTcpPort();
  // Names a different client port but the same device port, so the port that answers tells which
  // file was used.
  std::ofstream(Inst() + "OldFetchd.ini")
      << "[NETWORK]\r\nPORT_CLIENT=" << oldPort << "\r\nPORT_DEV=" << devPort_ << "\r\n";
  auto p = Start();
  ASSERT_TRUE(p->WaitForOutput("Start.....Please cin command:", 20000)) << p->Output();
  EXPECT_FALSE(RawMsgClient(clientPort_).connected());
  RawMsgClient client(oldPort);
  ASSERT_TRUE(client.Send(0x45, 0x1001, ""));
  EXPECT_EQ(0x1001, client.Read().subType);
  p->Write("exit\n");
  EXPECT_EQ(p->Wait(20000), 0);
  // The main file must still be there with its own content; using the old file may not replace it.
  EXPECT_NE(ReadFile(Inst() + "NoltFetchd.ini").find("GUID="), std::string::npos);
}

// A copy of /bin/sleep under a helper program's name, running from `folder`.
std::unique_ptr<SpawnedProgram> FakeHelper(const std::string& folder, const std::string& name) {
  fs::create_directories(folder);
  // A program started from a copy has the copy's path as its executable, which is how a helper of
  // one installation can be told from that of another. The sleep of 60 seconds is longer than the
  // test's waits for it.
  fs::copy_file("/bin/sleep", folder + name, fs::copy_options::overwrite_existing);
  return std::make_unique<SpawnedProgram>(folder + name, std::vector<std::string>{"60"},
                                          std::vector<std::string>{});
}

// A redis-server of its own (the mariadb fixture is this program's only one).
struct LocalRedis {
  // When the script fails the port stays 0, which the test must check before it uses the object.
  explicit LocalRedis(std::string folder) : dir(std::move(folder)) {
    SpawnedProgram start(std::string(NOLT_SOURCE_DIR) + "/scripts/redis-local.sh", {"start", dir}, {});
    if (start.Wait(20000) != 0) return;
    std::ifstream in(dir + "/redis.env");
    std::string line;
    while (std::getline(in, line)) {
      // Cuts off the key in front of the value: 5 characters for "port=" and 9 for "password=".
      if (line.rfind("port=", 0) == 0) port = std::stoi(line.substr(5));
      if (line.rfind("password=", 0) == 0) password = line.substr(9);
    }
  }
  // Stops the server even when a check ends the test early. The test declares this object first,
  // so it is destroyed after the service that uses it.
  ~LocalRedis() {
    SpawnedProgram stop(std::string(NOLT_SOURCE_DIR) + "/scripts/redis-local.sh", {"stop", dir}, {});
    stop.Wait(20000);
  }
  std::string dir;
  int port = 0;
  std::string password;
};

// Counts the connections in the server's client list that have chosen this database. A redis-cli
// that fails lists nothing and so counts as 0.
int RedisClientsOfDatabase(const LocalRedis& redis, int db) {
  SpawnedProgram cli("/usr/bin/redis-cli",
                     {"-h", "127.0.0.1", "-p", std::to_string(redis.port), "-a", redis.password,
                      "--no-auth-warning", "client", "list"},
                     {});
  cli.Wait(5000);
  int count = 0;
  // The blank at the end keeps database 1 from matching "db=13".
  const std::string needle = " db=" + std::to_string(db) + " ";
  for (size_t at = cli.Output().find(needle); at != std::string::npos;
       at = cli.Output().find(needle, at + 1))
    ++count;
  return count;
}

TEST_F(NoltFetchdStartupTest, RedisNginxAndLeftoverHelpersOfThisInstallation) {
  const LocalRedis redis(dir_.path() + "redis-server");
  ASSERT_NE(redis.port, 0) << "redis-server did not start";
  // Not the default database 0, which redis-cli itself uses, so the count holds no connection of
  // the test's own.
  constexpr int kRedisDb = 13;
  fs::create_directories(Inst() + "redis");
  // The port and the password come from redis.conf in the installation, while the database number
  // comes from database.ini.
  std::ofstream(Inst() + "redis/redis.conf")
      << "port " << redis.port << "\nrequirepass " << redis.password << "\n";
  std::ofstream(Inst() + "database.ini", std::ios::app) << "[Redis]\r\nDB=" << kRedisDb << "\r\n";
  // The installed configuration uses the fixed port 8090, which may be taken on the test machine,
  // so it is swapped for a free one.
  const uint16_t nginxPort = FreeTcpPort();
  {
    std::string conf = ReadFile(Inst() + "nginx/conf/nginx.conf");
    const std::string from = "listen 127.0.0.1:8090;";
    // Replacing at npos would throw, so a changed configuration file is reported here instead.
    ASSERT_NE(conf.find(from), std::string::npos);
    conf.replace(conf.find(from), from.size(), "listen 127.0.0.1:" + std::to_string(nginxPort) + ";");
    std::ofstream(Inst() + "nginx/conf/nginx.conf") << conf;
  }
  std::ofstream(Inst() + "NoltFetchd.ini", std::ios::app) << "[NGINX]\r\nIS_START=1\r\n";

  // These run before the service does, so it finds them as leftovers at its start. The third has
  // the same name but lies outside the installation and must survive.
  auto scribe = FakeHelper(Inst() + "bin/", "SpoolScribe");
  auto smith = FakeHelper(Inst() + "bin/", "MuxSmith");
  auto foreign = FakeHelper(dir_.path() + "elsewhere/bin/", "SpoolScribe");
  auto p = Start();
  ASSERT_TRUE(p->WaitForOutput("Start.....Please cin command:", 20000)) << p->Output();
  // A wait that gives nullopt means the program is still running, so the first two must have
  // ended.
  EXPECT_NE(scribe->Wait(5000), std::nullopt) << "leftover SpoolScribe of this installation";
  EXPECT_NE(smith->Wait(5000), std::nullopt) << "leftover MuxSmith of this installation";
  // Asked after the two others have ended, so the clean-up has already taken place; a wait of 0
  // only looks.
  EXPECT_EQ(foreign->Wait(0), std::nullopt) << "another installation's program runs on";

  // Nginx and the Redis connections may come up after the prompt, so both are polled.
  EXPECT_TRUE(WaitUntil([&] { return RawMsgClient(nginxPort).connected(); })) << Log();
  EXPECT_TRUE(WaitUntil([&] { return RedisClientsOfDatabase(redis, kRedisDb) > 0; })) << Log();

  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(20000), 0) << p->Output();
  const std::string log = Log();
  ExpectShutDownInOrder(log);
  EXPECT_NE(log.find("xNginxSvrRunner::StartRunner"), std::string::npos);
  EXPECT_NE(log.find("xNginxSvrRunner::FreeRunner"), std::string::npos);
  EXPECT_EQ(log.find("no Redis pool"), std::string::npos) << log;
  // Redis notes a closed connection in its own time.
  EXPECT_TRUE(WaitUntil([&] { return RedisClientsOfDatabase(redis, kRedisDb) == 0; }))
      << "the pool closed its connections";
  EXPECT_TRUE(WaitUntil([&] { return !RawMsgClient(nginxPort).connected(); }))
      << "nginx ended with the service";
  // Nobody else ends this program, which would otherwise sleep on for the rest of its 60 seconds.
  foreign->Signal(SIGKILL);
}

// A port counts as taken when something accepts a connection on it.
bool PortsFree(std::initializer_list<uint16_t> ports) {
  for (uint16_t port : ports)
    if (RawMsgClient(port).connected()) return false;
  return true;
}

TEST_F(NoltFetchdStartupTest, SecondInstanceRunsBesideOnPortsAThousandHigher) {
  // This test needs the fixed default ports, so on a machine where they are in use it is skipped
  // and does not fail.
  if (!PortsFree({6609, 6610, 7609, 7610})) GTEST_SKIP() << "default ports in use";
  // Overwrites the file from SetUp. Without its port lines the service falls back to 6609 for
  // clients and 6610 for devices.
  std::ofstream(Inst() + "NoltFetchd.ini") << "[CONFIG]\r\nGUID=\r\n";
  auto first = Start();
  ASSERT_TRUE(first->WaitForOutput("Start.....Please cin command:", 20000)) << first->Output();
  // Built by hand because Start() has no place for the instance number. Both processes share the
  // installation and the runtime folder.
  auto second = std::make_unique<SpawnedProgram>(
      Inst() + "bin/NoltFetchd", std::vector<std::string>{"/instanceindex=1", "-noservice"},
      std::vector<std::string>{"NOLT_RUNTIME_DIR=" + dir_.path(),
                               "NOLT_SYSTEMD_UNIT_DIR=" + dir_.path(), "NOTIFY_SOCKET="});
  ASSERT_TRUE(second->WaitForOutput("Start.....Please cin command:", 20000)) << second->Output();
  // Index 1 moves both ports up by 1000: 6609 becomes 7609 and 6610 becomes 7610.
  for (uint16_t port : {6609, 6610, 7609, 7610}) EXPECT_TRUE(RawMsgClient(port).connected()) << port;
  RawMsgClient client(7609);
  ASSERT_TRUE(client.Send(0x44, 13, ""));
  EXPECT_EQ(14, client.Read().subType);
  second->Signal(SIGTERM);
  EXPECT_EQ(second->Wait(20000), 0) << second->Output();
  // Stopping one instance may not take down the other, although both run from the same folder.
  EXPECT_TRUE(RawMsgClient(6609).connected()) << "the first instance goes on";
  first->Write("exit\n");
  EXPECT_EQ(first->Wait(20000), 0) << first->Output();
  // Each instance logs to a folder of its own, so Log() does not contain the second one's lines.
  EXPECT_TRUE(fs::is_directory(Inst() + "bin/Log/NoltFetchd_1/"));
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Moves on by one character after each hit, so overlapping places count as well.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(NoltFetchdStartupTest, TheLoginsConfigurationWordSwitchesDownloadingOnAndOff) {
  LoginSimProcess sim;
  // The simulated login sends the word 4 from the start, which is the one that switches
  // downloading on.
  ASSERT_TRUE(sim.Start({"--config", "4"}));
  std::ofstream(Inst() + "NoltFetchd.ini", std::ios::app)
      << "[SIGNON]\r\nLoginIP=127.0.0.1\r\nLoginPort=" << sim.Port() << "\r\n";
  auto p = Start();
  ASSERT_TRUE(p->WaitForOutput("Start.....Please cin command:", 20000)) << p->Output();
  const std::string login = sim.WaitLine("LOGIN", 10000);
  EXPECT_NE(login.find("result=0"), std::string::npos) << login;
  // The device download is offered, not run: the status report counts nothing.
  EXPECT_EQ(sim.WaitLine("STATUS", 10000), "STATUS 0 0 session=ok");

  // Waits until the log holds `part` `n` times.
  auto logHas = [&](const std::string& part, size_t n) {
    for (int i = 0; i < 100 && Count(Log(), part) < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return Count(Log(), part) == n;
  };
  // The word's work follows its log line: wait for the port to close.
  auto closes = [](uint16_t port) {
    for (int i = 0; i < 50 && RawMsgClient(port).connected(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return !RawMsgClient(port).connected();
  };
  const std::string starts = "CDownSvrApp::OnServerConfig 0x4: downloading starts";
  const std::string stops = "CDownSvrApp::OnServerConfig 0x0: downloading stops";
  ASSERT_TRUE(logHas(starts, 1)) << Log();
  EXPECT_TRUE(logHas("CMgrDownload::ManageProcess Begin", 1)) << Log();
  EXPECT_TRUE(logHas("CDownSvrApp::OnServerConfig CMainThread::Start", 1));
  {
    // The inner block closes this connection before the test goes on to probe whether the port is
    // shut.
    RawMsgClient client(clientPort_);
    ASSERT_TRUE(client.Send(0x44, 13, ""));
    EXPECT_EQ(14, client.Read().subType);
  }

  // The same word again changes nothing.
  ASSERT_TRUE(sim.Control("config 4"));
  // There is no event to wait for when nothing should happen, so the test gives a second start
  // half a second to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(1u, Count(Log(), starts));

  // Off: the device download manager, the client port and the device port stop.
  ASSERT_TRUE(sim.Control("config 0"));
  ASSERT_TRUE(logHas(stops, 1)) << Log();
  EXPECT_TRUE(logHas("CMgrDownload::ManageProcess End", 1)) << Log();
  EXPECT_TRUE(closes(clientPort_));
  EXPECT_TRUE(closes(devPort_));

  // On again: only file relay and the device download manager come back.
  ASSERT_TRUE(sim.Control("config 4"));
  ASSERT_TRUE(logHas(starts, 2)) << Log();
  EXPECT_TRUE(logHas("CMgrDownload::ManageProcess Begin", 2)) << Log();
  // Still one start of the main thread, the one from the first word: switching on again does not
  // bring the ports back, as the next two checks confirm.
  EXPECT_EQ(1u, Count(Log(), "CDownSvrApp::OnServerConfig CMainThread::Start"));
  EXPECT_FALSE(RawMsgClient(clientPort_).connected());
  EXPECT_FALSE(RawMsgClient(devPort_).connected());

  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(20000), 0) << p->Output();
  const std::string log = Log();
  ExpectShutDownInOrder(log);
  EXPECT_NE(sim.WaitLine("GONE", 5000), "") << "the login ends with the service";
  // One end belongs to the word 0 and the other to the final stop, so each of the two begins has
  // been matched.
  EXPECT_EQ(2u, Count(log, "CMgrDownload::ManageProcess End"));
}

}  // namespace
