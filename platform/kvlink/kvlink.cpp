// The exported entry points: handle registry, reference count and one Redis command each.
#include "platform/kvlink/kvlink.h"

#include "platform/kvlink/KvPool.h"
#include "platform/kvlink/KvSubscription.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using kvlink::KvPool;
using kvlink::KvSubscription;

namespace {

using Reply = std::unique_ptr<redisReply, kvlink::ReplyDeleter>;

// Handles are checked against the registry, so a stale or doubly stopped handle is refused, and a
// pool stays alive while a call on another thread still uses it.
std::mutex g_lock;
// Init calls not yet matched by a Free. Like both maps below, it is read and changed only under
// g_lock.
int g_refs = 0;
// The key is the pool's own address, which is also the handle the caller holds. A handle is looked
// up here by value before anything is read through it.
std::map<void*, std::shared_ptr<KvPool>> g_pools;
// The map holds plain pointers, so the code that takes an entry out under g_lock becomes the one
// that must end the subscription. That keeps two threads from freeing the same one.
std::map<void*, KvSubscription*> g_subscriptions;

// Hands out a shared copy taken under the lock and drops the lock before any command runs, so a
// slow server does not hold up other handles. An unknown or null handle gives null.
std::shared_ptr<KvPool> FindPool(void* handle) {
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = g_pools.find(handle);
    return it == g_pools.end() ? nullptr : it->second;
}

// One command of text and binary arguments on a pool.
class Args {
public:
    // The terminating NUL is not sent. s must not be null, which the entry points check before
    // they build a command.
    Args& Text(const char* s) { return Bin(s, std::strlen(s)); }
    // Only the pointer is stored, so the bytes must stay valid until Run returns. The callers
    // build and run the command in one expression, which keeps them alive.
    Args& Bin(const void* p, size_t n) {
        argv_.push_back(static_cast<const char*>(p));
        lengths_.push_back(n);
        return *this;
    }
    // Each number gets its own heap string. With plain strings in the vector, growth would move
    // them, and the digits of a short string sit inside the object, so pointers already in argv_
    // would dangle.
    Args& Number(long long v) {
        numbers_.push_back(std::make_unique<std::string>(std::to_string(v)));
        return Bin(numbers_.back()->data(), numbers_.back()->size());
    }
    // The reply is owned from here on and freed on every return path. It can be null, so look at
    // it before reading its type.
    Reply Run(KvPool& pool) {
        return Reply(pool.Command(static_cast<int>(argv_.size()), argv_.data(), lengths_.data()));
    }

private:
    std::vector<const char*> argv_;
    std::vector<size_t> lengths_;
    std::vector<std::unique_ptr<std::string>> numbers_;
};

// Every reply type except an error counts as success. Callers that depend on a certain type must
// test it themselves afterwards.
int StatusOf(const Reply& r) {
    if (!r) return KVLINK_ERR_CONNECT;
    return r->type == REDIS_REPLY_ERROR ? KVLINK_ERR_REPLY : 0;
}

// Copies a string reply into a caller's buffer of *length bytes.
int CopyOut(const Reply& r, void* buffer, int* length) {
    // These three early returns leave *length as the caller set it; only a string reply changes
    // it.
    if (!r) return KVLINK_ERR_CONNECT;
    if (r->type == REDIS_REPLY_NIL) return KVLINK_ERR_NOTFOUND;
    if (r->type != REDIS_REPLY_STRING) return KVLINK_ERR_REPLY;
    // The capacity must be saved before *length is overwritten. With a capacity of 4 and a value
    // of 6 bytes, *length becomes 6, the call returns KVLINK_ERR_TOOSMALL and the buffer is
    // untouched.
    const int capacity = *length;
    *length = static_cast<int>(r->len);
    // A value that fills the buffer exactly is accepted, because no terminating NUL is added.
    if (r->len > static_cast<size_t>(capacity)) return KVLINK_ERR_TOOSMALL;
    std::memcpy(buffer, r->str, r->len);
    return 0;
}

// A null buffer is allowed with a capacity of 0, so a caller can ask for the length of a value
// first and fetch it with a second call.
bool BadBuffer(const void* buffer, const int* length) {
    return !length || *length < 0 || (*length > 0 && !buffer);
}

// A command text split at blanks into arguments, as the argv arrays hiredis takes.
class CommandWords {
public:
    // Runs of blanks count as one separator: "SET k  v" gives the three words SET, k and v. Quotes
    // have no special meaning, so an argument that is empty or contains a blank needs the argv
    // variants.
    explicit CommandWords(const char* command) {
        std::string word;
        for (const char* p = command; *p; ++p) {
            if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
                if (!word.empty()) words_.push_back(std::move(word));
                // A moved-from string has no guaranteed content; clearing it gives the next word a
                // known empty start.
                word.clear();
            } else {
                word += *p;
            }
        }
        // The last word usually has no blank after it, so the loop has not stored it yet.
        if (!word.empty()) words_.push_back(std::move(word));
        // Pointers are taken only once words_ is complete. Adding a word later could move the
        // strings and invalidate them.
        for (const std::string& w : words_) {
            argv_.push_back(w.data());
            lengths_.push_back(w.size());
        }
    }
    // Zero for a null-free but blank text; the argv entry points refuse such a count as
    // KVLINK_ERR_ARGS.
    int Count() const { return static_cast<int>(argv_.size()); }
    // The array and its texts belong to this object, so it must outlive the call that uses them.
    const char** Argv() { return argv_.data(); }
    const size_t* Lengths() const { return lengths_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<const char*> argv_;
    std::vector<size_t> lengths_;
};

// Head of the list when it fits; an oversized head stays and its length comes back instead.
const char kPopIfFits[] =
    "local v = redis.call('LINDEX', KEYS[1], 0)\n"
    "if not v then return false end\n"
    "if string.len(v) > tonumber(ARGV[1]) then return string.len(v) end\n"
    "redis.call('LPOP', KEYS[1])\n"
    "return v\n";

// Shifting instead of copying the integer makes the order little-endian on any host: 100 becomes
// the bytes 100, 0, 0, 0.
void PutLength(unsigned char* out, uint32_t n) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(n >> (8 * i));
}

}  // namespace

