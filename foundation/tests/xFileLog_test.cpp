/*
 * Runs the log against real files in temporary folders and reads them back to check names, line
 * format, level gate, cutting, roll-over and purging. Nothing is written until Open has chosen a
 * file; from then on GetFilePath names the current one, which changes at a roll-over. File names
 * carry the local time to the second, so tests that need a file to exist beforehand prepare the
 * names of several seconds. The last test starts a copy of this program, because the default
 * folder, instance index and level come from the program's surroundings.
 */
#include "foundation/xFileLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "foundation/xTextConvert.h"
#include "platform/win/WinProcess.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr time_t kDay = 86400;
// A file longer than this makes the log start a new one. The tests need the log's own limit here,
// or the size checks below lose their meaning.
constexpr size_t kRollSize = 10240000;

// Binary mode keeps the line ends as they were written. A file that cannot be opened reads as an
// empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits at CR LF without keeping it. Text after the last line end counts as a line, but a final
// line end adds no empty one: "a\r\n" gives one line, as the position then equals the size.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::string text = ReadAll(path);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

std::vector<std::string> Files(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
  // Directory order is unspecified, so the names are sorted to give a stable result.
  std::sort(out.begin(), out.end());
  return out;
}

// The log names its folder after the running executable, so the tests ask the system for that name
// instead of fixing it.
std::string ProgramName() { return fs::read_symlink("/proc/self/exe").filename(); }

// Date, time with milliseconds, and a number of at least five digits, then a space. Lines of the
// levelled writers with a source position do not match, as their next bracket follows without that
// space.
const std::regex kPrefix(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \d{3}\]\[\d{5,}\] )");

class xFileLogTest : public ::testing::Test {
 protected:
  std::string Folder() const { return t_.Path() + ProgramName() + "/"; }
  void Open(const std::wstring& name = L"LogEx.txt") { log_.Open(xA2W(t_.Path()), name); }
  std::string Path() { return xW2A(log_.GetFilePath()); }
  TempFolder t_;
  // Declared after t_ and so destroyed before it: the closing banner is written before the
  // folder's destructor runs.
  xFileLog log_;
};

TEST_F(xFileLogTest, WritesNothingBeforeOpen) {
  log_.PrintA("a %d", 1);
  log_.Print(L"b %ls", L"c");
  log_.WriteLogA(9, __FILE__, "d");
  log_.WriteHex("\x01", 1);
  log_.WriteNewLine();
  // Both checks are needed: no file was chosen, and neither a file nor the program's folder was
  // made under the root.
  EXPECT_TRUE(log_.GetFilePath().empty());
  EXPECT_TRUE(fs::is_empty(t_.Path()));
}

TEST_F(xFileLogTest, FileNameFolderAndLineFormat) {
  Open();
  const std::string path = Path();
  EXPECT_EQ(fs::path(path).parent_path().string() + "/", Folder());
  EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(),
                               std::regex(R"(LogEx_\d{4}-\d\d-\d\d_\d\d_\d\d_\d\d\.txt)")));
  log_.PrintA("Done.");
  log_.Print(L"wide %ls %d", L"caf\u00e9", 5);
  // PrintStr takes plain text, not a format, so the percent sign must come through unchanged.
  log_.PrintStr(L"100% plain");
  // This text brings its own line end and the next one does not. Both must give exactly one line,
  // or the count below is off.
  log_.WriteLogW(1, "/src/CMainThread.cpp", 42, L"ends itself\r\n");
  log_.WriteLogW(1, "/src/CMainThread.cpp", 43, L"no end");
  log_.WriteHex("\x0a\xff", 2);
  log_.WriteRaw("raw", 3);
  log_.WriteNewLine();

  std::vector<std::string> lines = Lines(path);
  // The opening banner, three prints, two levelled lines, the hex line, and the raw text that
  // WriteNewLine closes.
  ASSERT_EQ(lines.size(), 8u);
  std::smatch m;
  for (int i : {0, 1, 2, 3}) EXPECT_TRUE(std::regex_search(lines[i], m, kPrefix)) << lines[i];
  // The first "] " ends the prefix, because the bracket after the milliseconds is followed by
  // another bracket, not a space.
  EXPECT_EQ(lines[0].substr(lines[0].find("] ") + 2),
            "---------------Application [LogEx.txt] Begins [Level=1][0]----------------");
  EXPECT_TRUE(lines[1].ends_with("] Done."));
  EXPECT_TRUE(lines[2].ends_with("] wide caf\u00e9 5"));
  EXPECT_TRUE(lines[3].ends_with("] 100% plain"));
  EXPECT_TRUE(std::regex_search(lines[4], std::regex(R"(\]\[\d{5,}\]\[CMainThread\.cpp,42\] ends itself$)")));
  EXPECT_TRUE(lines[5].ends_with("[CMainThread.cpp,43] no end"));
  // Hex and raw output carry no prefix.
  EXPECT_EQ(lines[6], "0A FF ");
  EXPECT_EQ(lines[7], "raw");
}

