/*
 * Parses the name and number pairs at the front of a command line into the process-wide option
 * registry. The constructor registers the known names; ParseOptionValue clears old values, stores
 * new ones and stops at the first argument that is not a known name. Callers then ask GetOption
 * for single values.
 */
#include "tools/muxsmith/CMuxcoreOptions.h"

#include <cerrno>
#include <climits>
#include <cwchar>

#include "tools/muxsmith/LogPrint.h"

namespace {

// The signed decimal value at the start of the text, held to the 32-bit range; false when
// no digit follows the blanks and sign.
bool LeadingNumber(const wchar_t* text, int32_t* value) {
  wchar_t* end = nullptr;
  errno = 0;
  long long number = std::wcstoll(text, &end, 10);
  if (end == text) return false;
  // wcstoll itself stops at the 64-bit limits, so longer numbers are held here too: 3000000000
  // becomes 2147483647.
  if (number > INT32_MAX) number = INT32_MAX;
  if (number < INT32_MIN) number = INT32_MIN;
  *value = static_cast<int32_t>(number);
  return true;
}

}  // namespace

void CMuxcoreOptions::RegisterOptions() {
  m_names.insert(L"--task-id");
  m_names.insert(L"--downsvr-pid");
  m_names.insert(L"--log-level");
}

// Leaves *value alone when the option was not given, so a caller can preset its default.
bool CMuxcoreOptions::GetOption(const std::wstring& name, int32_t* value) const {
  auto it = m_values.find(name);
  if (it == m_values.end()) return false;
  *value = it->second;
  return true;
}

int ParseOptionValue(int argc, wchar_t* argv[]) {
  CMuxcoreOptions* options = GetMuxcoreOptions();
  options->ClearValues();
  int at = 1;
  // With "--task-id 7 cache config out", at goes from 1 to 3 and 3 is returned. A repeated option
  // keeps its last value.
  for (; at < argc; at += 2) {
    if (!options->IsOption(argv[at])) return at;
    const wchar_t* text = at + 1 < argc ? argv[at + 1] : L"";
    int32_t value = 0;
    if (at + 1 >= argc || !LeadingNumber(text, &value)) {
      ConsoleWrite(L"ParseOptionValue(%ls) faided", text);
      return -1;
    }
    options->SetValue(argv[at], value);
  }
  return at;
}

void PrintUsage() {
  ConsoleWrite(L"usage: [options] cache-file config-file output-file\r\n");
  ConsoleWrite(L"options:\r\n");
  ConsoleWrite(L"  %-30ls:task id\r\n", L"--task-id");
  ConsoleWrite(L"  %-30ls:process id of the download server\r\n", L"--downsvr-pid");
  ConsoleWrite(L"  %-30ls:0=verbose,1=normal,2-debug\r\n", L"--log-level");
}