// Returns the new count, so the first loader gets 1.
KVLINK_API int KVLINK_Init(void) {
    std::lock_guard<std::mutex> hold(g_lock);
    return ++g_refs;
}

// Lowers the count and, once it is zero, empties both registries. The contents move into locals so
// that they are destroyed after g_lock is released: a callback still running may itself call an
// entry point that needs the lock.
KVLINK_API void KVLINK_Free(void) {
    std::map<void*, std::shared_ptr<KvPool>> pools;
    std::map<void*, KvSubscription*> subscriptions;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // A surplus Free leaves the count at zero instead of going negative, so the next Init
        // starts from 1 again.
        if (g_refs > 0) --g_refs;
        if (g_refs > 0) return;
        // After the swap every old handle is unknown. The pools themselves go when this function
        // returns, or later if a call on another thread still shares one.
        pools.swap(g_pools);
        subscriptions.swap(g_subscriptions);
    }
    // Last user gone: nothing of ours may run once the library is unloaded.
    for (auto& [handle, sub] : subscriptions) delete sub;
}

KVLINK_API int KVLINK_StartEx(const char* host, int port, const char* password, int database,
                              void** pool) {
    // Refused arguments leave *pool unchanged; from the next line on, a failure leaves it null.
    if (!host || !pool || port <= 0 || port > 65535 || database < 0) return KVLINK_ERR_ARGS;
    *pool = nullptr;
    auto p = std::make_shared<KvPool>(host, port, password ? password : "", database);
    // The check runs before the pool is registered and without g_lock, so a slow or dead server
    // delays only this caller, and a failed pool is simply dropped.
    if (!p->Check()) return KVLINK_ERR_CONNECT;
    std::lock_guard<std::mutex> hold(g_lock);
    g_pools[p.get()] = p;
    *pool = p.get();
    return 0;
}

