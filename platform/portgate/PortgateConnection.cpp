#include "platform/portgate/PortgateConnection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/netwire/NetMsgHeader.h"
#include "platform/portgate/PortgateConnRegistry.h"
#include "platform/portgate/PortgateHttpFrame.h"
#include "platform/portgate/PortgateLimits.h"
#include "platform/portgate/PortgateListener.h"
#include "platform/portgate/IPortgateServer.h"

namespace {

const BYTE kMark = NET_MSG_MARK;
const BYTE kVersion = NET_MSG_VERSION;
const size_t kHeaderLen = NET_MSG_HEADER_LEN;
const size_t kLengthOffset = offsetof(NetMsgHeader, dwLength);
// Most queued sends handed to one gathered write.
const size_t kMaxGather = 64;
// Bytes asked of the socket at once: enough for a request, at most what one read brings.
const size_t kMinRead = 16384;
const size_t kMaxRead = 65536;
// Most bytes of a file handed to one sendfile call, and written in one turn before the
// connection lets the other connections of its thread run.
const size_t kFileChunk = 2u << 20;
const uint64_t kFileTurn = 8u << 20;

DWORD ReadU32(const char* p) {
  const BYTE* b = reinterpret_cast<const BYTE*>(p);
  return b[0] | b[1] << 8 | b[2] << 16 | DWORD(b[3]) << 24;
}

}  // namespace

PortgateConnection::PortgateConnection(std::shared_ptr<PortgateListener> owner,
                                       asio::ip::tcp::socket sock, PORTGATE_CONN id)
    : owner_(std::move(owner)),
      id_(id),
      sock_(std::move(sock)),
      exec_(sock_.get_executor()),
      timer_(exec_),
      headerTimer_(exec_),
      stallTimer_(exec_),
      recvTimeoutSec_(PORTGATE_DEFAULT_RECV_TIMEOUT_SEC) {
  asio::error_code ec;
  auto ep = sock_.remote_endpoint(ec);
  peer_.sin_family = AF_INET;
  if (!ec && ep.address().is_v4()) {
    peer_.sin_port = htons(ep.port());
    peer_.sin_addr.s_addr = htonl(ep.address().to_v4().to_uint());
  }
  sock_.set_option(asio::ip::tcp::no_delay(true), ec);
}

void PortgateConnection::Start() {
  asio::post(exec_, [self = shared_from_this()] {
    self->ArmTimer();
    self->Pump();
  });
}

void PortgateConnection::Close() {
  asio::post(exec_, [self = shared_from_this()] { self->Shutdown(); });
}

// Frames whatever is buffered, then reads more; each frame is handed on before the next.
void PortgateConnection::Pump() {
  for (;;) {
    if (ended_ || IsClosing()) return;
    if (owner_->IsStopping()) return;  // the listener's Close follows
    Step step;
    switch (mode_) {
      case Mode::Detect: step = DetectStep(); break;
      case Mode::Binary: step = BinaryStep(); break;
      default: step = HttpStep(); break;
    }
    if (step == Step::Stop) return;
    if (step == Step::NeedMore) {
      ReadMore();
      return;
    }
  }
}

// Reads into the end of in_. Memory beyond the uncounted bytes of every connection is taken
// from the listener's bound first, for the whole frame at once: taken bit by bit, the bound
// could be spread over many frames of which none can finish. Without room the connection
// waits and reads no more.
void PortgateConnection::ReadMore() {
  waitingRoom_ = false;
  const size_t size = in_.size();
  size_t chunk = std::clamp(need_ > size ? need_ - size : 1, kMinRead, kMaxRead);
  // The block reserved for a large frame is not outgrown for the last few bytes of it.
  if (need_ > kMaxRead) chunk = std::min(chunk, need_ - size);
  chunk = std::min(chunk, PORTGATE_MAX_BUFFERED - std::min<size_t>(size, PORTGATE_MAX_BUFFERED));
  if (chunk == 0 || !ChargeFor(std::max(need_, size + chunk))) return;
  // A large frame that has gone leaves a large block behind: given back, as its charge was.
  if (in_.capacity() > 2 * std::max(need_, size + chunk) && in_.capacity() > PORTGATE_UNCOUNTED_BYTES)
    std::string(in_).swap(in_);
  if (need_ > in_.capacity()) in_.reserve(need_);  // one block for the frame; touched as read
  in_.resize(size + chunk);
  reading_ = true;
  sock_.async_read_some(asio::buffer(&in_[size], chunk),
                        [self = shared_from_this(), size](const asio::error_code& ec, size_t n) {
                          self->reading_ = false;
                          if (self->ended_) return std::string().swap(self->in_);
                          self->in_.resize(size + n);
                          if (ec) return self->Shutdown();
                          if (self->lingering_) return self->Discard();
                          self->ArmTimer();
                          self->Pump();
                        });
}

