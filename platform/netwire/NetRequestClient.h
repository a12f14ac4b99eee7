// The request client of the binary message protocol: one question, one answer.
// Results are 0 for a complete, matching reply and 1 otherwise; a reply payload is a new
// array that the caller frees with delete[] (an empty array when the payload is empty).
#pragma once

#include "platform/netwire/NetMsgHeader.h"
#include "platform/netwire/NetSockUtils.h"

#define NET_SOCK_BUFFER_SIZE 512000
#define NET_RECV_CHUNK 1460
#define NET_UDP_MAX_DATAGRAM 1460

// Connects (10000 ms), exchanges with 30000 ms send and receive time-outs, closes.
int SendTcpRequest(const char* session, BYTE msgType, WORD subType, const BYTE* payload,
                   DWORD payloadLen, WORD replySubType, BYTE* result, BYTE** replyPayload,
                   DWORD* replyLen, const char* host, WORD port);

int NetSendAndRecv(SOCKET s, const char* session, BYTE msgType, WORD subType, const BYTE* payload,
                   DWORD payloadLen, WORD replySubType, BYTE* result, BYTE** replyPayload,
                   DWORD* replyLen, DWORD sendTimeoutMs, DWORD recvTimeoutMs);

// 0 with a connected non-blocking socket; 1 with *s set to INVALID_SOCKET.
int ConnectWithTimeout(SOCKET* s, const char* host, WORD port, DWORD timeoutMs);
int ConnectSockAddr(SOCKET* s, const sockaddr_in* addr, DWORD timeoutMs);
// 1 for the invalid socket; else shuts down both ways, closes and returns 0.
int CloseSocket(SOCKET s);

// One datagram out (header with the given extra value, then the payload), one back.
int NetSendAndRecvUdp(SOCKET s, const char* session, BYTE msgType, WORD subType, WORD extra,
                      const BYTE* payload, DWORD payloadLen, WORD replySubType,
                      BYTE** replyPayload, DWORD* replyLen, const sockaddr_in* to);
int SendUdpRequest(const char* session, BYTE msgType, WORD subType, WORD extra,
                   const BYTE* payload, DWORD payloadLen, WORD replySubType, BYTE** replyPayload,
                   DWORD* replyLen, const char* host, WORD port);