KVLINK_API int KVLINK_Start(const char* host, int port, const char* password, void** pool) {
    return KVLINK_StartEx(host, port, password, 0, pool);
}

// Makes the handle unknown at once, while the pool object lives until its last user lets go. A
// second Stop with the same handle finds nothing and returns KVLINK_ERR_ARGS.
KVLINK_API int KVLINK_Stop(void* pool) {
    std::shared_ptr<KvPool> p;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        auto it = g_pools.find(pool);
        if (it == g_pools.end()) return KVLINK_ERR_ARGS;
        // Moved out before the erase so that the pool is not destroyed while g_lock is held; p was
        // declared outside the block for the same reason.
        p = std::move(it->second);
        g_pools.erase(it);
    }
    return 0;  // the pool closes once calls still running on it return
}

// EXPIRE answers 1 when the time was set and 0 when the key does not exist. Redis deletes the key
// at once if seconds is zero or negative.
KVLINK_API int KVLINK_SetTimeOut(void* pool, const char* key, int seconds) {
    auto p = FindPool(pool);
    if (!p || !key) return KVLINK_ERR_ARGS;
    Reply r = Args().Text("EXPIRE").Text(key).Number(seconds).Run(*p);
    // Must come before the type test, because r may be null.
    if (int status = StatusOf(r)) return status;
    return r->type == REDIS_REPLY_INTEGER && r->integer == 1 ? 0 : KVLINK_ERR_NOTFOUND;
}

// A null value is stored as an empty string; it does not delete the key. SET also removes a time
// to live set earlier.
KVLINK_API int KVLINK_SetStr(void* pool, const char* key, const char* value) {
    auto p = FindPool(pool);
    if (!p || !key) return KVLINK_ERR_ARGS;
    return StatusOf(Args().Text("SET").Text(key).Text(value ? value : "").Run(*p));
}

// The third parameter is ignored: a missing key gives null, not the caller's fallback.
KVLINK_API const char* KVLINK_GetStr(void* pool, const char* key, const char* /*fallback*/) {
    // The reply is freed on return, so the text is copied here. There is one copy per thread for
    // all pools and keys; keep the text of one call before making the next.
    thread_local std::string value;
    auto p = FindPool(pool);
    if (!p || !key) return nullptr;
    Reply r = Args().Text("GET").Text(key).Run(*p);
    if (!r || r->type != REDIS_REPLY_STRING) return nullptr;
    value.assign(r->str, r->len);
    return value.c_str();
}

// Null data with length 0 stores an empty value. A negative length must be refused, since it would
// turn into a huge size_t.
KVLINK_API int KVLINK_SetBin(void* pool, const char* key, const void* data, int length) {
    auto p = FindPool(pool);
    if (!p || !key || length < 0 || (length > 0 && !data)) return KVLINK_ERR_ARGS;
    return StatusOf(Args().Text("SET").Text(key).Bin(data, length).Run(*p));
}

KVLINK_API int KVLINK_GetBin(void* pool, const char* key, void* buffer, int* length) {
    auto p = FindPool(pool);
    if (!p || !key || BadBuffer(buffer, length)) return KVLINK_ERR_ARGS;
    return CopyOut(Args().Text("GET").Text(key).Run(*p), buffer, length);
}

// DEL answers with the number of keys removed, which is not looked at, so deleting a missing key
// also returns 0.
KVLINK_API int KVLINK_DeleteKey(void* pool, const char* key) {
    auto p = FindPool(pool);
    if (!p || !key) return KVLINK_ERR_ARGS;
    return StatusOf(Args().Text("DEL").Text(key).Run(*p));
}

