/*
 * Checks the program's settings, language, argument and input logic without opening a window.
 * Tests that need files write them into their own CfgTestFolder and read them back through
 * CLanguage or through a CFetchCfgApp whose program folder is that folder's bin. The language
 * tests use local CLanguage objects, except the title test, which goes through the shared instance
 * and releases it at the end. The remaining tests are tables of inputs and expected results for
 * free functions.
 */
#include "config/CFetchCfgApp.h"

#include <gtest/gtest.h>

#include "config/CLanguage.h"
#include "config/DialogInputChecks.h"
#include "config/DlgConfForm.h"
#include "config/LanguageIds.h"
#include "config/tests/support/CfgTestFolder.h"

namespace {

TEST(CLanguage, ReadsCachesAndRereadsMissingTexts) {
  CfgTestFolder dir;
  const std::string file = dir.Write("english", "[STRING]\r\n10001=Fetch Config\r\n10015=" +
                                                     std::string(300, 'x') + "\r\n");
  CLanguage lang;
  EXPECT_EQ("", lang.GetString(10001)) << "no file yet";
  ASSERT_TRUE(lang.SetLanguageFile(file));
  EXPECT_FALSE(lang.SetLanguageFile(file)) << "same path";
  EXPECT_FALSE(lang.SetLanguageFile(dir.Path() + "missing"));
  EXPECT_EQ(file, lang.GetLanguageFile());
  EXPECT_EQ("Fetch Config", lang.GetString(10001));
  EXPECT_EQ(std::string(258, 'x'), lang.GetString(10015)) << "cut to 258";
  // A missing text comes back empty and is not cached as empty, which is what lets the lookup
  // after the rewrite find it.
  EXPECT_EQ("", lang.GetString(10016));
  // A missing text is read again; a cached one is not.
  dir.Write("english", "[STRING]\r\n10001=Changed\r\n10016=Status\r\n");
  EXPECT_EQ("Status", lang.GetString(10016));
  EXPECT_EQ("Fetch Config", lang.GetString(10001));
}

TEST(CLanguage, FailedSwitchKeepsFileAndCache) {
  CfgTestFolder dir;
  const std::string file = dir.Write("english", "[STRING]\r\n10001=A\r\n");
  CLanguage lang;
  ASSERT_TRUE(lang.SetLanguageFile(file));
  EXPECT_EQ("A", lang.GetString(10001));
  // The file on disk now says B, so an A after the failed switch can only come from the cache.
  dir.Write("english", "[STRING]\r\n10001=B\r\n");
  EXPECT_FALSE(lang.SetLanguageFile(dir.Path() + "nope"));
  EXPECT_EQ("A", lang.GetString(10001)) << "cache kept";
  const std::string other = dir.Write("chinese", "[STRING]\r\n10001=C\r\n");
  // A switch that succeeds must drop the cache: 10001 was held as A and now has to be read from
  // the new file.
  ASSERT_TRUE(lang.SetLanguageFile(other));
  EXPECT_EQ("C", lang.GetString(10001));
}

TEST(CLanguage, SetStringReportsReplacement) {
  CfgTestFolder dir;
  const std::string file = dir.Write("english", "[STRING]\r\n10002=OK\r\n");
  CLanguage lang;
  ASSERT_TRUE(lang.SetLanguageFile(file));
  // The result tells whether a cached text was replaced, not whether the text was stored. 10003
  // has not been looked up yet, so it gives false, while 10002 is cached by the GetString before
  // its SetString and gives true.
  EXPECT_FALSE(lang.SetString("10003", "Cancel")) << "nothing cached to replace";
  EXPECT_EQ("Cancel", lang.GetString(10003));
  EXPECT_EQ("OK", lang.GetString(10002));
  EXPECT_TRUE(lang.SetString("10002", "Save"));
  EXPECT_EQ("Save", lang.GetString(10002));
  EXPECT_NE(std::string::npos, dir.Read("english").find("10002=Save"));
}

TEST(LanguageIds, NamesMapToIdentifiers) {
  struct Case {
    const char* name;
    WORD id;
  } cases[] = {{"english", 1033},   {"English", 1033},  {"ARABIC", 1033},
               {"bulgarian", 1026}, {"chinese", 1028},  {"Chinese Traditional", 31748},
               {"portuguese", 1046}, {"romanian", 1048}, {"russian", 1049},
               {"spanish", 1034},   {"thai", 1054},     {"turkey", 1055}};
  for (const Case& c : cases) {
    CWinAppExEx app;
    // 1 is no identifier of the table, so a name that is not recognised shows up as 1 instead of
    // passing on the default 1033.
    app.SetLanguageId(1);
    GetLangIdByName(&app, c.name);
    EXPECT_EQ(c.id, app.GetLanguageId()) << c.name;
  }
  CWinAppExEx app;
  app.SetLanguageId(1049);
  GetLangIdByName(&app, "klingon");
  EXPECT_EQ(1049, app.GetLanguageId()) << "unknown name leaves it";
  EXPECT_EQ(1033, CWinAppExEx().GetLanguageId());
}

TEST(MessageBox, DefaultIconsByButtonSet) {
  EXPECT_EQ(MB_OK | MB_ICONEXCLAMATION, MessageBoxTypeWithIcon(MB_OK));
  EXPECT_EQ(MB_OKCANCEL | MB_ICONEXCLAMATION, MessageBoxTypeWithIcon(MB_OKCANCEL));
  EXPECT_EQ(MB_YESNO | MB_ICONQUESTION, MessageBoxTypeWithIcon(MB_YESNO));
  EXPECT_EQ(MB_YESNOCANCEL | MB_ICONQUESTION, MessageBoxTypeWithIcon(MB_YESNOCANCEL));
  // Retry and cancel is the one button set here that gets no icon added.
  EXPECT_EQ(MB_RETRYCANCEL, MessageBoxTypeWithIcon(MB_RETRYCANCEL));
  EXPECT_EQ(MB_OK | MB_ICONHAND, MessageBoxTypeWithIcon(MB_OK | MB_ICONHAND)) << "named icon kept";
}

TEST(InputChecks, EmailTexts) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"john.doe@mail.example", true}, {"a@b.c", true},
               {"a@b.c.d.e", true},             {"a@b.c.d.e.f", false},
               {"john@mail", false},            {"john@.mail.com", false},
               {"john.@mail.com", false},       {"john@mail.com.", false},
               {"john@mail.com@", false},       {"a@b@c.d", false},
               {".john@mail.com", false},       {"jo hn@mail.com", false},
               {"", false},                     {"Z_9-x@Q.example", true}};
  for (const Case& c : cases) EXPECT_EQ(c.ok, IsEmailText(c.text)) << c.text;
}

