/*
 * Checks reading and writing of INI files through the private-profile functions, in their narrow
 * and wide forms. A typical test puts raw text into t.ini, calls the functions, and compares
 * either the returned text and count or the exact bytes left in the file. The list readers get
 * extra attention: a template runs them at each buffer size up to the full list, with guard
 * characters behind the buffer. The last test forks writers and a reader on one file, to show that
 * updates from several processes do not overwrite each other.
 */
#include "platform/win/PrivateProfile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/win/tests/support/TestDir.h"

namespace {

class PrivateProfileTest : public ::testing::Test {
 protected:
  // Joined without a separator, so dir.path() has to end in a slash to name the same file as
  // dir.Write("t.ini").
  std::string Path() const { return dir.path() + "t.ini"; }
  // Size is the capacity handed to the reader, terminating NUL included. The returned count has to
  // equal strlen, so it leaves out the NUL, also when the value was cut to fit.
  std::string Get(const char* section, const char* key, const char* def = "dflt", DWORD size = 260) {
    std::vector<char> buf(size + 1, '#');
    const DWORD n = GetPrivateProfileStringA(section, key, def, buf.data(), size, Path().c_str());
    EXPECT_EQ(n, strlen(buf.data()));
    return std::string(buf.data());
  }
  // The cast lets a stored -15 compare as a negative number. The default -7 differs from 0, so
  // "key missing" and "value without digits" cannot be mistaken for each other.
  int Int(const char* section, const char* key, int def = -7) {
    return static_cast<int>(GetPrivateProfileIntA(section, key, def, Path().c_str()));
  }
  // Walks strings that each end in a NUL and stops at an empty one: "Main\0Other\0\0" gives two
  // items, a buffer starting with NUL gives none.
  static std::vector<std::string> Split(const char* buf) {
    std::vector<std::string> out;
    for (const char* p = buf; *p; p += strlen(p) + 1) out.emplace_back(p);
    return out;
  }
  TestDir dir;
};

// Shared by several tests. The counts 16 and 108 in SectionNamesAndWholeSections are derived from
// this text, so a changed line here changes them too.
const char kSample[] =
    "; leading comment\n"
    "[Main]\n"
    "  Name = Value with blanks  \n"
    "Quoted=\"in quotes\"\n"
    "Single='x'\n"
    "Half=\"open\n"
    "Empty=\n"
    "Num=  42abc\n"
    "Neg=-15\n"
    "Text=abc\n"
    "Bare line\n"
    "; comment in section\n"
    "\n"
    "[ Other ]\r\n"
    "key=other\r\n"
    "[main]\n"
    "Name=second section of the same name\n";

TEST_F(PrivateProfileTest, ReadsWithWindowsSemantics) {
  dir.Write("t.ini", kSample);
  // Each row is one lookup in kSample; a failure prints section and key, so the row can be found.
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"Main", "Name", "Value with blanks"},     // names and values trimmed
      {"MAIN", "nAmE", "Value with blanks"},     // names without case, first section wins
      {"Main", "Quoted", "in quotes"},           // quotes removed
      {"Main", "Single", "x"},
      {"Main", "Half", "\"open"},                // unmatched quote kept
      {"Main", "Empty", ""},                     // present but empty: not the default
      {"Main", "Missing", "dflt"},
      {"Nope", "Name", "dflt"},
      {"Other", "KEY", "other"},                 // CR LF lines and blanks in the header
      {"Main", "Bare line", ""},                 // a line without "=" is a key without value
      {"Main", "; comment in section", "dflt"},  // comments are no keys
  };
  for (const Case& c : cases) EXPECT_EQ(Get(c.section, c.key), c.expected) << c.section << "/" << c.key;
}

TEST_F(PrivateProfileTest, DefaultsAndBufferLimits) {
  EXPECT_EQ(Get("A", "B", "default  "), "default");  // missing file; trailing blanks cut
  // A null default acts like an empty one.
  EXPECT_EQ(Get("A", "B", nullptr), "");
  dir.Write("t.ini", "[A]\nB=0123456789\n");
  // Room for five characters means four digits and the NUL.
  EXPECT_EQ(Get("A", "B", "", 5), "0123");
  // The exact fit: ten digits plus the NUL, nothing cut.
  EXPECT_EQ(Get("A", "B", "", 11), "0123456789");
  // Preset to 'x' so that the check below proves the NUL was written even though no character of
  // the value fits.
  char one[1] = {'x'};
  EXPECT_EQ(GetPrivateProfileStringA("A", "B", "", one, 1, Path().c_str()), 0u);
  EXPECT_EQ(one[0], 0);
}