// HSET answers 1 for a new field and 0 for an overwritten one; both are success here.
KVLINK_API int KVLINK_HSetBin(void* pool, const char* key, const char* field, const void* data,
                              int length) {
    auto p = FindPool(pool);
    if (!p || !key || !field || length < 0 || (length > 0 && !data)) return KVLINK_ERR_ARGS;
    return StatusOf(Args().Text("HSET").Text(key).Text(field).Bin(data, length).Run(*p));
}

// Redis answers nil for a missing key and for a missing field alike, so KVLINK_ERR_NOTFOUND does
// not tell them apart.
KVLINK_API int KVLINK_HGetBin(void* pool, const char* key, const char* field, void* buffer,
                              int* length) {
    auto p = FindPool(pool);
    if (!p || !key || !field || BadBuffer(buffer, length)) return KVLINK_ERR_ARGS;
    return CopyOut(Args().Text("HGET").Text(key).Text(field).Run(*p), buffer, length);
}

KVLINK_API int KVLINK_HDeleteKey(void* pool, const char* key, const char* field) {
    auto p = FindPool(pool);
    if (!p || !key || !field) return KVLINK_ERR_ARGS;
    return StatusOf(Args().Text("HDEL").Text(key).Text(field).Run(*p));
}

// Bad arguments give -1 here, not KVLINK_ERR_ARGS, whose value 1 would read as a list of one
// element.
KVLINK_API int KVLINK_llen(void* pool, const char* key) {
    auto p = FindPool(pool);
    if (!p || !key) return -1;
    Reply r = Args().Text("LLEN").Text(key).Run(*p);
    return r && r->type == REDIS_REPLY_INTEGER ? static_cast<int>(r->integer) : -1;
}

KVLINK_API int KVLINK_listPushbackBin(void* pool, const char* key, const void* data, int length) {
    auto p = FindPool(pool);
    if (!p || !key || length < 0 || (length > 0 && !data)) return -1;
    Reply r = Args().Text("RPUSH").Text(key).Bin(data, length).Run(*p);
    return r && r->type == REDIS_REPLY_INTEGER ? static_cast<int>(r->integer) : -1;
}

KVLINK_API int KVLINK_lpop(void* pool, const char* key, void* buffer, int* capacity) {
    auto p = FindPool(pool);
    if (!p || !key || BadBuffer(buffer, capacity)) return -1;
    // The "1" tells EVAL that one key follows; the capacity then arrives as ARGV[1]. Redis runs a
    // script atomically, so no other client can change the head between the length test and the
    // pop.
    Reply r = Args().Text("EVAL").Text(kPopIfFits).Text("1").Text(key).Number(*capacity).Run(*p);
    if (!r) return -1;
    switch (r->type) {
        // The script's false arrives as nil. An empty value that was popped also returns 0 with
        // *capacity 0, so the result alone does not tell it from an empty list.
        case REDIS_REPLY_NIL:
            *capacity = 0;
            return 0;
        case REDIS_REPLY_INTEGER:  // too long for the buffer: left in the list
            *capacity = static_cast<int>(r->integer);
            return -1;
        case REDIS_REPLY_STRING:
            if (r->len > static_cast<size_t>(*capacity)) return -1;  // cannot happen; never overrun
            std::memcpy(buffer, r->str, r->len);
            *capacity = static_cast<int>(r->len);
            return static_cast<int>(r->len);
        // Covers an error reply, for instance when the key does not hold a list; *capacity stays
        // as it was.
        default:
            return -1;
    }
}