TEST(InputChecks, DigitsAndRanges) {
  // Empty text counts as digits, so IsIntInRangeText has to refuse it by itself, as checked below.
  EXPECT_TRUE(IsDigitText(""));
  EXPECT_TRUE(IsDigitText("0123"));
  EXPECT_FALSE(IsDigitText("12a"));
  EXPECT_FALSE(IsDigitText("-1"));
  // Leading zeros are accepted: "03" reads as 3. Both ends of the range belong to it.
  EXPECT_TRUE(IsIntInRangeText("03", 1, 7));
  EXPECT_TRUE(IsIntInRangeText("7", 1, 7));
  EXPECT_FALSE(IsIntInRangeText("8", 1, 7));
  EXPECT_FALSE(IsIntInRangeText("0", 1, 7));
  EXPECT_FALSE(IsIntInRangeText("", 1, 7));
  EXPECT_FALSE(IsIntInRangeText("99999999999999999999999", 1, 7)) << "no overflow into range";
  EXPECT_TRUE(IsResolvableHost("127.0.0.1"));
  // Well-formed as an address but refused all the same, like the empty text.
  EXPECT_FALSE(IsResolvableHost("0.0.0.0"));
  EXPECT_FALSE(IsResolvableHost(""));
}

class FetchCfgAppTest : public ::testing::Test {
 protected:
  FetchCfgAppTest() : app(dir.Path() + "bin/") {}
  // Must stay declared before app: members are initialised in declaration order, and app's program
  // folder is built from dir's path.
  CfgTestFolder dir;
  CFetchCfgApp app;
};

