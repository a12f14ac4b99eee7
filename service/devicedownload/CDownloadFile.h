// The writer that fetches a recording file from an offset and writes it into the local
// file as it is.
#pragma once

#include <cstdio>

#include "service/devicedownload/CDownloadBase.h"

class CDownloadFile : public CDownloadBase {
 public:
  static constexpr int64_t kDrainThreshold = 819200;

  explicit CDownloadFile(CRecordDownload* owner) : CDownloadBase(owner) {}
  ~CDownloadFile() override;

  bool OpenRecWriter(int64_t* offset) override;
  bool CloseWriter() override;
  void WriteToFile(bool final, HOUNDKIT_HANDLE dog) override;
  bool StartRecDown(int64_t offset) override;
  bool StopDown() override;

  static void DoDownDataCB(const char* data, int length, int64_t offset, int reserved,
                           void* context);

 private:
  FILE* m_file = nullptr;
  int64_t m_fileLength = 0;  // the local file's length; a block may not start past it
};
