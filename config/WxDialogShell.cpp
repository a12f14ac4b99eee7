/*
 * Turns Win32-style message box types into wxWidgets styles and the toolkit's answers back into
 * Win32 results, and runs the main dialog modally. m_main points at the dialog on RunMainDialog's
 * stack only while its loop runs, so a message box can fall back to it as owner and a queued raise
 * can find it.
 */
#include "config/WxDialogShell.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>

#include "config/CFetchCfgApp.h"
#include "config/CFetchCfgDlg.h"
#include "config/DialogHelpers.h"
#include "config/MessageBoxTypes.h"

namespace {

long StyleOf(UINT type) {
  long style = 0;
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: style = wxOK | wxCANCEL; break;
    case MB_YESNOCANCEL: style = wxYES_NO | wxCANCEL; break;
    case MB_YESNO: style = wxYES_NO; break;
    // Shown as OK and Cancel; ResultOf needs the same type to turn wxID_OK back into IDRETRY.
    case MB_RETRYCANCEL: style = wxOK | wxCANCEL; break;
    default: style = wxOK; break;
  }
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: style |= wxICON_ERROR; break;
    case MB_ICONQUESTION: style |= wxICON_QUESTION; break;
    case MB_ICONEXCLAMATION: style |= wxICON_EXCLAMATION; break;
    case MB_ICONASTERISK: style |= wxICON_INFORMATION; break;
    default: break;
  }
  return style;
}

int ResultOf(int answer, UINT type) {
  const bool retry = (type & MB_TYPEMASK) == MB_RETRYCANCEL;
  switch (answer) {
    case wxID_OK: return retry ? IDRETRY : IDOK;
    case wxID_YES: return IDYES;
    case wxID_NO: return IDNO;
    case wxID_CANCEL: return IDCANCEL;
    default: return 0;
  }
}

}  // namespace

// The toolkit shows its own language; the identifier has no further use here.
int WxDialogShell::MessageBoxEx(const std::string& text, const std::string& caption, UINT type,
                                WORD) {
  wxWindow* owner = wxGetActiveWindow();
  if (owner) owner = wxGetTopLevelParent(owner);
  // Outside RunMainDialog m_main is null as well, and the box then has no owner.
  if (!owner) owner = m_main;
  wxMessageDialog box(owner, wxString::FromUTF8(text), wxString::FromUTF8(caption), StyleOf(type));
  return ResultOf(box.ShowModal(), type);
}

void WxDialogShell::RunMainDialog() {
  CFetchCfgDlg dialog(m_app);
  m_main = &dialog;
  wxTheApp->SetTopWindow(&dialog);
  dialog.ShowModal();
  m_main = nullptr;
  wxTheApp->SetTopWindow(nullptr);
}

void WxDialogShell::RaiseMainDialog() {
  // m_main is tested when the queued call runs, since the dialog may have closed in between.
  wxTheApp->CallAfter([this] {
    if (m_main) RaiseWindow(m_main);
  });
}
