// One Redis subscription: its own connection and a reader thread that delivers messages.
#pragma once

#include "platform/kvlink/kvlink.h"

#include <hiredis/hiredis.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvlink {

class KvSubscription {
public:
    KvSubscription(std::string host, int port, std::string password, int connectTimeoutMs);
    ~KvSubscription();  // stops the reader; no callback runs after it returns
    KvSubscription(const KvSubscription&) = delete;
    KvSubscription& operator=(const KvSubscription&) = delete;

    // Connects and starts the reader thread; false when the server cannot be reached.
    bool Begin();
    // Adds channels (or glob patterns) delivered to the callback; the reader sends the command.
    bool Subscribe(const std::vector<std::string>& channels, KVLINK_MessageCallback callback,
                   void* context, bool pattern);
    // True on the reader thread itself (a callback that ends its own subscription).
    bool IsReaderThread() const { return reader_.get_id() == std::this_thread::get_id(); }
    // Lets the reader end by itself and delete this object (for an end from inside a callback).
    void DetachAndEnd();

private:
    struct Handler {
        KVLINK_MessageCallback callback;
        void* context;
    };

    void Run();
    bool Reconnect();
    void SendPending();
    void Dispatch(const redisReply* r);
    void Wake();

    const std::string host_;
    const int port_;
    const std::string password_;
    const int connectTimeoutMs_;

    redisContext* ctx_ = nullptr;  // reader thread only, after Begin
    int wake_[2] = {-1, -1};
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> selfDelete_{false};

    std::mutex lock_;  // guards the maps and the pending commands
    std::map<std::string, Handler> channels_;
    std::map<std::string, Handler> patterns_;
    std::vector<std::vector<std::string>> pending_;
};

}  // namespace kvlink