TEST_F(FetchCfgAppTest, FilesAreBesideAndAboveTheProgram) {
  EXPECT_EQ(dir.Path() + "NoltFetchd.ini", app.GetServiceSettingsFile());
  EXPECT_EQ(dir.Path() + "bin/language.ini", app.GetLanguageSettingsFile());
}

TEST_F(FetchCfgAppTest, DownloadConfigDefaultsAndModeOutsideRange) {
  // The folder holds no settings file yet, so these are the built-in defaults.
  DownloadConfig c = app.ReadDownloadConfig();
  EXPECT_EQ(10, c.maxDevice);
  EXPECT_EQ(3, c.maxDay);
  EXPECT_EQ(2, c.filePreDevice);
  EXPECT_EQ(0, c.mode);
  EXPECT_EQ(64, c.maxFile);
  EXPECT_EQ(0u, app.GetDownLoadTool());
  dir.Write("NoltFetchd.ini", "[DOWNLOAD]\r\nMode=7\r\nMaxDevice=200\r\nMaxDay=5\r\nDownLoadTool=1\r\n");
  c = app.ReadDownloadConfig();
  EXPECT_EQ(0, c.mode) << "7 counts as 0";
  EXPECT_EQ(200, c.maxDevice) << "shown as read, refused on OK";
  EXPECT_EQ(5, c.maxDay);
  EXPECT_EQ(1u, app.GetDownLoadTool());
  // Dir.Write replaces the whole file, so Mode is the only key left and the result cannot come
  // from the values above.
  dir.Write("NoltFetchd.ini", "[DOWNLOAD]\r\nMode=1\r\n");
  EXPECT_EQ(1, app.ReadDownloadConfig().mode);
}

TEST_F(FetchCfgAppTest, WriteKeepsOtherLinesAndWritesInOrder) {
  dir.Write("NoltFetchd.ini", "[NETWORK]\r\nPORT_CLIENT=7000\r\n[DOWNLOAD]\r\nOther=1\r\n");
  DownloadConfig c;
  c.maxDevice = 20;
  c.maxDay = 7;
  c.filePreDevice = 6;
  c.mode = 1;
  // 0 is written as it is; the writer does no range check of its own.
  c.maxFile = 0;
  app.WriteDownloadConfig(c);
  const std::string text = dir.Read("NoltFetchd.ini");
  const size_t day = text.find("MaxDay=7");
  const size_t per = text.find("FilePreDevice=6");
  const size_t mode = text.find("Mode=1");
  const size_t dev = text.find("MaxDevice=20");
  const size_t file = text.find("MaxFile=0");
  // A missing key gives npos, the largest size_t. For the earlier keys that breaks the chain of
  // comparisons below, but a missing last key would satisfy it, so it is checked separately.
  ASSERT_NE(std::string::npos, file) << text;
  EXPECT_TRUE(day < per && per < mode && mode < dev && dev < file) << text;
  EXPECT_NE(std::string::npos, text.find("PORT_CLIENT=7000"));
  EXPECT_NE(std::string::npos, text.find("Other=1"));
  const DownloadConfig back = app.ReadDownloadConfig();
  EXPECT_EQ(20, back.maxDevice);
  EXPECT_EQ(1, back.mode);
}

