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
