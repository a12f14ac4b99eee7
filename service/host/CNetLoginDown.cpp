/*
 * Links the login library's callbacks to the rest of the download service. A login result hands
 * the session on to the other libraries and, after a success, the server's address and
 * configuration word as well. The timer callback drives two periodic jobs, the status report and
 * the request for this server's information, each with its own timestamps. Session resets and
 * server notifications only raise a flag that a later timer call acts on, while device
 * notifications take effect at once.
 */
#include "service/host/CNetLoginDown.h"

#include <cstring>
#include <string>

#include "foundation/CFileLogger.h"
#include "foundation/xLazyInstance.h"
#include "foundation/xTick.h"
#include "platform/askwire/askwire.h"
#include "platform/bufyard/bufyard.h"
#include "platform/feedtap/feedtap.h"
#include "platform/houndkit/houndkit.h"
#include "platform/mediaquay/mediaquay.h"
#include "platform/portgate/portgate.h"
#include "platform/signon/signon.h"
#include "service/NewFlow/CDownloadManager.h"
#include "service/devicedownload/CMgrDownload.h"
#include "service/host/CGPSService.h"
#include "service/host/ProcessObjects.h"
#include "platform/netwire/NetMsgHeader.h"
#include "platform/netwire/NetMsgTypes.h"
#include "platform/netwire/NetRequestClient.h"

namespace {

// The body is two 32-bit counters, devices at 0 and files at 4.
constexpr DWORD kStatusLength = NET_MSG_HEADER_LEN + 8;
constexpr size_t kIdnoPayload = 40;
constexpr DWORD kServerInfoLength = 640;
constexpr size_t kWlanIp1At = 504;
constexpr size_t kWlanIp2At = 536;
constexpr size_t kWlanPortAt = 632;

xLazyInstance<CNetLoginDown> g_netLogin;

// A text of the reply that ends at its first zero byte, at the latest at the record's end.
std::string ReplyText(const BYTE* reply, size_t at) {
  // The scan is bounded by the record: a text at 504 may use at most 640 - 504 = 136 bytes. The
  // caller must have checked that the reply holds 640 bytes.
  const char* p = reinterpret_cast<const char*>(reply + at);
  return std::string(p, strnlen(p, kServerInfoLength - at));
}

}  // namespace

CNetLoginDown* NetLoginIns() { return g_netLogin.Get(); }

void DELNetLogin() { g_netLogin.Delete(); }

CNetLoginDown::CNetLoginDown() {
  // Starting the attempt time at now delays the first information request by one retry period. The
  // first status report does not wait, because its report-now flag starts set.
  const int64_t now = xGetTickCount64();
  m_tLastStatus = m_tLastInfo = m_tLastInfoAttempt = now;
}

// The login library was given this object as its sink, so the login has to end before the object
// does.
CNetLoginDown::~CNetLoginDown() { StopWork(); }

int CNetLoginDown::StartWork() {
  GetFileLogger()->WriteLog(2, "CNetLoginDown::StartWork, SIGNON_StartLogin bRunning=%d",
                            m_bRunning);
  if (m_bRunning) return 0;
  GetFileLogger()->WriteLog(2, "CNetLoginDown::StartWork, SIGNON_StartLogin");
  SIGNON_StartLogin(this);
  m_bRunning = 1;
  return 1;
}

int CNetLoginDown::StopWork() {
  if (!m_bRunning) return 0;
  GetFileLogger()->WriteLog(2, "CNetLoginDown::StopWork, SIGNON_StopLogin");
  SIGNON_StopLogin();
  m_bRunning = 0;
  return 1;
}

void CNetLoginDown::SetServerConfigHook(ServerConfigHook hook) {
  std::lock_guard<std::mutex> lock(m_hookMutex);
  m_serverConfigHook = std::move(hook);
}

void CNetLoginDown::CallServerConfig(uint32_t config) {
  // The hook is copied under the lock and called after it is released, so a hook that sets a new
  // hook does not deadlock.
  ServerConfigHook hook;
  {
    std::lock_guard<std::mutex> lock(m_hookMutex);
    hook = m_serverConfigHook;
  }
  if (hook) hook(&config);
}

void CNetLoginDown::OnLogin(int result, int /*attempt*/) {
  const std::string session = SIGNON_GetSession();
  // The session and the run info are passed on after a failed login too; the steps below the
  // success test are not.
  FEEDTAP_SetSession(session.c_str());
  HOUNDKIT_SetRunInfo(MapLoginResultToRunInfo(result));
  m_tLastLogin = xGetTickCount64();
  if (!SIGNON_GetLoginSuc()) return;
  MEDIAQUAY_SetDirSvr(SIGNON_GetSvrIP().c_str(), SIGNON_GetSvrPort());
  MEDIAQUAY_SetSession(session.c_str());
  CallServerConfig(SIGNON_GetSvrConfig());
}

