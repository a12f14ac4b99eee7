/*
 * Checks how the application object finds the path of its program, or of the module given to
 * SetInstance. The wide name is kept after its first read while the narrow one is worked out at
 * each call, and the tests compare the two through xA2W.
 */
#include "foundation/xApplication.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "foundation/xTextConvert.h"

TEST(xApplication, ProgramFileAndFolder) {
  xApplication& app = xGetApplication();
  std::wstring file = app.GetFileName();
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.front(), L'/');
  EXPECT_NE(file.find(L"xApplication_test"), std::wstring::npos);
  std::wstring folder = app.GetFolder();
  EXPECT_EQ(folder.back(), L'/');
  EXPECT_EQ(folder + L"foundation_xApplication_test", file);
  EXPECT_EQ(app.GetFileName(), file);  // kept
  EXPECT_EQ(xA2W(app.GetFileNameA()), file);
  EXPECT_EQ(xA2W(app.GetFolderA()), folder);
  EXPECT_EQ(::access(app.GetFolderA().c_str(), F_OK), 0);
  EXPECT_EQ(&xGetApplication(), &app);
}

TEST(xApplication, SetInstanceReportsThatModuleAndKeepsANameReadBefore) {
  // The address of a function inside libc is enough to name the module, so no handle is needed.
  const void* libc = reinterpret_cast<const void*>(&::getpid);
  xApplication app;
  app.SetInstance(libc);
  EXPECT_NE(app.GetFileName().find(L"libc"), std::wstring::npos);
  EXPECT_NE(app.GetFileNameA().find("libc"), std::string::npos);
  EXPECT_EQ(xA2W(app.GetFolderA()), app.GetFolder());

  xApplication earlier;
  const std::wstring exe = earlier.GetFileName();
  earlier.SetInstance(libc);
  EXPECT_EQ(earlier.GetFileName(), exe);  // the wide name read before stays
  EXPECT_NE(earlier.GetFileNameA().find("libc"), std::string::npos);  // read at every call
  // Null leads back to the program itself, so both names agree again.
  earlier.SetInstance(nullptr);
  EXPECT_EQ(xA2W(earlier.GetFileNameA()), exe);
}
