/*
 * Sends stored files over portgate connections, one thread per transfer. A caller allocates a
 * handle, may register a finish callback, then either frees the handle or runs it; running passes
 * ownership to the thread, which frees it after the callback. The relay lock guards the working
 * flag, the count of live handles and the worker list, while an atomic flag tells sending loops to
 * stop. StartWork must precede the first allocation, and StopWork waits for the threads.
 */
#include "platform/filerelay/filerelay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/portgate/portgate.h"
#include "platform/win/DriveMap.h"

struct FILERELAY_DOWN_TAG {
  std::string path;
  uint64_t offset = 0;
  uint64_t length = 0;  // 0: to the end
  int32_t userId = 0;
  std::string devIdno;
  std::string name;  // as the peer gave it
  FILERELAY_FINISH_CB callback = nullptr;
  void* context = nullptr;
};

namespace {

constexpr int kMaxTransfers = 64;
constexpr size_t kChunk = 64 * 1024;
constexpr DWORD kMaxQueuedSends = 16;

struct Worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

struct Relay {
  std::mutex lock;
  bool working = false;
  std::atomic<bool> stopping{false};
  int active = 0;  // allocated or running handles
  std::list<Worker> workers;
};

Relay& R() {
  static Relay relay;
  return relay;
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// True when every byte was queued on a live connection.
bool SendFile(const FILERELAY_DOWN_TAG& down, PORTGATE_CONN conn) {
  const int fd = ::open(down.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  ::fstat(fd, &st);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // An offset at or past the end sends nothing and still counts as finished. For a 1000-byte file,
  // offset 900 and length 500 reach 1400, so the end is cut to 1000 and 100 bytes go out.
  uint64_t pos = down.offset < size ? down.offset : size;
  const uint64_t end = down.length == 0 || pos + down.length > size ? size : pos + down.length;
  std::string buf(kChunk, '\0');
  bool ok = true;
  while (ok && pos < end) {
    if (R().stopping) {
      ok = false;
      break;
    }
    DWORD queued = 0;
    if (PORTGATE_GetSendIOCount(conn, &queued) != 0) {  // connection gone
      ok = false;
      break;
    }
    // Keeps a slow peer from having the whole file queued. The continue returns to the stop and
    // connection checks, so this wait ends with either.
    if (queued > kMaxQueuedSends) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, end - pos));
    const ssize_t got = ::pread(fd, buf.data(), want, static_cast<off_t>(pos));
    // A short read is fine, as pos moves by what was read; 0 bytes before the end means the file
    // shrank and fails the transfer.
    ok = got > 0 && PORTGATE_SendData(buf.data(), static_cast<DWORD>(got), conn) == 0;
    if (ok) pos += static_cast<uint64_t>(got);
  }
  ::close(fd);
  return ok;
}

void Transfer(FILERELAY_DOWN_TAG* down, PORTGATE_CONN conn,
              std::shared_ptr<std::atomic<bool>> done) {
  const bool finished = SendFile(*down, conn);
  PORTGATE_ReleaseConn(conn);
  if (down->callback) {
    // The strings belong to the handle, which is freed right after the callback, so a callback
    // must copy what it keeps.
    FILERELAY_FINISH_INFO info{down->userId,      finished ? 1 : 0, down->devIdno.c_str(),
                               down->name.c_str(), "",               "",
                               "",                 nullptr};
    down->callback(&info, down->context);
  }
  // Must come before the done flag is set. FreeDown takes the relay lock, and ReapLocked joins
  // flagged threads while holding that lock, so the reverse order could deadlock.
  FILERELAY_FreeDown(down);
  *done = true;
}

// Joins the threads of ended transfers; under the relay lock.
void ReapLocked(Relay& relay) {
  for (auto it = relay.workers.begin(); it != relay.workers.end();) {
    if (*it->done) {
      it->thread.join();
      it = relay.workers.erase(it);
    } else {
      ++it;
    }
  }
}

int Alloc(FILERELAY_HANDLE* out, const char* file, FILERELAY_DOWN_TAG&& down) {
  if (!out || !file) return FILERELAY_ERR_PARAM;
  *out = nullptr;
  // Resolved before the lock is taken, so slow file system calls do not hold up other transfers.
  down.path = FILERELAY_ResolveStoredFile(file);
  down.name = file;
  Relay& relay = R();
  std::lock_guard<std::mutex> hold(relay.lock);
  if (!relay.working) return FILERELAY_ERR_STOPPED;
  if (down.path.empty()) return FILERELAY_ERR_PATH;
  if (relay.active >= kMaxTransfers) return FILERELAY_ERR_BUSY;
  // Takes one of the 64 slots, which FreeDown or a refused Run gives back.
  ++relay.active;
  *out = new FILERELAY_DOWN_TAG(std::move(down));
  return FILERELAY_OK;
}

// Takes over any non-null handle, even when it returns FILERELAY_ERR_STOPPED; the caller must not
// use or free it afterwards.
int Run(FILERELAY_HANDLE handle, PORTGATE_CONN conn) {
  if (!handle) return FILERELAY_ERR_PARAM;
  Relay& relay = R();
  std::lock_guard<std::mutex> hold(relay.lock);
  if (!relay.working) {
    // Deleted directly because FreeDown would lock the mutex already held here.
    delete handle;
    --relay.active;
    return FILERELAY_ERR_STOPPED;
  }
  ReapLocked(relay);
  PORTGATE_AddRefConn(conn);  // keeps the handle answerable while the thread sends
  auto done = std::make_shared<std::atomic<bool>>(false);
  relay.workers.push_back(Worker{std::thread(Transfer, handle, conn, done), done});
  return FILERELAY_OK;
}

}  // namespace

