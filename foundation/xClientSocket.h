// Blocking IPv4 TCP client: connect with retries, whole-buffer sends, receives with a time-out.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <string>

#include "foundation/xObject.h"

typedef int SOCKET;
#define INVALID_SOCKET (-1)

class xClientSocket : public xObject {
 public:
  static int Startup();
  static void Cleanup();
  // The first IPv4 address of a name as dotted text; empty when it does not resolve.
  static std::wstring ResolveHost(const std::wstring& name);

  xClientSocket();
  // Adopts a connected socket and makes it blocking; closes it when that fails.
  explicit xClientSocket(SOCKET s);
  ~xClientSocket() override;
  xClientSocket(const xClientSocket&) = delete;
  xClientSocket& operator=(const xClientSocket&) = delete;

  int Connect(const std::wstring& host, int port);
  int ConnectRetry(const std::wstring& host, int port);
  int Connect(const sockaddr* address);
  int ConnectRetry(const sockaddr* address, int count, int pauseMs);
  void Close();
  void Shutdown();

  int Send(const char* data, int length);
  int SendInt32(int value);
  int SendWString(const std::wstring& text);
  bool SendStream(const std::string& stream, std::string& text);

  int SetRecvTimeOut(int ms);
  int GetRecvTimeOut() const { return m_recvTimeOut; }
  int Receive(char* buffer, int size, bool* timedOut);
  int Receive(char* buffer, int size, int ms, bool* timedOut);
  int ReceiveInt32Bytes(char* buffer);
  int ReceiveInt32();

  std::wstring GetLastErrorText() const;
  int GetLastErrorCode() const;
  SOCKET GetSocket() const { return m_socket; }

  // Pause after each failed attempt of ConnectRetry(host, port); tests shorten it.
  static void SetRetryPauseMs(int ms);

 private:
  void RecordError(int code);
  void ClearErrorText();
  // Waits for readability; 1 readable, 0 time-out, -1 failure (recorded).
  int WaitReadable(int ms, bool withExceptions);

  // Another thread may shut the socket down to end a blocked receive: the handle is read
  // atomically, and it changes only under m_socketLock so that a shutdown never meets a
  // handle being closed (and perhaps reused).
  std::atomic<SOCKET> m_socket{INVALID_SOCKET};
  std::mutex m_socketLock;
  // Sender and receiver threads may both record errors.
  mutable std::mutex m_errorLock;
  std::wstring m_errorText;
  int m_errorCode = 0;
  int m_recvTimeOut = 0;
};
