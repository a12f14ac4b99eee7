/*
 * Fills request headers in place and tests received ones; both wider checks start from the mark
 * and version test, then read further fields, so the full 48 bytes must be present before they are
 * called.
 */
#include "platform/netwire/NetMsgHeader.h"

#include <cstring>

void InitRequestHeader(NetMsgHeader* head, BYTE msgType, WORD subType, DWORD totalLen,
                       const char* session, WORD extra) {
  head->cMark = NET_MSG_MARK;
  head->cVersion = NET_MSG_VERSION;
  head->cMsgType = msgType;
  head->wSubType = subType;
  head->dwLength = totalLen;
  if (session) {
    size_t len = strnlen(session, NET_MSG_SESSION_LEN);
    memcpy(head->szSession, session, len);
    // A session of 32 or more characters leaves no zero inside the field; cTerminator, directly
    // behind it, then ends the text.
    if (len < NET_MSG_SESSION_LEN) head->szSession[len] = 0;
    head->cTerminator = 0;
  } else {
    head->szSession[0] = 0;
  }
  head->cResult = 0;
  head->wExtra = extra;
}

// Neither length nor cResult is judged here, so a reply carrying an error code still passes.
bool CheckReplyHeader(const NetMsgHeader* head, BYTE msgType, WORD replySubType) {
  return IsMsgHeader(head) && head->cMsgType == msgType && head->wSubType == replySubType;
}

bool IsMsgHeader(const void* buf) {
  const BYTE* p = static_cast<const BYTE*>(buf);
  return p[0] == NET_MSG_MARK && p[1] == NET_MSG_VERSION;
}

bool CheckHeaderLength(const NetMsgHeader* head, DWORD total) {
  return IsMsgHeader(head) && head->dwLength == total;
}
