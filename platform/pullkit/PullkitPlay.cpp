// RP calls: a time range of a recording by remote playback.
#include <cstring>

#include "platform/pullkit/PullkitTransfer.h"

namespace {

using Play = PullkitTransfer<PULLKIT_PlayDataCB>;

// One table for all playbacks, created on first use and kept until the process ends.
RecWireHandles<Play>& Plays() {
  static auto* plays = new RecWireHandles<Play>;
  return *plays;
}

// Summed from the field sizes because the wire format has no padding: 4 + 8 = 12, where a plain
// struct of the two would usually take 16.
constexpr size_t kFrameHead = sizeof(uint32_t) + sizeof(uint64_t);

// Splits a frame into type, timestamp and data, so a 120-byte stream header arrives as a 132-byte
// payload. The numbers are copied out because the payload may not be aligned for them.
void DeliverFrame(Play* play, const RecWireMsg& msg) {
  if (msg.subType != RECWIRE_FRAME || msg.payload.size() < kFrameHead) return;
  uint32_t type;
  uint64_t timestamp;
  memcpy(&type, msg.payload.data(), sizeof(type));
  memcpy(&timestamp, msg.payload.data() + sizeof(type), sizeof(timestamp));
  play->onData(0, static_cast<const char*>(msg.payload.data() + kFrameHead),
               static_cast<int>(msg.payload.size() - kFrameHead), static_cast<int>(type),
               static_cast<int64_t>(timestamp));
}

int StartPlay(int64_t handle, const RecFileInfo& file, uint64_t startMs, uint32_t endMs, uint32_t option) {
  // The request is sent as raw bytes, so fields not assigned must be zero.
  RecWirePlay request{};
  request.file = file;
  request.startMs = startMs;
  request.endMs = endMs;
  request.option = option;
  return Play::Start(Plays().Find(handle), RECWIRE_PLAY,
                     std::string(reinterpret_cast<char*>(&request), sizeof(request)), DeliverFrame);
}

}  // namespace

int PULLKIT_RPOpenRecPlay(int64_t* handle) {
  // The handle exists before any connection; the network is first used when playback starts.
  if (!handle) return 1;
  *handle = Plays().Add(std::make_shared<Play>());
  return 0;
}

int PULLKIT_RPSetPlayMsgCB(int64_t handle, void* context, PULLKIT_MsgCB callback) {
  std::shared_ptr<Play> play = Plays().Find(handle);
  if (!play) return 1;
  play->onMsg.Set(context, callback);
  return 0;
}

int PULLKIT_RPSetPlayDataCB(int64_t handle, void* context, PULLKIT_PlayDataCB callback) {
  std::shared_ptr<Play> play = Plays().Find(handle);
  if (!play) return 1;
  play->onData.Set(context, callback);
  return 0;
}

int PULLKIT_RPStartPlay(int64_t handle, const char* devIDNO, const RecFileInfo* file) {
  if (!devIDNO || !file) return 1;
  // Works on a copy, so the caller's record keeps its own device number while the request names
  // the given one.
  RecFileInfo named = *file;
  named.SetDevIDNO(devIDNO);
  // Start 0 with an end of 0xFFFFFFFF asks for the whole recording.
  return StartPlay(handle, named, 0, 0xFFFFFFFFu, 0);
}

int PULLKIT_RPStartPlayEx(int64_t handle, const RecFileInfo* file, int64_t startMs, uint32_t endMs,
                          uint32_t option) {
  // A negative start would turn into a huge unsigned value in the cast below.
  if (!file || startMs < 0) return 1;
  return StartPlay(handle, *file, static_cast<uint64_t>(startMs), endMs, option);
}

int PULLKIT_RPStopPlay(int64_t handle) {
  std::shared_ptr<Play> play = Plays().Find(handle);
  if (!play) return 1;
  // Returns after the playback thread has ended, unless called from one of its own callbacks.
  play->call.Stop();
  return 0;
}

int PULLKIT_RPClosePlay(int64_t handle) {
  // The local pointer keeps the playback alive until Stop is done, though the table no longer
  // holds it.
  std::shared_ptr<Play> play = Plays().Remove(handle);
  if (!play) return 1;
  play->call.Stop();
  return 0;
}

void PullkitCloseAllPlays() { Plays().CloseAll(); }
