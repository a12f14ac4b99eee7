/*
 * Keeps one process-wide AES key and IV pair behind a mutex; getters return copies, so later
 * replacement leaves strings already handed out unchanged.
 */
#include "service/core/AESKeys.h"

#include <mutex>

namespace {

struct KeyStore {
  std::mutex mu;
  std::string key = kDefaultAESKey;
  std::string iv = kDefaultAESIV;
};

// Created on first use, which C++ makes thread-safe, and never deleted.
KeyStore& Store() {
  static KeyStore* s = new KeyStore;  // read by late threads during exit too
  return *s;
}

}  // namespace

std::string GetAESKey() {
  std::lock_guard<std::mutex> lk(Store().mu);
  return Store().key;
}

std::string GetAESIV() {
  std::lock_guard<std::mutex> lk(Store().mu);
  return Store().iv;
}

bool SetAESKeyIV(const std::string& key, const std::string& iv) {
  if (key.size() != 16 || iv.size() != 16) return false;
  // Held across both assignments, so a getter waits until the pair is complete.
  std::lock_guard<std::mutex> lk(Store().mu);
  Store().key = key;
  Store().iv = iv;
  return true;
}
