/*
 * Builds wide copies of the arguments that live only until the wide entry point returns.
 */
#include "tools/common/WideMain.h"

#include <string>
#include <vector>

#include "foundation/xTextConvert.h"

int RunWideMain(int argc, char* argv[], int (*wideMain)(int, wchar_t*[])) {
  std::vector<std::wstring> args;
  for (int i = 0; i < argc; ++i) args.push_back(xUtf8ToWide(argv[i]));
  // Pointers are taken once args is complete, because its growth could move the texts they point
  // to.
  std::vector<wchar_t*> wideArgv;
  for (auto& arg : args) wideArgv.push_back(arg.data());
  wideArgv.push_back(nullptr);
  return wideMain(argc, wideArgv.data());
}