KVLINK_API int KVLINK_lrangeBin(void* pool, const char* key, int start, int stop, void* buffer,
                                int* length) {
    auto p = FindPool(pool);
    if (!p || !key || BadBuffer(buffer, length)) return KVLINK_ERR_ARGS;
    Reply r = Args().Text("LRANGE").Text(key).Number(start).Number(stop).Run(*p);
    if (int status = StatusOf(r)) return status;
    // A missing key is not an error: LRANGE answers with an empty array, and the call returns 0
    // with *length 0.
    if (r->type != REDIS_REPLY_ARRAY) return KVLINK_ERR_REPLY;
    size_t needed = 0;
    // Each value costs its bytes plus a 4-byte length. Values of 6, 100 and 0 bytes need 10 + 104
    // + 4 = 118.
    for (size_t i = 0; i < r->elements; ++i) needed += 4 + r->element[i]->len;
    const int capacity = *length;
    *length = static_cast<int>(needed);
    // All or nothing: the total is known before the first byte is written, so a buffer that is too
    // small gets no partial list.
    if (needed > static_cast<size_t>(capacity)) return KVLINK_ERR_TOOSMALL;
    auto* out = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < r->elements; ++i) {
        const redisReply* e = r->element[i];
        PutLength(out, static_cast<uint32_t>(e->len));
        if (e->len) std::memcpy(out + 4, e->str, e->len);
        out += 4 + e->len;
    }
    return 0;
}

// Keeps the elements from start to stop, both included, and drops the rest: 0 and 1 leave the
// first two.
KVLINK_API int KVLINK_ltrim(void* pool, const char* key, int start, int stop) {
    auto p = FindPool(pool);
    if (!p || !key) return KVLINK_ERR_ARGS;
    return StatusOf(Args().Text("LTRIM").Text(key).Number(start).Number(stop).Run(*p));
}

// The number of receivers in the reply is dropped, so 0 does not mean that anyone was listening.
KVLINK_API int KVLINK_PublishBin(void* pool, const char* channel, const void* data, int length) {
    auto p = FindPool(pool);
    if (!p || !channel || length < 0 || (length > 0 && !data)) return KVLINK_ERR_ARGS;
    return StatusOf(Args().Text("PUBLISH").Text(channel).Bin(data, length).Run(*p));
}

KVLINK_API int KVLINK_SubscribeBeginEx(void** subscription, const char* host, int port,
                                       const char* password, int connectTimeoutMs) {
    if (!subscription || !host || port <= 0 || port > 65535) return KVLINK_ERR_ARGS;
    *subscription = nullptr;
    auto* sub = new KvSubscription(host, port, password ? password : "", connectTimeoutMs);
    // Begin runs outside the lock and before the handle is registered, so on failure nobody else
    // can know the object and it is deleted right here.
    if (!sub->Begin()) {
        delete sub;
        return KVLINK_ERR_CONNECT;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    g_subscriptions[sub] = sub;
    *subscription = sub;
    return 0;
}

KVLINK_API int KVLINK_SubscribeBegin(void** subscription, const char* host, int port,
                                     const char* password) {
    return KVLINK_SubscribeBeginEx(subscription, host, port, password, 0);
}

// The names are copied and checked before anything is subscribed, so one null name refuses the
// whole batch. The caller's array is needed only during the call.
KVLINK_API int KVLINK_SubscribeEx(void* subscription, const char** channels, int count,
                                  KVLINK_MessageCallback callback, void* context, int pattern) {
    if (!channels || count <= 0 || !callback) return KVLINK_ERR_ARGS;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        if (!channels[i]) return KVLINK_ERR_ARGS;
        names.emplace_back(channels[i]);
    }
    // The registry lock keeps the subscription from being ended while the command is queued.
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = g_subscriptions.find(subscription);
    if (it == g_subscriptions.end()) return KVLINK_ERR_ARGS;
    return it->second->Subscribe(names, callback, context, pattern != 0) ? 0 : KVLINK_ERR_ARGS;
}

KVLINK_API int KVLINK_Subscribe(void* subscription, const char* channel,
                                KVLINK_MessageCallback callback, void* context, int pattern) {
    return KVLINK_SubscribeEx(subscription, &channel, 1, callback, context, pattern);
}

