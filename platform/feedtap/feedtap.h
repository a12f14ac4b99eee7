// feedtap: the subscription client. The service initialises it, tells it the login session
// after every login and may open subscriptions whose data blocks reach a callback. This
// stand-in keeps the session and the subscriptions; no subscription server delivers data
// here, so a started subscription stays silent. Every status result is 0 for success.
#pragma once

#include <cstdint>
#include <string>

typedef struct FEEDTAP_SUBS_TAG* FEEDTAP_HANDLE;
// A data block of a subscription: the context given with the callback, the block, its length.
typedef void (*FEEDTAP_DATA_CB)(void* context, const void* data, int length, int value);

// Counted; the last UnInitialize stops and closes every subscription left open.
int FEEDTAP_Initialize(int flags);
int FEEDTAP_UnInitialize();
int FEEDTAP_SetSession(const char* session);
std::string FEEDTAP_GetSession();

int FEEDTAP_OpenSubscribe(FEEDTAP_HANDLE* out, int kind);
int FEEDTAP_CloseSubscribe(FEEDTAP_HANDLE handle);
int FEEDTAP_SetSubsServer(FEEDTAP_HANDLE handle, const char* ip, uint16_t port, int kind);
int FEEDTAP_SetSubsDataCB(FEEDTAP_HANDLE handle, void* context, FEEDTAP_DATA_CB callback,
                          int value);
int FEEDTAP_StartWork(FEEDTAP_HANDLE handle);
int FEEDTAP_StopWork(FEEDTAP_HANDLE handle);
