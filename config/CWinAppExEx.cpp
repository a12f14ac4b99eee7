/*
 * Shows message boxes through the application's shell, adding caption, default icon and language,
 * and turns a language name into the identifier those boxes use. DoMessageBox passes on the stored
 * identifier, so GetLangIdByName affects only boxes shown after it.
 */
#include "config/CWinAppExEx.h"

#include <map>

#include "foundation/CFileLogger.h"
#include "foundation/ProgramLocation.h"
#include "foundation/xStringUtils.h"

int CWinAppExEx::DoMessageBox(const std::string& text, UINT type, UINT promptId) {
  return ShowMessageBox(this, text, type, promptId, m_languageId);
}

UINT MessageBoxTypeWithIcon(UINT type) {
  // An icon the caller chose wins; otherwise MB_YESNO, 0x04, becomes 0x24 and MB_OK, 0x00, becomes
  // 0x30.
  if (type & MB_ICONMASK) return type;
  switch (type & MB_TYPEMASK) {
    case MB_OK:
    case MB_OKCANCEL:
      return type | MB_ICONEXCLAMATION;
    case MB_YESNOCANCEL:
    case MB_YESNO:
      return type | MB_ICONQUESTION;
    default:
      return type;
  }
}

// Help contexts and modeless windows have no counterpart in the toolkit; the prompt id
// only names the box in the log when it cannot be shown.
int ShowMessageBox(CWinAppExEx* app, const std::string& text, UINT type, UINT promptId,
                   WORD languageId) {
  // Without an application or a set name, the executable's name is the caption.
  const std::string caption =
      app && !app->GetAppName().empty() ? app->GetAppName() : std::string(GetExeName());
  IDialogShell* shell = app ? app->GetShell() : nullptr;
  if (!shell) {
    GetFileLogger()->WriteLog(2, "ShowMessageBox, no window for box %u: %s", promptId,
                              text.c_str());
    return 0;
  }
  return shell->MessageBoxEx(text, caption, MessageBoxTypeWithIcon(type), languageId);
}

void GetLangIdByName(CWinAppExEx* app, const std::string& name) {
  static const std::map<std::string, WORD> kIds = {
      {"arabic", 1033},  {"bulgarian", 1026}, {"chinese", 1028},   {"chinese traditional", 31748},
      {"english", 1033}, {"portuguese", 1046}, {"romanian", 1048}, {"russian", 1049},
      {"spanish", 1034}, {"thai", 1054},       {"turkey", 1055}};
  // The keys are lower case, so "Russian" is found as "russian" and gives 1049; a new key must be
  // lower case too.
  const auto it = kIds.find(xToLowerA(name));
  if (app && it != kIds.end()) app->SetLanguageId(it->second);
}