KVLINK_API int KVLINK_SubscribeEnd(void* subscription) {
    KvSubscription* sub = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        auto it = g_subscriptions.find(subscription);
        if (it == g_subscriptions.end()) return KVLINK_ERR_ARGS;
        sub = it->second;
        // Erasing under the lock makes this call the sole owner. The delete waits until the lock
        // is released, since a running callback may need g_lock to finish.
        g_subscriptions.erase(it);
    }
    if (sub->IsReaderThread())
        sub->DetachAndEnd();  // ended from its own callback: the reader frees it on its way out
    else
        delete sub;
    return 0;
}

// A negative wait counts as no wait. The caller holds the connection until it is given back to the
// same pool.
KVLINK_API int KVLINK_GetAConnection(void* pool, void** connection, int waitMs, int /*reserved*/) {
    auto p = FindPool(pool);
    if (!p || !connection) return KVLINK_ERR_ARGS;
    *connection = p->Borrow(waitMs < 0 ? 0 : waitMs);
    return *connection ? 0 : KVLINK_ERR_CONNECT;
}

KVLINK_API int KVLINK_ReleseAConnection(void* pool, void* connection, int broken,
                                        int /*reserved*/) {
    auto p = FindPool(pool);
    if (!p || !connection) return KVLINK_ERR_ARGS;
    p->GiveBack(static_cast<redisContext*>(connection), broken != 0);
    return 0;
}

// lengths may be null, in which case hiredis measures each text with strlen. An error answered by
// the server still returns 0, so the caller has to look at the reply's type.
KVLINK_API int KVLINK_RawDoCommandArgv(void* connection, int count, const char** texts,
                                       const size_t* lengths, void** reply) {
    if (!connection || count <= 0 || !texts || !reply) return KVLINK_ERR_ARGS;
    *reply = redisCommandArgv(static_cast<redisContext*>(connection), count, texts, lengths);
    return *reply ? 0 : KVLINK_ERR_CONNECT;
}

KVLINK_API int KVLINK_RawDoCommand(void* connection, const char* command, void** reply) {
    if (!command || !reply) return KVLINK_ERR_ARGS;
    CommandWords words(command);
    return KVLINK_RawDoCommandArgv(connection, words.Count(), words.Argv(), words.Lengths(), reply);
}

// Only queues the command in the connection's output buffer. Each queued command needs its own
// RawGetReply before the connection is given back, or the next user would read the wrong reply.
KVLINK_API int KVLINK_RawAppendCommandArgv(void* connection, int count, const char** texts,
                                           const size_t* lengths) {
    if (!connection || count <= 0 || !texts) return KVLINK_ERR_ARGS;
    return redisAppendCommandArgv(static_cast<redisContext*>(connection), count, texts, lengths) ==
                   REDIS_OK
               ? 0
               : KVLINK_ERR_CONNECT;
}

KVLINK_API int KVLINK_RawAppendCommand(void* connection, const char* command) {
    if (!command) return KVLINK_ERR_ARGS;
    // The words may go away on return because hiredis has by then formatted them into its own
    // buffer.
    CommandWords words(command);
    return KVLINK_RawAppendCommandArgv(connection, words.Count(), words.Argv(), words.Lengths());
}

// Sends what is queued if no reply is waiting, then blocks for the next one. Replies come in the
// order in which the commands were appended.
KVLINK_API int KVLINK_RawGetReply(void* connection, void** reply) {
    if (!connection || !reply) return KVLINK_ERR_ARGS;
    *reply = nullptr;
    return redisGetReply(static_cast<redisContext*>(connection), reply) == REDIS_OK && *reply
               ? 0
               : KVLINK_ERR_CONNECT;
}

// A reply owns its memory apart from the connection, so it can be freed after the connection was
// given back. Null is accepted.
KVLINK_API void KVLINK_RawFreeReply(void* /*connection*/, void* reply) {
    if (reply) freeReplyObject(reply);
}
