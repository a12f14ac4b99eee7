/*
 * Keeps the session string and a table of subscriptions in one process-wide state under one mutex.
 * A handle is the address of its record but serves only as a key until the table confirms it, so a
 * closed or foreign handle yields 1 instead of a stray read. Initialise calls are counted, and the
 * last matching uninitialise empties both session and table.
 */
#include "platform/feedtap/feedtap.h"

#include <map>
#include <memory>
#include <mutex>

struct FEEDTAP_SUBS_TAG {
  int kind = 0;
  std::string ip;
  uint16_t port = 0;
  int serverKind = 0;
  void* context = nullptr;
  FEEDTAP_DATA_CB callback = nullptr;
  int value = 0;
  bool started = false;
};

namespace {

struct FeedtapState {
  std::mutex mutex;
  int initCount = 0;
  std::string session;
  // Owns the records: erasing an entry frees the record and ends its handle.
  std::map<FEEDTAP_HANDLE, std::unique_ptr<FEEDTAP_SUBS_TAG>> subs;
};

FeedtapState& State() {
  static FeedtapState* state = new FeedtapState;  // used by statics at exit
  return *state;
}

// The subscription of a handle this library gave, or null; call with the lock held.
FEEDTAP_SUBS_TAG* Find(FeedtapState& s, FEEDTAP_HANDLE handle) {
  auto it = s.subs.find(handle);
  return it == s.subs.end() ? nullptr : it->second.get();
}

}  // namespace

int FEEDTAP_Initialize(int /*flags*/) {
  FeedtapState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.initCount;
  return 0;
}

int FEEDTAP_UnInitialize() {
  FeedtapState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // An unmatched call is refused, which keeps the count from going below zero.
  if (s.initCount == 0) return 1;
  // After two initialises the first call here takes 2 to 1 and keeps everything; the second
  // reaches 0 and clears.
  if (--s.initCount == 0) {
    s.subs.clear();
    s.session.clear();
  }
  return 0;
}

int FEEDTAP_SetSession(const char* session) {
  FeedtapState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.session = session ? session : "";
  return 0;
}

std::string FEEDTAP_GetSession() {
  FeedtapState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.session;
}

int FEEDTAP_OpenSubscribe(FEEDTAP_HANDLE* out, int kind) {
  if (!out) return 1;
  auto sub = std::make_unique<FEEDTAP_SUBS_TAG>();
  sub->kind = kind;
  FeedtapState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  *out = sub.get();
  // std::move is only a cast; the pointer leaves `sub` inside emplace, after sub.get() has been
  // evaluated, so the key is the record's address.
  s.subs.emplace(sub.get(), std::move(sub));
  return 0;
}

int FEEDTAP_CloseSubscribe(FEEDTAP_HANDLE handle) {
  FeedtapState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // erase returns the number removed, so null, unknown and already closed handles give 1. A
  // started subscription needs no stop first.
  return s.subs.erase(handle) ? 0 : 1;
}

int FEEDTAP_SetSubsServer(FEEDTAP_HANDLE handle, const char* ip, uint16_t port, int kind) {
  FeedtapState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  FEEDTAP_SUBS_TAG* sub = Find(s, handle);
  if (!sub) return 1;
  sub->ip = ip ? ip : "";
  sub->port = port;
  sub->serverKind = kind;
  return 0;
}

int FEEDTAP_SetSubsDataCB(FEEDTAP_HANDLE handle, void* context, FEEDTAP_DATA_CB callback,
                          int value) {
  FeedtapState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  FEEDTAP_SUBS_TAG* sub = Find(s, handle);
  if (!sub) return 1;
  // Kept as a bare pointer that is not freed here; it stays the caller's.
  sub->context = context;
  sub->callback = callback;
  sub->value = value;
  return 0;
}

int FEEDTAP_StartWork(FEEDTAP_HANDLE handle) {
  FeedtapState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  FEEDTAP_SUBS_TAG* sub = Find(s, handle);
  if (!sub) return 1;
  // Starting twice succeeds as well, since only a flag is set.
  sub->started = true;
  return 0;
}

int FEEDTAP_StopWork(FEEDTAP_HANDLE handle) {
  FeedtapState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  FEEDTAP_SUBS_TAG* sub = Find(s, handle);
  if (!sub) return 1;
  sub->started = false;
  return 0;
}
