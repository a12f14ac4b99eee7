// portgate: the TCP server of the client port. One listening port per server object;
// a connection whose first bytes are the message header's mark and version carries binary
// messages, any other carries HTTP. Results are 0 for success.
#pragma once

#include <netinet/in.h>

#include "platform/bufyard/bufyard.h"
#include "platform/portgate/CNetProcBase.h"
#include "platform/portgate/IPortgateServer.h"
#include "platform/portgate/PortgateTypes.h"

// Reference-counted: the library runs from the first Initialize to the last UnInitialize,
// which stops every server still bound.
int PORTGATE_Initialize();
int PORTGATE_UnInitialize();

// Listens on the port (0 picks a free one) on all IPv4 interfaces for the server object,
// with the default bounds.
int PORTGATE_StartServ(WORD port, IPortgateServer* server, int reserved);
// The same with the caller's bounds (null: the defaults).
int PORTGATE_StartServEx(WORD port, IPortgateServer* server, const PortgateServLimits* limits);
PortgateServLimits PORTGATE_DefaultServLimits();
// Null: level 2 lines go to standard error.
void PORTGATE_SetLogFunc(PORTGATE_LOGFUNC func);
// Closes the port and every connection of the server; returns once no callback into the
// server or a processor of its connections runs. Refused from inside such a callback.
int PORTGATE_StopServ(IPortgateServer* server);
// The port a server listens on, 0 when it is not served.
WORD PORTGATE_GetServPort(IPortgateServer* server);

// Hands download management to the server object's HandleManageDown, the arguments
// unchanged; 1 when the server is not served. StopServ waits for such a call to end.
int PORTGATE_ManageDown(IPortgateServer* server, intptr_t param1, intptr_t param2);

// Answers a message with a header of its type, the subtype, the result and the payload.
int PORTGATE_SendResponse(const PortgateMessage* msg, WORD subType, BYTE result,
                          const void* payload, DWORD payloadLen);
// Queues bytes on a connection, in order; 0 when accepted.
int PORTGATE_SendData(const void* data, DWORD len, PORTGATE_CONN conn);
// Queues length bytes of an open file from offset, in order with the other sends, written
// by the kernel straight from the file as the peer takes them. A peer that takes nothing
// for stallSeconds (0: no limit) ends the connection. The library owns fd from the call on
// (closed when done, also on refusal). 0 when accepted: then done is called exactly once,
// on a library thread, never inside this call, and before PORTGATE_StopServ returns.
int PORTGATE_SendFile(PORTGATE_CONN conn, int fd, uint64_t offset, uint64_t length,
                      DWORD stallSeconds, PORTGATE_SENDFILE_DONE done, void* ctx);
// Sends the descriptor's message (wLen bytes) as one UDP datagram and frees its buffer.
int PORTGATE_SendIOBuffer(NETIO_BUFFER* desc, int flags, const sockaddr_in* to);

// Binds a processor (or unbinds with null). Unbinding waits for a call into the old
// processor on another thread to end, and closes the connection once its queued sends are
// written. Binding fails on a closed or closing connection.
int PORTGATE_RelateConnProc(PORTGATE_CONN conn, CNetProcBase* proc);
// Seconds without traffic after which the connection is closed; 0 never.
int PORTGATE_SetRecvTimeout(PORTGATE_CONN conn, DWORD seconds);
// Sends queued and not yet written; 0 on a closed connection.
int PORTGATE_GetSendIOCount(PORTGATE_CONN conn, DWORD* count);
// *broken = 1 when the connection is gone (also for an unknown handle).
int PORTGATE_CheckSockConn(PORTGATE_CONN conn, DWORD* broken);
// A holder's reference keeps a closed connection's state answerable; the count after.
int PORTGATE_AddRefConn(PORTGATE_CONN conn);
int PORTGATE_ReleaseConn(PORTGATE_CONN conn);