TEST_F(xFileLogTest, NameWithoutExtensionGivesTheSameFiles) {
  Open(L"LogEx");
  EXPECT_TRUE(std::regex_match(fs::path(Path()).filename().string(),
                               std::regex(R"(LogEx_[0-9_-]+\.txt)")));
}

// A message below the log's level is dropped and one at the level is written. The Print functions
// take no level and so pass no gate.
TEST_F(xFileLogTest, LevelGateAppliesToTheLevelledWritersOnly) {
  Open();
  ASSERT_EQ(log_.GetLevel(), 1);  // no LOG.INI beside the test program
  log_.WriteLogA(0, __FILE__, "below");
  log_.WriteLogW(0, __FILE__, 1, L"below too");
  log_.WriteLogA(1, __FILE__, "at level");
  log_.PrintA("always");
  const std::string text = ReadAll(Path());
  EXPECT_EQ(text.find("below"), std::string::npos);
  EXPECT_NE(text.find("at level"), std::string::npos);
  EXPECT_NE(text.find("always"), std::string::npos);
}

TEST_F(xFileLogTest, LongTextIsCutAt10240) {
  Open();
  log_.PrintA("%s", std::string(20000, 'n').c_str());
  log_.Print(L"%ls", std::wstring(20000, L'w').c_str());
  std::vector<std::string> lines = Lines(Path());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].ends_with("] " + std::string(10240, 'n')));
  // The prefix holds no letter, so the first n marks where the text begins. Its distance to the
  // end shows that exactly 10240 characters were kept.
  EXPECT_EQ(lines[1].find_first_of('n'), lines[1].size() - 10240);
  EXPECT_EQ(lines[2].find_first_of('w'), lines[2].size() - 10240);
}

// Gives the file names the log would choose in this second and the following ones, in local time
// as the log does. A test cannot know in which second Open will run, so it prepares them all.
std::vector<std::string> NamesOfTheNextSeconds(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    time_t when = time(nullptr) + i;
    tm l{};
    localtime_r(&when, &l);
    char name[64];
    strftime(name, sizeof name, "LogEx_%Y-%m-%d_%H_%M_%S.txt", &l);
    names.push_back(name);
  }
  return names;
}

TEST_F(xFileLogTest, RollOverStartsANewFileAndKeepsTheFullOne) {
  // Files of the names the next seconds give: the roll-over must empty none of them.
  const std::vector<std::string> taken = NamesOfTheNextSeconds(4);
  for (const std::string& n : taken) std::ofstream(t_.MakeFile(ProgramName() + "/" + n)) << "keep\r\n";
  Open();
  const std::string first = Path();
  // One chunk is as long as the longest text a line can carry, so about a thousand lines reach the
  // limit.
  const std::string chunk(10240, 'r');
  while (fs::file_size(first) <= kRollSize && Path() == first) log_.PrintA("%s", chunk.c_str());
  const std::string second = Path();
  ASSERT_NE(second, first);
  EXPECT_GT(fs::file_size(first), kRollSize);  // a roll-over in the same second empties nothing
  // The size may pass the limit by one line at most: 10240 characters of text, and up to 64 for
  // the prefix and line end.
  EXPECT_LE(fs::file_size(first), kRollSize + 10240 + 64);
  log_.PrintA("next");
  EXPECT_TRUE(ReadAll(second).find("next") != std::string::npos);
  EXPECT_EQ(ReadAll(first).find("next"), std::string::npos);
  EXPECT_EQ(fs::path(second).parent_path(), fs::path(first).parent_path());
  EXPECT_TRUE(fs::path(second).filename().string().starts_with("LogEx_"));
  // The log may append to one of these files, but the old text must still stand at the beginning.
  for (const std::string& n : taken) EXPECT_TRUE(ReadAll(Folder() + n).starts_with("keep")) << n;
}

// Age is taken from the write time, not from the name, and the purge searches all folders under
// the root. Only names beginning like this log's own are removed: Other_old.txt stays at nine
// days, while LogEx_old.txt goes even from another folder.
TEST_F(xFileLogTest, OpenPurgesThisLogsFilesOfMoreThanThreeDays) {
  const time_t now = time(nullptr);
  TempFolder::SetWriteTime(t_.MakeFile(ProgramName() + "/LogEx_2000-01-01_00_00_00.txt"), now - 4 * kDay);
  TempFolder::SetWriteTime(t_.MakeFile(ProgramName() + "/LogEx_young.txt"), now - 2 * kDay);
  TempFolder::SetWriteTime(t_.MakeFile(ProgramName() + "/Other_old.txt"), now - 9 * kDay);
  TempFolder::SetWriteTime(t_.MakeFile("elsewhere/LogEx_old.txt"), now - 9 * kDay);
  TempFolder::SetWriteTime(t_.MakeFile("empty/LogEx_old.txt"), now - 9 * kDay);
  Open();
  EXPECT_FALSE(fs::exists(Folder() + "LogEx_2000-01-01_00_00_00.txt"));
  EXPECT_TRUE(fs::exists(Folder() + "LogEx_young.txt"));
  EXPECT_TRUE(fs::exists(Folder() + "Other_old.txt"));
  EXPECT_FALSE(fs::exists(t_.Path() + "elsewhere/LogEx_old.txt"));
  EXPECT_TRUE(fs::is_directory(t_.Path() + "empty"));  // emptied folders stay
}

