#include "platform/kvlink/KvPool.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace kvlink {

namespace {

constexpr int kDefaultConnectTimeoutMs = 2000;
constexpr int kReadTimeoutMs = 5000;

timeval Millis(int ms) {
    timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

// True when the server answers with a status ("+OK", "+PONG").
bool RunOk(redisContext* c, int argc, const char** argv) {
    std::unique_ptr<redisReply, ReplyDeleter> r(
        static_cast<redisReply*>(redisCommandArgv(c, argc, argv, nullptr)));
    return r && r->type == REDIS_REPLY_STATUS;
}

}  // namespace

redisContext* ConnectAndAuth(const std::string& host, int port, const std::string& password,
                             int database, int connectTimeoutMs) {
    if (connectTimeoutMs <= 0) connectTimeoutMs = kDefaultConnectTimeoutMs;
    redisContext* c = redisConnectWithTimeout(host.c_str(), port, Millis(connectTimeoutMs));
    if (!c) return nullptr;
    if (c->err || redisSetTimeout(c, Millis(kReadTimeoutMs)) != REDIS_OK) {
        redisFree(c);
        return nullptr;
    }
    redisEnableKeepAlive(c);
    if (!password.empty()) {
        const char* auth[] = {"AUTH", password.c_str()};
        if (!RunOk(c, 2, auth)) {
            redisFree(c);
            return nullptr;
        }
    }
    if (database != 0) {
        const std::string db = std::to_string(database);
        const char* select[] = {"SELECT", db.c_str()};
        if (!RunOk(c, 2, select)) {
            redisFree(c);
            return nullptr;
        }
    }
    // A server that wants a password answers PING with an error: the check for "no password".
    const char* ping[] = {"PING"};
    if (!RunOk(c, 1, ping)) {
        redisFree(c);
        return nullptr;
    }
    return c;
}

KvPool::KvPool(std::string host, int port, std::string password, int database)
    : host_(std::move(host)), port_(port), password_(std::move(password)), database_(database) {}

KvPool::~KvPool() {
    for (redisContext* c : idle_) redisFree(c);
    for (redisContext* c : borrowed_) redisFree(c);
}

redisContext* KvPool::Connect() const {
    return ConnectAndAuth(host_, port_, password_, database_, kDefaultConnectTimeoutMs);
}

bool KvPool::Check() {
    redisContext* c = Connect();
    if (!c) return false;
    std::lock_guard<std::mutex> hold(lock_);
    idle_.push_back(c);
    return true;
}

redisContext* KvPool::Borrow(int waitMs) {
    std::unique_lock<std::mutex> hold(lock_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (!idle_.empty()) {
            redisContext* c = idle_.back();
            idle_.pop_back();
            borrowed_.push_back(c);
            return c;
        }
        if (idle_.size() + borrowed_.size() < kMaxConnections) {
            // Reserve the slot while connecting outside the lock.
            borrowed_.push_back(nullptr);
            hold.unlock();
            redisContext* c = Connect();
            hold.lock();
            auto slot = std::find(borrowed_.begin(), borrowed_.end(), nullptr);
            if (c) {
                *slot = c;
            } else {
                borrowed_.erase(slot);
                returned_.notify_one();
            }
            return c;
        }
        if (returned_.wait_until(hold, deadline) == std::cv_status::timeout && idle_.empty())
            return nullptr;
    }
}

void KvPool::GiveBack(redisContext* c, bool broken) {
    if (!c) return;
    std::lock_guard<std::mutex> hold(lock_);
    auto it = std::find(borrowed_.begin(), borrowed_.end(), c);
    if (it == borrowed_.end()) return;  // not ours, or given back twice
    borrowed_.erase(it);
    if (broken || c->err)
        redisFree(c);
    else
        idle_.push_back(c);
    returned_.notify_one();
}

redisReply* KvPool::Command(int argc, const char** argv, const size_t* lengths) {
    redisContext* c = Borrow(kCommandWaitMs);
    if (!c) return nullptr;
    auto* r = static_cast<redisReply*>(redisCommandArgv(c, argc, argv, lengths));
    GiveBack(c, r == nullptr);
    return r;
}

}  // namespace kvlink
