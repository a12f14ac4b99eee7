// The main dialog of NoltFetchCfg: a tab control with the status page (tab 0) and the
// settings page (tab 1). Closing it ends the program.
#pragma once

#include <wx/dialog.h>

class CFetchCfgApp;
class wxNotebook;

class CFetchCfgDlg : public wxDialog {
 public:
  static constexpr int kTabId = 1029;

  explicit CFetchCfgDlg(CFetchCfgApp* app);

 private:
  wxNotebook* m_tabs = nullptr;
};
