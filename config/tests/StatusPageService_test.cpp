// label: e2e
// fixtures: mariadb
// link: testdb testbed_loginsim testbed_simrec
// The status page against the staged NoltFetchd while it downloads from simrec: its poller
// and list model, and the page itself in this process on a private X server, list the
// running downloads with growing lengths and drop a finished one at the next poll.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/listctrl.h>

#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config/CDlgStatus.h"
#include "config/CFetchCfgApp.h"
#include "config/CStatusListModel.h"
#include "config/CStatusPoller.h"
#include "config/tests/support/TableList.h"
#include "config/tests/support/TestChild.h"
#include "foundation/xTick.h"
#include "service/tests/support/StagedService.h"

namespace {

using Clock = std::chrono::steady_clock;
using Row = std::vector<std::string>;

const std::string kShortDev = "30101";
const std::string kLongDev = "30102";
const std::string kShortFile = "/sd/rec/short.mp4";
const std::string kLongFile = "/sd/rec/long.mp4";
constexpr uint64_t kRate = 16384;
constexpr uint64_t kShortSize = 10 * kRate;  // done in about 10 s
constexpr uint64_t kLongSize = 1 << 20;      // still running when the test ends
constexpr int kFileColumn = 3;
constexpr int kPercentColumn = 7;
// How long the service may go on listing a stored file: its progress snapshot is taken
// every 3 s by a loop turning every second.
constexpr int kSnapshotLagMs = 3000 + 1000 + 2000;

// The row of the file, or an empty one.
Row FindRow(const std::vector<Row>& rows, const std::string& file) {
  for (const Row& r : rows)
    if (r.size() > kFileColumn && r[kFileColumn] == file) return r;
  return Row();
}

int Percent(const Row& r) { return r.empty() ? -1 : std::atoi(r[kPercentColumn].c_str()); }

class StatusPageService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(svc.Install()) << svc.Error();
    ASSERT_TRUE(svc.AddPlannedDevice(kShortDev));
    ASSERT_TRUE(svc.AddPlannedDevice(kLongDev));
    const std::string day = StagedService::Today();
    const std::string rate = " rate=" + std::to_string(kRate) + "\n";
    const std::string config =
        "device " + kShortDev + rate + "file " + kShortDev + " path=" + kShortFile + " date=" + day +
        " begin=01:00:00 end=01:10:00 size=" + std::to_string(kShortSize) + "\n" + "device " + kLongDev +
        rate + "file " + kLongDev + " path=" + kLongFile + " date=" + day +
        " begin=01:00:00 end=01:10:00 size=" + std::to_string(kLongSize) + "\n";
    service = svc.Start(config, "MaxDay=1\r\nMode=1\r\nMaxFile=64\r\nFilePreDevice=8\r\n");
    ASSERT_TRUE(service) << svc.Error();
  }
  void TearDown() override {
    if (!service) return;
    service->Signal(SIGTERM);
    EXPECT_EQ(service->Wait(10000), 0) << service->Output();
  }

  bool ShortFinished() {
    return svc.db().Number("select count(*) from down_file where Status=1 and DevIDNO='" + kShortDev + "'") == 1;
  }
  bool WaitFor(const std::function<bool()>& done, int ms) { return StagedService::WaitFor(*service, done, ms); }

  StagedService svc;
  std::unique_ptr<SpawnedProgram> service;
};

TEST_F(StatusPageService, PollerAndModelListRunningDownloadsAndDropAFinishedOne) {
  CStatusPoller poller;
  TableList list;
  CStatusListModel model(&list);
  model.SetPrefixes("D:", "R:");
  model.Reset(xGetTickCount64());
  std::map<std::string, DownRecInfo> seen;  // the records of the last poll, by file
  StatusTotals totals;
  auto poll = [&] {
    const int code = poller.ReadOnce(svc.ClientPort());
    std::lock_guard<std::mutex> hold(poller.Lock());
    seen.clear();
    for (const auto& [key, rec] : poller.Records()) seen[REC_TEXT(rec, szDevFile)] = rec;
    totals = model.OnStatusUpdate(code, poller.Records(), poller.DeviceTotal(), xGetTickCount64(), time(nullptr));
    return code;
  };

  ASSERT_TRUE(WaitFor([&] {
    return poll() == CStatusPoller::kGood && !FindRow(list.rows, kShortFile).empty() &&
           !FindRow(list.rows, kLongFile).empty() && Percent(FindRow(list.rows, kShortFile)) < 50;
  }, 20000)) << list.rows.size() << " rows\n" << service->Output();
  EXPECT_EQ(2u, list.rows.size());
  EXPECT_EQ("D:2", totals.deviceText);
  EXPECT_EQ("R:2", totals.rowText);
  const Row shortRow = FindRow(list.rows, kShortFile);
  const Row longRow = FindRow(list.rows, kLongFile);
  EXPECT_EQ("Car " + kShortDev + "(" + kShortDev + ")", shortRow[1]);
  EXPECT_EQ("Car " + kLongDev + "(" + kLongDev + ")", longRow[1]);
  EXPECT_EQ("1.000", longRow[4]) << "file length in MB";
  EXPECT_NE(std::string::npos, longRow[10].find("/gStorage/")) << longRow[10];
  EXPECT_EQ(kShortSize, seen[kShortFile].dwFileLen);
  EXPECT_EQ(kLongSize, seen[kLongFile].dwFileLen);
  const std::vector<std::string> order = list.Files();
  const uint32_t longBefore = seen[kLongFile].dwDownLen;
  const int shortPercentBefore = Percent(shortRow);

  // Lengths grow from poll to poll while both run.
  ASSERT_TRUE(WaitFor([&] {
    return poll() == CStatusPoller::kGood && seen.count(kLongFile) && seen[kLongFile].dwDownLen > longBefore &&
           Percent(FindRow(list.rows, kShortFile)) > shortPercentBefore;
  }, 8000)) << "short at " << Percent(FindRow(list.rows, kShortFile)) << "%";
  EXPECT_EQ(order, list.Files())
      << "rows keep their place";

  // The service answers from its progress snapshot, taken every 3 s, so a stored file can
  // be listed a little longer; the first poll without it drops its row, the other stays.
  ASSERT_TRUE(WaitFor([&] { return ShortFinished(); }, 25000)) << service->Output();
  ASSERT_TRUE(WaitFor([&] {
    EXPECT_EQ(CStatusPoller::kGood, poll());
    return seen.count(kShortFile) == 0;
  }, kSnapshotLagMs)) << "the service still lists the stored file";
  EXPECT_EQ((std::vector<std::string>{kLongFile}), list.Files());
  EXPECT_EQ("1", list.rows[0][0]) << "renumbered";
  EXPECT_EQ("R:1", totals.rowText);
}