TEST_F(FetchCfgAppTest, InstanceIndexArguments) {
  // index is what GetInstanceIndex returns afterwards and stays 0 on refusal. The cases accept 0
  // to 4, need the switch in lower case and skip unrelated arguments before it. An argument that
  // has the switch after other text is refused even when a correct one follows.
  struct Case {
    std::vector<const char*> args;
    bool ok;
    int index;
  } cases[] = {
      {{"NoltFetchCfg"}, false, 0},
      {{"NoltFetchCfg", "/instanceindex=0"}, true, 0},
      {{"NoltFetchCfg", "/instanceindex=2"}, true, 2},
      {{"NoltFetchCfg", "/instanceindex=4"}, true, 4},
      {{"NoltFetchCfg", "/instanceindex=5"}, false, 0},
      {{"NoltFetchCfg", "/instanceindex=-1"}, false, 0},
      {{"NoltFetchCfg", "/instanceindex="}, false, 0},
      {{"NoltFetchCfg", "x/instanceindex=1"}, false, 0},
      {{"NoltFetchCfg", "x/instanceindex=1", "/instanceindex=1"}, false, 0},
      {{"NoltFetchCfg", "-v", "/instanceindex=3"}, true, 3},
      {{"NoltFetchCfg", "/InstanceIndex=1"}, false, 0},
  };
  for (const Case& c : cases) {
    // A new object for each case, so an index accepted earlier cannot carry over.
    CFetchCfgApp a(dir.Path() + "bin/");
    EXPECT_EQ(c.ok, a.ParseInstanceIndex(static_cast<int>(c.args.size()), c.args.data()))
        << c.args.back();
    EXPECT_EQ(c.index, a.GetInstanceIndex()) << c.args.back();
  }
}

TEST_F(FetchCfgAppTest, InstanceShiftsPortsTitleAndName) {
  dir.Write("bin/FetchCfg/english", "[STRING]\r\n10001=NoltFetchCfg\r\n");
  // SetLanguageFile returns false for the path it already has, so the second half accepts a shared
  // instance that is already on this file.
  ASSERT_TRUE(CLanguage::GetInstance()->SetLanguageFile(app.LoadLanguage()) ||
              CLanguage::GetInstance()->GetLanguageFile() == app.LoadLanguage());
  WORD dev = 0, client = 0;
  app.GetNetPorts(&dev, &client);
  EXPECT_EQ(6610, dev);
  EXPECT_EQ(6609, client);
  EXPECT_EQ("NoltFetchCfg", app.MakeTitle());
  EXPECT_EQ(CFetchCfgApp::kSingleInstanceName, app.GetSingleInstanceName());

  const char* args[] = {"NoltFetchCfg", "/instanceindex=2"};
  ASSERT_TRUE(app.ParseInstanceIndex(2, args));
  // Index 2 moves both default ports up by 2000: 6610 becomes 8610 and 6609 becomes 8609. The
  // title gets "_2" but the single-instance name "-2".
  app.GetNetPorts(&dev, &client);
  EXPECT_EQ(8610, dev);
  EXPECT_EQ(8609, client);
  EXPECT_EQ("NoltFetchCfg_2", app.MakeTitle());
  EXPECT_EQ(std::string(CFetchCfgApp::kSingleInstanceName) + "-2", app.GetSingleInstanceName());
  app.SetTitle(false);
  EXPECT_EQ("NoltFetchCfg_2", app.GetAppName());

  // A port from the instance's own section is taken as written, without the shift, and the 7001 of
  // [NETWORK] is passed over. The device port has no key here, so it keeps its shifted default.
  dir.Write("NoltFetchd.ini", "[NETWORK]\r\nPORT_CLIENT=7001\r\n[INSTANCE_2]\r\nPORT_CLIENT=9100\r\n");
  app.GetNetPorts(&dev, &client);
  EXPECT_EQ(9100, client) << "the instance's own section";
  EXPECT_EQ(8610, dev);
  // The instance is shared by the whole process; releasing it keeps this folder's language file
  // out of later tests.
  CLanguage::ReleaseInstance();
}