void CNetLoginDown::OnTimer() {
  SendServerStatus();
  RequestServerInfo();
}

void CNetLoginDown::OnSessionReset() { m_bInfoNeeded = 1; }

void CNetLoginDown::OnServerNotify(int code) {
  // The flag lifts the refresh period only; the retry period since the last attempt still applies.
  if (code == 2) m_bInfoNeeded = 1;
}

void CNetLoginDown::OnDeviceNotify(int kind, const char* devIdno) {
  if (kind == 2 || kind == 3) MGRDownloadIns()->StopDeviceDownload(devIdno);
}

void CNetLoginDown::OnConfigChanged(uint32_t config) { CallServerConfig(config); }

void CNetLoginDown::SendServerStatus() {
  const int64_t now = xGetTickCount64();
  // With a last report at 100000 and a period of 30000, a call at 129999 returns and one at 130000
  // reports.
  if (!m_bReportNow && now - m_tLastStatus < m_periods.statusReportMs) return;
  NETIO_BUFFER desc{};
  if (BUFYARD_GetNetIOBuffer(&desc) == 0 && desc.wSize >= kStatusLength) {
    const std::string session = SIGNON_GetSession();
    memset(desc.pBuf, 0, kStatusLength);
    InitRequestHeader(reinterpret_cast<NetMsgHeader*>(desc.pBuf), NET_MSG_TYPE_SVR_STATUS,
                      NET_SUB_SVR_STATUS, kStatusLength, session.c_str(), 0);
    int32_t devices = 0, files = 0;
    MGRDownloadIns()->GetDownloadCounts(&devices, &files);
    memcpy(desc.pBuf + NET_MSG_HEADER_LEN, &devices, sizeof devices);
    memcpy(desc.pBuf + NET_MSG_HEADER_LEN + 4, &files, sizeof files);
    desc.wLen = static_cast<WORD>(kStatusLength);
    const sockaddr_in addr = SIGNON_GetSvrAddr();
    PORTGATE_SendIOBuffer(&desc, 0, &addr);  // frees the buffer; the result does not matter
  }
  // The time moves on even when no buffer was available, so the next try comes a full period later
  // and not on the next timer call.
  m_bReportNow = 0;
  m_tLastStatus = now;
}

void CNetLoginDown::RequestServerInfo() {
  const int64_t now = xGetTickCount64();
  if (!m_bInfoNeeded && now - m_tLastInfo < m_periods.infoRefreshMs) return;
  // The second gate spaces out failures. With a good reply at 1000000 the refresh is due from
  // 1300000; if that attempt fails and ends at 1300500, the next one may start at 1310500.
  if (now - m_tLastInfoAttempt < m_periods.infoRetryMs) return;

  BYTE payload[kIdnoPayload] = {};
  const std::string idno = SIGNON_GetIDNO();
  // At most 39 bytes are copied, so the last byte of the zeroed field stays as the terminator.
  memcpy(payload, idno.data(), std::min(idno.size(), kIdnoPayload - 1));
  const std::string session = SIGNON_GetSession();
  BYTE result = 0;
  BYTE* reply = nullptr;
  DWORD replyLen = 0;
  if (SendTcpRequest(session.c_str(), NET_MSG_TYPE_DOWN_SVR, NET_SUB_SERVER_INFO, payload, sizeof payload,
                     NET_SUB_SERVER_INFO_ACK, &result, &reply, &replyLen, SIGNON_GetSvrIP().c_str(),
                     SIGNON_GetSvrPort()) == 0 &&
      result == GPS_OK && replyLen >= kServerInfoLength) {
    // The two records take 368 + 272 = 640 bytes, exactly the length checked above.
    memcpy(m_ServerRecord, reply, sizeof m_ServerRecord);
    memcpy(m_SecondRecord, reply + sizeof m_ServerRecord, sizeof m_SecondRecord);
    uint16_t port = 0;
    memcpy(&port, reply + kWlanPortAt, sizeof port);
    ASKWIRE_SetSvrWLanAddr(ReplyText(reply, kWlanIp1At).c_str(),
                           ReplyText(reply, kWlanIp2At).c_str(), port);
    g_DownloadManager.SetHasSetSvrWLanAddr();
    // Cleared after a good reply only, so a failed request stays due and is repeated after the
    // retry period.
    m_bInfoNeeded = 0;
    m_tLastInfo = xGetTickCount64();
  }
  // The reply buffer belongs to this function whatever the outcome; when none was delivered the
  // pointer is still null and the delete does nothing.
  delete[] reply;
  // Read again after the request, so the time spent waiting for the server does not shorten the
  // pause before the next attempt.
  m_tLastInfoAttempt = xGetTickCount64();
}