TEST_F(PrivateProfileTest, IntegersFromLeadingDigits) {
  dir.Write("t.ini", kSample);
  // Stored as "  42abc": the blanks are skipped and conversion stops at the first character that
  // is no digit.
  EXPECT_EQ(Int("Main", "Num"), 42);
  EXPECT_EQ(Int("Main", "Neg"), -15);
  EXPECT_EQ(Int("Main", "Text"), 0);      // present but no digits
  EXPECT_EQ(Int("Main", "Empty"), -7);    // empty value gives the default
  EXPECT_EQ(Int("Main", "Missing"), -7);
  EXPECT_EQ(Int("Other", "key"), 0);
}

TEST_F(PrivateProfileTest, WritesKeepOtherLinesAndUseCrLf) {
  dir.Write("t.ini", "; head\n[A]\nx=1 ; not a comment\n\n[B]\ny=2\n");
  // The section is found without regard to case and keeps its spelling [A]. The new key goes
  // behind the last line with content, ahead of the blank line that separates [B].
  EXPECT_TRUE(WritePrivateProfileStringA("a", "NEW", "v", Path().c_str()));
  // Only the value is replaced; the file keeps its own spelling of the key, y.
  EXPECT_TRUE(WritePrivateProfileStringA("B", "Y", "3", Path().c_str()));
  // A section not yet in the file is appended at the end, set off by a blank line.
  EXPECT_TRUE(WritePrivateProfileStringA("C", "z", "4", Path().c_str()));
  // The input had bare LF ends. The lines nobody asked to change come out with CR LF as well, so a
  // single write converts the whole file.
  EXPECT_EQ(dir.Read("t.ini"),
            "; head\r\n[A]\r\nx=1 ; not a comment\r\nNEW=v\r\n\r\n[B]\r\ny=3\r\n\r\n[C]\r\nz=4\r\n");
  // A semicolon starts a comment only at the beginning of a line; inside a value it is ordinary
  // text.
  EXPECT_EQ(Get("A", "x"), "1 ; not a comment");
}

TEST_F(PrivateProfileTest, CreatesFileAndDeletesKeysAndSections) {
  EXPECT_TRUE(WritePrivateProfileStringA("S", "k", "v", Path().c_str()));
  EXPECT_EQ(dir.Read("t.ini"), "[S]\r\nk=v\r\n");
  EXPECT_TRUE(WritePrivateProfileStringA("S", "k2", "v2", Path().c_str()));
  EXPECT_TRUE(WritePrivateProfileStringA("T", "k", "v", Path().c_str()));
  // A null value deletes the key, here found without regard to case; k2 in the same section has to
  // survive.
  EXPECT_TRUE(WritePrivateProfileStringA("s", "K", nullptr, Path().c_str()));
  EXPECT_EQ(Get("S", "k"), "dflt");
  EXPECT_EQ(Get("S", "k2"), "v2");
  // A null key deletes the whole section with its header, and the blank line before [T] goes with
  // it.
  EXPECT_TRUE(WritePrivateProfileStringA("S", nullptr, nullptr, Path().c_str()));
  EXPECT_EQ(dir.Read("t.ini"), "[T]\r\nk=v\r\n");
  // Null lines passed to the section writer remove the section too.
  EXPECT_TRUE(WritePrivateProfileSectionA("T", nullptr, Path().c_str()));
  EXPECT_EQ(dir.Read("t.ini"), "");
  // A delete never creates a missing file.
  EXPECT_TRUE(WritePrivateProfileStringA("S", "k", nullptr, (dir.path() + "none.ini").c_str()));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "none.ini"));
}

TEST_F(PrivateProfileTest, RefusesTextsThatWouldBreakTheFile) {
  dir.Write("t.ini", "[S]\r\nk=v\r\n");
  // Written as it stands, this value would end its line and open a section X with a key of its
  // own.
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "a\r\n[X]\r\nb=c", Path().c_str()));
  // Read back, the line a=b=v would be key a with value b=v, not the key that was asked for.
  EXPECT_FALSE(WritePrivateProfileStringA("S", "a=b", "v", Path().c_str()));
  // The bracket would close the header early, leaving a section named S.
  EXPECT_FALSE(WritePrivateProfileStringA("S]x", "k", "v", Path().c_str()));
  EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "k", "v", Path().c_str()));
  // Missing directories are not created for the caller; the write fails.
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", (dir.path() + "no/such/dir.ini").c_str()));
  // One comparison after all the refusals shows that none of them touched the file.
  EXPECT_EQ(dir.Read("t.ini"), "[S]\r\nk=v\r\n");
}

