/*
 * Checks choosing a combo box item by its attached data and converting wide text into an allocated
 * multibyte string of limited size. A plain struct with the calls the template uses stands in for
 * the combo box, so no window is needed.
 */
#include "config/DialogItemHelpers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The item part of a combo box, as wxChoice offers it.
struct Combo {
  std::vector<intptr_t> data;
  int selection = -1;
  unsigned GetCount() const { return static_cast<unsigned>(data.size()); }
  void* GetClientData(unsigned i) const { return reinterpret_cast<void*>(data[i]); }
  void SetSelection(int i) { selection = i; }
};

TEST(DialogItemHelpers, SelectsTheFirstItemWithTheData) {
  Combo combo{{10, 20, 30, 20}, -1};
  EXPECT_TRUE(SelectComboByItemData(&combo, 20));
  EXPECT_EQ(combo.selection, 1);
  EXPECT_FALSE(SelectComboByItemData(&combo, 40));
  EXPECT_EQ(combo.selection, 1);  // unchanged
  Combo empty;
  EXPECT_FALSE(SelectComboByItemData(&empty, 0));
  EXPECT_FALSE(SelectComboByItemData<Combo>(nullptr, 0));
}

TEST(DialogItemHelpers, WideTextIntoABufferOfTheGivenSize) {
  // The expected bytes are UTF-8, so a UTF-8 character type has to be set before any conversion.
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  struct Case {
    const wchar_t* text;
    size_t size;
    std::string want;
  } cases[] = {
      {L"D:\\gStorage", 260, "D:\\gStorage"},
      {L"Fahrzeug \u00e4\u00f6", 260, "Fahrzeug \xc3\xa4\xc3\xb6"},
      {L"abcdef", 4, "abc"},               // cut, terminated
      {L"ab\u00e4", 4, "ab"},              // a two-byte character that would not fit whole
      {L"", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    char* out = WideToMultiByteAlloc(c.text, c.size);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out), c.want);
    // The caller owns the buffer and releases it with free.
    free(out);
  }
  EXPECT_EQ(WideToMultiByteAlloc(L"x", 0), nullptr);
}

}  // namespace