// Accepts only a regular file that lies under the drive's gStorage folder once links and dot-dots
// are resolved; otherwise the result is empty. D:\gStorage\a\b.mp4 is looked up as
// gStorage/a/b.mp4 in the folder of D, while D:\gStorage\..\x resolves outside and is refused.
std::string FILERELAY_ResolveStoredFile(const char* name) {
  // Tested left to right, so a shorter string fails at its terminating zero and is not read beyond
  // it.
  if (!name || !std::isalpha(static_cast<unsigned char>(name[0])) || name[1] != ':' ||
      (name[2] != '\\' && name[2] != '/'))
    return {};
  const std::string drive = GetDriveFolder(name[0]);
  if (drive.empty()) return {};
  std::string rest(name + 3);
  for (char& c : rest)
    if (c == '\\') c = '/';
  const std::string root = RealPath(drive + "gStorage");
  const std::string path = RealPath(drive + rest);
  struct stat st {};
  // Comparing with the slash included keeps out a sibling folder such as gStorage2.
  if (root.empty() || path.empty() || path.compare(0, root.size() + 1, root + "/") != 0 ||
      ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return {};
  return path;
}

int FILERELAY_Initialize() { return FILERELAY_OK; }

int FILERELAY_UnInitialize() { return FILERELAY_StopWork(); }

int FILERELAY_StartWork() {
  Relay& relay = R();
  std::lock_guard<std::mutex> hold(relay.lock);
  relay.working = true;
  relay.stopping = false;
  return FILERELAY_OK;
}

int FILERELAY_StopWork() {
  Relay& relay = R();
  std::list<Worker> workers;
  {
    std::lock_guard<std::mutex> hold(relay.lock);
    relay.working = false;
    relay.stopping = true;
    // Moved out so that the joins run without the lock, which ending threads need in FreeDown.
    // Their callbacks have returned when StopWork does, so a callback must not call it.
    workers.swap(relay.workers);
  }
  for (Worker& w : workers) w.thread.join();
  return FILERELAY_OK;
}

int FILERELAY_AllocFileDown(FILERELAY_HANDLE* out, const char* file, int, uint32_t offset,
                            uint32_t length) {
  FILERELAY_DOWN_TAG down;
  // Offset and length arrive as 32-bit values, so their 64-bit sum in SendFile cannot overflow.
  down.offset = offset;
  down.length = length;
  return Alloc(out, file, std::move(down));
}

int FILERELAY_AllocRecDown(FILERELAY_HANDLE* out, const char* file, int userId,
                           const char* devIdno) {
  // Offset and length stay 0, which sends the whole file.
  FILERELAY_DOWN_TAG down;
  down.userId = userId;
  down.devIdno = devIdno ? devIdno : "";
  return Alloc(out, file, std::move(down));
}

int FILERELAY_RegFinishCB(FILERELAY_HANDLE handle, FILERELAY_FINISH_CB callback, void* context) {
  if (!handle) return FILERELAY_ERR_PARAM;
  // Register before running the handle, as the transfer thread reads these fields without a lock.
  handle->callback = callback;
  handle->context = context;
  return FILERELAY_OK;
}

int FILERELAY_RunFileDown(FILERELAY_HANDLE handle, PORTGATE_CONN conn) { return Run(handle, conn); }

int FILERELAY_RunRecDown(FILERELAY_HANDLE handle, PORTGATE_CONN conn) { return Run(handle, conn); }

// For callers, only for a handle that was never run; the transfer thread frees the others through
// this same call.
int FILERELAY_FreeDown(FILERELAY_HANDLE handle) {
  if (!handle) return FILERELAY_ERR_PARAM;
  delete handle;
  Relay& relay = R();
  std::lock_guard<std::mutex> hold(relay.lock);
  --relay.active;
  return FILERELAY_OK;
}
