/*
 * Runs the real monitor thread with a one-second limit and collects its log lines through a
 * replacement log function. One dog is starved while another is fed, then the lines and the
 * stalled count are checked.
 */
#include "platform/houndkit/houndkit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The monitor thread appends lines while the test thread reads them, so both sides take this lock.
std::mutex g_lock;
std::vector<std::string> g_lines;

void Capture(int, const char* text) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_lines.emplace_back(text);
}

size_t LinesWith(const std::string& part) {
  std::lock_guard<std::mutex> hold(g_lock);
  size_t n = 0;
  for (const auto& l : g_lines) n += l.find(part) != std::string::npos;
  return n;
}

TEST(Houndkit, StalledDogIsLoggedOnceWithItsStepAndFedDogIsNot) {
  HOUNDKIT_SetLogFunc(Capture);
  HOUNDKIT_SetStallSeconds(1);
  ASSERT_EQ(0, HOUNDKIT_Initialize());
  HOUNDKIT_HANDLE stuck = nullptr, busy = nullptr;
  ASSERT_EQ(0, HOUNDKIT_AddThrdDogEx(&stuck, "NewFlow\\Stuck", 11));
  ASSERT_EQ(0, HOUNDKIT_AddThrdDogEx(&busy, "NewFlow\\Busy", 22));
  HOUNDKIT_SetThrdDogStep(stuck, 77);
  // Three seconds span several monitor passes beyond the one-second limit, so a stall logged on
  // each pass would show as more than one line.
  for (int i = 0; i < 30; ++i) {  // 3 s, the busy one fed all along
    HOUNDKIT_FeedThrdDog(busy);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(1u, LinesWith("NewFlow\\Stuck:11"));
  EXPECT_EQ(1u, LinesWith("at step 77"));
  EXPECT_EQ(0u, LinesWith("NewFlow\\Busy"));
  EXPECT_EQ(1, HOUNDKIT_GetStalledCount());
  EXPECT_EQ(0, HOUNDKIT_DelThrdDog(stuck));
  EXPECT_NE(0, HOUNDKIT_DelThrdDog(stuck));  // an unknown handle is refused, not freed twice
  EXPECT_EQ(0, HOUNDKIT_DelThrdDog(busy));
  EXPECT_NE(0, HOUNDKIT_FeedThrdDog(nullptr));
  EXPECT_EQ(0, HOUNDKIT_UnInitialize());
  // The count is already back at 0, so one more call is refused.
  EXPECT_NE(0, HOUNDKIT_UnInitialize());
}

TEST(Houndkit, RunInfoIsKept) {
  HOUNDKIT_SetRunInfo(4);
  EXPECT_EQ(4, HOUNDKIT_GetRunInfo());
  HOUNDKIT_SetRunInfo(2);
  EXPECT_EQ(2, HOUNDKIT_GetRunInfo());
}

}  // namespace
