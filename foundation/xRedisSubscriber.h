// A kvlink subscription: messages of the subscribed channels reach a callback on the
// subscription's own thread. Status results: 0 success, 1 when unavailable.
#pragma once

#include "platform/kvlink/kvlink.h"

#include <string>

class xRedisDll;

class xRedisSubscriber {
public:
    explicit xRedisSubscriber(const std::wstring& name);  // the name is not kept
    virtual ~xRedisSubscriber();  // ends a subscription still held, then releases the binding
    xRedisSubscriber(const xRedisSubscriber&) = delete;
    xRedisSubscriber& operator=(const xRedisSubscriber&) = delete;

    int SubscribeBegin(std::string host, int port, std::string password);
    int SubscribeBeginEx(std::string host, int port, std::string password, int connectTimeoutMs);
    int Subscribe(const char* channel, KVLINK_MessageCallback callback, void* context, int pattern);
    int SubscribeEx(const char** channels, int count, KVLINK_MessageCallback callback,
                    void* context, int pattern);
    int SubscribeEnd();

private:
    xRedisDll* m_dll;
    void* m_subscription = nullptr;
};
