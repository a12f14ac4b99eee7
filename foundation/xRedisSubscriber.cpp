#include "foundation/xRedisSubscriber.h"

#include "foundation/xRedisDll.h"

xRedisSubscriber::xRedisSubscriber(const std::wstring& /*name*/) : dll_(new xRedisDll) {}

xRedisSubscriber::~xRedisSubscriber() {
    SubscribeEnd();
    delete dll_;
}

int xRedisSubscriber::SubscribeBegin(std::string host, int port, std::string password) {
    if (!dll_->KVLINK_SubscribeBegin) return 1;
    SubscribeEnd();  // a second begin replaces the subscription instead of leaking its thread
    return dll_->KVLINK_SubscribeBegin(&subscription_, host.c_str(), port, password.c_str());
}

int xRedisSubscriber::SubscribeBeginEx(std::string host, int port, std::string password,
                                       int connectTimeoutMs) {
    if (!dll_->KVLINK_SubscribeBeginEx) return 1;
    SubscribeEnd();
    return dll_->KVLINK_SubscribeBeginEx(&subscription_, host.c_str(), port, password.c_str(),
                                         connectTimeoutMs);
}

int xRedisSubscriber::Subscribe(const char* channel, KVLINK_MessageCallback callback,
                                void* context, int pattern) {
    if (!dll_->KVLINK_Subscribe) return 1;
    return dll_->KVLINK_Subscribe(subscription_, channel, callback, context, pattern);
}

int xRedisSubscriber::SubscribeEx(const char** channels, int count,
                                  KVLINK_MessageCallback callback, void* context, int pattern) {
    if (!dll_->KVLINK_SubscribeEx) return 1;
    return dll_->KVLINK_SubscribeEx(subscription_, channels, count, callback, context, pattern);
}

int xRedisSubscriber::SubscribeEnd() {
    if (!subscription_ || !dll_->KVLINK_SubscribeEnd) return 1;
    dll_->KVLINK_SubscribeEnd(subscription_);
    subscription_ = nullptr;
    return 0;
}
