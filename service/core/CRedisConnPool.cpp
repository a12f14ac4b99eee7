/*
 * Runs a thread that owns the Redis client pool, and hands out list keys. Execute takes port and
 * password from redis.conf and the database number from database.ini, starts the pool and sleeps
 * until termination; then it withdraws the pointer, stops the pool and deletes it. Callers of
 * GetPool do not own what they get. GetNextListKey needs no running pool, only its counters and
 * their mutex.
 */
#include "service/core/CRedisConnPool.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "foundation/CFileLogger.h"
#include "foundation/ProgramLocation.h"
#include "foundation/xIniFile.h"
#include "foundation/xRedisClientPool.h"
#include "foundation/xStringUtils.h"
#include "foundation/xTextConvert.h"

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr int kPieceSize = 500;  // 499 characters and the NUL

// "requirepass" and the first whitespace-delimited token after it, whole (a password of any
// length is passed on as it is, never cut).
bool ParsePassword(const std::string& line, std::string& password) {
    static const std::string kWord = "requirepass";
    // The caller has trimmed the line, so the word must stand at its start, and a line commented
    // out with # does not match. For "requirepass abc def" the password is abc.
    if (line.compare(0, kWord.size(), kWord) != 0) return false;
    size_t start = line.find_first_not_of(" \t\r\n\f\v", kWord.size());
    if (start == std::string::npos) return false;
    size_t end = line.find_first_of(" \t\r\n\f\v", start);
    password = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

}  // namespace

// The thread uses members of this class, so it has to end before they are destroyed; stopping it
// in the base destructor would be too late.
CRedisConnPool::~CRedisConnPool() { StopAndWait(); }

int CRedisConnPool::ReadRedisConf(int defaultPort, std::string& password) {
    return ReadRedisConf(std::string(GetParentDir()) + "redis/redis.conf", defaultPort, password);
}

int CRedisConnPool::ReadRedisConf(const std::string& path, int defaultPort,
                                  std::string& password) {
    // Cleared before the file is opened, so a missing file leaves no earlier password behind.
    password.clear();
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
    if (!file) return defaultPort;
    int port = defaultPort;
    bool havePort = false, havePassword = false;
    char piece[kPieceSize];
    while (std::fgets(piece, sizeof piece, file.get())) {
        const std::string line = xTrimA(piece);
        int value = 0;
        if (std::sscanf(line.c_str(), "port %d", &value) == 1) {
            port = value;
            havePort = true;
        }
        if (ParsePassword(line, password)) havePassword = true;
        // Until both are known, a later line overrides an earlier one of the same kind; without a
        // password line the whole file is read.
        if (havePort && havePassword) break;
    }
    return port;
}

std::string CRedisConnPool::GetNextListKey(int maximum) {
    int number;
    unsigned long long sequence;
    {
        std::lock_guard<std::mutex> lock(m_keyLock);
        // With maximum 3 the numbers run 1, 2, 3, 0, 1. The fourth call for instance 2 in process
        // 4100 gives wifidown_0:2:4100.4.
        if (++m_keyCounter > maximum) m_keyCounter = 0;
        number = m_keyCounter;
        sequence = ++m_keySequence;
    }
    // The number wraps, so the instance, the process and a never-repeating sequence keep
    // one writer's Clear from deleting another's list.
    char key[96];
    std::snprintf(key, sizeof key, "wifidown_%d:%d:%d.%llu", number, m_keyInstance.load(),
                  static_cast<int>(getpid()), sequence);
    return key;
}

void CRedisConnPool::Execute() {
    m_pool = new xRedisClientPool;
    std::string password;
    const int port = ReadRedisConf(kDefaultPort, password);
    xIniFile databaseIni(xAnsiToWide(GetParentDir()) + L"database.ini");
    const int database = databaseIni.GetInt(L"Redis", L"DB", 0);
    m_pool.load()->StartEx(kHost, port, password, database);
    // A failed start is only logged; the thread keeps the pool object and goes on until it is told
    // to stop.
    if (!m_pool.load()->IsStarted())
        GetFileLogger()->WriteLog(2, "CRedisConnPool::Execute: no Redis pool on %s:%d, database %d",
                                  kHost, port, database);
    while (!IsTerminated()) SleepSeconds(1);
    // Null is published before Stop, so GetPool no longer hands out a pool that is closing down.
    xRedisClientPool* pool = m_pool.exchange(nullptr);
    pool->Stop();
    usleep(10 * 1000);
    delete pool;
}
