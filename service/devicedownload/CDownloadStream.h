// The writer that plays a recording back and writes its frames into a local recording
// through framekit.
#pragma once

#include <mutex>

#include "platform/framekit/framekit.h"
#include "service/devicedownload/CDownloadBase.h"

class CDownloadStream : public CDownloadBase {
 public:
  static constexpr int64_t kDrainThreshold = 4096;
  static constexpr int kStreamHead = 1;

  explicit CDownloadStream(CRecordDownload* owner);
  ~CDownloadStream() override;

  bool OpenRecWriter(int64_t* offset) override;
  bool CloseWriter() override;
  void WriteToFile(bool final, HOUNDKIT_HANDLE dog) override;
  bool StartRecDown(int64_t offset) override;
  bool StopDown() override;

  static void DoDownDataCB(int reserved, const char* data, int length, int type,
                           int64_t timestamp, void* context);

 private:
  FRAMEKIT_WRITER m_writer = nullptr;
  bool m_bHeadWritten = false;
  std::mutex m_headLock;  // the head arrives on the library's thread
  std::vector<char> m_head;  // under m_headLock; its size is the capacity
  int m_headLength = 0;      // under m_headLock; 0 = none
};
