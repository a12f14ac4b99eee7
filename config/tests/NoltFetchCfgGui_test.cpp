// label: gui
// The program itself on a private X server: its window, its status poll, one copy per
// instance, and the message for a bad instance index.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/tests/support/CfgTestFolder.h"
#include "config/tests/support/StatusPeer.h"
#include "config/tests/support/TestChild.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Gives each test its own installation folder and X display, runs the program as child processes
// and observes it from outside through xdotool.
class NoltFetchCfgGui : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb = FindProgram("Xvfb");
    xdotool = FindProgram("xdotool");
    // A missing tool skips the test instead of failing it; the display is started only after this
    // check.
    if (xvfb.empty() || xdotool.empty()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const std::string program = std::string(NOLT_BINARY_DIR) + "/config/NoltFetchCfg";
    ASSERT_EQ(0, ::access(program.c_str(), X_OK)) << program;
    // The program reads its service settings from the folder above its own, so a copy in bin makes
    // the NoltFetchd.ini that a test writes into dir the one in effect.
    fs::create_directories(dir.Path() + "bin");
    fs::create_directories(dir.Path() + "run");
    fs::create_directories(dir.Path() + "disk1");
    fs::copy_file(program, dir.Path() + "bin/NoltFetchCfg");
    fs::copy(std::string(NOLT_SOURCE_DIR) + "/config/FetchCfg", dir.Path() + "bin/FetchCfg");
    fs::copy_file(std::string(NOLT_SOURCE_DIR) + "/config/language.ini", dir.Path() + "bin/language.ini");
    dir.Write("drivemap.ini", "[DRIVES]\r\nD=" + dir.Path() + "disk1/\r\n");
    StartDisplay();
  }

  void StartDisplay() {
    server = StartXvfb(xvfb, &display);
    ASSERT_TRUE(server) << "Xvfb reported no display";
  }

  // Used for the program and for xdotool alike, so both talk to the same private display.
  std::vector<std::string> Env() const {
    return {"DISPLAY=" + display, "NOLT_RUNTIME_DIR=" + dir.Path() + "run/"};
  }

  std::unique_ptr<Child> StartProgram(const std::string& arg) {
    return std::make_unique<Child>(std::vector<std::string>{dir.Path() + "bin/NoltFetchCfg", arg}, Env());
  }

  // Visible windows with exactly this title.
  std::vector<std::string> Windows(const std::string& title) {
    // Without the anchors a search for "NoltFetchCfg" would also find "NoltFetchCfg_2".
    std::stringstream out(RunCapture({xdotool, "search", "--onlyvisible", "--name", "^" + title + "$"}, Env()));
    std::vector<std::string> ids;
    for (std::string id; out >> id;) ids.push_back(id);
    return ids;
  }

  // Skips the 10 characters of "Geometry: " and lets stoi stop at the "x": "Geometry: 640x480"
  // gives 640. Output without that label gives 0.
  int WindowWidth(const std::string& id) {
    const std::string geo = RunCapture({xdotool, "getwindowgeometry", id}, Env());
    const size_t at = geo.find("Geometry: ");
    return at == std::string::npos ? 0 : std::stoi(geo.substr(at + 10));
  }

  CfgTestFolder dir;
  std::string xvfb;
  std::string xdotool;
  std::string display;
  // Declared last, so destroyed first, before the folder.
  std::unique_ptr<Child> server;
};

TEST_F(NoltFetchCfgGui, WindowAppearsPollsTheServiceAndKeepsOneCopy) {
  StatusPeer peer;
  peer.SetReply(0, StatusPeer::Payload(1, {MakeRecord("50001", "ch1.264", 1000, 10, 4)}));
  // Port 1 in [NETWORK] is a decoy: the poll reaches the peer only if the program prefers the
  // section of its instance.
  dir.Write("NoltFetchd.ini", "[NETWORK]\r\nPORT_CLIENT=1\r\n[INSTANCE_2]\r\nPORT_CLIENT=" +
                                  std::to_string(peer.Port()) + "\r\n");
  auto first = StartProgram("/instanceindex=2");
  ASSERT_TRUE(first->Started());
  ASSERT_TRUE(WaitUntil([&] { return !Windows("NoltFetchCfg_2").empty(); }, 10000))
      << "the main window of instance 2";
  // The search may report more than one window for one program, so the count is kept for
  // comparison instead of being taken as 1.
  const size_t windows = Windows("NoltFetchCfg_2").size();
  EXPECT_TRUE(WaitUntil([&] { return peer.Requests() >= 1; }, 8000)) << "status poll at the instance's port";
  EXPECT_EQ(13, peer.LastSubType());

  auto second = StartProgram("/instanceindex=2");
  // The second copy has to end by itself with exit code 0, leaving the first running and the
  // number of windows unchanged.
  ASSERT_TRUE(second->Wait(5000)) << "a second copy only signals the first";
  EXPECT_TRUE(WIFEXITED(second->Status()) && WEXITSTATUS(second->Status()) == 0);
  EXPECT_TRUE(first->Running());
  EXPECT_EQ(windows, Windows("NoltFetchCfg_2").size());

  // Index 0 has a different single-instance name and the plain title, so the running instance 2
  // does not hold it back.
  auto other = StartProgram("/instanceindex=0");
  EXPECT_TRUE(WaitUntil([&] { return !Windows("NoltFetchCfg").empty(); }, 10000))
      << "another instance runs beside it";
  EXPECT_TRUE(other->Running());
}

TEST_F(NoltFetchCfgGui, BadInstanceIndexShowsTheMessageThenEnds) {
  dir.Write("NoltFetchd.ini", "[DOWNLOAD]\r\nMaxDay=3\r\n");
  // 9 is outside the accepted indexes 0 to 4.
  auto child = StartProgram("/instanceindex=9");
  ASSERT_TRUE(child->Started());
  std::vector<std::string> boxes;
  // boxes keeps the result of the last search, so the window found here is the one measured and
  // closed below.
  ASSERT_TRUE(WaitUntil([&] { return !(boxes = Windows("NoltFetchCfg")).empty(); }, 10000));
  EXPECT_LT(WindowWidth(boxes.back()), 800) << "a message box, not the main window";
  EXPECT_TRUE(child->Running()) << "waits for the operator";
  // The key goes to whichever window has the focus, so the box must get it first.
  RunCapture({xdotool, "windowfocus", boxes.back()}, Env());
  RunCapture({xdotool, "key", "Return"}, Env());
  ASSERT_TRUE(child->Wait(5000));
  EXPECT_TRUE(WIFEXITED(child->Status()) && WEXITSTATUS(child->Status()) == 0);
  // A refused start must leave the settings file as it was, byte for byte.
  EXPECT_EQ("[DOWNLOAD]\r\nMaxDay=3\r\n", dir.Read("NoltFetchd.ini"));
}

}  // namespace