// The files are one byte over the limit, the smallest size that counts as too long. Shorter files
// found under the chosen name keep their text, as the roll-over test shows.
TEST_F(xFileLogTest, AnOversizedFileFoundByOpenIsEmptied) {
  // Files for the next seconds' names, each just over the limit; Open takes one of them.
  for (const std::string& n : NamesOfTheNextSeconds(3))
    fs::resize_file(t_.MakeFile(ProgramName() + "/" + n), kRollSize + 1);
  Open();
  std::vector<std::string> lines = Lines(Path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Begins"), std::string::npos);
}

TEST_F(xFileLogTest, EndsBannerAtDestruction) {
  std::string path;
  {
    xFileLog log;
    log.Open(xA2W(t_.Path()), L"LogEx.txt");
    // The path is fetched while the log lives, and the file is read only after the block, when the
    // destructor has written the last line.
    path = xW2A(log.GetFilePath());
  }
  std::vector<std::string> lines = Lines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with("] ---------------Application [LogEx.txt] Ends----------------"));
}

// The trackers write to the process-wide log, so that one is opened here. The blocks end before
// the file is read because Leave is written by the destructor. Of the two, the tracker given 2 and
// 1 stays silent, even for its result, and the one given 1 and 1 writes.
TEST(xFuncTracker, WritesEnterLeaveAndResultIntoTheProcessLog) {
  TempFolder t;
  xFileLog::GetInstance()->Open(xA2W(t.Path()), L"Trace.txt");
  const std::string path = xW2A(xFileLog::GetInstance()->GetFilePath());
  {
    xFuncTracker quiet(__FILE__, __LINE__, "Quiet", 2, 1);
    quiet.LogResult(5);
  }
  {
    xFuncTracker loud(__FILE__, __LINE__, "Loud", 1, 1);
    loud.LogResult(-3);
  }
  std::vector<std::string> lines = Lines(path);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[1].ends_with("] Loud Enter"));
  EXPECT_TRUE(lines[2].ends_with("] Loud => -3"));
  EXPECT_TRUE(lines[3].ends_with("] Loud Leave"));
}

// Runs in a copy of this program placed as NoltFetchd in a program folder of its own.
TEST(xFileLogChild, Scenario) {
  // An ordinary run of all tests reaches this one too; without the variable it must not create a
  // log beside the real program.
  if (getenv("NOLT_XFILELOG_CHILD") == nullptr) GTEST_SKIP() << "runs only as a child";
  xFileLog log;
  // An empty root selects the default, a Log folder beside the executable, which is why the parent
  // test needs a copy in a folder of its own.
  log.Open(L"", L"LogEx.txt");
  log.WriteLogA(2, __FILE__, "dropped");
  log.WriteLogA(3, __FILE__, "kept");
}

TEST(xFileLogProgram, DefaultRootInstanceFolderAndLevelFromLogIni) {
  TempFolder t;
  const std::string bin = t.Path() + "Svc/bin/";
  fs::create_directories(bin);
  fs::copy_file("/proc/self/exe", bin + "NoltFetchd");
  std::ofstream(bin + "LOG.INI") << "[LOG]\r\nLEVEL=3\r\n";
  setenv("NOLT_XFILELOG_CHILD", "1", 1);
  // A positive index becomes a suffix of the folder name. A negative one counts as 0 and adds
  // none, and the switch is recognised only at the start of an argument.
  const struct {
    const char* arg;
    const char* folder;
    int index;
  } cases[] = {{"/instanceindex=3", "NoltFetchd_3", 3},
               {"/instanceindex=-1", "NoltFetchd", 0},
               {"x/instanceindex=3", "NoltFetchd", 0}};
  for (const auto& c : cases) {
    ProcessHandle child;
    ASSERT_TRUE(StartProcess(bin + "NoltFetchd", {"--gtest_filter=xFileLogChild.Scenario", c.arg},
                             "", true, &child));
    // The child has to end before its folder is examined, or the file could still be incomplete.
    ASSERT_TRUE(child.Wait(20000));
    const std::string folder = bin + "Log/" + c.folder + "/";
    ASSERT_TRUE(fs::is_directory(folder)) << c.arg;
    std::vector<std::string> files = Files(folder);
    ASSERT_EQ(files.size(), 1u) << c.arg;
    const std::string text = ReadAll(folder + files[0]);
    EXPECT_NE(text.find("Begins [Level=3][" + std::to_string(c.index) + "]"), std::string::npos)
        << text;
    EXPECT_NE(text.find("] kept\r\n"), std::string::npos);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    // Removed after each case, so that the next one again finds exactly one file; two cases share
    // the same folder name.
    fs::remove_all(bin + "Log");
  }
  unsetenv("NOLT_XFILELOG_CHILD");
}

}  // namespace