TEST_F(PrivateProfileTest, SeveralKeysInOneWriteOrNone) {
  dir.Write("t.ini", "[FILELIST]\r\nother=1\r\nb=0\r\n");
  const std::string narrow = Path();
  const std::wstring path(narrow.begin(), narrow.end());
  // B matches the existing b and is replaced in place, while a is new and lands at the end of the
  // section, although it comes first in the list.
  EXPECT_TRUE(WritePrivateProfileKeysW(L"filelist", {{L"a", L"5"}, {L"B", L"6"}}, path.c_str()));
  EXPECT_EQ(dir.Read("t.ini"), "[FILELIST]\r\nother=1\r\nb=6\r\na=5\r\n");
  // The first pair is valid and the second is not. Pairs must therefore be checked before the file
  // changes, or c=7 would be left behind.
  EXPECT_FALSE(WritePrivateProfileKeysW(L"FILELIST", {{L"c", L"7"}, {L"d=x", L"8"}}, path.c_str()));
  EXPECT_FALSE(WritePrivateProfileKeysW(L"FILELIST", {{L"c", L"7\r\n[X]"}}, path.c_str()));
  EXPECT_EQ(dir.Read("t.ini"), "[FILELIST]\r\nother=1\r\nb=6\r\na=5\r\n") << "nothing of a refused list";
  // An empty list counts as success, not as a refused call.
  EXPECT_TRUE(WritePrivateProfileKeysW(L"FILELIST", {}, path.c_str()));
}

TEST_F(PrivateProfileTest, SectionNamesAndWholeSections) {
  dir.Write("t.ini", kSample);
  char buf[256];
  const DWORD n = GetPrivateProfileSectionNamesA(buf, sizeof buf, Path().c_str());
  EXPECT_EQ(Split(buf), (std::vector<std::string>{"Main", "Other", "main"}));
  // Each name counts with its NUL, 5 + 6 + 5 = 16; the extra NUL that closes the list is not
  // counted.
  EXPECT_EQ(n, 16u);
  // Of the two sections whose names differ only in case, the first is returned. Blanks around
  // names and values are gone, quotes stay, and comments and empty lines are dropped; the nine
  // lines with their NULs add up to 108.
  EXPECT_EQ(GetPrivateProfileSectionA("main", buf, sizeof buf, Path().c_str()), 108u);
  EXPECT_EQ(Split(buf), (std::vector<std::string>{"Name=Value with blanks", "Quoted=\"in quotes\"",
                                                  "Single='x'", "Half=\"open", "Empty=", "Num=42abc",
                                                  "Neg=-15", "Text=abc", "Bare line"}));
  // A null key lists the key names.
  GetPrivateProfileStringA("Other", nullptr, "", buf, sizeof buf, Path().c_str());
  EXPECT_EQ(Split(buf), (std::vector<std::string>{"key"}));
  // Cut lists end in two NULs and report size - 2.
  char small[8];
  // Eight characters leave six for content: "Main", its NUL and the "O" of Other, followed by the
  // two closing NULs.
  EXPECT_EQ(GetPrivateProfileSectionNamesA(small, sizeof small, Path().c_str()), 6u);
  EXPECT_EQ(Split(small), (std::vector<std::string>{"Main", "O"}));
  EXPECT_EQ(GetPrivateProfileSectionA("Missing", buf, sizeof buf, Path().c_str()), 0u);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(GetPrivateProfileSectionNamesA(buf, sizeof buf, (dir.path() + "none.ini").c_str()), 0u);
}

