// The redis-server of the `redis` test fixture (scripts/redis-local.sh): its port and password.
#pragma once

#include <fstream>
#include <string>

struct RedisTestServer {
    int port = 0;
    std::string password;

    // Reads ${NOLT_BINARY_DIR}/redis-fixture/redis.env; port stays 0 when the fixture is missing.
    static RedisTestServer Load() {
        RedisTestServer s;
        std::ifstream in(std::string(NOLT_BINARY_DIR) + "/redis-fixture/redis.env");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("port=", 0) == 0) s.port = std::stoi(line.substr(5));
            if (line.rfind("password=", 0) == 0) s.password = line.substr(9);
        }
        return s;
    }
};
