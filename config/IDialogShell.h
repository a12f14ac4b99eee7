// What the application logic needs of the window toolkit: a message box, the modal main
// dialog and bringing it to the front. The wx layer implements it.
#pragma once

#include <string>

#include "platform/win/WinTypes.h"

class IDialogShell {
 public:
  virtual ~IDialogShell() = default;
  // The button pressed (IDOK ...), 0 on failure.
  virtual int MessageBoxEx(const std::string& text, const std::string& caption, UINT type,
                           WORD languageId) = 0;
  // Shows the main dialog modally; returns when it has closed.
  virtual void RunMainDialog() = 0;
  // Safe from any thread; nothing when the main dialog does not exist.
  virtual void RaiseMainDialog() = 0;
};
