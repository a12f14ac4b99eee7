/*
 * Builds the settings page, fills it from the service's settings file and writes it back when OK
 * is pressed. The constructor creates the controls first, then loads their texts, hands a panel to
 * volwarden for the disk area and copies the stored values into the fields. The selected mode
 * decides whether the device row or the file row is visible. OnOK sends the typed texts through
 * CheckDlgConfInput, and only a form that passes reaches the disk configuration and then the
 * settings file.
 */
#include "config/CDlgConf.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "config/CFetchCfgApp.h"
#include "config/CLanguage.h"
#include "config/DialogHelpers.h"
#include "config/DlgConfForm.h"
#include "config/LanguageIds.h"
#include "platform/volwarden/ui/volwarden_ui.h"

namespace {

// Labels and hints carry ids of their own because LoadLanguageTexts and the two Show functions
// look them up with FindWindow instead of keeping pointers.
enum {
  IDC_DISK_AREA = 1024,
  IDC_DAYS_HINT = 1026,
  IDC_DEVICE_HINT = 1027,
  IDC_FILES_PER_DEVICE_HINT = 1029,
  IDC_FILE_HINT = 1032,
  IDC_GROUP = 9002,
  IDC_DEVICE_LABEL = 9003,
  IDC_DAYS_LABEL = 9004,
  IDC_FILES_PER_DEVICE_LABEL = 9005,
  IDC_MODE_LABEL = 9006,
  IDC_FILE_LABEL = 9007,
};

// These strings are only suggestions: the combo boxes are not read-only, so OnOK must still check
// whatever was typed.
wxArrayString Items(int low, int high) {
  wxArrayString items;
  for (const std::string& s : CountItems(low, high)) items.Add(s);
  return items;
}

}  // namespace

