#include "config/CFetchCfgDlg.h"

#include <wx/display.h>
#include <wx/notebook.h>
#include <wx/sizer.h>

#include "config/CDlgConf.h"
#include "config/CDlgStatus.h"
#include "config/CFetchCfgApp.h"
#include "config/DialogHelpers.h"
#include "config/LanguageIds.h"

CFetchCfgDlg::CFetchCfgDlg(CFetchCfgApp* app)
    : wxDialog(nullptr, wxID_ANY, wxString::FromUTF8(app->MakeTitle()), wxDefaultPosition,
               wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMINIMIZE_BOX) {
  // The pages are not dialogs of their own: Escape must not end the program.
  SetEscapeId(wxID_NONE);
  m_tabs = new wxNotebook(this, kTabId);
  m_tabs->AddPage(new CDlgStatus(m_tabs, app), LangText(IDS_TAB_STATUS), true);
  m_tabs->AddPage(new CDlgConf(m_tabs, app), LangText(IDS_TAB_SETTINGS), false);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_tabs, 1, wxEXPAND);
  SetSizer(sizer);
  // 661 x 349 dialog units of the system font, kept inside the screen's work area.
  const wxRect area = wxGetClientDisplayRect();
  wxSize size = FromDIP(wxSize(992, 567));
  size.DecTo(area.GetSize());
  SetSize(size);
  SetMinSize(FromDIP(wxSize(600, 360)));
  Centre();
}
