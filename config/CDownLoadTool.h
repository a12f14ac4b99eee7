// The file-list tool: a progress file's folder listed with sizes, recorded bytes and state.
#pragma once

#include <wx/dialog.h>

#include <atomic>
#include <string>

#include "config/FileListScan.h"
#include "foundation/CThreadBase.h"

class CFetchCfgApp;
class wxListCtrl;
class wxListEvent;
class wxTextCtrl;

class CDownLoadTool : public wxDialog {
 public:
  enum { IDC_PATH = 1036, IDC_OPEN = 1037, IDC_LIST = 1038, IDC_START = 1039, ID_COPY = 32773 };

  CDownLoadTool(wxWindow* parent, CFetchCfgApp* app);
  ~CDownLoadTool() override;

 private:
  void OnBnClickedOpen(wxCommandEvent&);
  void OnBnClickedStart(wxCommandEvent&);
  void OnNMRClickList(wxListEvent& event);
  void OnCopy(wxCommandEvent&);
  void OnClose(wxCloseEvent& event);
  static uint32_t ScanThread(void* self);
  uint32_t ScanProcess();
  void AddRow(unsigned generation, const FileListRow& row);
  void StopScan();

  CFetchCfgApp* m_app;
  wxTextCtrl* m_pathEdit = nullptr;
  wxListCtrl* m_list = nullptr;
  std::string m_path;
  long m_selected = -1;
  CThreadBase m_scan;
  // Rows of an earlier scan still on their way to the window are dropped.
  std::atomic<unsigned> m_generation{0};
};