bool PortgateConnection::ChargeFor(size_t bytes) {
  const size_t wanted = bytes > PORTGATE_UNCOUNTED_BYTES ? bytes - PORTGATE_UNCOUNTED_BYTES : 0;
  if (wanted < charged_) {
    owner_->Release(charged_ - wanted);
    charged_ = wanted;
  } else if (wanted > charged_) {
    if (!owner_->Reserve(wanted - charged_, shared_from_this())) {
      waitingRoom_ = true;
      return false;
    }
    charged_ = wanted;
  }
  return true;
}

void PortgateConnection::ResumeRead() {
  asio::post(exec_, [self = shared_from_this()] {
    if (!self->waitingRoom_ || self->ended_ || self->reading_) return;
    self->waitingRoom_ = false;
    if (self->lingering_) return self->Discard();
    self->ReadMore();
  });
}

// Closing while the peer may still be sending: our side is shut for sending, and what
// arrives is read and dropped until the peer closes or the linger time ends. Closing with
// unread bytes would reset the connection and could lose the last replies in flight.
void PortgateConnection::LingerClose() {
  if (ended_ || lingering_) return;
  lingering_ = true;
  asio::error_code ec;
  sock_.shutdown(asio::socket_base::shutdown_send, ec);
  if (ec) return Shutdown();
  const unsigned gen = ++timerGen_;
  timer_.expires_after(std::chrono::milliseconds(PORTGATE_LINGER_MS));
  timer_.async_wait([self = shared_from_this(), gen](const asio::error_code& wec) {
    if (!wec && gen == self->timerGen_) self->Shutdown();
  });
  if (!reading_) Discard();
}

void PortgateConnection::Discard() {
  in_.clear();
  need_ = 1;
  ReadMore();
}

PortgateConnection::Step PortgateConnection::DetectStep() {
  if (in_.size() < 2) {
    if (!in_.empty()) StartHeaderClock();  // the first byte of what may be an HTTP header
    need_ = 2;
    return Step::NeedMore;
  }
  mode_ = BYTE(in_[0]) == kMark && BYTE(in_[1]) == kVersion ? Mode::Binary : Mode::Http;
  if (mode_ == Mode::Binary) StopHeaderClock();
  return Step::Progress;
}

PortgateConnection::Step PortgateConnection::BinaryStep() {
  if (in_.size() < kHeaderLen) {
    need_ = kHeaderLen;
    return Step::NeedMore;
  }
  // The length is checked before the payload is read or anything is allocated for it.
  const DWORD total = ReadU32(in_.data() + kLengthOffset);
  if (BYTE(in_[0]) != kMark || BYTE(in_[1]) != kVersion || total < kHeaderLen ||
      total > PORTGATE_MAX_MESSAGE) {
    CloseAfterSend();
    return Step::Stop;
  }
  if (in_.size() < total) {
    need_ = total;
    return Step::NeedMore;
  }
  PortgateMessage msg{reinterpret_cast<const NetMsgHeader*>(in_.data()),
                      reinterpret_cast<const BYTE*>(in_.data()) + kHeaderLen,
                      static_cast<DWORD>(total - kHeaderLen), id_};
  {
    PortgateCallScope scope(owner_->server());
    owner_->server()->DoCustomCommand(&msg);
  }
  in_.erase(0, total);
  return Step::Progress;
}

