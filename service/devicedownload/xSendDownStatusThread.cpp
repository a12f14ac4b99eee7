/*
 * Carries three device lists from the manager to the platform server and reports back whether they
 * must be sent again. SetLists has to be called before the thread starts, because the lists have
 * no lock. Execute then sends them and passes the opposite of the outcome to SetSendNow, so a
 * failure asks for another report.
 */
#include "service/devicedownload/xSendDownStatusThread.h"

#include "service/devicedownload/CMgrDownload.h"
#include "service/devicedownload/DeviceDownloadContext.h"
#include "service/devicedownload/DownSvrRecords.h"

xSendDownStatusThread::xSendDownStatusThread(CMgrDownload* manager) : m_manager(manager) {
  SetFreeOnTerminate(1);
  m_manager->SenderBorn();
}

// The last touch of the manager.
xSendDownStatusThread::~xSendDownStatusThread() { m_manager->SenderGone(); }

bool xSendDownStatusThread::SetLists(const std::vector<std::string>& finished,
                                     const std::vector<std::string>& stopped,
                                     const std::vector<std::string>& downloading) {
  m_lists[0] = finished;
  m_lists[1] = stopped;
  m_lists[2] = downloading;
  return true;
}

bool xSendDownStatusThread::SendLists() {
  if (m_lists[0].empty() && m_lists[1].empty() && m_lists[2].empty()) return true;
  const std::vector<uint8_t> request = BuildDownStatusRequest(m_lists[0], m_lists[1], m_lists[2]);
  // Starts as a refusal, so a reply that leaves it unwritten does not pass for success; only 0
  // means the lists were taken.
  BYTE result = 1;
  return m_manager->GetContext().sendRequest(DOWN_SVR_SUB_SEND_DOWN_STATUS, request.data(),
                                             static_cast<DWORD>(request.size()),
                                             DOWN_SVR_SUB_SEND_DOWN_STATUS_ACK, &result, nullptr) &&
         result == 0;
}

void xSendDownStatusThread::Execute() { m_manager->SetSendNow(!SendLists()); }
