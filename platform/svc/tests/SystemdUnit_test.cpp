/*
 * Checks the generated unit text for escaping, and that unusable texts or names are refused.
 */
#include "platform/svc/SystemdUnit.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemdUnitTest, CommandLineIsQuotedAndEscaped) {
  const std::string unit =
      MakeSystemdUnit("NoltFetchd_2", "/opt/Nolt 100%/bin/NoltFetchd", {"/instanceindex=2", "a\"b$c\\d"}, "", true);
  // The C++ literal hides one level of escaping: in the unit the last argument reads "a\"b$$c\\d",
  // and "100%" has become "100%%".
  EXPECT_NE(unit.find("\nExecStart=\"/opt/Nolt 100%%/bin/NoltFetchd\" \"/instanceindex=2\" \"a\\\"b$$c\\\\d\"\n"),
            std::string::npos)
      << unit;
  EXPECT_NE(unit.find("\nWorkingDirectory=/opt/Nolt 100%%/bin/\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Description=NoltFetchd_2\n"), std::string::npos);
  EXPECT_NE(unit.find("\nType=notify\n"), std::string::npos);
  EXPECT_NE(unit.find("WantedBy=multi-user.target"), std::string::npos);
  EXPECT_EQ(MakeSystemdUnit("x", "/bin/x", {}, "", false).find("[Install]"), std::string::npos);
}

TEST(SystemdUnitTest, ControlCharactersAreRefused) {
  // Unrefused, the text after the line break would become a directive of its own.
  EXPECT_EQ(MakeSystemdUnit("x", "/bin/x\nExecStartPre=/bin/sh", {}, "", true), "");
  EXPECT_EQ(MakeSystemdUnit("x", "/bin/x", {"a\rb"}, "", true), "");
  EXPECT_NE(InstallSystemdUnit("../x", "/bin/x", {}, "", true), 0);
}

}  // namespace
