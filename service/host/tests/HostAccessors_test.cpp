// Accessors of the shell that nothing in the service calls: the main thread's database pool,
// flag and single-instance check, the message session and the reserved server slot.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/netwire/NetMsgHeader.h"
#include "service/host/CMainThread.h"
#include "service/host/CNetServBase.h"

namespace {

TEST(CMainThreadAccessors, PoolFlagAndRunningInstance) {
  const std::string dir = "/tmp/mainthread_instance_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  setenv("NOLT_RUNTIME_DIR", dir.c_str(), 1);
  {
    CMainThread first;
    EXPECT_EQ(first.GetDBPool(), nullptr);  // no pool opened
    first.SetFlag(7);
    EXPECT_FALSE(first.CheckRunningInstance());  // takes the name
    EXPECT_TRUE(first.CheckRunningInstance());   // it exists now
    CMainThread second;
    EXPECT_TRUE(second.CheckRunningInstance());
  }
  CMainThread later;
  EXPECT_FALSE(later.CheckRunningInstance());  // released with its holder
  unsetenv("NOLT_RUNTIME_DIR");
  std::filesystem::remove_all(dir);
}

TEST(CNetServBaseAccessors, MessageSessionAndReservedSlot) {
  NetMsgHeader head{};
  memcpy(head.szSession, "0123456789abcdef0123456789ABCDEF", 32);  // fills the field
  PortgateMessage msg{&head, nullptr, 0, 0};
  EXPECT_EQ(GetMsgSession(&msg), "0123456789abcdef0123456789ABCDEF");
  memset(head.szSession, 0, sizeof head.szSession);
  memcpy(head.szSession, "s1", 2);
  EXPECT_EQ(GetMsgSession(&msg), "s1");
  EXPECT_EQ(GetMsgSession(nullptr), "");

  struct Server : CNetServBase {
    void CallReserved() { HandleReserved(); }
  } server;
  server.CallReserved();  // empty
  EXPECT_FALSE(server.IsStarted());
}

}  // namespace
