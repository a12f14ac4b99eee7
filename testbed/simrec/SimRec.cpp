/*
 * Accepts loopback connections and hands each to a detached thread, which reads one request, finds
 * the device it names, answers and closes. Listen has to succeed before Run is called. Search,
 * Download and Play send their data messages themselves and return a code, which Serve puts into
 * the end message; kBroken makes it close without one. Both transfers ask a SimRecPacer before
 * sending and report to it afterwards, which is how scripted breaks and rates take effect. The
 * threads share the configuration without a lock because they just read it.
 */
#include "testbed/simrec/SimRec.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <chrono>
#include <fstream>
#include <thread>

#include "service/core/DownSvrUtils.h"
#include "testbed/simrec/SimRecMedia.h"
#include "testbed/simrec/SimRecPacer.h"
#include "testbed/simrec/SimRecPattern.h"

namespace {

constexpr uint64_t kBlockSize = 64 * 1024;
// A result that the connection ends without an end message (a scripted break).
constexpr int kBroken = -1;

// Describes a configured file in the record format that a search reports.
RecFileInfo MakeRecord(const SimRecDevice& device, const SimRecFile& file) {
  RecFileInfo info{};
  info.SetFilePath(file.path);
  info.IsRecording = file.recording ? 1 : 0;
  // One bit for the channel: channel 3 gives 0x8. Channels from 32 up have no bit in the mask, and
  // shifting by that much would be undefined, so they report 0.
  info.ChannelMask = file.channel < 32 ? 1u << file.channel : 0;
  info.AlarmInfo = file.alarm;
  info.Year = static_cast<uint32_t>(file.year);
  info.Month = static_cast<uint32_t>(file.month);
  info.Day = static_cast<uint32_t>(file.day);
  info.BeginSecond = file.beginSecond;
  info.EndSecond = file.endSecond;
  info.SetDevIDNO(device.idno);
  info.Channel = static_cast<uint32_t>(file.channel);
  // The record's length field is 32-bit: a larger file reports the largest value it holds.
  info.FileLength = static_cast<int32_t>(static_cast<uint32_t>(std::min<uint64_t>(file.size, UINT32_MAX)));
  info.FileType = file.type;
  return info;
}

// Microseconds since 1970 of the recording's begin, the date taken as local time, as the
// service computes it.
uint64_t BeginMicroseconds(const SimRecFile& file) {
  return DownSvrUtils::DateSecondsToMicroseconds(file.year, file.month, file.day, file.beginSecond);
}

// The path must match exactly. The result points into the device's own list, or is null when no
// file has that path.
const SimRecFile* FindFile(const SimRecDevice& device, const std::string& path) {
  for (const SimRecFile& file : device.files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

// The device's answer before any file is looked at; 0 when it serves.
int DeviceState(const SimRecDevice* device) {
  // The null test comes first because the others read the device. One that is both offline and
  // busy answers as offline.
  if (!device) return GPS_ERR_DEV_NO_EXIST;
  if (device->offline) return GPS_ERR_DEV_DIS_ONLINE;
  if (device->busy) return GPS_ERR_DEV_SESSION_LIMIT;
  return 0;
}

}  // namespace

SimRec::~SimRec() {
  if (m_listen >= 0) close(m_listen);
}

// On failure the socket stays in m_listen and the destructor closes it.
bool SimRec::Listen(uint16_t port) {
  m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listen < 0) return false;
  int one = 1;
  // Lets a restarted simulator bind a port that still has old connections in TIME_WAIT.
  setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(m_listen, 64) != 0) {
    return false;
  }
  // With port 0 the kernel picks the port, so the real number has to be read back for Port().
  socklen_t len = sizeof(addr);
  getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
  m_port = ntohs(addr.sin_port);
  return true;
}

void SimRec::Run() {
  for (;;) {
    int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The thread uses this object after the loop has moved on, so the SimRec must outlive its
    // connections. Run does not return, which keeps it alive while the process serves.
    std::thread([this, fd] { Serve(fd); }).detach();
  }
}

