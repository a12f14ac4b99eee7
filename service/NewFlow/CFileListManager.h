// The progress-file writer. So far its write thread wakes every 5000 ms with nothing
// buffered to write.
#pragma once

#include <mutex>

#include "foundation/CThreadBase.h"

class CFileListManager {
 public:
  static CFileListManager* GetInstance();
  static void DeleteInstance();

  CFileListManager(const CFileListManager&) = delete;
  CFileListManager& operator=(const CFileListManager&) = delete;
  virtual ~CFileListManager();

  // Starts the writer thread when it does not run.
  void StartWriteThread();
  // Stops the writer thread and waits for its end.
  void StopWriteThread();
  bool IsWriteThreadRunning() const { return m_writer.IsRunning(); }

 private:
  class CWriteThread : public CThreadBase {
   protected:
    uint32_t Run() override;
  };

  CFileListManager() = default;

  std::mutex m_threadLock;  // start and stop come from different threads
  CWriteThread m_writer;
};
