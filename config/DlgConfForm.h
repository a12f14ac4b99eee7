// The settings page's check and conversion of the five download values.
#pragma once

#include <string>
#include <vector>

#include "config/CFetchCfgApp.h"

// Control ids of the settings page.
enum {
  IDC_CONF_DEVICES = 1023,
  IDC_CONF_DAYS = 1025,
  IDC_CONF_FILES_PER_DEVICE = 1028,
  IDC_CONF_MODE = 1030,
  IDC_CONF_FILES = 1031,
};

// The texts of the four editable lists (blanks trimmed) and the mode list's selection.
struct DlgConfInput {
  std::string devices;
  std::string days;
  std::string filesPerDevice;
  std::string files;
  int mode = 0;
};

struct DlgConfCheck {
  int messageId = 0;  // 0 when every value passes
  int controlId = 0;  // the control to focus
};

// The first failing value in the page's order: days, the visible count row, files per device.
DlgConfCheck CheckDlgConfInput(const DlgConfInput& input);
// The values to write: leading digits of each text (an empty text is 0).
DownloadConfig DlgConfValues(const DlgConfInput& input);
// "1" to "n"... the items of a count list.
std::vector<std::string> CountItems(int low, int high);