TEST_F(FetchCfgAppTest, LanguageFileFollowsTheLanguageSetting) {
  EXPECT_EQ(dir.Path() + "bin/FetchCfg/english", app.LoadLanguage());
  dir.Write("bin/language.ini", "[LANGUAGE]\r\nLANG=Russian\r\n");
  // The setting is used as the file name with its case unchanged, while the identifier lookup
  // ignores case. LoadLanguage sets the language identifier as a side effect.
  EXPECT_EQ(dir.Path() + "bin/FetchCfg/Russian", app.LoadLanguage());
  EXPECT_EQ(1049, app.GetLanguageId());
}

TEST(DlgConfForm, ChecksInPageOrder) {
  // The texts are devices, days, files per device and files, followed by the mode. Message and
  // control are both 0 when the input is accepted. Mode 0 leaves the file count unchecked and mode
  // 1 the device count, so "abc" passes in the field that is not in use. The first failure wins,
  // days before devices: "0", "9", "0" reports the days, and with "03" days the devices.
  struct Case {
    DlgConfInput in;
    int message;
    int control;
  } cases[] = {
      {{"10", "3", "2", "64", 0}, 0, 0},
      {{"10", "8", "2", "64", 0}, IDS_MSG_BAD_DAY_COUNT, IDC_CONF_DAYS},
      {{"10", "", "2", "64", 0}, IDS_MSG_BAD_DAY_COUNT, IDC_CONF_DAYS},
      {{"129", "3", "2", "64", 0}, IDS_MSG_BAD_DEVICE_COUNT, IDC_CONF_DEVICES},
      {{"abc", "3", "2", "64", 1}, 0, 0},
      {{"10", "3", "2", "abc", 0}, 0, 0},
      {{"10", "3", "2", "0", 1}, IDS_MSG_BAD_FILE_COUNT, IDC_CONF_FILES},
      {{"10", "3", "7", "64", 0}, IDS_MSG_BAD_FILES_PER_DEVICE, IDC_CONF_FILES_PER_DEVICE},
      {{"0", "9", "0", "64", 0}, IDS_MSG_BAD_DAY_COUNT, IDC_CONF_DAYS},
      {{"0", "03", "0", "64", 0}, IDS_MSG_BAD_DEVICE_COUNT, IDC_CONF_DEVICES},
  };
  for (const Case& c : cases) {
    const DlgConfCheck r = CheckDlgConfInput(c.in);
    EXPECT_EQ(c.message, r.messageId) << c.in.devices << "/" << c.in.days;
    EXPECT_EQ(c.control, r.controlId) << c.in.devices << "/" << c.in.days;
  }
}

TEST(DlgConfForm, ValuesFromLeadingDigits) {
  // The conversion takes leading digits and refuses nothing: "03" gives 3, "5x" gives 5, "abc" and
  // empty text give 0. Range checks belong to CheckDlgConfInput.
  const DownloadConfig c = DlgConfValues({"12", "03", "6", "abc", 0});
  EXPECT_EQ(12, c.maxDevice);
  EXPECT_EQ(3, c.maxDay);
  EXPECT_EQ(6, c.filePreDevice);
  EXPECT_EQ(0, c.maxFile) << "the hidden row's text as it is";
  EXPECT_EQ(0, c.mode);
  EXPECT_EQ(0, DlgConfValues({"", "", "", "", 1}).maxDevice);
  EXPECT_EQ(5, DlgConfValues({"5x", "", "", "", 1}).maxDevice);
  // Both ends are included, so 1 to 128 makes 128 items.
  EXPECT_EQ(std::vector<std::string>({"1", "2", "3"}), CountItems(1, 3));
  EXPECT_EQ(128u, CountItems(1, 128).size());
}

}  // namespace