PortgateConnection::Step PortgateConnection::HttpStep() {
  const size_t headEnd = FindHttpHeaderEnd(in_, scanned_);
  if (headEnd == std::string::npos) {
    if (in_.size() >= PORTGATE_MAX_HTTP_HEADER) {
      ReplyAndClose("431 Request Header Fields Too Large");
      return Step::Stop;
    }
    if (!in_.empty()) StartHeaderClock();
    scanned_ = in_.size();
    need_ = in_.size() + 1;
    return Step::NeedMore;
  }
  StopHeaderClock();
  const HttpHead head = ParseHttpHead(std::string_view(in_).substr(0, headEnd));
  if (head.status != 0) {
    ReplyAndClose(head.status == 501 ? "501 Not Implemented" : "400 Bad Request");
    return Step::Stop;
  }
  const int64_t bodyLen = head.contentLength;
  if (bodyLen > PORTGATE_MAX_HTTP_BODY) {
    ReplyAndClose("413 Payload Too Large");
    return Step::Stop;
  }
  const size_t total = headEnd + static_cast<size_t>(bodyLen);
  if (in_.size() < total) {
    need_ = total;
    return Step::NeedMore;
  }
  std::string text = in_.substr(0, total);
  in_.erase(0, total);
  scanned_ = 0;
  DeliverHttp(text);
  return Step::Progress;
}

void PortgateConnection::DeliverHttp(const std::string& text) {
  PortgateCallScope scope(owner_->server());
  if (CNetProcBase* proc = EnterProc(false)) {
    proc->OnRecv(text.c_str());
    LeaveProc();
    return;
  }
  PortgateRequest req{PORTGATE_REQ_SERVE, PORTGATE_HTTP_MSG_TYPE, text.c_str(), id_, peer_};
  owner_->server()->DoHttpCommand(&req, 0, 0);
  if (req.nMsgType == PORTGATE_MSG_TAKEN) return;
  bool related;
  {
    std::lock_guard<std::mutex> lock(mu_);
    related = proc_ != nullptr;
  }
  // Nobody took the request: the client still gets an answer.
  static const char kUnavailable[] =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
  if (!related) Send(kUnavailable, sizeof(kUnavailable) - 1);
}

void PortgateConnection::ReplyAndClose(const char* statusLine) {
  std::string reply = std::string("HTTP/1.1 ") + statusLine +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  Send(reply.data(), reply.size());
  CloseAfterSend();
}

// Reads no more; what is queued still goes out (answers to earlier frames), then the end.
void PortgateConnection::CloseAfterSend() {
  if (ended_) return;
  bool now;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closeAfterSend_ = true;
    now = !writing_;
  }
  if (now) LingerClose();
}

int PortgateConnection::Send(const void* data, size_t len) {
  const BYTE* p = static_cast<const BYTE*>(data);
  Outgoing out;
  out.bytes.assign(p, p + len);
  // On the strand (an answer from a callback) the write starts at once; else it is queued.
  return Enqueue(std::move(out), true);
}

// Never written at once, so that done is not called inside the caller's own call.
int PortgateConnection::SendFile(int fd, uint64_t offset, uint64_t length, DWORD stallSeconds,
                                 PORTGATE_SENDFILE_DONE done, void* ctx) {
  Outgoing out;
  out.file = std::make_unique<FileSend>(fd, offset, length, stallSeconds, done, ctx);
  return Enqueue(std::move(out), false);
}

int PortgateConnection::Enqueue(Outgoing out, bool writeNowOnStrand) {
  bool start;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_ || closeAfterSend_) return 1;
    sendq_.push_back(std::move(out));
    start = !writing_;
    writing_ = true;
  }
  if (!start) return 0;
  auto write = [self = shared_from_this()] { self->WriteFront(); };
  if (writeNowOnStrand) {
    asio::dispatch(exec_, std::move(write));
  } else {
    asio::post(exec_, std::move(write));
  }
  return 0;
}

PortgateConnection::FileSend::~FileSend() {
  if (fd >= 0) close(fd);
}

void PortgateConnection::TakeFileEnds(std::vector<FileEnd>& ends) {
  for (Outgoing& out : sendq_) {
    if (!out.file || !out.file->done) continue;
    ends.push_back({out.file->done, out.file->ctx});
    out.file->done = nullptr;
  }
}

void PortgateConnection::CallFileEnds(const std::vector<FileEnd>& ends, int result) {
  if (ends.empty()) return;
  PortgateCallScope scope(owner_->server());
  for (const FileEnd& end : ends) end.done(end.ctx, result);
}

