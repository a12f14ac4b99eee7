/*
 * Lists the files belonging to a chosen list file and lets the user copy a file name. Each Start
 * ends the earlier scan, clears the list and runs ScanFileList on a worker thread. The worker does
 * not touch the controls: it posts rows and a closing message to the window's thread with
 * CallAfter. Each post carries the value of m_generation, and one whose value is no longer current
 * is ignored.
 */
#include "config/CDownLoadTool.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "config/CFetchCfgApp.h"
#include "foundation/xStringUtils.h"

CDownLoadTool::CDownLoadTool(wxWindow* parent, CFetchCfgApp* app)
    : wxDialog(parent, wxID_ANY, "Dialog", wxDefaultPosition, wxSize(560, 420),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_app(app) {
  m_pathEdit = new wxTextCtrl(this, IDC_PATH);
  auto* open = new wxButton(this, IDC_OPEN, "Open");
  auto* start = new wxButton(this, IDC_START, "Start");
  m_list = new wxListCtrl(this, IDC_LIST, wxDefaultPosition, wxDefaultSize,
                          wxLC_REPORT | wxLC_HRULES | wxLC_VRULES);
  m_list->AppendColumn("Index", wxLIST_FORMAT_LEFT, 40);
  m_list->AppendColumn("File Name", wxLIST_FORMAT_LEFT, 200);
  m_list->AppendColumn("Total Size(MB)", wxLIST_FORMAT_LEFT, 90);
  m_list->AppendColumn("Down Load(MB)", wxLIST_FORMAT_LEFT, 90);
  m_list->AppendColumn("Status", wxLIST_FORMAT_LEFT, 65);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticText(this, wxID_ANY, "File List Path:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  row->Add(m_pathEdit, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  row->Add(open, 0, wxRIGHT, 5);
  row->Add(start, 0);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(row, 0, wxEXPAND | wxALL, 8);
  top->Add(m_list, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
  SetSizer(top);
  open->Bind(wxEVT_BUTTON, &CDownLoadTool::OnBnClickedOpen, this);
  start->Bind(wxEVT_BUTTON, &CDownLoadTool::OnBnClickedStart, this);
  m_list->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &CDownLoadTool::OnNMRClickList, this);
  Bind(wxEVT_MENU, &CDownLoadTool::OnCopy, this, ID_COPY);
  Bind(wxEVT_CLOSE_WINDOW, &CDownLoadTool::OnClose, this);
}

// The worker uses this object, so it must have ended before the members go.
CDownLoadTool::~CDownLoadTool() { StopScan(); }

// The scan never waits for this thread, so waiting for it here cannot deadlock.
void CDownLoadTool::StopScan() {
  // Raised before the wait, so that rows already posted by the ending scan no longer match when
  // they arrive.
  ++m_generation;
  m_scan.StopThread(INFINITE);
}

void CDownLoadTool::OnClose(wxCloseEvent& event) {
  StopScan();
  event.Skip();
}

void CDownLoadTool::OnBnClickedOpen(wxCommandEvent& event) {
  wxFileDialog dialog(this, wxFileSelectorPromptStr, wxEmptyString, wxEmptyString,
                      "Ini File(*.ini)|*.ini|All File(*.*)|*.*", wxFD_OPEN);
  if (dialog.ShowModal() != wxID_OK) return;
  m_path = dialog.GetPath().utf8_string();
  // The text must be in the edit field before the next call, because OnBnClickedStart takes the
  // path from there.
  m_pathEdit->SetValue(dialog.GetPath());
  OnBnClickedStart(event);
}

void CDownLoadTool::OnBnClickedStart(wxCommandEvent&) {
  // The earlier worker reads m_path without a lock, so it has to end before the path is assigned
  // below.
  StopScan();
  m_path = xTrimA(m_pathEdit->GetValue().utf8_string());
  m_list->DeleteAllItems();
  // The old row number means nothing in the emptied list.
  m_selected = -1;
  m_scan.StartThread(&CDownLoadTool::ScanThread, this);
}

// The thread is started with a plain function and a void pointer, so this static function leads
// back to the object.
uint32_t CDownLoadTool::ScanThread(void* self) { return static_cast<CDownLoadTool*>(self)->ScanProcess(); }

// Runs on the worker thread. ScanFileList asks the first callback whether to stop, a check that
// returns at once, and hands each row to the second.
uint32_t CDownLoadTool::ScanProcess() {
  const unsigned generation = m_generation;
  std::string message;
  const int result = ScanFileList(
      m_path, [this] { return m_scan.WaitForStop(0); },
      [this, generation](const FileListRow& row) {
        // The row is captured by value because the posted call runs later, when the scan's own row
        // may be gone.
        CallAfter([this, generation, row] { AddRow(generation, row); });
      },
      &message);
  if (!message.empty())
    CallAfter([this, generation, message] {
      // The box is opened from the window's thread and, like a row, is dropped when a newer scan
      // has begun or the tool is closing.
      if (generation == m_generation) m_app->DoMessageBox(message, MB_OK, 0);
    });
  return static_cast<uint32_t>(result);
}

// Runs on the window's thread. A row posted under generation 3 is ignored once StopScan has moved
// the counter to 4.
void CDownLoadTool::AddRow(unsigned generation, const FileListRow& row) {
  if (generation != m_generation) return;
  const long item = m_list->InsertItem(m_list->GetItemCount(), wxString::FromUTF8(row.index));
  m_list->SetItem(item, 1, wxString::FromUTF8(row.name));
  m_list->SetItem(item, 2, row.totalMb);
  m_list->SetItem(item, 3, row.downMb);
  m_list->SetItem(item, 4, row.status);
}

void CDownLoadTool::OnNMRClickList(wxListEvent& event) {
  m_selected = -1;
  if (m_list->GetSelectedItemCount() == 0) return;
  // The event may carry no row index; then the first selected row is used. m_selected must be set
  // before PopupMenu, since OnCopy reads it while the menu is handled.
  m_selected = event.GetIndex() >= 0 ? event.GetIndex()
                                     : m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  wxMenu menu;
  menu.Append(ID_COPY, "Copy");
  PopupMenu(&menu);
}

void CDownLoadTool::OnCopy(wxCommandEvent&) {
  if (m_selected < 0 || m_selected >= m_list->GetItemCount()) return;
  const wxString name = m_list->GetItemText(m_selected, 1);
  if (!wxTheClipboard->Open()) return;
  // The clipboard takes ownership of the data object, so it is not deleted here. Close comes
  // before the message box so that the clipboard is not held while the box is open.
  const bool stored = wxTheClipboard->SetData(new wxTextDataObject(name));
  wxTheClipboard->Close();
  if (stored) m_app->DoMessageBox(ClipboardNotice(name.utf8_string()), MB_OK, 0);
}
