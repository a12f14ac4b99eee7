/*
 * Checks the option parsing and the console title inside the test process, without starting the
 * program. A helper puts the program name in front of the given arguments and parses them, and the
 * values are then read back from the shared options object that the parse filled.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/muxsmith/CMuxcoreOptions.h"
#include "tools/muxsmith/MuxSmith.h"

namespace {

int Parse(std::vector<std::wstring> args) {
  args.insert(args.begin(), L"MuxSmith");
  std::vector<wchar_t*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  return ParseOptionValue(static_cast<int>(argv.size()), argv.data());
}

int32_t Option(const wchar_t* name) {
  // -99 stands for an option that is not set, so no test may give an option that value.
  int32_t value = -99;
  return GetMuxcoreOptions()->GetOption(name, &value) ? value : -99;
}

TEST(ParseOptionValue, OptionsBeforeThePositionalArguments) {
  EXPECT_EQ(Parse({}), 1);
  // The result is the index of the first positional argument: program name 0, option 1, its value
  // 2, so 3.
  EXPECT_EQ(Parse({L"--task-id", L"12", L"a", L"b", L"c"}), 3);
  EXPECT_EQ(Option(L"--task-id"), 12);
  EXPECT_EQ(Option(L"--log-level"), -99);

  EXPECT_EQ(Parse({L"--log-level", L" -1x", L"--task-id", L"3", L"--task-id", L"4"}), 7);
  EXPECT_EQ(Option(L"--log-level"), -1);  // trailing characters ignored
  EXPECT_EQ(Option(L"--task-id"), 4);     // the last one counts
  EXPECT_EQ(Parse({L"--downsvr-pid", L"99999999999"}), 3);
  EXPECT_EQ(Option(L"--downsvr-pid"), INT32_MAX);
  EXPECT_EQ(Option(L"--task-id"), -99);  // values of an earlier parse are gone

  EXPECT_EQ(Parse({L"--task-id", L"x1"}), -1);
  EXPECT_EQ(Parse({L"--task-id"}), -1);
  EXPECT_EQ(Parse({L"--other", L"1"}), 1);
}

TEST(MakeConsoleTitle, TaskIdAndProgramCutTo259Characters) {
  EXPECT_EQ(MakeConsoleTitle(7, L"/opt/nolt/bin/MuxSmith"), L"[ 7 ] /opt/nolt/bin/MuxSmith");
  // The prefix "[ 7 ] " takes 6 characters, which leaves room for 253 of the 400.
  const std::wstring title = MakeConsoleTitle(7, std::wstring(400, L'p'));
  EXPECT_EQ(title.size(), 259u);
  EXPECT_EQ(title.substr(0, 7), L"[ 7 ] p");
}

}  // namespace