// Every list reader at every buffer size up to the whole list: nothing is written past the
// buffer, and a cut list is the whole list's start ended by two NULs, reported as size - 2.
template <typename Ch, typename Read>
void CheckListAtEverySize(const std::basic_string<Ch>& whole, Read read) {
  // A character that occurs in none of the lists passed in, so a changed guard cell can only come
  // from a write past size.
  const Ch kGuard = static_cast<Ch>(0x7E);
  // The string whole includes both closing NULs, so its size is the smallest buffer that takes the
  // list uncut.
  for (DWORD size = 1; size <= whole.size(); ++size) {
    SCOPED_TRACE(size);
    std::vector<Ch> buf(size + 16, kGuard);
    const DWORD n = read(buf.data(), size);
    for (size_t i = size; i < buf.size(); ++i) ASSERT_EQ(buf[i], kGuard) << "written past at " << i;
    if (size == whole.size()) {
      // Uncut, the count leaves out just the last NUL, hence size - 1 and not the size - 2 of a
      // cut list.
      EXPECT_EQ(n, size - 1);
      EXPECT_EQ(std::basic_string<Ch>(buf.data(), size), whole);
    } else if (size == 1) {
      // One character has room for a single NUL only, so size - 2 cannot apply here.
      EXPECT_EQ(n, 0u);
      EXPECT_EQ(buf[0], 0);
    } else {
      // With the 13 characters of "ABCDEF\0GHIJ\0\0" and size 8, the count is 6 and the buffer
      // holds ABCDEF and two NULs.
      EXPECT_EQ(n, size - 2);
      EXPECT_EQ(buf[size - 2], 0);
      EXPECT_EQ(buf[size - 1], 0);
      EXPECT_EQ(std::basic_string<Ch>(buf.data(), size - 2), whole.substr(0, size - 2));
    }
  }
}

TEST_F(PrivateProfileTest, ListReadersStayInsideEveryBufferSize) {
  // "ABCDEF" ends exactly at size - 1 of an 8-character buffer.
  dir.Write("t.ini", "[ABCDEF]\r\nkey1=v1\r\nk2=value2\r\n[GHIJ]\r\nx=1\r\n");
  const std::string path = Path();
  const std::wstring wpath(path.begin(), path.end());
  // The lengths are given because the strings contain NULs; without them the constructor would
  // stop at the first one. Here 6 + 1 + 4 + 1 + 1 = 13.
  const std::string names("ABCDEF\0GHIJ\0\0", 13);
  const std::string lines("key1=v1\0k2=value2\0\0", 19);
  const std::string keys("key1\0k2\0\0", 9);
  // Widens byte by byte, which is right only for ASCII text such as these lists.
  const auto wide = [](const std::string& s) { return std::wstring(s.begin(), s.end()); };
  const char* file = path.c_str();
  const wchar_t* wfile = wpath.c_str();
  CheckListAtEverySize(names, [&](char* b, DWORD n) { return GetPrivateProfileSectionNamesA(b, n, file); });
  // With section and key both null the string reader lists the section names, so it is held to the
  // same expected list.
  CheckListAtEverySize(names, [&](char* b, DWORD n) {
    return GetPrivateProfileStringA(nullptr, nullptr, "", b, n, file);
  });
  CheckListAtEverySize(lines, [&](char* b, DWORD n) { return GetPrivateProfileSectionA("ABCDEF", b, n, file); });
  CheckListAtEverySize(keys, [&](char* b, DWORD n) {
    return GetPrivateProfileStringA("ABCDEF", nullptr, "", b, n, file);
  });
  // For the wide readers size and count are in characters, not bytes, so the same numbers apply.
  CheckListAtEverySize(wide(names), [&](wchar_t* b, DWORD n) {
    return GetPrivateProfileSectionNamesW(b, n, wfile);
  });
  CheckListAtEverySize(wide(lines), [&](wchar_t* b, DWORD n) {
    return GetPrivateProfileSectionW(L"ABCDEF", b, n, wfile);
  });
  CheckListAtEverySize(wide(keys), [&](wchar_t* b, DWORD n) {
    return GetPrivateProfileStringW(L"ABCDEF", nullptr, L"", b, n, wfile);
  });
}

TEST_F(PrivateProfileTest, ByteOrderMarkAndLinesBeforeTheFirstSection) {
  // The hex escape ends at the t because t is no hex digit; a key starting with a to f would be
  // swallowed by it.
  dir.Write("t.ini", "\xEF\xBB\xBFtop=1\n[A]\nk=v\n");
  EXPECT_EQ(Get("", "top"), "1");
  // A key above the first header does not belong to the section that follows it.
  EXPECT_EQ(Get("A", "top"), "dflt");
  EXPECT_EQ(Get("A", "k"), "v");
  EXPECT_TRUE(WritePrivateProfileStringA("A", "k", "w", Path().c_str()));
  // The mark is written back in front of the first line, while the line ends change to CR LF.
  EXPECT_EQ(dir.Read("t.ini"), "\xEF\xBB\xBFtop=1\r\n[A]\r\nk=w\r\n");
}