void SimRec::Serve(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  RecWireMsg msg;
  if (!RecWireRecv(fd, &msg)) {
    close(fd);
    return;
  }
  // Every request begins with the device IDNO.
  const SimRecDevice* device =
      msg.payload.size() >= 32 ? m_config.FindDevice(RecWireText(msg.payload.data(), 32)) : nullptr;
  // A playback request starts with a RecFileInfo, so its IDNO sits at szDevIDNO inside that record
  // and the lookup above is replaced. The exact size test keeps the read within the payload.
  if (msg.subType == RECWIRE_PLAY && msg.payload.size() == sizeof(RecWirePlay)) {
    device = m_config.FindDevice(RecWireText(msg.payload.data() + offsetof(RecFileInfo, szDevIDNO), 32));
  }
  // Answered before the device state is looked at: an offline or unknown device still gets a
  // gateway, and the error comes with the request that follows.
  if (msg.subType == RECWIRE_LOCATE) {
    // As a media directory of its own, simrec is the gateway of every device.
    RecWireGateway gateway{};
    RecWireSetText(gateway.szIP, sizeof(gateway.szIP), "127.0.0.1");
    gateway.port = m_port;
    RecWireSend(fd, RECWIRE_GATEWAY, 0, &gateway, sizeof(gateway));
    RecWireSend(fd, RECWIRE_END, 0, nullptr, 0);
    close(fd);
    return;
  }
  int code = DeviceState(device);
  // Keeps the connection open and discards what arrives until receiving fails, for instance
  // because the client hung up.
  if (code == 0 && device->silent) {
    while (RecWireRecv(fd, &msg)) {
    }
    code = kBroken;
  } else if (code == 0) {
    if (msg.subType == RECWIRE_SEARCH && msg.payload.size() == sizeof(RecWireSearch)) {
      RecWireSearch request;
      // Copied because the payload's bytes need not be aligned for the structure; the size was
      // compared just before.
      memcpy(&request, msg.payload.data(), sizeof(request));
      code = Search(fd, *device, request);
    } else if (msg.subType == RECWIRE_DOWN && msg.payload.size() == sizeof(RecWireDown)) {
      RecWireDown request;
      memcpy(&request, msg.payload.data(), sizeof(request));
      code = Download(fd, *device, request);
    } else if (msg.subType == RECWIRE_PLAY && msg.payload.size() == sizeof(RecWirePlay)) {
      RecWirePlay request;
      memcpy(&request, msg.payload.data(), sizeof(request));
      code = Play(fd, *device, request);
    } else {
      code = kBroken;
      fprintf(stderr, "simrec: request %u of %zu bytes refused\n", msg.subType, msg.payload.size());
    }
  }
  // Code 0 closes a complete reply, another value tells the client why it was refused.
  if (code != kBroken) RecWireSend(fd, RECWIRE_END, static_cast<BYTE>(code), nullptr, 0);
  close(fd);
}

int SimRec::Search(int fd, const SimRecDevice& device, const RecWireSearch& request) {
  for (const SimRecFile& file : device.files) {
    // Channel 99 or a negative one matches every channel, and recType 1 keeps only files with
    // alarm bits. Times match by overlap with both ends included: a file of seconds 100 to 200 is
    // found by a search of 200 to 300.
    const bool matches = file.attr == request.fileAttr && file.year == request.year &&
                         file.month == request.month && file.day == request.day &&
                         (request.channel == 99 || request.channel < 0 || file.channel == request.channel) &&
                         (request.recType != 1 || file.alarm != 0) && file.beginSecond <= request.endSecond &&
                         file.endSecond >= request.beginSecond;
    if (!matches) continue;
    const RecFileInfo info = MakeRecord(device, file);
    if (device.fileGapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(device.fileGapMs));
    if (!RecWireSend(fd, RECWIRE_FOUND, 0, &info, sizeof(info))) return kBroken;
  }
  return 0;
}

