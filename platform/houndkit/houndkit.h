// houndkit: watchdogs. Threads register a dog, feed it every cycle and mark numbered steps;
// a monitor thread logs one line for each dog that goes unfed too long, and feeds the
// systemd watchdog while the process dog is open. Every status result is 0 for success.
#pragma once

#include <cstdint>

typedef struct HOUNDKIT_DOG_TAG* HOUNDKIT_HANDLE;

// Where the library's lines go; stderr by default.
typedef void (*HOUNDKIT_LOGFUNC)(int level, const char* text);
void HOUNDKIT_SetLogFunc(HOUNDKIT_LOGFUNC func);

// Counted; the monitor runs from the first Initialize to the last UnInitialize.
int HOUNDKIT_Initialize();
int HOUNDKIT_UnInitialize();

// The process dog: the key names the process, the record (24 bytes) tells its ports.
int HOUNDKIT_OpenFeedDog(const char* key, const void* record);
int HOUNDKIT_CloseFeedDog();
// The process's run state (a small code chosen by the caller), kept for whoever asks.
int HOUNDKIT_SetRunInfo(int code);
int HOUNDKIT_GetRunInfo();

// A thread dog named by its source and line. The handle stays valid until DelThrdDog;
// calls with a null handle do nothing.
int HOUNDKIT_AddThrdDogEx(HOUNDKIT_HANDLE* out, const char* source, int line);
int HOUNDKIT_FeedThrdDog(HOUNDKIT_HANDLE dog);
int HOUNDKIT_SetThrdDogStep(HOUNDKIT_HANDLE dog, int step);
int HOUNDKIT_DelThrdDog(HOUNDKIT_HANDLE dog);

// Seconds without feeding after which a dog counts as stalled (default 300).
void HOUNDKIT_SetStallSeconds(int seconds);
// Dogs now stalled (each is logged once per stall).
int HOUNDKIT_GetStalledCount();
