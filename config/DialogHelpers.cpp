/*
 * Connects dialog controls with the plain text tests of DialogInputChecks. The validators built on
 * Passes fetch a control by id, trim its text and run a test, and Passes moves the focus to a
 * failing field. A missing control reads as empty text and so fails these tests.
 */
#include "config/DialogHelpers.h"

#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include "config/CLanguage.h"
#include "config/DialogInputChecks.h"
#include "foundation/xStringUtils.h"

wxString LangText(int id) { return wxString::FromUTF8(CLanguage::GetInstance()->GetString(id)); }

std::string GetControlText(wxWindow* dialog, int id) {
  wxWindow* control = dialog ? dialog->FindWindow(id) : nullptr;
  if (!control) return std::string();
  wxString text = control->GetLabel();
  // What the user typed is in GetValue, not in the label, so for these two classes the label is
  // replaced.
  if (auto* combo = dynamic_cast<wxComboBox*>(control)) text = combo->GetValue();
  else if (auto* edit = dynamic_cast<wxTextCtrl*>(control)) text = edit->GetValue();
  return xTrimA(text.utf8_string());
}

void FocusControlText(wxWindow* dialog, int id) {
  wxWindow* control = dialog ? dialog->FindWindow(id) : nullptr;
  if (!control) return;
  if (auto* combo = dynamic_cast<wxComboBox*>(control)) combo->SelectAll();
  else if (auto* edit = dynamic_cast<wxTextCtrl*>(control)) edit->SelectAll();
  control->SetFocus();
}

namespace {

bool Passes(wxWindow* dialog, int id, bool ok) {
  if (!ok) FocusControlText(dialog, id);
  return ok;
}

}  // namespace

bool CheckIntRangeInput(wxWindow* dialog, int id, int low, int high) {
  return Passes(dialog, id, IsIntInRangeText(GetControlText(dialog, id), low, high));
}

bool CheckPortInput(wxWindow* dialog, int id) { return CheckIntRangeInput(dialog, id, 1, 65535); }

bool CheckHostInput(wxWindow* dialog, int id) {
  return Passes(dialog, id, IsResolvableHost(GetControlText(dialog, id)));
}

bool CheckDigitsInput(wxWindow* dialog, int id) {
  const std::string text = GetControlText(dialog, id);
  // IsDigitText passes an empty text, so emptiness is tested here.
  return Passes(dialog, id, !text.empty() && IsDigitText(text));
}

bool CheckEmailInput(wxWindow* dialog, int id) {
  return Passes(dialog, id, IsEmailText(GetControlText(dialog, id)));
}

bool CheckEmptyInput(wxWindow* dialog, int id) {
  // Unlike in the other checks, true means an empty field here, and the focus moves even when it
  // holds text.
  FocusControlText(dialog, id);
  return GetControlText(dialog, id).empty();
}

void RaiseWindow(wxWindow* window) {
  if (!window) return;
  if (auto* top = dynamic_cast<wxTopLevelWindow*>(window)) {
    // A minimised window is restored first, as raising alone would leave it minimised.
    if (top->IsIconized()) top->Iconize(false);
    top->RequestUserAttention();
  }
  window->Raise();
}
