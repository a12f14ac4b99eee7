// One subscription of the subscription client (device status). The service never creates
// it; the shut-down deletes it when someone did.
#pragma once

#include <cstdint>

#include "platform/feedtap/feedtap.h"

class CSubsDevStatus {
 public:
  // Hands a data block of the subscription to the user.
  using DataCallback = void (*)(const void* data, int length, void* user);

  CSubsDevStatus();
  ~CSubsDevStatus();  // stops and closes the subscription
  CSubsDevStatus(const CSubsDevStatus&) = delete;
  CSubsDevStatus& operator=(const CSubsDevStatus&) = delete;

  void SetSubsServer(const char* ip, uint16_t port, int kind);
  // 1 when started, 0 when it runs already.
  int StartWork(DataCallback callback, void* user, int value);
  // 1 when stopped, 0 when it was not started.
  int StopWork();

 private:
  static void OnData(void* context, const void* data, int length, int value);

  FEEDTAP_HANDLE m_hSubs = nullptr;
  int32_t m_bStarted = 0;
  DataCallback m_callback = nullptr;
  void* m_user = nullptr;
};

CSubsDevStatus* GetSubsDevStatus();
void DELSUBSDevStatus();
