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

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string FindProgram(const char* name) {
  std::stringstream path(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(path, dir, ':'))
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return std::string();
}

bool WaitUntil(const std::function<bool()>& done, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A child started from an argument vector, with extra environment entries; ended on
// destruction when still running.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
        int outFd = -1) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, outFd >= 0 ? outFd : devnull, 1);
    posix_spawn_file_actions_adddup2(&actions, devnull, 2);
    if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(devnull);
  }
  ~Child() {
    if (m_pid > 0 && !m_done) {
      ::kill(m_pid, SIGTERM);
      if (!Wait(3000)) {
        ::kill(m_pid, SIGKILL);
        Wait(3000);
      }
    }
  }
  bool Started() const { return m_pid > 0; }
  // True when the child ended within ms; its exit status is then Status().
  bool Wait(int ms) {
    return WaitUntil([this] {
      if (m_done) return true;
      if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) m_done = true;
      return m_done;
    }, ms);
  }
  bool Running() { return !Wait(0); }
  int Status() const { return m_status; }

 private:
  pid_t m_pid = -1;
  bool m_done = false;
  int m_status = 0;
};

std::string RunCapture(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::string();
  std::string out;
  {
    Child child(argv, env, fds[1]);
    ::close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
    child.Wait(5000);
  }
  ::close(fds[0]);
  return out;
}

class NoltFetchCfgGui : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb = FindProgram("Xvfb");
    xdotool = FindProgram("xdotool");
    if (xvfb.empty() || xdotool.empty()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    const std::string program = std::string(NOLT_BINARY_DIR) + "/config/NoltFetchCfg";
    ASSERT_EQ(0, ::access(program.c_str(), X_OK)) << program;
    fs::create_directories(dir.Path() + "bin");
    fs::create_directories(dir.Path() + "run");
    fs::create_directories(dir.Path() + "disk1");
    fs::copy_file(program, dir.Path() + "bin/NoltFetchCfg");
    fs::copy(std::string(NOLT_SOURCE_DIR) + "/config/FetchCfg", dir.Path() + "bin/FetchCfg");
    fs::copy_file(std::string(NOLT_SOURCE_DIR) + "/config/language.ini", dir.Path() + "bin/language.ini");
    dir.Write("drivemap.ini", "[DRIVES]\r\nD=" + dir.Path() + "disk1/\r\n");
    StartDisplay();
  }

  // Xvfb picks a free display itself and writes its number to our pipe.
  void StartDisplay() {
    int fds[2];
    ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC));
    server = std::make_unique<Child>(
        std::vector<std::string>{xvfb, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"},
        std::vector<std::string>{}, fds[1]);
    ::close(fds[1]);
    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 5000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb reported no display";
    display = ":" + number;
  }

  std::vector<std::string> Env() const {
    return {"DISPLAY=" + display, "NOLT_RUNTIME_DIR=" + dir.Path() + "run/"};
  }

  std::unique_ptr<Child> StartProgram(const std::string& arg) {
    return std::make_unique<Child>(std::vector<std::string>{dir.Path() + "bin/NoltFetchCfg", arg}, Env());
  }

  // Visible windows with exactly this title.
  std::vector<std::string> Windows(const std::string& title) {
    std::stringstream out(RunCapture({xdotool, "search", "--onlyvisible", "--name", "^" + title + "$"}, Env()));
    std::vector<std::string> ids;
    for (std::string id; out >> id;) ids.push_back(id);
    return ids;
  }

  int WindowWidth(const std::string& id) {
    const std::string geo = RunCapture({xdotool, "getwindowgeometry", id}, Env());
    const size_t at = geo.find("Geometry: ");
    return at == std::string::npos ? 0 : std::stoi(geo.substr(at + 10));
  }

  CfgTestFolder dir;
  std::string xvfb;
  std::string xdotool;
  std::string display;
  std::unique_ptr<Child> server;
};

TEST_F(NoltFetchCfgGui, WindowAppearsPollsTheServiceAndKeepsOneCopy) {
  StatusPeer peer;
  peer.SetReply(0, StatusPeer::Payload(1, {MakeRecord("50001", "ch1.264", 1000, 10, 4)}));
  dir.Write("NoltFetchd.ini", "[NETWORK]\r\nPORT_CLIENT=1\r\n[INSTANCE_2]\r\nPORT_CLIENT=" +
                                  std::to_string(peer.Port()) + "\r\n");
  auto first = StartProgram("/instanceindex=2");
  ASSERT_TRUE(first->Started());
  ASSERT_TRUE(WaitUntil([&] { return !Windows("NoltFetchCfg_2").empty(); }, 10000))
      << "the main window of instance 2";
  const size_t windows = Windows("NoltFetchCfg_2").size();
  EXPECT_TRUE(WaitUntil([&] { return peer.Requests() >= 1; }, 8000)) << "status poll at the instance's port";
  EXPECT_EQ(13, peer.LastSubType());

  auto second = StartProgram("/instanceindex=2");
  ASSERT_TRUE(second->Wait(5000)) << "a second copy only signals the first";
  EXPECT_TRUE(WIFEXITED(second->Status()) && WEXITSTATUS(second->Status()) == 0);
  EXPECT_TRUE(first->Running());
  EXPECT_EQ(windows, Windows("NoltFetchCfg_2").size());

  auto other = StartProgram("/instanceindex=0");
  EXPECT_TRUE(WaitUntil([&] { return !Windows("NoltFetchCfg").empty(); }, 10000))
      << "another instance runs beside it";
  EXPECT_TRUE(other->Running());
}

TEST_F(NoltFetchCfgGui, BadInstanceIndexShowsTheMessageThenEnds) {
  dir.Write("NoltFetchd.ini", "[DOWNLOAD]\r\nMaxDay=3\r\n");
  auto child = StartProgram("/instanceindex=9");
  ASSERT_TRUE(child->Started());
  std::vector<std::string> boxes;
  ASSERT_TRUE(WaitUntil([&] { return !(boxes = Windows("NoltFetchCfg")).empty(); }, 10000));
  EXPECT_LT(WindowWidth(boxes.back()), 800) << "a message box, not the main window";
  EXPECT_TRUE(child->Running()) << "waits for the operator";
  RunCapture({xdotool, "windowfocus", boxes.back()}, Env());
  RunCapture({xdotool, "key", "Return"}, Env());
  ASSERT_TRUE(child->Wait(5000));
  EXPECT_TRUE(WIFEXITED(child->Status()) && WEXITSTATUS(child->Status()) == 0);
  EXPECT_EQ("[DOWNLOAD]\r\nMaxDay=3\r\n", dir.Read("NoltFetchd.ini"));
}

}  // namespace
