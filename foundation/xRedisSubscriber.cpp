/*
 * Forwards subscription calls to kvlink through a binding that each object loads for itself. A
 * begin call has the library fill m_subscription, the subscribe calls pass that handle on, and
 * SubscribeEnd hands it back and clears it. So a begin has to come before Subscribe or
 * SubscribeEx.
 */
#include "foundation/xRedisSubscriber.h"

#include "foundation/xRedisDll.h"

xRedisSubscriber::xRedisSubscriber(const std::wstring& /*name*/) : m_dll(new xRedisDll) {}

xRedisSubscriber::~xRedisSubscriber() {
    // Ending goes through a pointer held in m_dll, so it must come before the delete.
    SubscribeEnd();
    delete m_dll;
}

int xRedisSubscriber::SubscribeBegin(std::string host, int port, std::string password) {
    // Checked before the old subscription is ended, so a missing entry leaves that one running.
    if (!m_dll->KVLINK_SubscribeBegin) return 1;
    SubscribeEnd();  // a second begin replaces the subscription instead of leaking its thread
    return m_dll->KVLINK_SubscribeBegin(&m_subscription, host.c_str(), port, password.c_str());
}

int xRedisSubscriber::SubscribeBeginEx(std::string host, int port, std::string password,
                                       int connectTimeoutMs) {
    if (!m_dll->KVLINK_SubscribeBeginEx) return 1;
    SubscribeEnd();
    return m_dll->KVLINK_SubscribeBeginEx(&m_subscription, host.c_str(), port, password.c_str(),
                                         connectTimeoutMs);
}

int xRedisSubscriber::Subscribe(const char* channel, KVLINK_MessageCallback callback,
                                void* context, int pattern) {
    if (!m_dll->KVLINK_Subscribe) return 1;
    return m_dll->KVLINK_Subscribe(m_subscription, channel, callback, context, pattern);
}

int xRedisSubscriber::SubscribeEx(const char** channels, int count,
                                  KVLINK_MessageCallback callback, void* context, int pattern) {
    if (!m_dll->KVLINK_SubscribeEx) return 1;
    return m_dll->KVLINK_SubscribeEx(m_subscription, channels, count, callback, context, pattern);
}

int xRedisSubscriber::SubscribeEnd() {
    // With nothing begun this answers 1 and changes nothing, so the destructor may follow an
    // explicit end.
    if (!m_subscription || !m_dll->KVLINK_SubscribeEnd) return 1;
    m_dll->KVLINK_SubscribeEnd(m_subscription);
    m_subscription = nullptr;
    return 0;
}
