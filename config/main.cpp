// NoltFetchCfg: the operator's dialog for the download settings, storage disks and the
// downloads in progress of NoltFetchd.
#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>

#include "foundation/CFileLogger.h"

#include "config/CFetchCfgApp.h"
#include "config/WxDialogShell.h"

namespace {

// A toolkit assertion is a line in the log, never a box in front of the operator.
void LogAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
               const wxString& msg) {
  GetFileLogger()->WriteLog(2, "wx assertion %s:%d %s: %s %s", file.utf8_str().data(), line,
                            func.utf8_str().data(), cond.utf8_str().data(), msg.utf8_str().data());
}

}  // namespace

int main(int argc, char** argv) {
  wxSetAssertHandler(LogAssert);
  CFetchCfgApp& app = GetFetchCfgApp();
  wxApp::SetInstance(new wxApp());  // the toolkit's GUI application; wxEntryCleanup deletes it
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "NoltFetchCfg: the window system cannot be reached (is DISPLAY set?)\n");
    return 1;
  }
  WxDialogShell shell(&app);
  app.SetShell(&shell);
  app.InitInstance(argc, argv);
  app.SetShell(nullptr);
  wxEntryCleanup();
  return 0;
}
