// The status page: the files the service downloads right now, polled every 3 s, and the
// button of the file-list tool when the service's settings enable it.
#pragma once

#include <wx/panel.h>

#include <memory>

#include "config/CStatusListModel.h"
#include "config/CStatusPoller.h"

class CFetchCfgApp;
class wxButton;
class wxListCtrl;
class wxStaticBox;
class wxStaticText;

class CDlgStatus : public wxPanel {
 public:
  CDlgStatus(wxWindow* parent, CFetchCfgApp* app);
  ~CDlgStatus() override;

 private:
  void OnStatusUpdate(int code);
  void ApplyTotals(const StatusTotals& totals);
  void OnSize(wxSizeEvent& event);
  void OnBnClickedTool(wxCommandEvent&);

  CFetchCfgApp* m_app;
  wxStaticBox* m_group = nullptr;
  wxListCtrl* m_list = nullptr;
  wxStaticText* m_deviceTotal = nullptr;
  wxStaticText* m_rowTotal = nullptr;
  wxStaticText* m_notice = nullptr;
  wxStaticText* m_speedTotal = nullptr;
  wxButton* m_tool = nullptr;
  std::unique_ptr<IStatusList> m_listView;
  std::unique_ptr<CStatusListModel> m_model;
  CStatusPoller m_poller;
};
