// The converter's options: registered names and the values of one command line.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "tools/common/TSingleton.h"

class CMuxcoreOptions {
 public:
  CMuxcoreOptions() { RegisterOptions(); }
  CMuxcoreOptions(const CMuxcoreOptions&) = delete;
  CMuxcoreOptions& operator=(const CMuxcoreOptions&) = delete;

  void RegisterOptions();
  bool IsOption(const std::wstring& name) const { return m_names.count(name) != 0; }
  const std::set<std::wstring>& GetNames() const { return m_names; }

  void ClearValues() { m_values.clear(); }
  void SetValue(const std::wstring& name, int32_t value) { m_values[name] = value; }
  // True with the value when the option was given.
  bool GetOption(const std::wstring& name, int32_t* value) const;

 private:
  std::set<std::wstring> m_names;
  std::map<std::wstring, int32_t> m_values;
};

inline CMuxcoreOptions* GetMuxcoreOptions() { return TSingleton<CMuxcoreOptions>::Instance(); }

// Reads the options at the front of the command line into the registry: the index of the
// first positional argument, or -1 (with a message) when an option has no numeric value.
int ParseOptionValue(int argc, wchar_t* argv[]);
// "usage: ..." with one line per option.
void PrintUsage();
