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
    bool IsReaderThread() const { return m_reader.get_id() == std::this_thread::get_id(); }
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

    const std::string m_host;
    const int m_port;
    const std::string m_password;
    const int m_connectTimeoutMs;

    redisContext* m_ctx = nullptr;  // reader thread only, after Begin
    int wake_[2] = {-1, -1};
    std::thread m_reader;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_selfDelete{false};

    std::mutex m_lock;  // guards the maps and the pending commands
    std::map<std::string, Handler> m_channels;
    std::map<std::string, Handler> m_patterns;
    std::vector<std::vector<std::string>> m_pending;
};

}  // namespace kvlink
