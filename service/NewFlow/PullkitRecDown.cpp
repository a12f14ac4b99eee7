/*
 * Opens, starts and ends one pullkit download, whose handle in m_handle, nonzero while open, is
 * the state that Start and Close share.
 */
#include "service/NewFlow/PullkitRecDown.h"

namespace {
void NoMsg(int, int, void*) {}
void NoData(const char*, int, int64_t, int, void*) {}
}  // namespace

bool CPullkitRecDown::Start(const char* devIDNO, const char* devFile, int64_t offset, void* context,
                            PULLKIT_MsgCB onMsg, PULLKIT_DownDataCB onData) {
  if (IsOpen()) return false;
  int64_t handle = 0;
  PULLKIT_RDOpenRecDown(&handle);
  PULLKIT_RDSetDownMsgCB(handle, context, onMsg);
  PULLKIT_RDSetDownDataCB(handle, context, onData);
  m_handle = handle;
  PULLKIT_RDStartDown(handle, devIDNO, devFile, 3, offset, 0);
  return true;
}

void CPullkitRecDown::Close() {
  // The exchange lets one of several Close calls take the handle, so the download is stopped and
  // closed once.
  const int64_t handle = m_handle.exchange(0);
  if (handle == 0) return;
  PULLKIT_RDSetDownMsgCB(handle, nullptr, NoMsg);
  PULLKIT_RDSetDownDataCB(handle, nullptr, NoData);
  PULLKIT_RDStopDown(handle);
  PULLKIT_RDCloseDown(handle);
}
