#include "platform/kvlink/KvSubscription.h"

#include "platform/kvlink/KvPool.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

namespace kvlink {

namespace {

constexpr int kReconnectPauseMs = 1000;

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
    : host_(std::move(host)),
      port_(port),
      password_(std::move(password)),
      connectTimeoutMs_(connectTimeoutMs) {}

KvSubscription::~KvSubscription() {
    stop_ = true;
    if (reader_.joinable()) {
        Wake();
        reader_.join();
    }
    if (ctx_) redisFree(ctx_);
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

bool KvSubscription::Begin() {
    ctx_ = ConnectAndAuth(host_, port_, password_, 0, connectTimeoutMs_);
    if (!ctx_) return false;
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    reader_ = std::thread([this] { Run(); });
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
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<std::string> command{pattern ? "PSUBSCRIBE" : "SUBSCRIBE"};
        for (const std::string& ch : channels) {
            (pattern ? patterns_ : channels_)[ch] = Handler{callback, context};
            command.push_back(ch);
        }
        pending_.push_back(std::move(command));
    }
    Wake();
    return true;
}

void KvSubscription::DetachAndEnd() {
    selfDelete_ = true;
    stop_ = true;
    reader_.detach();
}

void KvSubscription::SendPending() {
    std::vector<std::vector<std::string>> commands;
    {
        std::lock_guard<std::mutex> hold(lock_);
        commands.swap(pending_);
    }
    for (const auto& command : commands)
        if (!SendArgv(ctx_, command)) return;  // the read side notices the broken connection
}

void KvSubscription::Dispatch(const redisReply* r) {
    if (!r || r->type != REDIS_REPLY_ARRAY || r->elements < 3) return;
    const std::string kind = Text(r->element[0]);
    const redisReply* data = nullptr;
    std::string channel;
    Handler handler{nullptr, nullptr};
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (kind == "message") {
            channel = Text(r->element[1]);
            data = r->element[2];
            auto it = channels_.find(channel);
            if (it != channels_.end()) handler = it->second;
        } else if (kind == "pmessage" && r->elements >= 4) {
            channel = Text(r->element[2]);
            data = r->element[3];
            auto it = patterns_.find(Text(r->element[1]));
            if (it != patterns_.end()) handler = it->second;
        }
    }
    if (handler.callback && data)
        handler.callback(handler.context, channel.c_str(), data->str, static_cast<int>(data->len));
}

bool KvSubscription::Reconnect() {
    if (ctx_) redisFree(ctx_);
    ctx_ = ConnectAndAuth(host_, port_, password_, 0, connectTimeoutMs_);
    if (!ctx_) return false;
    // Subscribe again to everything known so far.
    std::lock_guard<std::mutex> hold(lock_);
    pending_.clear();
    std::vector<std::string> plain{"SUBSCRIBE"}, globs{"PSUBSCRIBE"};
    for (const auto& [name, h] : channels_) plain.push_back(name);
    for (const auto& [name, h] : patterns_) globs.push_back(name);
    if (plain.size() > 1) pending_.push_back(plain);
    if (globs.size() > 1) pending_.push_back(globs);
    return true;
}

void KvSubscription::Run() {
    bool connected = true;
    while (!stop_) {
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {connected ? ctx_->fd : -1, POLLIN, 0}};
        int n = poll(fds, 2, connected ? -1 : kReconnectPauseMs);
        if (stop_) break;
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
            if (redisBufferRead(ctx_) != REDIS_OK) {
                connected = false;
                continue;
            }
            void* reply = nullptr;
            while (redisGetReplyFromReader(ctx_, &reply) == REDIS_OK && reply) {
                Dispatch(static_cast<redisReply*>(reply));
                freeReplyObject(reply);
                reply = nullptr;
                if (stop_) break;
            }
        }
    }
    if (selfDelete_) delete this;
}

}  // namespace kvlink
