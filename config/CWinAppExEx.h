// Application base of NoltFetchCfg: the language identifier of message boxes and the box
// itself, shown through the dialog shell.
#pragma once

#include <string>

#include "config/IDialogShell.h"
#include "config/MessageBoxTypes.h"
#include "platform/win/WinTypes.h"

class CWinAppExEx {
 public:
  static constexpr WORD kDefaultLanguageId = 1033;

  CWinAppExEx() = default;
  CWinAppExEx(const CWinAppExEx&) = delete;
  CWinAppExEx& operator=(const CWinAppExEx&) = delete;
  virtual ~CWinAppExEx() = default;

  WORD GetLanguageId() const { return m_languageId; }
  void SetLanguageId(WORD id) { m_languageId = id; }
  // The caption of every message box.
  const std::string& GetAppName() const { return m_appName; }
  void SetAppName(const std::string& name) { m_appName = name; }
  void SetShell(IDialogShell* shell) { m_shell = shell; }
  IDialogShell* GetShell() const { return m_shell; }

  // The message-box hook of the application: the box in the application's language.
  int DoMessageBox(const std::string& text, UINT type, UINT promptId);

 private:
  WORD m_languageId = kDefaultLanguageId;
  std::string m_appName;
  IDialogShell* m_shell = nullptr;
};

// The type with the default icon when it names none: exclamation for OK and OK-Cancel,
// question for Yes-No-Cancel and Yes-No.
UINT MessageBoxTypeWithIcon(UINT type);
// The box with the given language identifier; the button pressed, 0 when it cannot be shown.
int ShowMessageBox(CWinAppExEx* app, const std::string& text, UINT type, UINT promptId,
                   WORD languageId);
// Sets the application's language identifier from a language name (any case); a name that
// is not known leaves it as it was.
void GetLangIdByName(CWinAppExEx* app, const std::string& name);
