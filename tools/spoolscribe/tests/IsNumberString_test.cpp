/*
 * Runs a table of texts through IsNumberString and, where a text passes, checks the value
 * NumberStringToInt gives for it.
 */
#include "tools/spoolscribe/IsNumberString.h"

#include <gtest/gtest.h>

#include <climits>

#include "foundation/xTextConvert.h"

TEST(IsNumberString, AcceptsBlanksOneSignAndDigitsOnly) {
  const struct {
    const wchar_t* text;
    bool number;
    // 4294967296 is 2^32, which cut down to 32 bits would be 0; INT32_MAX here pins clamping at
    // the limits.
    int32_t value;
  } cases[] = {
      {L"12", true, 12},          {L" 12", true, 12},         {L"-5", true, -5},
      {L"+0", true, 0},           {L"12 ", false, 0},         {L"+", false, 0},
      {L"", false, 0},            {L"  ", false, 0},          {L"1x", false, 0},
      {L"--1", false, 0},         {L"4294967296", true, INT32_MAX},
      {L"-4294967296", true, INT32_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsNumberString(c.text), c.number) << xWideToUtf8(c.text);
    if (c.number) {
      EXPECT_EQ(NumberStringToInt(c.text), c.value) << xWideToUtf8(c.text);
    }
  }
  EXPECT_FALSE(IsNumberString(nullptr));
}