// The page's own list control, read through wx in this process.
class PageWindow {
 public:
  PageWindow(const std::string& programDir) : m_app(programDir) {
    wxApp::SetInstance(new wxApp());
    static char name[] = "NoltFetchCfg";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    m_ok = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
    if (!m_ok) return;
    m_frame = new wxFrame(nullptr, wxID_ANY, "status", wxDefaultPosition, wxSize(1200, 500));
    m_page = new CDlgStatus(m_frame, &m_app);
    m_frame->Show();
    m_list = dynamic_cast<wxListCtrl*>(wxWindow::FindWindowById(1028, m_page));
  }
  ~PageWindow() {
    if (m_frame) {
      m_frame->Destroy();
      Pump(100);
    }
    if (m_ok) wxEntryCleanup();
  }
  bool ok() const { return m_ok && m_list; }

  // Runs the window's events for ms.
  void Pump(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    do {
      wxTheApp->Yield(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < end);
  }
  std::vector<Row> Rows() const {
    std::vector<Row> rows;
    for (int i = 0; i < m_list->GetItemCount(); ++i) {
      Row r;
      for (int c = 0; c < m_list->GetColumnCount(); ++c) r.push_back(m_list->GetItemText(i, c).utf8_string());
      rows.push_back(r);
    }
    return rows;
  }

 private:
  CFetchCfgApp m_app;
  bool m_ok = false;
  wxFrame* m_frame = nullptr;
  CDlgStatus* m_page = nullptr;
  wxListCtrl* m_list = nullptr;
};

TEST_F(StatusPageService, PageListControlShowsThemAndDropsTheFinishedOne) {
  const std::string xvfb = FindProgram("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
  std::string display;
  std::unique_ptr<Child> server = StartXvfb(xvfb, &display);
  ASSERT_TRUE(server) << "Xvfb reported no display";
  setenv("DISPLAY", display.c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  {
    // The page reads the client port from the installation's service settings.
    PageWindow page(svc.Inst() + "bin/");
    ASSERT_TRUE(page.ok());
    auto pumpUntil = [&](const std::function<bool()>& done, int ms) {
      return WaitFor([&] {
        page.Pump(100);
        return done();
      }, ms);
    };
    ASSERT_TRUE(pumpUntil([&] {
      const std::vector<Row> rows = page.Rows();
      return !FindRow(rows, kShortFile).empty() && !FindRow(rows, kLongFile).empty() &&
             Percent(FindRow(rows, kShortFile)) < 70;
    }, 20000)) << page.Rows().size() << " rows\n" << service->Output();
    std::vector<Row> rows = page.Rows();
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(static_cast<size_t>(kStatusColumns), rows[0].size());
    EXPECT_EQ("Car " + kShortDev + "(" + kShortDev + ")", FindRow(rows, kShortFile)[1]);
    EXPECT_EQ("Car " + kLongDev + "(" + kLongDev + ")", FindRow(rows, kLongFile)[1]);
    const int longBefore = Percent(FindRow(rows, kLongFile));

    // The short file is stored; once the service's snapshot has dropped it, the page's next
    // poll (every 3 s) removes its row.
    ASSERT_TRUE(WaitFor([&] {
      page.Pump(100);
      return ShortFinished();
    }, 25000)) << service->Output();
    EXPECT_TRUE(pumpUntil([&] { return FindRow(page.Rows(), kShortFile).empty(); },
                          kSnapshotLagMs + static_cast<int>(CStatusPoller::kPeriodMs) + 1000));
    rows = page.Rows();
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(kLongFile, rows[0][kFileColumn]);
    EXPECT_EQ("1", rows[0][0]);
    EXPECT_GT(Percent(rows[0]), longBefore) << "the long file's row grew";
  }
  unsetenv("DISPLAY");
}

}  // namespace
