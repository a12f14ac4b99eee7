// A short-lived thread that sends one device-list report to the platform server and frees
// itself. The manager counts its live senders and waits for them before it goes.
#pragma once

#include <string>
#include <vector>

#include "foundation/xThread.h"

class CMgrDownload;

class xSendDownStatusThread : public xThread {
 public:
  explicit xSendDownStatusThread(CMgrDownload* manager);
  ~xSendDownStatusThread() override;

  bool SetLists(const std::vector<std::string>& finished, const std::vector<std::string>& stopped,
                const std::vector<std::string>& downloading);
  // True when the platform server took the lists (or there was nothing to send).
  bool SendLists();

 protected:
  void Execute() override;

 private:
  CMgrDownload* const m_manager;
  std::vector<std::string> m_lists[3];
};
