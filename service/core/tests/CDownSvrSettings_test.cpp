/*
 * Checks how CDownSvrSettings turns three ini files into values, defaults and limits. Each test
 * writes NoltFetchd.ini, database.ini or AppConfig.ini into a temporary folder, constructs the
 * object on that folder with an instance number, and compares its members and getters. Reload
 * tests change the file under a live object and call LoadDownloadSettings. The codec key pair, the
 * registered settings object and the file logger are process-wide, so tests that touch them also
 * depend on what the constructor sets again.
 */
#include "service/core/CDownSvrSettings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/AesCodec.h"
#include "foundation/CFileLogger.h"
#include "platform/win/PrivateProfile.h"
#include "service/core/AESKeys.h"
#include "service/core/DownSvrSettingsAccess.h"

namespace {

namespace fs = std::filesystem;

// A settings folder of its own per test, removed afterwards.
class SettingsDir {
 public:
  SettingsDir() {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a string literal.
    char tmpl[] = "/tmp/nolt-settings-XXXXXX";
    m_dir = mkdtemp(tmpl);
    // The file names are appended directly to this path, so it needs the closing slash.
    m_dir += "/";
  }
  ~SettingsDir() { fs::remove_all(m_dir); }
  const std::string& path() const { return m_dir; }
  void Write(const std::string& name, const std::string& text) const {
    // The temporary stream is destroyed at the end of the statement, which closes the file before
    // any settings object reads it; binary mode keeps the line ends as given.
    std::ofstream(m_dir + name, std::ios::binary) << text;
  }

