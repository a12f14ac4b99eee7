// The dialog shell on wxWidgets: message boxes, the modal main dialog and raising it.
#pragma once

#include "config/IDialogShell.h"

class CFetchCfgApp;
class CFetchCfgDlg;

class WxDialogShell : public IDialogShell {
 public:
  explicit WxDialogShell(CFetchCfgApp* app) : m_app(app) {}
  int MessageBoxEx(const std::string& text, const std::string& caption, UINT type,
                   WORD languageId) override;
  void RunMainDialog() override;
  void RaiseMainDialog() override;

 private:
  CFetchCfgApp* m_app;
  CFetchCfgDlg* m_main = nullptr;  // while the modal loop runs; window thread only
};