// Writes the queued byte sends up to the next file part at once (gathered); they stay put
// while later sends are appended. A file part at the front is written on its own.
void PortgateConnection::WriteFront() {
  std::vector<asio::const_buffer> bufs;
  FileSend* file = nullptr;
  std::vector<FileEnd> ends;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_ || sendq_.empty()) {
      writing_ = false;
      TakeFileEnds(ends);
      sendq_.clear();
    } else if (sendq_.front().file) {
      file = sendq_.front().file.get();
    } else {
      const size_t n = std::min(sendq_.size(), kMaxGather);
      for (size_t i = 0; i < n && !sendq_[i].file; ++i) bufs.push_back(asio::buffer(sendq_[i].bytes));
    }
  }
  if (bufs.empty()) {
    if (file) return WriteFile(file);
    return CallFileEnds(ends, 1);
  }
  const size_t n = bufs.size();
  asio::async_write(sock_, bufs, [self = shared_from_this(), n](const asio::error_code& ec, size_t) {
    self->OnWrite(ec, n);
  });
}

void PortgateConnection::OnWrite(const asio::error_code& ec, size_t written) {
  bool more, closeNow;
  std::vector<FileEnd> ends;
  {
    std::lock_guard<std::mutex> lock(mu_);
    sendq_.erase(sendq_.begin(), sendq_.begin() + std::min(written, sendq_.size()));
    if (ec || closed_) {
      TakeFileEnds(ends);
      sendq_.clear();
    }
    more = !sendq_.empty();
    writing_ = more;
    closeNow = closeAfterSend_ && !more;
  }
  CallFileEnds(ends, 1);
  if (ec) return Shutdown();
  if (closeNow) return LingerClose();
  ArmTimer();
  if (more) WriteFront();
}

void PortgateConnection::StartHeaderClock() {
  const DWORD ms = owner_->limits().nHeaderTimeoutMs;
  if (headerClock_ || ms == 0 || lingering_) return;
  headerClock_ = true;
  const unsigned gen = ++headerGen_;
  headerTimer_.expires_after(std::chrono::milliseconds(ms));
  headerTimer_.async_wait([self = shared_from_this(), gen](const asio::error_code& ec) {
    if (ec || gen != self->headerGen_ || self->ended_ || self->lingering_) return;
    self->headerClock_ = false;
    // Whatever trickles in, the header had its time.
    self->ReplyAndClose("408 Request Timeout");
  });
}

void PortgateConnection::StopHeaderClock() {
  if (!headerClock_) return;
  headerClock_ = false;
  ++headerGen_;
  headerTimer_.cancel();
}

// The kernel copies from the file as the socket takes it; a full socket waits for room, so a
// slow peer holds only the socket's own buffer.
void PortgateConnection::WriteFile(FileSend* file) {
  ++stallGen_;
  stallTimer_.cancel();
  asio::error_code ec;
  if (!sock_.native_non_blocking()) sock_.native_non_blocking(true, ec);
  if (!file->corked) file->corked = SetCork(true);
  uint64_t turn = 0;
  while (file->left > 0) {
    if (turn >= kFileTurn) {
      ArmTimer();
      asio::post(exec_, [self = shared_from_this()] { self->WriteFront(); });
      return;
    }
    off_t off = static_cast<off_t>(file->offset);
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(file->left, kFileChunk));
    const ssize_t n = ::sendfile(sock_.native_handle(), file->fd, &off, chunk);
    if (n > 0) {
      file->offset += static_cast<uint64_t>(n);
      file->left -= static_cast<uint64_t>(n);
      turn += static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (turn > 0) ArmTimer();
      if (file->stallSec > 0) {
        const unsigned gen = stallGen_;
        stallTimer_.expires_after(std::chrono::seconds(file->stallSec));
        stallTimer_.async_wait([self = shared_from_this(), gen](const asio::error_code& tec) {
          if (!tec && gen == self->stallGen_) self->Shutdown();
        });
      }
      sock_.async_wait(asio::socket_base::wait_write,
                       [self = shared_from_this()](const asio::error_code&) { self->WriteFront(); });
      return;
    }
    // The file ended early (n == 0) or failed: the length the peer was promised cannot be
    // kept, so the connection ends rather than let later bytes be read as this file's.
    return Shutdown();
  }
  FinishFile();
}

// Only full segments while a file streams; the last short one leaves when it ends.
bool PortgateConnection::SetCork(bool on) {
  const int value = on ? 1 : 0;
  return setsockopt(sock_.native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof(value)) == 0;
}