CDlgConf::CDlgConf(wxWindow* parent, CFetchCfgApp* app) : wxPanel(parent, wxID_ANY), m_app(app) {
  auto* diskArea = new wxPanel(this, IDC_DISK_AREA);
  auto* group = new wxStaticBox(this, IDC_GROUP, wxEmptyString);
  auto* grid = new wxFlexGridSizer(3, wxSize(8, 6));
  grid->AddGrowableCol(2, 1);
  // Each call must add exactly three cells, or every later row of the three-column grid shifts. A
  // hintId of 0, as in the mode row, puts a spacer in the third cell.
  auto row = [&](int labelId, wxWindow* input, int hintId) {
    grid->Add(new wxStaticText(group, labelId, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxALIGN_RIGHT),
              0, wxALIGN_CENTER_VERTICAL | wxEXPAND);
    grid->Add(input, 0, wxALIGN_CENTER_VERTICAL);
    if (hintId) grid->Add(new wxStaticText(group, hintId, wxEmptyString), 0, wxALIGN_CENTER_VERTICAL);
    else grid->AddSpacer(0);
  };
  const wxSize comboSize(FromDIP(110), -1);
  m_days = new wxComboBox(group, IDC_CONF_DAYS, wxEmptyString, wxDefaultPosition, comboSize, Items(1, 7));
  m_filesPerDevice = new wxComboBox(group, IDC_CONF_FILES_PER_DEVICE, wxEmptyString, wxDefaultPosition,
                                    comboSize, Items(1, 6));
  m_mode = new wxChoice(group, IDC_CONF_MODE, wxDefaultPosition, comboSize);
  m_devices = new wxComboBox(group, IDC_CONF_DEVICES, wxEmptyString, wxDefaultPosition, comboSize,
                             Items(1, 128));
  m_files = new wxComboBox(group, IDC_CONF_FILES, wxEmptyString, wxDefaultPosition, comboSize, Items(1, 128));
  row(IDC_DAYS_LABEL, m_days, IDC_DAYS_HINT);
  row(IDC_FILES_PER_DEVICE_LABEL, m_filesPerDevice, IDC_FILES_PER_DEVICE_HINT);
  row(IDC_MODE_LABEL, m_mode, 0);
  row(IDC_DEVICE_LABEL, m_devices, IDC_DEVICE_HINT);
  row(IDC_FILE_LABEL, m_files, IDC_FILE_HINT);

  auto* ok = new wxButton(this, wxID_OK);
  ok->SetDefault();
  ok->Bind(wxEVT_BUTTON, &CDlgConf::OnOK, this);
  m_mode->Bind(wxEVT_CHOICE, &CDlgConf::OnCbnSelchangeMode, this);

  auto* groupSizer = new wxStaticBoxSizer(group, wxVERTICAL);
  groupSizer->Add(grid, 1, wxEXPAND | wxALL, 8);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  buttons->Add(ok, 0);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(diskArea, 1, wxEXPAND | wxALL, 8);
  top->Add(groupSizer, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
  top->Add(buttons, 0, wxEXPAND | wxALL, 8);
  SetSizer(top);

  // Needs the labels and hints above to exist already. It runs before ApplyMode, whose Layout then
  // measures the final texts rather than empty ones.
  LoadLanguageTexts();
  // Receives the address of m_diskManager; OnOK hands the handle back for saving and skips that
  // step while it is null.
  VOLWARDEN_ShowDiskManage(diskArea, &m_diskManager);
  const DownloadConfig c = m_app->ReadDownloadConfig();
  // The order of these two entries is the stored value: index 0 is by device, 1 by file.
  // ReadDownloadConfig turns any other mode into 0, so the selection below is in range.
  m_mode->Append(LangText(IDS_CONF_MODE_DEVICE));
  m_mode->Append(LangText(IDS_CONF_MODE_FILE));
  m_mode->SetSelection(c.mode);
  m_devices->SetValue(wxString::Format("%d", c.maxDevice));
  m_days->SetValue(wxString::Format("%d", c.maxDay));
  m_filesPerDevice->SetValue(wxString::Format("%d", c.filePreDevice));
  m_files->SetValue(wxString::Format("%d", c.maxFile));
  ApplyMode();
}

// FindWindow searches nested children too, so one table covers the OK button on the page and the
// labels inside the group box. The entries of the mode list are not set here but appended by the
// constructor.
void CDlgConf::LoadLanguageTexts() {
  SetLabel(wxString::FromUTF8(m_app->MakeTitle()));
  const struct {
    int control;
    int text;
  } texts[] = {{wxID_OK, IDS_CONF_OK},
               {IDC_GROUP, IDS_CONF_GROUP},
               {IDC_DEVICE_LABEL, IDS_CONF_DEVICE_LABEL},
               {IDC_DAYS_LABEL, IDS_CONF_DAYS_LABEL},
               {IDC_DEVICE_HINT, IDS_CONF_DEVICE_HINT},
               {IDC_DAYS_HINT, IDS_CONF_DAYS_HINT},
               {IDC_FILES_PER_DEVICE_HINT, IDS_CONF_FILES_PER_DEVICE_HINT},
               {IDC_MODE_LABEL, IDS_CONF_MODE_LABEL},
               {IDC_FILE_HINT, IDS_CONF_FILE_HINT},
               {IDC_FILE_LABEL, IDS_CONF_FILE_LABEL},
               {IDC_FILES_PER_DEVICE_LABEL, IDS_CONF_FILES_PER_DEVICE_LABEL}};
  for (const auto& t : texts)
    if (wxWindow* w = FindWindow(t.control)) w->SetLabel(LangText(t.text));
}

void CDlgConf::OnCbnSelchangeMode(wxCommandEvent&) { ApplyMode(); }

// Selection 0 shows the device row and hides the file row; selection 1 does the reverse. Sizers
// give hidden windows no room, so Layout is needed to close the gap and place the row that has
// appeared.
void CDlgConf::ApplyMode() {
  const bool byDevice = m_mode->GetSelection() == 0;
  ShowDeviceControls(byDevice);
  ShowFileControls(!byDevice);
  Layout();
}

void CDlgConf::ShowDeviceControls(bool show) {
  // The casts give the braced list a single element type, which the loop needs to deduce it.
  for (int id : {int(IDC_DEVICE_LABEL), int(IDC_CONF_DEVICES), int(IDC_DEVICE_HINT)})
    if (wxWindow* w = FindWindow(id)) w->Show(show);
}

void CDlgConf::ShowFileControls(bool show) {
  for (int id : {int(IDC_FILE_LABEL), int(IDC_CONF_FILES), int(IDC_FILE_HINT)})
    if (wxWindow* w = FindWindow(id)) w->Show(show);
}

// The event is not skipped, so it goes no further up to the enclosing dialog, whose standard
// handling of wxID_OK would close it. The page therefore stays open after a save as well as after
// an error.
void CDlgConf::OnOK(wxCommandEvent&) {
  DlgConfInput in;
  in.devices = GetControlText(this, IDC_CONF_DEVICES);
  in.days = GetControlText(this, IDC_CONF_DAYS);
  in.filesPerDevice = GetControlText(this, IDC_CONF_FILES_PER_DEVICE);
  in.files = GetControlText(this, IDC_CONF_FILES);
  // GetSelection gives -1 when nothing is selected; that is stored as 0, by device.
  in.mode = m_mode->GetSelection() < 0 ? 0 : m_mode->GetSelection();
  // Works on the raw texts, including those of the row hidden by the mode. A nonzero messageId
  // names the text to show and controlId the field that gets the focus; nothing has been written
  // at that point.
  const DlgConfCheck check = CheckDlgConfInput(in);
  if (check.messageId) {
    m_app->DoMessageBox(CLanguage::GetInstance()->GetString(check.messageId), MB_OK, 0);
    FocusControlText(this, check.controlId);
    return;
  }
  // The disks are saved first: a nonzero result ends the handler before the download settings are
  // written and before the saved message appears.
  if (m_diskManager && VOLWARDEN_SaveDiskConfig(m_diskManager) != 0) return;
  m_app->WriteDownloadConfig(DlgConfValues(in));
  m_app->DoMessageBox(CLanguage::GetInstance()->GetString(IDS_MSG_SAVED), MB_OK, 0);
}
