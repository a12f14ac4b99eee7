// One accepted connection: frames binary messages or HTTP requests, hands them on in
// order, and writes queued sends in order. Socket work runs on the connection's strand.
#pragma once

#include <asio.hpp>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/portgate/CNetProcBase.h"
#include "platform/portgate/PortgateTypes.h"

class PortgateListener;

class PortgateConnection : public std::enable_shared_from_this<PortgateConnection> {
 public:
  PortgateConnection(std::shared_ptr<PortgateListener> owner, asio::ip::tcp::socket sock,
                     PORTGATE_CONN id);
  PortgateConnection(const PortgateConnection&) = delete;
  PortgateConnection& operator=(const PortgateConnection&) = delete;

  void Start();
  // Ends the connection from any thread; the end is delivered on the strand.
  void Close();
  // Queues a copy of the bytes; 1 when the connection is closed.
  int Send(const void* data, size_t len);
  // Queues a part of an open file (the descriptor is ours from now on); 1 when closed.
  int SendFile(int fd, uint64_t offset, uint64_t length, DWORD stallSeconds,
               PORTGATE_SENDFILE_DONE done, void* ctx);
  bool IsClosed();
  bool IsClosing();
  DWORD SendCount();
  void SetRecvTimeout(DWORD seconds);
  int RelateProc(CNetProcBase* proc);
  // Room for buffered bytes has freed: a connection that waited for it reads on.
  void ResumeRead();
  // The peer's IPv4 address in host order (0 when unknown).
  uint32_t PeerAddr() const { return ntohl(peer_.sin_addr.s_addr); }

 private:
  enum class Mode { Detect, Binary, Http };
  // A file part waiting in the send queue; done is cleared once it has been called.
  struct FileSend {
    FileSend(int f, uint64_t off, uint64_t len, DWORD stall, PORTGATE_SENDFILE_DONE d, void* c)
        : fd(f), offset(off), left(len), stallSec(stall), done(d), ctx(c) {}
    FileSend(const FileSend&) = delete;
    FileSend& operator=(const FileSend&) = delete;
    ~FileSend();
    int fd;
    uint64_t offset;
    uint64_t left;
    DWORD stallSec;
    bool corked = false;
    PORTGATE_SENDFILE_DONE done;
    void* ctx;
  };
  struct Outgoing {
    std::vector<BYTE> bytes;
    std::unique_ptr<FileSend> file;
  };
  struct FileEnd {
    PORTGATE_SENDFILE_DONE done;
    void* ctx;
  };
  enum class Step { Progress, NeedMore, Stop };

  void Pump();
  Step DetectStep();
  Step BinaryStep();
  Step HttpStep();
  void ReadMore();
  void DeliverHttp(const std::string& text);
  void ReplyAndClose(const char* statusLine);
  void CloseAfterSend();
  void LingerClose();
  void Discard();
  // 1 when the connection is closed or closing (out is dropped, a file's descriptor closed).
  int Enqueue(Outgoing out, bool writeNowOnStrand);
  void WriteFront();
  void OnWrite(const asio::error_code& ec, size_t written);
  void WriteFile(FileSend* file);
  void FinishFile();
  bool SetCork(bool on);
  // Under mu_: takes the ends of the file parts not yet told, to call outside the lock.
  void TakeFileEnds(std::vector<FileEnd>& ends);
  void CallFileEnds(const std::vector<FileEnd>& ends, int result);
  void ArmTimer();
  // The header clock runs from the first byte of a request header until the header is whole.
  void StartHeaderClock();
  void StopHeaderClock();
  // Takes from or gives back to the listener's bound what in_ needs for its next read.
  bool ChargeFor(size_t bytes);
  void Shutdown();
  CNetProcBase* EnterProc(bool unbind);
  void LeaveProc();

  const std::shared_ptr<PortgateListener> owner_;  // first: outlives the asio members
  const PORTGATE_CONN id_;
  asio::ip::tcp::socket sock_;
  const asio::any_io_executor exec_;
  asio::steady_timer timer_;
  asio::steady_timer headerTimer_;
  asio::steady_timer stallTimer_;  // a file part waiting for room in the socket
  sockaddr_in peer_{};

  // Strand-only state.
  Mode mode_ = Mode::Detect;
  std::string in_;
  size_t need_ = 0;
  size_t scanned_ = 0;  // bytes of in_ already searched for the header end
  DWORD recvTimeoutSec_;
  unsigned timerGen_ = 0;
  unsigned headerGen_ = 0;
  bool headerClock_ = false;
  size_t charged_ = 0;  // bytes of in_ counted against the listener's bound
  unsigned stallGen_ = 0;
  bool ended_ = false;
  bool reading_ = false;
  bool waitingRoom_ = false;
  bool lingering_ = false;

  // Shared with other threads.
  std::mutex mu_;
  std::condition_variable procIdle_;
  std::deque<Outgoing> sendq_;
  bool writing_ = false;
  bool closed_ = false;
  bool closeAfterSend_ = false;
  CNetProcBase* proc_ = nullptr;
  int procCalls_ = 0;
  std::thread::id procThread_;
};