 private:
  std::string m_dir;
};

std::string Download(const std::string& lines) { return "[DOWNLOAD]\r\n" + lines; }

// With an empty folder every key is missing, so each expectation is the fallback of one key. Tests
// further down rely on these numbers to tell a value that was read from one that was not.
TEST(CDownSvrSettings, DefaultsWhenNoFileExists) {
  SettingsDir d;
  CDownSvrSettings s(d.path(), 0);
  EXPECT_EQ(s.m_strServerIDNO, "D1");
  EXPECT_EQ(s.m_nNginxStart, 0);
  EXPECT_EQ(s.m_strDBIP, "127.0.0.1");
  EXPECT_EQ(s.m_strDBUser, "root");
  EXPECT_EQ(s.m_strDBPassword, "keepgridzq4");
  EXPECT_EQ(s.m_strDBName, "fleetdb");
  EXPECT_EQ(s.m_nDBPort, 3321);
  EXPECT_EQ(s.m_nDBType, 1);
  EXPECT_EQ(s.m_nDBEncrypt, 0);
  EXPECT_EQ(s.m_nWifiDownDevAssignmentMode, 0);
  EXPECT_EQ(s.m_nAutoDownNetworkSupport, 0);
  EXPECT_EQ(s.GetMaxFailed(), 5);
  EXPECT_EQ(s.m_nMaxHttpSession, 1024);
  EXPECT_EQ(s.m_nMaxHttpReqDownFile, 256);
  EXPECT_EQ(s.m_nMaxHttpReqDownFilePerIPAddr, 16);
  EXPECT_EQ(s.m_nIsHttpReqDownloadFileAESEnable, 1);
  EXPECT_EQ(s.m_nHttpClientSessionIdleTimeoutSeconds, 180);
  EXPECT_EQ(s.m_nDownFileTaskReservedDays, 90);
  EXPECT_EQ(s.m_nIsMuxcoreDebugEnable, 0);
  EXPECT_EQ(s.m_nOutOfMemorySizeMB, 1000);
  // A missing list means {1}, not an empty set; the "skip empty" row below shows that only a key
  // present without a value clears it.
  EXPECT_EQ(s.GetSkipSearchTimeOut(), std::set<int32_t>{1});
  DownSvrDownloadSettings v = s.GetDownloadSettings();
  EXPECT_EQ(v.nMaxDay, 3);
  EXPECT_EQ(v.nMaxDevice, 10);
  EXPECT_EQ(v.nMaxFile, 64);
  EXPECT_EQ(v.nFilePreDevice, 2);
  EXPECT_EQ(v.nMode, 0);
}

// Before the settings object exists, the readers get what an empty settings folder gives.
TEST(CDownSvrSettings, AccessBeforeRegistrationGivesTheSameDefaults) {
  SettingsDir d;
  CDownSvrSettings s(d.path(), 0);
  namespace A = DownSvrSettingsAccess;
  // Clears any registration, so the calls below take the path used before a settings object
  // exists, whatever ran earlier in the process.
  A::Register(nullptr);
  // The comparison is with a live object and not with literals, so the two sets of defaults cannot
  // drift apart unnoticed.
  EXPECT_EQ(A::GetMaxFailed(), s.GetMaxFailed());
  EXPECT_EQ(A::GetMaxDay(), s.GetDownloadSettings().nMaxDay);
  EXPECT_EQ(A::GetAutoDownNetworkSupport(), s.m_nAutoDownNetworkSupport);
  EXPECT_EQ(A::GetServerIDNO(), s.m_strServerIDNO);
  EXPECT_EQ(A::GetDownFileTaskReservedDays(), s.m_nDownFileTaskReservedDays);
  EXPECT_EQ(A::GetMaxHttpSession(), s.m_nMaxHttpSession);
  EXPECT_EQ(A::GetMaxHttpReqDownFile(), s.m_nMaxHttpReqDownFile);
  EXPECT_EQ(A::GetMaxHttpReqDownFilePerIPAddr(), s.m_nMaxHttpReqDownFilePerIPAddr);
  EXPECT_EQ(A::GetHttpClientSessionIdleTimeoutSeconds(), s.m_nHttpClientSessionIdleTimeoutSeconds);
  EXPECT_EQ(A::GetIsHttpReqDownloadFileAESEnable(), s.m_nIsHttpReqDownloadFileAESEnable);
  EXPECT_EQ(A::GetOutOfMemorySizeMB(), s.m_nOutOfMemorySizeMB);
  // Attribute 1 is in the default list while 0 and 2 are not, so both answers are compared.
  for (int attr : {0, 1, 2}) EXPECT_EQ(A::IsSkipSearchTimeOut(attr), s.IsSkipSearchTimeOut(attr));
}

// The rows fix two parsing rules. For MaxFailed, 3 and -1 are raised to 5, while 0 and 9 stay;
// text that is no number reads as 0 and therefore stays 0. In the skip list "2&&5&2&x" the
// repeated 2 counts once and the x counts as 0, giving {0, 2, 5}; the trailing separator in "3&4&"
// adds no entry.
TEST(CDownSvrSettings, DownloadSectionFixtures) {
  struct Case {
    const char* what;
    std::string lines;
    int32_t maxFailed;
    std::set<int32_t> skip;
  } cases[] = {
      {"MaxFailed 3 raised", "MaxFailed=3\r\n", 5, {1}},
      {"MaxFailed 0 kept", "MaxFailed=0\r\n", 0, {1}},
      {"MaxFailed -1 raised", "MaxFailed=-1\r\n", 5, {1}},
      {"MaxFailed 9 kept", "MaxFailed=9\r\n", 9, {1}},
      {"MaxFailed not a number", "MaxFailed=abc\r\n", 0, {1}},
      {"skip list", "SkipSearchTimeOut=2&&5&2&x\r\n", 5, {0, 2, 5}},
      {"skip empty", "SkipSearchTimeOut=\r\n", 5, {}},
      {"skip one", "SkipSearchTimeOut=7\r\n", 5, {7}},
      {"skip trailing", "SkipSearchTimeOut=3&4&\r\n", 5, {3, 4}},
      {"keys ignore case", "maxfailed=12\r\nskipsearchtimeout=8\r\n", 12, {8}},
  };
  for (const Case& c : cases) {
    // Adds the row's description to any failure message, as all rows share the same assertion
    // lines.
    SCOPED_TRACE(c.what);
    SettingsDir d;
    d.Write("NoltFetchd.ini", Download(c.lines));
    CDownSvrSettings s(d.path(), 0);
    EXPECT_EQ(s.GetMaxFailed(), c.maxFailed);
    EXPECT_EQ(s.GetSkipSearchTimeOut(), c.skip);
    for (int32_t v : c.skip) EXPECT_TRUE(s.IsSkipSearchTimeOut(v));
    // No row lists 99, so a lookup that accepts every value would fail here.
    EXPECT_FALSE(s.IsSkipSearchTimeOut(99));
  }
}

// The values lie outside the sensible range on purpose, such as -3 files or 99 days: the loader
// must hand them on unchanged.
TEST(CDownSvrSettings, DownloadValuesAsStored) {
  SettingsDir d;
  d.Write("NoltFetchd.ini",
          Download("Mode=1\r\nMaxDevice=500\r\nMaxFile=-3\r\nFilePreDevice=9\r\nMaxDay=99\r\n"
                   "MaxHttpSession=0\r\nMaxHttpReqDownFile=7\r\nMaxHttpReqDownFilePerIPAddr=2\r\n"
                   "IsHttpReqDownloadFileAESEnable=0\r\nHttpClientSessionIdleTimeoutSeconds=30\r\n"
                   "DownFileTaskReservedDays=10\r\nIsMuxcoreDebugEnable=1\r\n"
                   "OutOfMemorySizeMB=2000\r\n"));
  CDownSvrSettings s(d.path(), 0);
  DownSvrDownloadSettings v;
  // Mode and the device, file and day limits come back through v; the HTTP, retention and memory
  // values are read from members of the object.
  ASSERT_TRUE(s.LoadDownloadSettings(v));
  EXPECT_EQ(v.nMode, 1);
  EXPECT_EQ(v.nMaxDevice, 500);  // clamping is the application's business
  EXPECT_EQ(v.nMaxFile, -3);
  EXPECT_EQ(v.nFilePreDevice, 9);
  EXPECT_EQ(v.nMaxDay, 99);
  EXPECT_EQ(s.m_nMaxHttpSession, 0);
  EXPECT_EQ(s.m_nMaxHttpReqDownFile, 7);
  EXPECT_EQ(s.m_nMaxHttpReqDownFilePerIPAddr, 2);
  EXPECT_EQ(s.m_nIsHttpReqDownloadFileAESEnable, 0);
  EXPECT_EQ(s.m_nHttpClientSessionIdleTimeoutSeconds, 30);
  EXPECT_EQ(s.m_nDownFileTaskReservedDays, 10);
  EXPECT_EQ(s.m_nIsMuxcoreDebugEnable, 1);
  EXPECT_EQ(s.m_nOutOfMemorySizeMB, 2000);
}

// Instance 0 reads its IDNO from NETWORK, and instance n from INSTANCE_n. The default is "D"
// followed by the instance number plus one, so instance 2 becomes D3. A section of another
// instance is not used as a fallback: instance 1 ignores the D9 in NETWORK and takes D2.
TEST(CDownSvrSettings, ServerIdentityPerInstance) {
  struct Case {
    const char* what;
    std::string file;
    int instance;
    const char* idno;
  } cases[] = {
      {"instance 0 default", "", 0, "D1"},
      {"instance 0 set", "[NETWORK]\r\nSERVER_IDNO=D9\r\n", 0, "D9"},
      {"instance 1 no section", "[NETWORK]\r\nSERVER_IDNO=D9\r\n", 1, "D2"},
      {"instance 1 set", "[INSTANCE_1]\r\nSERVER_IDNO=D7\r\n", 1, "D7"},
      {"instance 2 default", "[INSTANCE_1]\r\nSERVER_IDNO=D7\r\n", 2, "D3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsDir d;
    // The NGINX section is appended for every row to show that all instances share it, unlike the
    // IDNO.
    d.Write("NoltFetchd.ini", c.file + "[NGINX]\r\nIS_START=1\r\n");
    CDownSvrSettings s(d.path(), c.instance);
    EXPECT_EQ(s.m_strServerIDNO, c.idno);
    EXPECT_EQ(s.m_nNginxStart, 1);
  }
}

TEST(CDownSvrSettings, DatabaseAndAppConfig) {
  SettingsDir d;
  // Every value differs from its default, for example port 3306 against 3321, so a key that was
  // not read would show. DBENCRYPT is left out, which means the password is taken literally,
  // including its space.
  d.Write("database.ini",
          "[DATABASE]\r\nDBTYPE=2\r\nDBIP=10.1.2.3\r\nDBUSR=fetch\r\nDBPWD=plain pw\r\n"
          "DBName=otherdb\r\nDBPORT=3306\r\n");
  d.Write("AppConfig.ini", "[Settings]\r\nWifiDownDevAssignmentMode=2\r\nAutoDownNetworkSupport=1\r\n");
  CDownSvrSettings s(d.path(), 0);
  EXPECT_EQ(s.m_nDBType, 2);
  EXPECT_EQ(s.m_strDBIP, "10.1.2.3");
  EXPECT_EQ(s.m_strDBUser, "fetch");
  EXPECT_EQ(s.m_strDBPassword, "plain pw");
  EXPECT_EQ(s.m_strDBName, "otherdb");  // DBName and DBNAME are one key
  EXPECT_EQ(s.m_nDBPort, 3306);
  EXPECT_EQ(s.m_nWifiDownDevAssignmentMode, 2);
  EXPECT_EQ(s.m_nAutoDownNetworkSupport, 1);
}

// A stored password that cannot be decrypted is used as it stands, so a plain password still works
// with the flag on. The failing rows stop at different stages: text that is not base64, four
// characters that decode to 3 bytes and so less than one 16-byte AES block, and 20 bytes, which is
// no multiple of 16.
TEST(CDownSvrSettings, EncryptedPassword) {
  struct Case {
    const char* what;
    const char* encrypt;
    const char* stored;
    const char* password;
  } cases[] = {
      {"good", "1", "WEgKrs3J2NuRasRuY0cfgg==", "keepgridzq4"},
      {"any nonzero flag", "7", "WEgKrs3J2NuRasRuY0cfgg==", "keepgridzq4"},
      {"not base64", "1", "no base64 here!", "no base64 here!"},
      {"too short to decrypt", "1", "YWJj", "YWJj"},
      {"twenty bytes", "1", "AAAAAAAAAAAAAAAAAAAAAAAAAAA=", "AAAAAAAAAAAAAAAAAAAAAAAAAAA="},
      {"flag off", "0", "WEgKrs3J2NuRasRuY0cfgg==", "WEgKrs3J2NuRasRuY0cfgg=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsDir d;
    d.Write("database.ini", std::string("[DATABASE]\r\nDBENCRYPT=") + c.encrypt +
                                "\r\nDBPWD=" + c.stored + "\r\n");
    // No AES_KEY is set in this folder, so the built-in pair does the decrypting.
    CDownSvrSettings s(d.path(), 0);
    EXPECT_EQ(s.m_strDBPassword, c.password);
  }
}

TEST(CDownSvrSettings, CodecKeyIsASetting) {
  // Both strings have 16 characters, which matches the 128-bit key size passed to the encryption
  // below.
  const std::string key = "0123456789abcdef", iv = "fedcba9876543210";
  std::string stored;
  ASSERT_TRUE(EncryptToBase64({'s', '3', 'c', 'r', 'e', 't'}, stored, key, iv, 128));
  SettingsDir d;
  d.Write("NoltFetchd.ini", "[CONFIG]\r\nAES_KEY=" + key + "\r\nAES_IV=" + iv + "\r\n");
  d.Write("database.ini", "[DATABASE]\r\nDBENCRYPT=1\r\nDBPWD=" + stored + "\r\n");
  {
    // The key comes from one file and the password from another, so the constructor must put the
    // key in force before it decrypts.
    CDownSvrSettings s(d.path(), 0);
    EXPECT_EQ(s.m_strDBPassword, "s3cret");
    EXPECT_EQ(GetAESKey(), key);
    EXPECT_EQ(GetAESIV(), iv);
  }
  // A key of the wrong length is refused and the built-in pair stays.
  d.Write("NoltFetchd.ini", "[CONFIG]\r\nAES_KEY=short\r\nAES_IV=" + iv + "\r\n");
  CDownSvrSettings s(d.path(), 0);
  // The object above left its own pair in force for the whole process, so this also shows that a
  // refused key brings the built-in pair back. The valid AES_IV is dropped along with the short
  // key: the two are accepted or refused together.
  EXPECT_EQ(GetAESKey(), kDefaultAESKey);
  EXPECT_EQ(GetAESIV(), kDefaultAESIV);
  EXPECT_EQ(s.m_strDBPassword, stored);  // does not decrypt with the built-in key
}

// The settings are in megabytes and seconds, the limits in bytes and milliseconds: 64 becomes 64
// << 20 = 67108864 bytes, and 5 becomes 5000 ms.
TEST(CDownSvrSettings, ClientPortBounds) {
  SettingsDir d;
  {
    CDownSvrSettings s(d.path(), 0);
    const PortgateServLimits& l = s.m_clientPortLimits;
    EXPECT_EQ(l.nMaxBufferedBytes, 256ull << 20);
    EXPECT_EQ(l.nMaxConnections, 10000u);
    EXPECT_EQ(l.nMaxConnectionsPerAddr, 1000u);
    EXPECT_EQ(l.nHeaderTimeoutMs, 60000u);
  }
  d.Write("NoltFetchd.ini",
          "[CONFIG]\r\nClientPortMaxBufferedMB=64\r\nClientPortMaxConnections=50\r\n"
          "ClientPortMaxConnectionsPerAddr=-3\r\nClientPortHeaderTimeoutSeconds=5\r\n");
  CDownSvrSettings s(d.path(), 0);
  const PortgateServLimits& l = s.m_clientPortLimits;
  EXPECT_EQ(l.nMaxBufferedBytes, 64ull << 20);
  EXPECT_EQ(l.nMaxConnections, 50u);
  EXPECT_EQ(l.nMaxConnectionsPerAddr, 1000u);  // below 1: the default
  EXPECT_EQ(l.nHeaderTimeoutMs, 5000u);
}

// Neither the decrypted password nor its stored form may appear in any log file. The search would
// also pass on an empty log, so a line known to be written while loading must be found as well.
TEST(CDownSvrSettings, PasswordNeverReachesTheLog) {
  SettingsDir d;
  d.Write("database.ini",
          "[DATABASE]\r\nDBENCRYPT=1\r\nDBPWD=WEgKrs3J2NuRasRuY0cfgg==\r\n");
  CDownSvrSettings s(d.path(), 0);
  ASSERT_EQ(s.m_strDBPassword, "keepgridzq4");
  // The logger is closed before its files are read, so that lines it may still hold are on disk
  // for the search.
  GetFileLogger()->Close();
  std::string logDir = GetFileLogger()->GetLogDir();
  bool sawLine = false;
  for (const auto& e : fs::recursive_directory_iterator(logDir)) {
    std::ifstream in(e.path());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("keepgridzq4"), std::string::npos) << e.path();
    // The base64 padding is left off the search text, so a logged copy without it would be found
    // too.
    EXPECT_EQ(text.str().find("WEgKrs3J2NuRasRuY0cfgg"), std::string::npos) << e.path();
    sawLine |= text.str().find("WifiDownDevAssignmentMode=0") != std::string::npos;
  }
  EXPECT_TRUE(sawLine);  // the log was written and looked at
}

TEST(CDownSvrSettings, ReloadTakesChangesOfDownloadOnly) {
  SettingsDir d;
  // MaxFailed is absent at first and therefore 5, which makes the later change to 0 visible.
  d.Write("NoltFetchd.ini", "[NETWORK]\r\nSERVER_IDNO=D5\r\n" + Download("MaxHttpSession=10\r\n"));
  CDownSvrSettings s(d.path(), 0);
  EXPECT_EQ(s.m_nMaxHttpSession, 10);
  std::string file = d.path() + "NoltFetchd.ini";
  // These are assertions that stop the test, because the checks below mean nothing if the file was
  // not changed.
  ASSERT_TRUE(WritePrivateProfileStringA("DOWNLOAD", "MaxHttpSession", "20", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("DOWNLOAD", "MaxFailed", "0", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("NETWORK", "SERVER_IDNO", "D6", file.c_str()));
  EXPECT_EQ(s.m_nMaxHttpSession, 10);  // until the next reload
  DownSvrDownloadSettings v;
  // Only the DOWNLOAD section is read again; the new IDNO in NETWORK is in the file by now but
  // must not reach the object.
  s.LoadDownloadSettings(v);
  EXPECT_EQ(s.m_nMaxHttpSession, 20);
  EXPECT_EQ(s.GetMaxFailed(), 0);
  EXPECT_EQ(s.m_strServerIDNO, "D5");  // needs a restart
}

// One thread rewrites section DOWNLOAD between two consistent states, one reloads, others
// read; every value read must belong to one of the states. Run under ThreadSanitizer too.
TEST(CDownSvrSettings, ReloadWhileReadersRun) {
  SettingsDir d;
  d.Write("NoltFetchd.ini", Download("MaxFailed=0\r\nMaxHttpSession=100\r\nSkipSearchTimeOut=1&2\r\n"));
  CDownSvrSettings s(d.path(), 0);
  std::string file = d.path() + "NoltFetchd.ini";
  std::atomic<bool> stop{false};
  // The threads only count; the main thread judges the totals after all of them have ended.
  std::atomic<int> bad{0}, reads{0};
  std::thread writer([&] {
    // Rewrites go on until the readers have read many times while they ran, and end in
    // the state of an odd round.
    for (int i = 0; i < 60 || i % 2 != 0 || reads < 300; ++i) {
      // Even rounds write 9, 200 and {3}; odd rounds write the starting values 0, 100 and {1, 2}.
      // The loop can stop only at an even i, for example 60, so the last round run was the odd 59.
      bool b = i % 2 == 0;
      // Both values pass the MaxFailed rule unchanged; a value such as 3 would be raised to 5 and
      // be counted as bad.
      WritePrivateProfileStringA("DOWNLOAD", "MaxFailed", b ? "9" : "0", file.c_str());
      WritePrivateProfileStringA("DOWNLOAD", "MaxHttpSession", b ? "200" : "100", file.c_str());
      WritePrivateProfileStringA("DOWNLOAD", "SkipSearchTimeOut", b ? "3" : "1&2", file.c_str());
    }
    // Set only after the last write, because it ends both the loader and the readers.
    stop = true;
  });
  std::thread loader([&] {
    DownSvrDownloadSettings v;
    while (!stop) s.LoadDownloadSettings(v);
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      const std::set<int32_t> a{1, 2}, b{3};
      while (!stop) {
        int32_t mf = s.GetMaxFailed();
        int32_t hs = s.m_nMaxHttpSession;
        std::set<int32_t> skip = s.GetSkipSearchTimeOut();
        // Each value is checked by itself and not as a combination. The writer changes the three
        // keys in separate calls, so a reload in between may rightly see 9 together with 100.
        if ((mf != 0 && mf != 9) || (hs != 100 && hs != 200) || (skip != a && skip != b)) ++bad;
        ++reads;
      }
    });
  // The writer is joined first, since the other threads run until it sets the stop flag.
  writer.join();
  loader.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
  DownSvrDownloadSettings v;
  // The loader may have stopped before it saw the final writes, so one more reload is needed
  // before the end state can be checked.
  s.LoadDownloadSettings(v);
  EXPECT_EQ(s.GetMaxFailed(), 0);  // the last state written
  EXPECT_EQ(s.m_nMaxHttpSession, 100);
  EXPECT_EQ(s.GetSkipSearchTimeOut(), (std::set<int32_t>{1, 2}));
}

}  // namespace
