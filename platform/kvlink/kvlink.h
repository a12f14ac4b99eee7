// kvlink: the Redis client library that the service loads at run time (libkvlink.so in the
// program folder). Plain C entry points over pooled hiredis connections; the service never links
// against it and reaches it only through dlopen/dlsym (foundation/xRedisDll.h).
//
// Conventions: status results are 0 for success; a handle is an opaque pointer that the library
// hands out and takes back. Every buffer is given with its capacity and is never written past it.
#pragma once

#include <stddef.h>

#define KVLINK_API extern "C" __attribute__((visibility("default")))

// Status values besides 0.
enum {
    KVLINK_ERR_ARGS = 1,      // null handle, key or buffer
    KVLINK_ERR_CONNECT = 2,   // no connection to the server (refused, AUTH or SELECT failed)
    KVLINK_ERR_REPLY = 3,     // the server answered with an error or an unexpected type
    KVLINK_ERR_NOTFOUND = 4,  // key or field does not exist
    KVLINK_ERR_TOOSMALL = 5,  // the value does not fit the caller's buffer; nothing copied
};

// Message delivered to a subscription, on the subscription's own thread.
typedef void (*KVLINK_MessageCallback)(void* context, const char* channel, const void* data,
                                       int length);

// Library reference count: every loader calls Init once after loading and Free once before
// unloading. The last Free stops every pool and subscription still open.
KVLINK_API int KVLINK_Init(void);
KVLINK_API void KVLINK_Free(void);

// Pools. StartEx connects once (AUTH with a non-empty password, SELECT of the database) to check
// the server; only then is *pool set. Start uses database 0.
KVLINK_API int KVLINK_Start(const char* host, int port, const char* password, void** pool);
KVLINK_API int KVLINK_StartEx(const char* host, int port, const char* password, int database,
                              void** pool);
KVLINK_API int KVLINK_Stop(void* pool);

// Keys and strings. SetTimeOut sets the key's time to live in seconds.
KVLINK_API int KVLINK_SetTimeOut(void* pool, const char* key, int seconds);
KVLINK_API int KVLINK_SetStr(void* pool, const char* key, const char* value);
// The value as text (valid on the calling thread until its next GetStr), or null when the key is
// missing or the call failed. A value holding NUL bytes is cut at the first NUL.
KVLINK_API const char* KVLINK_GetStr(void* pool, const char* key, const char* fallback);
KVLINK_API int KVLINK_SetBin(void* pool, const char* key, const void* data, int length);
// *length: in the buffer's capacity, out the value's length (also when it does not fit).
KVLINK_API int KVLINK_GetBin(void* pool, const char* key, void* buffer, int* length);
KVLINK_API int KVLINK_DeleteKey(void* pool, const char* key);

// Hashes.
KVLINK_API int KVLINK_HSetBin(void* pool, const char* key, const char* field, const void* data,
                              int length);
KVLINK_API int KVLINK_HGetBin(void* pool, const char* key, const char* field, void* buffer,
                              int* length);
KVLINK_API int KVLINK_HDeleteKey(void* pool, const char* key, const char* field);

// Lists.
// Number of values in the list, -1 on failure.
KVLINK_API int KVLINK_llen(void* pool, const char* key);
// Appends one value at the tail; the new length of the list (above 0), -1 on failure.
KVLINK_API int KVLINK_listPushbackBin(void* pool, const char* key, const void* data, int length);
// Removes the head value into the buffer (*capacity in: capacity, out: the value's length) and
// returns the bytes copied; 0 for an empty list, -1 on failure. A head value longer than the
// capacity stays in the list and gives -1 with its length in *capacity.
KVLINK_API int KVLINK_lpop(void* pool, const char* key, void* buffer, int* capacity);
// Values start..stop (Redis LRANGE indexes) packed into the buffer, each as a 4-byte
// little-endian length and its bytes; *length: in capacity, out bytes used (or needed).
KVLINK_API int KVLINK_lrangeBin(void* pool, const char* key, int start, int stop, void* buffer,
                                int* length);
KVLINK_API int KVLINK_ltrim(void* pool, const char* key, int start, int stop);

KVLINK_API int KVLINK_PublishBin(void* pool, const char* channel, const void* data, int length);

// Subscriptions: one connection and one reader thread each. Begin connects (with a connect
// time-out in milliseconds for BeginEx, 0 for the default); Subscribe adds a channel (pattern 1:
// a glob pattern) whose messages go to the callback; SubscribeEx adds several at once.
KVLINK_API int KVLINK_SubscribeBegin(void** subscription, const char* host, int port,
                                     const char* password);
KVLINK_API int KVLINK_SubscribeBeginEx(void** subscription, const char* host, int port,
                                       const char* password, int connectTimeoutMs);
KVLINK_API int KVLINK_Subscribe(void* subscription, const char* channel,
                                KVLINK_MessageCallback callback, void* context, int pattern);
KVLINK_API int KVLINK_SubscribeEx(void* subscription, const char** channels, int count,
                                  KVLINK_MessageCallback callback, void* context, int pattern);
// Stops the reader thread (no callback runs after it returns) and frees the subscription.
KVLINK_API int KVLINK_SubscribeEnd(void* subscription);

// Raw connections, borrowed from a pool for a caller's own commands. GetAConnection waits up to
// waitMs (0: do not wait) for a free connection. ReleseAConnection gives it back; broken 1 (or a
// connection that has seen an error) closes it instead.
KVLINK_API int KVLINK_GetAConnection(void* pool, void** connection, int waitMs, int reserved);
KVLINK_API int KVLINK_ReleseAConnection(void* pool, void* connection, int broken, int reserved);
// Replies are hiredis redisReply objects, freed with KVLINK_RawFreeReply. The command text is
// split at blanks into arguments (it is never used as a format).
KVLINK_API int KVLINK_RawDoCommand(void* connection, const char* command, void** reply);
KVLINK_API int KVLINK_RawDoCommandArgv(void* connection, int count, const char** texts,
                                       const size_t* lengths, void** reply);
KVLINK_API int KVLINK_RawAppendCommand(void* connection, const char* command);
KVLINK_API int KVLINK_RawAppendCommandArgv(void* connection, int count, const char** texts,
                                           const size_t* lengths);
KVLINK_API int KVLINK_RawGetReply(void* connection, void** reply);
KVLINK_API void KVLINK_RawFreeReply(void* connection, void* reply);
