// Socket helpers of the request client, on POSIX sockets. Results are 0 for success and 1
// for failure unless a count is noted.
#pragma once

#include <netinet/in.h>

#include <cstddef>

#include "platform/win/WinTypes.h"

typedef int SOCKET;
#define INVALID_SOCKET (-1)

// Ignores SIGPIPE, so that a send to a closed peer fails instead of ending the process;
// true on failure.
bool NetStartup();
void NetCleanup();

// Host name or dotted text to the first IPv4 address; 1 when unknown or 0.0.0.0.
int ResolveHostIPv4(const char* name, in_addr* addr);

int SetReuseAddr(SOCKET s);
int SetNonBlocking(SOCKET s);
int SetBroadcast(SOCKET s);
int SetLinger(SOCKET s, bool on, int seconds);
int SetSendBufferSize(SOCKET s, int bytes);
int SetRecvBufferSize(SOCKET s, int bytes);
// Multicast TTL 10, then joins the group on any interface; true when the join fails.
bool JoinMulticastGroup(SOCKET s, const char* group);

int CreateUdpSocket(SOCKET* s);
int CreateBoundUdpSocket(SOCKET* s, WORD port);
int CreateListenSocket(SOCKET* s, WORD port);
// INVALID_SOCKET on failure; the accepted socket is non-blocking with linger 0.
SOCKET AcceptConnection(SOCKET listenSock, sockaddr_in* peer);

// Waits for readability (or writability) or an error; the number of ready sockets.
int WaitSocket(SOCKET s, bool write, DWORD ms);
int WaitSocketReadWrite(SOCKET s, DWORD ms, bool* readable, bool* writable);
// Up to 64 distinct sockets; ready[i] tells whether sockets[i] is ready. The ready count.
int SelectSockets(const SOCKET* sockets, int count, bool* ready, bool write, DWORD ms);

// Bytes sent: stops early when a wait for writability times out; 0 when a send fails.
int SendAll(SOCKET s, const void* data, int len, DWORD ms);
int SendOnce(SOCKET s, const void* data, int len);
int RecvOnce(SOCKET s, void* buf, int size);
// 0 on time-out, -1 when the connection is closed or failed, else the byte count.
int RecvWithTimeout(SOCKET s, void* buf, int size, DWORD ms);

int SendTo(SOCKET s, const void* data, int len, const sockaddr_in* to);
int SendToWithTimeout(SOCKET s, const void* data, int len, const sockaddr_in* to, DWORD ms);
int RecvFrom(SOCKET s, void* buf, int size, sockaddr_in* from);
int RecvFromWithTimeout(SOCKET s, void* buf, int size, sockaddr_in* from, DWORD ms);
int SendToHost(SOCKET s, const void* data, int len, const char* host, WORD port);
int SendToHostWithTimeout(SOCKET s, const void* data, int len, const char* host, WORD port,
                          DWORD ms);
// Linux reports ICMP errors only on connected UDP sockets; nothing to switch off. 0 when
// the last error was a reset or refusal, 1 otherwise.
int DisableUdpConnReset(SOCKET s);

bool SockAddrEqual(const sockaddr_in* a, const sockaddr_in* b);
bool SockAddrSameHost(const sockaddr_in* a, const sockaddr_in* b);
bool SockAddrMatches(const sockaddr_in* a, const char* text, WORD port);
// Exactly four dot-separated decimal parts of 0 to 255.
bool IsIPv4Text(const char* text);