void PortgateConnection::FinishFile() {
  SetCork(false);
  FileEnd end{nullptr, nullptr};
  bool more, closeNow;
  {
    std::lock_guard<std::mutex> lock(mu_);
    FileSend& file = *sendq_.front().file;
    end = {file.done, file.ctx};
    file.done = nullptr;
    sendq_.pop_front();
    more = !sendq_.empty();
    writing_ = more;  // a send made by done starts its own write when nothing is left
    closeNow = closeAfterSend_ && !more;
  }
  ArmTimer();
  if (end.done) CallFileEnds({end}, 0);
  if (closeNow) return LingerClose();
  if (more) WriteFront();
}

bool PortgateConnection::IsClosed() {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

DWORD PortgateConnection::SendCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_ ? 0 : static_cast<DWORD>(sendq_.size());
}

void PortgateConnection::SetRecvTimeout(DWORD seconds) {
  asio::post(exec_, [self = shared_from_this(), seconds] {
    self->recvTimeoutSec_ = seconds;
    self->ArmTimer();
  });
}

// Restarted on every read and write; a connection quiet for the whole period is closed.
void PortgateConnection::ArmTimer() {
  if (lingering_) return;  // the linger time rules now
  const unsigned gen = ++timerGen_;
  if (ended_ || recvTimeoutSec_ == 0) {
    timer_.cancel();
    return;
  }
  timer_.expires_after(std::chrono::seconds(recvTimeoutSec_));
  timer_.async_wait([self = shared_from_this(), gen](const asio::error_code& ec) {
    if (!ec && gen == self->timerGen_) self->Shutdown();
  });
}

// Unbinding a processor ends the connection's HTTP use: what is queued goes out, then the
// connection closes (a session lets go when it is done, idle or told "Connection: close").
int PortgateConnection::RelateProc(CNetProcBase* proc) {
  std::unique_lock<std::mutex> lock(mu_);
  if (proc && (closed_ || closeAfterSend_)) return 1;
  const bool unbound = !proc && proc_;
  proc_ = proc;
  if (unbound) closeAfterSend_ = true;  // from now on nothing new is queued or bound
  // The old processor may be inside a call on the strand; wait unless that is this thread.
  procIdle_.wait(lock, [this] { return procCalls_ == 0 || procThread_ == std::this_thread::get_id(); });
  lock.unlock();
  if (unbound) asio::post(exec_, [self = shared_from_this()] { self->CloseAfterSend(); });
  return 0;
}

bool PortgateConnection::IsClosing() {
  std::lock_guard<std::mutex> lock(mu_);
  return closeAfterSend_;
}

CNetProcBase* PortgateConnection::EnterProc(bool unbind) {
  std::lock_guard<std::mutex> lock(mu_);
  CNetProcBase* proc = proc_;
  if (unbind) proc_ = nullptr;
  if (proc) {
    ++procCalls_;
    procThread_ = std::this_thread::get_id();
  }
  return proc;
}

void PortgateConnection::LeaveProc() {
  std::lock_guard<std::mutex> lock(mu_);
  --procCalls_;
  procThread_ = std::thread::id();
  procIdle_.notify_all();
}

void PortgateConnection::Shutdown() {
  if (ended_) return;
  ended_ = true;
  // The registry learns first, so that whoever sees the connection closed and lets go of
  // its handle finds it dropped.
  PortgateConnRegistry::Get().Closed(id_);
  std::vector<FileEnd> ends;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    TakeFileEnds(ends);
    if (!writing_) sendq_.clear();
  }
  asio::error_code ec;
  sock_.shutdown(asio::socket_base::shutdown_both, ec);
  sock_.close(ec);
  if (!reading_) std::string().swap(in_);  // else when the cancelled read has returned
  ++timerGen_;
  timer_.cancel();
  StopHeaderClock();
  owner_->Release(charged_);
  charged_ = 0;
  ++stallGen_;
  stallTimer_.cancel();
  if (CNetProcBase* proc = EnterProc(true)) {
    PortgateCallScope scope(owner_->server());
    proc->OnClose();
    LeaveProc();
  }
  CallFileEnds(ends, 1);
  owner_->ConnectionEnded(shared_from_this());
}