TEST_F(PrivateProfileTest, WriteSectionReplacesItsLines) {
  dir.Write("t.ini", "[A]\r\nold=1\r\n; c\r\n\r\n[B]\r\nb=1\r\n");
  // The literal's own terminator supplies the second NUL that ends the list.
  EXPECT_TRUE(WritePrivateProfileSectionA("a", "x=1\0y=2\0", Path().c_str()));
  // The old key and the comment go, but the header keeps its spelling and the blank line before
  // [B] stays.
  EXPECT_EQ(dir.Read("t.ini"), "[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\nb=1\r\n");
}

TEST_F(PrivateProfileTest, WideFunctionsShareTheFile) {
  const std::string narrow = Path();
  const std::wstring path(narrow.begin(), narrow.end());
  EXPECT_TRUE(WritePrivateProfileStringW(L"FILELIST", L"Caf\u00e9.mp4", L"12345", path.c_str()));
  // The narrow functions see the name as UTF-8, so both forms reach the same key.
  EXPECT_EQ(Get("filelist", "Café.mp4"), "12345");
  EXPECT_EQ(GetPrivateProfileIntW(L"FILELIST", L"caf\u00e9.MP4", 0, path.c_str()), 12345u);
  wchar_t buf[64];
  EXPECT_EQ(GetPrivateProfileStringW(L"FILELIST", L"Caf\u00e9.mp4", L"", buf, 4, path.c_str()), 3u);
  EXPECT_EQ(std::wstring(buf), L"123");
  // 8 characters of name, the equals sign, 5 digits and one NUL make 15; the accented letter
  // counts once in the wide form.
  EXPECT_EQ(GetPrivateProfileSectionW(L"FILELIST", buf, 64, path.c_str()), 15u);
  EXPECT_EQ(std::wstring(buf), L"Caf\u00e9.mp4=12345");
  EXPECT_EQ(GetPrivateProfileSectionNamesW(buf, 64, path.c_str()), 9u);
  EXPECT_EQ(std::wstring(buf), L"FILELIST");
  EXPECT_TRUE(WritePrivateProfileSectionW(L"FILELIST", nullptr, path.c_str()));
  EXPECT_EQ(dir.Read("t.ini"), "");
}

// Three processes add 1000 keys each to one file while a fourth reads it: no key is lost and
// no read sees a torn file.
TEST_F(PrivateProfileTest, SeveralProcessesShareOneFile) {
  // Written before the forks, so the reader has to find it on each pass, however often the file is
  // rewritten meanwhile.
  WritePrivateProfileStringA("FIXED", "marker", "intact", Path().c_str());
  std::vector<pid_t> writers;
  for (int w = 0; w < 3; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < 1000; ++i) {
        // The writer's number is part of the key, so the processes never replace each other's keys
        // and 3 x 1000 must remain.
        const std::string key = "w" + std::to_string(w) + "_" + std::to_string(i);
        ok &= WritePrivateProfileStringA("KEYS", key.c_str(), std::to_string(i).c_str(), Path().c_str()) != 0;
      }
      // Leaves without running the fixture's destructor or the rest of the test program in the
      // child.
      _exit(ok ? 0 : 1);
    }
    writers.push_back(pid);
  }
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    for (int i = 0; i < 300; ++i) {
      char buf[32];
      GetPrivateProfileStringA("FIXED", "marker", "", buf, sizeof buf, Path().c_str());
      // A missing or partial marker means the file was seen in the middle of a rewrite.
      if (std::string(buf) != "intact") _exit(2);
    }
    _exit(0);
  }
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "torn read";
  // An entry such as w0_999=999 takes 11 characters with its NUL, so 3000 of them stay below 33000
  // and the list is not cut.
  std::vector<char> buf(100000);
  GetPrivateProfileSectionA("KEYS", buf.data(), static_cast<DWORD>(buf.size()), Path().c_str());
  EXPECT_EQ(Split(buf.data()).size(), 3000u);
  for (int w = 0; w < 3; ++w)
    EXPECT_EQ(Int("KEYS", ("w" + std::to_string(w) + "_999").c_str()), 999);
}

}  // namespace
