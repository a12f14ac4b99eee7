// The settings page: the five download settings of the service and volwarden's disks.
#pragma once

#include <wx/panel.h>

class CFetchCfgApp;
class wxChoice;
class wxComboBox;
class wxSizer;

class CDlgConf : public wxPanel {
 public:
  CDlgConf(wxWindow* parent, CFetchCfgApp* app);

 private:
  void LoadLanguageTexts();
  void OnCbnSelchangeMode(wxCommandEvent&);
  void ApplyMode();
  void ShowDeviceControls(bool show);
  void ShowFileControls(bool show);
  void OnOK(wxCommandEvent&);

  CFetchCfgApp* m_app;
  wxComboBox* m_devices = nullptr;
  wxComboBox* m_days = nullptr;
  wxComboBox* m_filesPerDevice = nullptr;
  wxChoice* m_mode = nullptr;
  wxComboBox* m_files = nullptr;
  void* m_diskManager = nullptr;
};
