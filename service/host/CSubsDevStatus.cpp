/*
 * Wraps one feedtap subscription in an object made on first use. The constructor opens the handle,
 * StartWork installs the static OnData with this object as its context, and OnData passes each
 * block to the user's callback.
 */
#include "service/host/CSubsDevStatus.h"

#include "foundation/xLazyInstance.h"

namespace {

xLazyInstance<CSubsDevStatus> g_subsDevStatus;

}  // namespace

CSubsDevStatus* GetSubsDevStatus() { return g_subsDevStatus.Get(); }

void DELSUBSDevStatus() { g_subsDevStatus.Delete(); }

CSubsDevStatus::CSubsDevStatus() { FEEDTAP_OpenSubscribe(&m_hSubs, 1); }

CSubsDevStatus::~CSubsDevStatus() {
  // Stops the work while the handle is still open; does nothing if it was not started.
  StopWork();
  FEEDTAP_CloseSubscribe(m_hSubs);
}

void CSubsDevStatus::SetSubsServer(const char* ip, uint16_t port, int kind) {
  FEEDTAP_SetSubsServer(m_hSubs, ip, port, kind);
}

int CSubsDevStatus::StartWork(DataCallback callback, void* user, int value) {
  if (m_bStarted) return 0;
  // Stored before the subscription starts, so that the first OnData already finds them.
  m_callback = callback;
  m_user = user;
  FEEDTAP_SetSubsDataCB(m_hSubs, this, &CSubsDevStatus::OnData, value);
  FEEDTAP_StartWork(m_hSubs);
  m_bStarted = 1;
  return 1;
}

int CSubsDevStatus::StopWork() {
  if (!m_bStarted) return 0;
  FEEDTAP_StopWork(m_hSubs);
  m_bStarted = 0;
  return 1;
}

void CSubsDevStatus::OnData(void* context, const void* data, int length, int /*value*/) {
  auto* self = static_cast<CSubsDevStatus*>(context);
  if (self->m_callback) self->m_callback(data, length, self->m_user);
}
