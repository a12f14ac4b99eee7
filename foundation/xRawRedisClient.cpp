#include "foundation/xRawRedisClient.h"

#include "foundation/xRedisClientPool.h"
#include "foundation/xRedisDll.h"

xRawRedisClient::xRawRedisClient(xRedisClientPool* pool)
    : pool_(pool), dll_(xRedisDll::GetInstance()) {}

xRawRedisClient::~xRawRedisClient() {
    if (!connection_ || !pool_) return;
    xRedisDll* owner = pool_->GetDll();
    if (owner && owner->KVLINK_ReleseAConnection && pool_->GetHandle())
        owner->KVLINK_ReleseAConnection(pool_->GetHandle(), connection_, 0, 0);
}

void* xRawRedisClient::DoCommand(const char* command) {
    if (!dll_->KVLINK_RawDoCommand) return nullptr;
    void* reply = nullptr;
    dll_->KVLINK_RawDoCommand(connection_, command, &reply);
    return reply;
}

void* xRawRedisClient::DoCommandArgv(int count, const char** texts, const size_t* lengths) {
    if (!dll_->KVLINK_RawDoCommandArgv) return nullptr;
    void* reply = nullptr;
    dll_->KVLINK_RawDoCommandArgv(connection_, count, texts, lengths, &reply);
    return reply;
}

bool xRawRedisClient::AppendCommand(const char* command) {
    if (!dll_->KVLINK_RawAppendCommand) return false;
    return dll_->KVLINK_RawAppendCommand(connection_, command) == 0;
}

bool xRawRedisClient::AppendCommandArgv(int count, const char** texts, const size_t* lengths) {
    if (!dll_->KVLINK_RawAppendCommandArgv) return false;
    return dll_->KVLINK_RawAppendCommandArgv(connection_, count, texts, lengths) == 0;
}

void* xRawRedisClient::GetReply() {
    if (!dll_->KVLINK_RawGetReply) return nullptr;
    void* reply = nullptr;
    dll_->KVLINK_RawGetReply(connection_, &reply);
    return reply;
}

void xRawRedisClient::FreeReply(void* reply) {
    if (dll_->KVLINK_RawFreeReply) dll_->KVLINK_RawFreeReply(connection_, reply);
}
