// cuewire: control messages between copies of one program. The running copy listens on a
// Unix socket named after its single-instance name; another copy of the same user sends it
// a code and two values, which reach the registered callback on the listener's thread.
// Results are 0 for success, as in every in-house library.
#pragma once

#include <cstdint>
#include <string>

typedef void (*CUEWIRE_MsgCallback)(int32_t code, int32_t value1, int32_t value2, void* user);

// Code asking the running copy to come to the front.
#define CUEWIRE_CODE_ACTIVATE 1

// Starts listening under the name; nonzero when a live listener already has it or the
// socket cannot be made.
int CUEWIRE_Initialize(const char* name);
// Stops listening; no callback runs after it returns.
int CUEWIRE_UnInitialize();
int CUEWIRE_RegMsgCB(CUEWIRE_MsgCallback callback, void* user);
// The title the running copy is known by (kept for the log lines of the library).
int CUEWIRE_SetMsgTitle(const char* title);
// Sends one message to the copy listening under the name; nonzero when none listens or
// the message could not be delivered.
int CUEWIRE_SendMsg(const char* name, int32_t code, int32_t value1, int32_t value2);

// Socket file of a name, in the runtime folder of the single-instance locks.
std::string CUEWIRE_SocketPath(const char* name);
