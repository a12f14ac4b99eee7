// RD calls: a whole file from a byte offset.
#include <cstring>

#include "platform/pullkit/PullkitTransfer.h"

namespace {

using Down = PullkitTransfer<PULLKIT_DownDataCB>;

// The handle table is created on first use and never destroyed, so threads still running at exit
// can reach it.
RecWireHandles<Down>& Downs() {
  static auto* downs = new RecWireHandles<Down>;
  return *downs;
}

// A block payload is an 8-byte file offset followed by the data, so 20 bytes carry 12 of file
// content. Other replies are skipped without ending the download.
void DeliverBlock(Down* down, const RecWireMsg& msg) {
  if (msg.subType != RECWIRE_BLOCK || msg.payload.size() < sizeof(uint64_t)) return;
  uint64_t offset;
  memcpy(&offset, msg.payload.data(), sizeof(offset));
  const size_t length = msg.payload.size() - sizeof(offset);
  down->onData(static_cast<const char*>(msg.payload.data() + sizeof(offset)), static_cast<int>(length),
               static_cast<int64_t>(offset), 0);
}

}  // namespace

int PULLKIT_RDOpenRecDown(int64_t* handle) {
  if (!handle) return 1;
  *handle = Downs().Add(std::make_shared<Down>());
  return 0;
}

int PULLKIT_RDSetDownMsgCB(int64_t handle, void* context, PULLKIT_MsgCB callback) {
  // The shared pointer keeps the download alive here even if another thread closes the handle
  // meanwhile.
  std::shared_ptr<Down> down = Downs().Find(handle);
  if (!down) return 1;
  down->onMsg.Set(context, callback);
  return 0;
}

int PULLKIT_RDSetDownDataCB(int64_t handle, void* context, PULLKIT_DownDataCB callback) {
  std::shared_ptr<Down> down = Downs().Find(handle);
  if (!down) return 1;
  down->onData.Set(context, callback);
  return 0;
}

int PULLKIT_RDStartDown(int64_t handle, const char* devIDNO, const char* devFile, int, int64_t offset, int) {
  if (!devIDNO || !devFile || offset < 0) return 1;
  // Zeroed first, as the whole struct goes out as raw bytes. Texts too long for their fields are
  // cut.
  RecWireDown request{};
  RecWireSetText(request.szDevIDNO, sizeof(request.szDevIDNO), devIDNO);
  RecWireSetText(request.szFile, sizeof(request.szFile), devFile);
  request.offset = static_cast<uint64_t>(offset);
  // An unknown handle arrives as a null pointer, which Start turns into 1.
  return Down::Start(Downs().Find(handle), RECWIRE_DOWN,
                     std::string(reinterpret_cast<char*>(&request), sizeof(request)), DeliverBlock);
}

int PULLKIT_RDStartDown(int64_t handle, const char* devIDNO, const RecFileInfo* file, int kind, int64_t offset,
                        int reserved) {
  if (!file) return 1;
  return PULLKIT_RDStartDown(handle, devIDNO, file->FilePath().c_str(), kind, offset, reserved);
}

int PULLKIT_RDStopDown(int64_t handle) {
  std::shared_ptr<Down> down = Downs().Find(handle);
  if (!down) return 1;
  // The handle stays in the table after a stop and still needs a close.
  down->call.Stop();
  return 0;
}

int PULLKIT_RDCloseDown(int64_t handle) {
  // Removed before the stop, so that no new call can find the handle while this one waits for the
  // thread.
  std::shared_ptr<Down> down = Downs().Remove(handle);
  if (!down) return 1;
  down->call.Stop();
  return 0;
}

void PullkitCloseAllDowns() { Downs().CloseAll(); }
