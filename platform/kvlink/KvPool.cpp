/*
 * Opens authenticated Redis connections and shares them among threads. A connection is in either
 * the idle or the borrowed list, and both change only under the pool lock, while connecting and
 * running commands happen outside it. Command wraps the cycle of borrowing, running and giving
 * back; a caller that borrows directly must give the connection back itself, or its slot stays
 * taken.
 */
#include "platform/kvlink/KvPool.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace kvlink {

namespace {

constexpr int kDefaultConnectTimeoutMs = 2000;
constexpr int kReadTimeoutMs = 5000;

// Splits milliseconds for hiredis: 2500 becomes 2 s and 500000 µs.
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
    // An error reply is a reply too, so the type has to be checked as well as null.
    return r && r->type == REDIS_REPLY_STATUS;
}

}  // namespace

redisContext* ConnectAndAuth(const std::string& host, int port, const std::string& password,
                             int database, int connectTimeoutMs) {
    if (connectTimeoutMs <= 0) connectTimeoutMs = kDefaultConnectTimeoutMs;
    redisContext* c = redisConnectWithTimeout(host.c_str(), port, Millis(connectTimeoutMs));
    if (!c) return nullptr;
    // hiredis returns a context even when connecting failed, with err set, and it must still be
    // freed. The read time-out set here also bounds the AUTH, SELECT and PING below.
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
    // A new connection starts on database 0, so SELECT is needed only for another one.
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
    : m_host(std::move(host)),
      m_port(port),
      m_password(std::move(password)),
      m_database(database) {}

// Borrowed connections are closed too, so no thread may still be using one when the pool goes.
KvPool::~KvPool() {
    for (redisContext* c : m_idle) redisFree(c);
    for (redisContext* c : m_borrowed) redisFree(c);
}

redisContext* KvPool::Connect() const {
    return ConnectAndAuth(m_host, m_port, m_password, m_database, kDefaultConnectTimeoutMs);
}

bool KvPool::Check() {
    redisContext* c = Connect();
    if (!c) return false;
    std::lock_guard<std::mutex> hold(m_lock);
    m_idle.push_back(c);
    return true;
}

redisContext* KvPool::Borrow(int waitMs) {
    std::unique_lock<std::mutex> hold(m_lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (!m_idle.empty()) {
            // Takes the connection given back last.
            redisContext* c = m_idle.back();
            m_idle.pop_back();
            m_borrowed.push_back(c);
            return c;
        }
        if (m_idle.size() + m_borrowed.size() < kMaxConnections) {
            // Reserve the slot while connecting outside the lock.
            m_borrowed.push_back(nullptr);
            // Connecting can take seconds; holding the lock would block threads that only want to
            // give a connection back. The null entry counts toward the limit meanwhile, so others
            // cannot overshoot it.
            hold.unlock();
            redisContext* c = Connect();
            hold.lock();
            // Several threads may have null entries at once; they are interchangeable, so any of
            // them will do.
            auto slot = std::find(m_borrowed.begin(), m_borrowed.end(), nullptr);
            if (c) {
                *slot = c;
            } else {
                m_borrowed.erase(slot);
                // The failed attempt frees a slot, and a waiting thread may use it to try for
                // itself.
                m_returned.notify_one();
            }
            return c;
        }
        // After a time-out the idle list is checked once more, so a connection returned at the
        // last moment is still taken. The deadline covers waiting only, not the time a new
        // connection needs.
        if (m_returned.wait_until(hold, deadline) == std::cv_status::timeout && m_idle.empty())
            return nullptr;
    }
}

void KvPool::GiveBack(redisContext* c, bool broken) {
    if (!c) return;
    std::lock_guard<std::mutex> hold(m_lock);
    // Looked up before the context is read: a pointer given back earlier may already be freed.
    auto it = std::find(m_borrowed.begin(), m_borrowed.end(), c);
    if (it == m_borrowed.end()) return;  // not ours, or given back twice
    m_borrowed.erase(it);
    if (broken || c->err)
        redisFree(c);
    else
        m_idle.push_back(c);
    m_returned.notify_one();
}

redisReply* KvPool::Command(int argc, const char** argv, const size_t* lengths) {
    redisContext* c = Borrow(kCommandWaitMs);
    if (!c) return nullptr;
    auto* r = static_cast<redisReply*>(redisCommandArgv(c, argc, argv, lengths));
    // Only a null result closes the connection; an error reply from the server leaves it usable,
    // and it goes back to the idle list.
    GiveBack(c, r == nullptr);
    return r;
}

}  // namespace kvlink
