/*
 * Checks the settings page's texts and turns them into a DownloadConfig. CheckDlgConfInput stops
 * at the first bad value and names its message and control; DlgConfValues converts without any
 * range check, so it belongs after a passed check.
 */
#include "config/DlgConfForm.h"

#include <cstdint>
#include <cstdlib>

#include "config/DialogInputChecks.h"
#include "config/LanguageIds.h"

namespace {

int32_t LeadingNumber(const std::string& text) {
  long long value = 0;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Capped here, before another digit could overflow; "12x" gives 12 and "abc" gives 0.
    if (value > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(value);
}

}  // namespace

DlgConfCheck CheckDlgConfInput(const DlgConfInput& in) {
  if (!IsIntInRangeText(in.days, 1, 7)) return {IDS_MSG_BAD_DAY_COUNT, IDC_CONF_DAYS};
  // Only the count that the mode uses is checked: files for a nonzero mode, devices for 0. The
  // other may hold any text.
  if (in.mode != 0) {
    if (!IsIntInRangeText(in.files, 1, 128)) return {IDS_MSG_BAD_FILE_COUNT, IDC_CONF_FILES};
  } else if (!IsIntInRangeText(in.devices, 1, 128)) {
    return {IDS_MSG_BAD_DEVICE_COUNT, IDC_CONF_DEVICES};
  }
  if (!IsIntInRangeText(in.filesPerDevice, 1, 6))
    return {IDS_MSG_BAD_FILES_PER_DEVICE, IDC_CONF_FILES_PER_DEVICE};
  return {};
}

DownloadConfig DlgConfValues(const DlgConfInput& in) {
  DownloadConfig c;
  c.maxDevice = LeadingNumber(in.devices);
  c.maxDay = LeadingNumber(in.days);
  c.filePreDevice = LeadingNumber(in.filesPerDevice);
  c.mode = in.mode;
  c.maxFile = LeadingNumber(in.files);
  return c;
}

std::vector<std::string> CountItems(int low, int high) {
  std::vector<std::string> items;
  // A low above high gives an empty list.
  for (int i = low; i <= high; ++i) items.push_back(std::to_string(i));
  return items;
}
