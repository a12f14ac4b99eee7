/*
 * Shows the running downloads in a list with totals beneath it. CStatusPoller reports a code,
 * which is posted to the window's thread; there OnStatusUpdate takes the poller's lock and lets
 * CStatusListModel merge the records into the list through the WxStatusList adapter. The model
 * returns the totals and the state of the failure notice, which ApplyTotals puts on the labels.
 * The poller must start after everything its updates touch and stop before any of it is destroyed.
 */
#include "config/CDlgStatus.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <ctime>

#include "config/CDownLoadTool.h"
#include "config/CFetchCfgApp.h"
#include "config/CLanguage.h"
#include "config/LanguageIds.h"
#include "config/StatusRecord.h"
#include "foundation/xTick.h"

namespace {

enum {
  IDC_TOOL = 127,
  IDC_STATUS_LIST = 1028,
  IDC_DEVICE_TOTAL = 1030,
  IDC_ROW_TOTAL = 1031,
  IDC_NOTICE = 1032,
  IDC_SPEED_TOTAL = 1033,
  IDC_STATUS_GROUP = 9002,
};

std::string Text(int id) { return CLanguage::GetInstance()->GetString(id); }

// The list control as the merge sees it.
class WxStatusList : public IStatusList {
 public:
  explicit WxStatusList(wxListCtrl* list) : m_list(list) {}
  int GetRowCount() const override { return m_list->GetItemCount(); }
  // Texts cross this interface as UTF-8 in both directions, so a cell reads back in the encoding
  // it was written in.
  std::string GetCellText(int row, int column) const override {
    return m_list->GetItemText(row, column).utf8_string();
  }
  void SetCellText(int row, int column, const std::string& text) override {
    m_list->SetItem(row, column, wxString::FromUTF8(text));
  }
  void DeleteRow(int row) override { m_list->DeleteItem(row); }
  void DeleteAllRows() override { m_list->DeleteAllItems(); }
  // Inserting at the current count appends, and the result is the new row's index: 0 for an empty
  // list, 3 when three rows exist.
  int AppendRow() override {
    return static_cast<int>(m_list->InsertItem(m_list->GetItemCount(), wxString()));
  }

 private:
  // Not owned. The panel destroys the control as its child window, after the panel's own members,
  // this adapter among them, are gone.
  wxListCtrl* m_list;
};

}  // namespace

