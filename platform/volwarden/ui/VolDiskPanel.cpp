/*
 * Shows the drive map as a list and turns button clicks into edits of the panel's own
 * VolDiskConfig. Each edit changes that copy and then rebuilds the list, so rows and entries stay
 * in step; the file is written only by Save. The C-style functions at the end place a panel in the
 * caller's window and hand it back as an opaque handle for saving.
 */
#include "platform/volwarden/ui/VolDiskPanel.h"

#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include <mutex>

#include "platform/volwarden/ui/volwarden_ui.h"
#include "platform/win/DriveMap.h"

namespace {

std::mutex g_languageLock;
std::string g_language = "english";

}  // namespace

VolDiskPanel::VolDiskPanel(wxWindow* host, const std::string& mapFile)
    : wxPanel(host, wxID_ANY), m_config(mapFile) {
  // The controls are children of the panel, so wxWidgets deletes them with it and m_list needs no
  // delete.
  m_list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                          wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES);
  m_list->AppendColumn("Disk", wxLIST_FORMAT_LEFT, 50);
  m_list->AppendColumn("Folder", wxLIST_FORMAT_LEFT, 260);
  m_list->AppendColumn("Total(MB)", wxLIST_FORMAT_RIGHT, 90);
  m_list->AppendColumn("Free(MB)", wxLIST_FORMAT_RIGHT, 90);
  m_list->AppendColumn("State", wxLIST_FORMAT_LEFT, 80);
  auto* add = new wxButton(this, wxID_ADD, "Add...");
  auto* remove = new wxButton(this, wxID_REMOVE, "Remove");
  add->Bind(wxEVT_BUTTON, &VolDiskPanel::OnAdd, this);
  remove->Bind(wxEVT_BUTTON, &VolDiskPanel::OnRemove, this);
  auto* buttons = new wxBoxSizer(wxVERTICAL);
  buttons->Add(add, 0, wxBOTTOM, 5);
  buttons->Add(remove, 0);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(m_list, 1, wxEXPAND | wxRIGHT, 5);
  row->Add(buttons, 0);
  auto* box = new wxStaticBoxSizer(wxVERTICAL, this, "Storage disks");
  box->Add(row, 1, wxEXPAND | wxALL, 5);
  SetSizer(box);
  // Loading must come before the first Refill, which shows only what m_config holds.
  m_config.Load();
  Refill();
}

// Inserts one row per entry in the order of Entries(), so a row number is also an entry index;
// OnRemove relies on this. A disk whose folder is missing stays listed with empty sizes, so that
// it can still be removed.
void VolDiskPanel::Refill() {
  m_list->DeleteAllItems();
  for (const VolDiskEntry& e : m_config.Entries()) {
    const VolDiskSpace space = VolDiskConfig::GetSpace(e.folder);
    const long row = m_list->InsertItem(m_list->GetItemCount(), wxString(e.letter) + ":");
    m_list->SetItem(row, 1, wxString::FromUTF8(e.folder));
    m_list->SetItem(row, 2, space.present ? wxString::Format("%llu", (unsigned long long)space.totalMB) : "");
    m_list->SetItem(row, 3, space.present ? wxString::Format("%llu", (unsigned long long)space.freeMB) : "");
    m_list->SetItem(row, 4, space.present ? "OK" : "Missing");
  }
}

void VolDiskPanel::OnAdd(wxCommandEvent&) {
  // Picks the letter before asking for a folder, so the operator is not sent through the dialog
  // when C to Z are all taken.
  const char letter = m_config.NextFreeLetter();
  if (!letter) {
    wxMessageBox("Every disk letter is in use.", GetParent()->GetLabel(), wxOK | wxICON_EXCLAMATION, this);
    return;
  }
  wxDirDialog dialog(this, "Choose the folder of the storage disk", "/", wxDD_DIR_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return;
  // The path is stored as UTF-8, which Refill and Save turn back with FromUTF8. Set cannot refuse
  // here, since the letter lies between C and Z.
  m_config.Set(letter, dialog.GetPath().utf8_string());
  Refill();
}

void VolDiskPanel::OnRemove(wxCommandEvent&) {
  const long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  // GetNextItem gives -1 when no row is selected.
  if (row < 0 || row >= static_cast<long>(m_config.Entries().size())) return;
  m_config.Remove(m_config.Entries()[row].letter);
  Refill();
}

int VolDiskPanel::Save() {
  std::string reason;
  if (m_config.Save(&reason)) return 0;
  wxMessageBox(wxString::FromUTF8(reason), wxGetTopLevelParent(this)->GetLabel(),
               wxOK | wxICON_EXCLAMATION, this);
  return 1;
}

int VOLWARDEN_SetLanguage(const char* name) {
  std::lock_guard<std::mutex> hold(g_languageLock);
  g_language = name ? name : "english";
  return 0;
}

int VOLWARDEN_ShowDiskManage(void* hostWindow, void** handle) {
  auto* host = static_cast<wxWindow*>(hostWindow);
  if (!host || !handle) return 1;
  // The panel takes the map path once; a later SetDriveMapFile does not move an open panel to
  // another file. The host owns the panel, so the handle is valid only while the host keeps it.
  auto* panel = new VolDiskPanel(host, GetDriveMapFile());
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(panel, 1, wxEXPAND);
  // Replaces, and deletes, any sizer the host had before.
  host->SetSizer(sizer);
  host->Layout();
  *handle = panel;
  return 0;
}

// The handle must be one that VOLWARDEN_ShowDiskManage stored, because it is cast straight back to
// VolDiskPanel.
int VOLWARDEN_SaveDiskConfig(void* handle) {
  return handle ? static_cast<VolDiskPanel*>(handle)->Save() : 1;
}
