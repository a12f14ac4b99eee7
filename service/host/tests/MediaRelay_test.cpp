// label: db
// fixtures: mariadb
// link: testdb
// The message server in this process on a free port, filerelay working: what a platform
// client gets for stored and not stored files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "db/TestDatabase.h"
#include "platform/win/tests/support/TestDir.h"
#include "platform/filerelay/filerelay.h"
#include "platform/portgate/portgate.h"
#include "platform/win/DriveMap.h"
#include "service/dbaccess/CDBLogBase.h"
#include "service/host/CMsgClientMedia.h"
#include "service/host/CNetProcDown.h"
#include "service/tests/support/RawMsgClient.h"

namespace {

namespace fs = std::filesystem;

// Holds one complete server per test: an own database, a folder tree standing for drive D, and the
// listener. SetUp fills the data first and starts the server last, so a client never meets a
// half-prepared state; TearDown runs while db_ and dir_ still exist, because members die after it.
class MediaRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    ASSERT_TRUE(db_.Exec("insert into user_session(Session, UserID) values('goodsession', 7)"));
    fs::create_directories(dir_.path() + "d/gStorage/dev1");
    fs::create_directories(dir_.path() + "d/private");
    content_.resize(300000);
    // Multiplying by 7 makes the bytes run through all 256 values before repeating, so data sent
    // from a wrong offset shows. Byte 1000, for example, is 7000 mod 256 = 88.
    for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>(i * 7);
    std::ofstream(dir_.path() + "d/gStorage/dev1/a.mp4", std::ios::binary) << content_;
    std::ofstream(dir_.path() + "d/private/key.pem") << "secret";
    std::ofstream(dir_.path() + "drivemap.ini") << "[DRIVES]\r\nD=" << dir_.path() << "d\r\n";
    // With this map D:\gStorage\dev1\a.mp4 stands for d/gStorage/dev1/a.mp4 below the test folder.
    SetDriveMapFile(dir_.path() + "drivemap.ini");
    PORTGATE_Initialize();
    FILERELAY_StartWork();
    // Port 0 leaves the choice to the system, so the real number has to be asked for afterwards.
    ASSERT_TRUE(NetProcIns()->StartWork(0));
    port_ = PORTGATE_GetServPort(NetProcIns());
  }
  void TearDown() override {
    // The server stops before the libraries it runs on are shut down, and the drive map is emptied
    // so that the next test doesn't inherit this folder.
    NetProcIns()->StopWork();
    FILERELAY_StopWork();
    DELNetProc();
    GetUserLogWriter()->CloseLog();
    PORTGATE_UnInitialize();
    SetDriveMapFile("");
  }

  testdb::TestDatabase db_{false};
  TestDir dir_;
  std::string content_;
  uint16_t port_ = 0;
};

TEST_F(MediaRelayTest, StoredFileIsSentFromItsOffsetAfterAGoodReply) {
  RawMsgClient client(port_);
  ASSERT_TRUE(client.Send(3, 5, MediaRequest(3, "dev1", "D:\\gStorage\\dev1\\a.mp4", 1000, 5000),
                          "goodsession"));
  RawReply reply = client.Read();
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(6, reply.subType);
  EXPECT_EQ(0, reply.result);
  EXPECT_EQ(content_.substr(1000, 5000), client.ReadAll(1000));
}

TEST_F(MediaRelayTest, FilesOutsideTheStorageFoldersAreRefused) {
  // The key file exists, so its refusal cannot come from a missing file. A direct path, one
  // through "..", a path without a drive and a missing file in an allowed folder share result 103.
  for (const char* name : {"D:\\private\\key.pem", "D:\\gStorage\\..\\private\\key.pem",
                           "/etc/passwd", "D:\\gStorage\\dev1\\none.mp4"}) {
    RawMsgClient client(port_);
    ASSERT_TRUE(client.Send(3, 5, MediaRequest(3, "dev1", name), "goodsession"));
    RawReply reply = client.Read();
    ASSERT_TRUE(reply.ok) << name;
    EXPECT_EQ(103, reply.result) << name;
    EXPECT_EQ("", client.ReadAll(300)) << name;
  }
}

TEST_F(MediaRelayTest, PlaybackSendsTheWholeFileAndWritesTheUserLog) {
  RawMsgClient client(port_);
  ASSERT_TRUE(client.Send(3, 5, MediaRequest(5, "dev1", "D:\\gStorage\\dev1\\a.mp4"), "goodsession"));
  RawReply reply = client.Read();
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(0, reply.result);
  EXPECT_EQ(content_, client.ReadAll(1000));
  std::string row;
  // The log row may arrive later than the file, so the query is repeated for up to 100 x 50 ms = 5
  // s and stops at the first row.
  for (int i = 0; i < 100 && row.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    row = db_.Scalar("select concat(UsrID,'|',MainType,'|',SubType,'|',DevIDNO) from user_log");
  }
  EXPECT_EQ("7|3|6|dev1", row);
}

TEST_F(MediaRelayTest, AThirtyTwoCharacterSessionIsReadWhole) {
  const std::string session(32, 'S');
  ASSERT_TRUE(db_.Exec("insert into user_session(Session, UserID) values('" + session + "', 9)"));
  // A session cut to 31 characters would find this row and give user 8 instead of 9.
  ASSERT_TRUE(db_.Exec("insert into user_session(Session, UserID) values('" + session.substr(0, 31) + "', 8)"));
  RawMsgClient client(port_);
  // The header's 32 session bytes carry no terminator; the byte after them is always 0.
  ASSERT_TRUE(client.Send(3, 5, MediaRequest(3, "dev1", "D:\\gStorage\\dev1\\a.mp4", 0, 10), session));
  RawReply reply = client.Read();
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(0, reply.result);
  EXPECT_EQ(content_.substr(0, 10), client.ReadAll(1000));
  int userId = 0;
  EXPECT_TRUE(CMsgClientMedia::GetUserIdBySession(session, &userId));
  EXPECT_EQ(9, userId);
  // The quotes must be compared as part of the session text; read as SQL, the condition would
  // match some row.
  EXPECT_FALSE(CMsgClientMedia::GetUserIdBySession("x' or '1'='1", &userId));
  EXPECT_FALSE(CMsgClientMedia::GetUserIdBySession("", &userId));
}

TEST_F(MediaRelayTest, StartAndStopRefuseTheirSecondCall) {
  EXPECT_FALSE(NetProcIns()->StartWork(0)) << "already started";
  EXPECT_EQ(port_, PORTGATE_GetServPort(NetProcIns()));
  EXPECT_TRUE(NetProcIns()->StopWork());
  EXPECT_FALSE(NetProcIns()->StopWork());
  EXPECT_FALSE(RawMsgClient(port_).connected());
  // The new start may get another port, so the client below asks for it again instead of using
  // port_.
  ASSERT_TRUE(NetProcIns()->StartWork(0));  // handlers come anew
  RawMsgClient client(PORTGATE_GetServPort(NetProcIns()));
  ASSERT_TRUE(client.Send(0x44, 13, ""));
  EXPECT_EQ(14, client.Read().subType);
}

}  // namespace