int SimRec::Download(int fd, const SimRecDevice& device, const RecWireDown& request) {
  const SimRecFile* file = FindFile(device, RecWireText(request.szFile, sizeof(request.szFile)));
  // An offset equal to the size is accepted: the loop sends nothing and the download ends with
  // success.
  if (!file || request.offset > file->size) return GPS_ERR_FILE_NO_EXIST;
  std::ifstream data;
  if (!file->dataPath.empty()) {
    data.open(file->dataPath, std::ios::binary);
    data.seekg(static_cast<std::streamoff>(request.offset));
    if (!data) return GPS_ERR_FILE_NO_EXIST;
  }
  const uint32_t seed = SimRecPathSeed(file->path);
  SimRecPacer pacer(device);
  std::string block;
  for (uint64_t offset = request.offset; offset < file->size;) {
    // The smallest of block size, rest of the file and byte budget. With drop-after=100000 and no
    // rate, a large file goes out as 65536 and 34464 bytes, then Allowed gives 0 and the link
    // breaks. If the budget equals the file size, the loop ends first and the transfer succeeds.
    uint64_t length = pacer.Allowed(std::min(pacer.BlockSize(kBlockSize), file->size - offset));
    if (length == 0) return kBroken;
    block.resize(length);
    if (data.is_open()) {
      if (!data.read(block.data(), static_cast<std::streamsize>(length))) return GPS_ERR_FILE_NO_EXIST;
    } else {
      // The fill gets the absolute file offset, not the position within this transfer, so a
      // resumed download asks for the pattern at the right place.
      SimRecFillPattern(seed, offset, block.data(), length);
    }
    // The 8-byte file offset precedes the data in each block message.
    if (!RecWireSend(fd, RECWIRE_BLOCK, 0, &offset, sizeof(offset), block.data(), static_cast<uint32_t>(length))) {
      return kBroken;
    }
    offset += length;
    pacer.Sent(length);
  }
  return 0;
}

int SimRec::Play(int fd, const SimRecDevice& device, const RecWirePlay& request) {
  const SimRecFile* file = FindFile(device, request.file.FilePath());
  if (!file) return GPS_ERR_FILE_NO_EXIST;
  // Checked after the lookup, so a missing file is still an error on such a device.
  if (device.emptyPlay) return 0;
  SimRecPlayback playback;
  const uint64_t endMs = request.endMs == 0xFFFFFFFFu ? UINT64_MAX / 1000 : request.endMs;
  if (!LoadSimRecPlayback(*file, request.startMs, endMs, &playback)) return GPS_ERR_FILE_NO_EXIST;
  auto send = [fd](uint32_t type, uint64_t timestamp, const std::string& data) {
    // Type in 4 bytes and timestamp in 8, copied one by one because a structure of the two could
    // be padded to 16.
    char head[12];
    memcpy(head, &type, 4);
    memcpy(head + 4, &timestamp, 8);
    return RecWireSend(fd, RECWIRE_FRAME, 0, head, sizeof(head), data.data(), static_cast<uint32_t>(data.size()));
  };
  const uint64_t begin = BeginMicroseconds(*file);
  // The stream header goes out before the pacer exists, so it counts neither towards drop-after
  // nor towards the rate.
  if (!send(2, begin + request.startMs * 1000, playback.header)) return kBroken;
  SimRecPacer pacer(device);
  for (const SimRecFrame& frame : playback.frames) {
    // A frame is sent whole or not at all. With drop-after=1000 and frames of 600 and 500 bytes,
    // the second finds 400 left and the link breaks before it.
    if (pacer.Allowed(frame.data.size()) < frame.data.size()) return kBroken;
    if (!send(frame.type, begin + frame.offsetUs, frame.data)) return kBroken;
    pacer.Sent(frame.data.size());
  }
  return 0;
}
