// Small helpers over the controls of a dialog, as the validators and pages use them.
#pragma once

#include <string>

class wxString;
class wxWindow;

// Text of the language file by id.
wxString LangText(int id);

// The control's text with blanks trimmed at both ends; empty when there is no such control.
std::string GetControlText(wxWindow* dialog, int id);
// Selects the whole text of the control and gives it the focus.
void FocusControlText(wxWindow* dialog, int id);
// The validators: true when the text passes; otherwise the control is focused with its
// text selected and the result is false.
bool CheckIntRangeInput(wxWindow* dialog, int id, int low, int high);
bool CheckPortInput(wxWindow* dialog, int id);
bool CheckHostInput(wxWindow* dialog, int id);
bool CheckDigitsInput(wxWindow* dialog, int id);
bool CheckEmailInput(wxWindow* dialog, int id);
// True, after focusing the control, when its text is empty.
bool CheckEmptyInput(wxWindow* dialog, int id);
// Brings the window in front of the others without moving or sizing it.
void RaiseWindow(wxWindow* window);
