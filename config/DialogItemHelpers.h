// Dialog helpers that need no toolkit: the item of a combo box by its item data, and a
// wide text converted into a buffer of the caller's.
#pragma once

#include <cstddef>
#include <cstdint>

// Selects the first item whose item data equals the value; false when there is none. The
// combo is anything with GetCount, GetClientData (item data as a pointer-sized value) and
// SetSelection, such as wxChoice and wxComboBox.
template <class Combo>
bool SelectComboByItemData(Combo* combo, intptr_t data) {
  if (!combo) return false;
  const unsigned count = combo->GetCount();
  for (unsigned i = 0; i < count; ++i) {
    if (reinterpret_cast<intptr_t>(combo->GetClientData(i)) == data) {
      combo->SetSelection(static_cast<int>(i));
      return true;
    }
  }
  return false;
}

// A buffer of `size` bytes holding the text converted by the C library (the locale's
// multibyte form, UTF-8 here), always terminated; the caller frees it with free(). Null
// when size is 0 or no memory is left. A text that does not fit is cut where a whole
// character ends.
char* WideToMultiByteAlloc(const wchar_t* text, size_t size);
