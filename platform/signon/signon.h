// signon: the login to the platform's login server.
//
// SIGNON_StartLogin starts one thread that connects to the login server, logs in with the
// server type, this server's identity and its credential, keeps the connection alive and,
// when the server goes away, logs in again after a pause that doubles up to its longest.
// Every callback of the sink (login results, the timer, notifications) comes on that one
// thread, and none comes after SIGNON_StopLogin has returned. Every status result is 0 for
// success.
//
// Settings, read at each SIGNON_StartLogin from the settings file (by default "<base>.ini"
// in the parent of the program folder): section SIGNON, keys LoginIP ("127.0.0.1"),
// LoginPort (6600) and LoginKey (the credential, empty by default); the identity is
// SERVER_IDNO of section NETWORK for instance 0, of INSTANCE_n for instance n (default "D"
// and n + 1), as the service's own settings read it.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "platform/signon/CNetLoginBase.h"
#include "platform/win/WinTypes.h"

#define SIGNON_DEFAULT_PORT 6600

// Counted: the library lives from the first Initialize to the last UnInitialize, which
// stops a login still running.
int SIGNON_Initialize(int serverType, const char* baseName, int instance);
int SIGNON_UnInitialize();
// Another settings file (a replacement file, or a test's): its identity at once, the rest
// at the next StartLogin.
int SIGNON_SetSettingsFile(const char* path);

// Nonzero when a login already runs or the sink is null.
int SIGNON_StartLogin(CNetLoginBase* sink);
// Ends the login thread and waits for it; safe when none runs.
int SIGNON_StopLogin();

// This server's IDNO, asked afresh by every caller: the settings' identity from
// SIGNON_Initialize (or SIGNON_SetSettingsFile, or SIGNON_SetIDNO) on, read again when the
// login starts, and then the one the login server confirms.
std::string SIGNON_GetIDNO();
void SIGNON_SetIDNO(const std::string& idno);
// The session of the current login; empty while not logged in.
std::string SIGNON_GetSession();
// 1 while logged in, else 0.
int SIGNON_GetLoginSuc();
// The platform server that answers this server's requests, as the login server named it.
std::string SIGNON_GetSvrIP();
uint16_t SIGNON_GetSvrPort();
// The login server itself, where status reports go (datagrams on its port).
sockaddr_in SIGNON_GetSvrAddr();
// The configuration word of the last login or change.
uint32_t SIGNON_GetSvrConfig();
// This server's numeric id as the login server assigned it; 0 before the first login.
uint32_t SIGNON_GetSvrID();

// Periods, for tests: how often the sink's OnTimer comes (1000 ms), the first and the
// longest pause between login attempts (1000 ms doubling to 30000 ms), and the keep-alive
// (10000 ms; a connection silent for three of them counts as gone, and so does a login
// unanswered for that long).
void SIGNON_SetPeriods(DWORD timerMs, DWORD firstRetryMs, DWORD maxRetryMs, DWORD keepAliveMs);
