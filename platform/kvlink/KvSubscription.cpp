/*
 * Delivers Redis published messages to callbacks from one reader thread. Subscribe records
 * handlers, queues a command and wakes the reader through a pipe; the reader alone uses the
 * connection once it runs, which is why other threads do not send. The handler maps outlive a
 * connection, so after a loss the reader reconnects and subscribes again from them. Ending comes
 * either from the destructor, which joins the reader, or from a callback, where the reader deletes
 * the object itself.
 */
#include "platform/kvlink/KvSubscription.h"

#include "platform/kvlink/KvPool.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

namespace kvlink {

namespace {

constexpr int kReconnectPauseMs = 1000;

// Lengths go along with the pointers, so names may hold any bytes. The loop repeats because one
// write may send only part of the buffer.
bool SendArgv(redisContext* c, const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    for (const std::string& a : args) {
        argv.push_back(a.data());
        lengths.push_back(a.size());
    }
    if (redisAppendCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data()) !=
        REDIS_OK)
        return false;
    int done = 0;
    while (!done)
        if (redisBufferWrite(c, &done) != REDIS_OK) return false;
    return true;
}

std::string Text(const redisReply* r) {
    return r && r->str ? std::string(r->str, r->len) : std::string();
}

}  // namespace

KvSubscription::KvSubscription(std::string host, int port, std::string password,
                               int connectTimeoutMs)
    : m_host(std::move(host)),
      m_port(port),
      m_password(std::move(password)),
      m_connectTimeoutMs(connectTimeoutMs) {}

KvSubscription::~KvSubscription() {
    // The stop flag goes up before the wake-up, so the reader finds it set when poll returns. A
    // detached reader is not joinable, which lets this run on the reader thread without joining
    // itself.
    m_stop = true;
    if (m_reader.joinable()) {
        Wake();
        m_reader.join();
    }
    if (m_ctx) redisFree(m_ctx);
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

bool KvSubscription::Begin() {
    m_ctx = ConnectAndAuth(m_host, m_port, m_password, 0, m_connectTimeoutMs);
    if (!m_ctx) return false;
    // Non-blocking at both ends: the reader can drain until the pipe is empty, and Wake cannot
    // hang on a full pipe, which is readable and wakes the reader anyway.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    m_reader = std::thread([this] { Run(); });
    return true;
}

void KvSubscription::Wake() {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(wake_[1], &byte, 1);
}

bool KvSubscription::Subscribe(const std::vector<std::string>& channels,
                               KVLINK_MessageCallback callback, void* context, bool pattern) {
    if (channels.empty() || !callback) return false;
    {
        // Handlers and command are stored under one lock, before anything is sent, so a message
        // cannot arrive ahead of its handler. A name subscribed again gets the new handler.
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<std::string> command{pattern ? "PSUBSCRIBE" : "SUBSCRIBE"};
        for (const std::string& ch : channels) {
            (pattern ? m_patterns : m_channels)[ch] = Handler{callback, context};
            command.push_back(ch);
        }
        m_pending.push_back(std::move(command));
    }
    Wake();
    return true;
}

// Needs an object made with new and a call on the reader thread. The object lives until the
// callback returns and Run leaves its loop.
void KvSubscription::DetachAndEnd() {
    m_selfDelete = true;
    m_stop = true;
    m_reader.detach();
}

void KvSubscription::SendPending() {
    std::vector<std::vector<std::string>> commands;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Swapped out so the network write happens without the lock and Subscribe is not held up
        // by it.
        commands.swap(m_pending);
    }
    for (const auto& command : commands)
        if (!SendArgv(m_ctx, command)) return;  // the read side notices the broken connection
}

void KvSubscription::Dispatch(const redisReply* r) {
    // Subscription confirmations also have three elements; they pass here but match neither kind
    // below, so no handler is called.
    if (!r || r->type != REDIS_REPLY_ARRAY || r->elements < 3) return;
    const std::string kind = Text(r->element[0]);
    const redisReply* data = nullptr;
    std::string channel;
    Handler handler{nullptr, nullptr};
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (kind == "message") {
            channel = Text(r->element[1]);
            data = r->element[2];
            auto it = m_channels.find(channel);
            if (it != m_channels.end()) handler = it->second;
        } else if (kind == "pmessage" && r->elements >= 4) {
            channel = Text(r->element[2]);
            data = r->element[3];
            // The handler is found by the pattern while the callback gets the real channel: for
            // pattern "dev.*" and channel "dev.7", the lookup uses "dev.*" and the callback sees
            // "dev.7".
            auto it = m_patterns.find(Text(r->element[1]));
            if (it != m_patterns.end()) handler = it->second;
        }
    }
    // Called on a copy after the lock is released, so a callback may itself call Subscribe.
    if (handler.callback && data)
        handler.callback(handler.context, channel.c_str(), data->str, static_cast<int>(data->len));
}

bool KvSubscription::Reconnect() {
    if (m_ctx) redisFree(m_ctx);
    m_ctx = ConnectAndAuth(m_host, m_port, m_password, 0, m_connectTimeoutMs);
    if (!m_ctx) return false;
    // Subscribe again to everything known so far.
    std::lock_guard<std::mutex> hold(m_lock);
    // The queued commands can be dropped because their names are already in the maps; keeping them
    // would send those names twice.
    m_pending.clear();
    std::vector<std::string> plain{"SUBSCRIBE"}, globs{"PSUBSCRIBE"};
    for (const auto& [name, h] : m_channels) plain.push_back(name);
    for (const auto& [name, h] : m_patterns) globs.push_back(name);
    // A command with no names would be an error, so each is queued only when a name follows its
    // first word.
    if (plain.size() > 1) m_pending.push_back(plain);
    if (globs.size() > 1) m_pending.push_back(globs);
    return true;
}

void KvSubscription::Run() {
    bool connected = true;
    while (!m_stop) {
        // poll skips a descriptor of -1 and reports no events for it, so the pass that reconnects
        // does not go on to read with stale events.
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {connected ? m_ctx->fd : -1, POLLIN, 0}};
        // Connected, the reader sleeps until data or a wake-up. Disconnected, it tries again after
        // one second, or sooner when woken.
        int n = poll(fds, 2, connected ? -1 : kReconnectPauseMs);
        if (m_stop) break;
        if (n < 0) continue;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        if (!connected) {
            connected = Reconnect();
            if (!connected) continue;
        }
        SendPending();
        if (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) {
            if (redisBufferRead(m_ctx) != REDIS_OK) {
                connected = false;
                continue;
            }
            void* reply = nullptr;
            // One read can bring several messages or part of one; the loop takes the complete
            // ones, and a null reply means the rest is still to come.
            while (redisGetReplyFromReader(m_ctx, &reply) == REDIS_OK && reply) {
                Dispatch(static_cast<redisReply*>(reply));
                freeReplyObject(reply);
                reply = nullptr;
                // A callback may have ended the subscription, and no further message must then be
                // delivered.
                if (m_stop) break;
            }
        }
    }
    // Has to be the last statement, since no member exists afterwards.
    if (m_selfDelete) delete this;
}

}  // namespace kvlink
