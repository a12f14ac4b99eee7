// The sink's slots: the unused notifications do nothing unless a sink wants them, and each
// reaches the override of its own slot.
#include "platform/signon/CNetLoginBase.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Leaves all the OnNotify slots to the base class, so a call on this sink runs the default bodies.
struct PlainSink : CNetLoginBase {
  void OnLogin(int, int) override {}
  void OnTimer() override {}
  void OnSessionReset() override {}
};

// Each override records its slot number times 100 plus the argument it got, so one integer shows
// both which override ran and that the value arrived intact.
struct PickySink : PlainSink {
  std::vector<int> calls;
  void OnNotify4(const void*, int length) override { calls.push_back(4 * 100 + length); }
  void OnNotify14(const void*, int length) override { calls.push_back(14 * 100 + length); }
  void OnNotify23(const void*, int length) override { calls.push_back(23 * 100 + length); }
  void OnServerNotify(int code) override { calls.push_back(10 * 100 + code); }
};

// Calls through a base reference, so virtual dispatch picks the override.
void CallAll(CNetLoginBase& sink) {
  const char data[8] = {};
  sink.OnNotify4(data, 1);
  sink.OnNotify5(data, 1);
  sink.OnNotify6(data, 1);
  sink.OnNotify7(data, 1);
  sink.OnNotify8(data, 1);
  sink.OnNotify9(data, 1);
  sink.OnServerNotify(2);
  sink.OnDeviceNotify(2, "DEV1");
  sink.OnNotify12(data, 1);
  sink.OnNotify13(data, 1);
  sink.OnNotify14(data, 2);
  sink.OnConfigChanged(4);
  // A pointer to a virtual member still dispatches virtually, so this loop would reach an override
  // too.
  for (auto slot : {&CNetLoginBase::OnNotify16, &CNetLoginBase::OnNotify17, &CNetLoginBase::OnNotify18,
                    &CNetLoginBase::OnNotify19, &CNetLoginBase::OnNotify20, &CNetLoginBase::OnNotify21,
                    &CNetLoginBase::OnNotify22})
    (sink.*slot)(data, 1);
  sink.OnNotify23(data, 3);
}

TEST(CNetLoginBase, UnusedNotificationsDoNothingUnlessOverridden) {
  PlainSink plain;
  CallAll(plain);  // every default is empty
  PickySink picky;
  CallAll(picky);
  // Order counts: slot 4 with length 1 gives 401, slot 10 with code 2 gives 1002, then 1402 and
  // 2303.
  EXPECT_EQ(picky.calls, (std::vector<int>{401, 1002, 1402, 2303}));
}

}  // namespace