CDlgStatus::CDlgStatus(wxWindow* parent, CFetchCfgApp* app) : wxPanel(parent, wxID_ANY), m_app(app) {
  SetLabel(wxString::FromUTF8(app->MakeTitle()));
  m_group = new wxStaticBox(this, IDC_STATUS_GROUP, wxString::FromUTF8(Text(IDS_STATUS_GROUP)));
  m_list = new wxListCtrl(this, IDC_STATUS_LIST, wxDefaultPosition, wxDefaultSize,
                          wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES);
  // An entry's position becomes its column number in the control. The average column has width 0,
  // so it is out of sight but keeps number 6 and the columns after it keep theirs.
  const struct {
    int text;  // 0: the fixed "IP"
    int width;
  } columns[kStatusColumns] = {{IDS_COL_INDEX, 50},   {IDS_COL_VEHICLE, 160}, {0, 100},
                               {IDS_COL_FILE, 380},   {IDS_COL_LENGTH, 70},   {IDS_COL_SPEED, 90},
                               {IDS_COL_AVERAGE, 0},  {IDS_COL_PERCENT, 90},  {IDS_COL_START, 80},
                               {IDS_COL_ELAPSED, 100}, {IDS_COL_PATH, 380}};
  for (const auto& c : columns)
    m_list->AppendColumn(c.text ? wxString::FromUTF8(Text(c.text)) : wxString("IP"),
                         wxLIST_FORMAT_LEFT, c.width);
  m_deviceTotal = new wxStaticText(this, IDC_DEVICE_TOTAL, wxEmptyString, wxDefaultPosition, wxSize(170, -1));
  m_rowTotal = new wxStaticText(this, IDC_ROW_TOTAL, wxEmptyString, wxDefaultPosition, wxSize(170, -1));
  m_speedTotal = new wxStaticText(this, IDC_SPEED_TOTAL, wxEmptyString, wxDefaultPosition, wxSize(170, -1));
  m_notice = new wxStaticText(this, IDC_NOTICE, wxString::FromUTF8(Text(IDS_STATUS_FAILED)));
  m_notice->SetForegroundColour(*wxRED);
  m_notice->Hide();
  m_tool = new wxButton(this, IDC_TOOL, "Tool");
  m_tool->Show(app->GetDownLoadTool() != 0);
  m_tool->Bind(wxEVT_BUTTON, &CDlgStatus::OnBnClickedTool, this);
  // Bound after all child controls exist, because OnSize uses their pointers without checking
  // them.
  Bind(wxEVT_SIZE, &CDlgStatus::OnSize, this);

  // The model keeps working through this adapter, so the adapter is created first; as the earlier
  // member it is also destroyed later.
  m_listView = std::make_unique<WxStatusList>(m_list);
  m_model = std::make_unique<CStatusListModel>(m_listView.get());
  m_model->SetPrefixes(Text(IDS_STATUS_DEVICE_TOTAL), Text(IDS_STATUS_ROW_TOTAL));
  // Gives the three labels their text before the first poll has reported anything.
  ApplyTotals(m_model->UpdateTotals(0));
  m_model->Reset(xGetTickCount64());
  // The first callback reads the client port from the settings file whenever the poller calls it,
  // so a changed port needs no restart of this page.
  m_poller.Start(
      [app] {
        WORD client = 0;
        app->GetNetPorts(nullptr, &client);
        return client;
      },
      // Posted, never sent: the poller does not wait for this thread.
      [this](int code) { CallAfter([this, code] { OnStatusUpdate(code); }); });
}

// Stops the poller while the members are still alive, since its callbacks use this panel.
CDlgStatus::~CDlgStatus() { m_poller.Stop(); }

// Runs on the window's thread. The lock covers both the records and the device total, so the merge
// sees them in one consistent state; the labels are written after its release to keep the hold
// short. Freeze and Thaw spare the list a repaint for each changed cell.
void CDlgStatus::OnStatusUpdate(int code) {
  StatusTotals totals;
  {
    std::lock_guard<std::mutex> hold(m_poller.Lock());
    m_list->Freeze();
    totals = m_model->OnStatusUpdate(code, m_poller.Records(), m_poller.DeviceTotal(),
                                     xGetTickCount64(), time(nullptr));
    m_list->Thaw();
  }
  ApplyTotals(totals);
}

void CDlgStatus::ApplyTotals(const StatusTotals& totals) {
  m_deviceTotal->SetLabel(wxString::FromUTF8(totals.deviceText));
  m_rowTotal->SetLabel(wxString::FromUTF8(totals.rowText));
  m_speedTotal->SetLabel(wxString::FromUTF8(totals.speedText));
  // A negative notice leaves the failure text as it is; 1 shows it and 0 hides it.
  if (totals.notice >= 0) m_notice->Show(totals.notice == 1);
}

// Places everything by hand. In a client area of 800 x 500 the group spans y 10 to 460, the list
// 25 to 430, the totals start at 435 inside the group, and the button sits below it at 460 with
// its right edge at x = 780.
void CDlgStatus::OnSize(wxSizeEvent& event) {
  event.Skip();
  const wxSize size = GetClientSize();
  const int w = size.GetWidth();
  const int h = size.GetHeight();
  m_notice->Move(10, h - 30);
  m_group->SetSize(10, 10, w - 20, h - 50);
  m_deviceTotal->Move(20, h - 65);
  m_rowTotal->Move(200, h - 65);
  m_speedTotal->Move(380, h - 65);
  m_list->SetSize(20, 25, w - 40, h - 95);
  const wxSize tool = m_tool->GetBestSize();
  m_tool->Move(w - 20 - tool.GetWidth(), h - 40);
}

void CDlgStatus::OnBnClickedTool(wxCommandEvent&) {
  CDownLoadTool tool(this, m_app);
  tool.ShowModal();
}
