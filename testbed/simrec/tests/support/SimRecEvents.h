// What the device libraries delivered to a test's callbacks, gathered under a lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/netwire/RecFileInfo.h"

// Collects what C-style device callbacks deliver, so that a test thread can wait for it and
// inspect it. Each static handler gets the struct's address back as its context, and under the
// mutex it appends a copy of the delivery, raises the shared counter and wakes the waiters. The
// object must therefore outlive the last callback. The waiting and reading methods take the same
// lock; a test that reads the vectors directly must hold it too while callbacks can still come.
struct SimRecEvents {
  struct Msg {
    int msg, param;
  };
  struct Block {
    int64_t offset;
    std::string data;
  };
  struct Frame {
    int type;
    int64_t timestamp;
    std::string data;
  };

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Msg> msgs;
  std::vector<RecFileInfo> files;
  std::vector<Block> blocks;
  std::vector<Frame> frames;
  int callbacks = 0;  // every callback, for "none after Stop"

  // Waits until a message with a code of `finals` came; false after the time-out.
  bool WaitEnd(std::vector<int> finals, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is tested before the first sleep, and messages stay in the list, so one that
    // came before the call also ends the wait.
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const Msg& m : msgs) {
        for (int f : finals) {
          if (m.msg == f) return true;
        }
      }
      return false;
    });
  }
  // Counts from construction, not from this call: to wait for two more, pass Callbacks() + 2.
  bool WaitCallbacks(int count, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return callbacks >= count; });
  }
  int Callbacks() {
    std::lock_guard<std::mutex> lock(mutex);
    return callbacks;
  }
  std::string Bytes() {
    std::lock_guard<std::mutex> lock(mutex);
    std::string all;
    // Joined in order of arrival; the offsets are not looked at.
    for (const Block& b : blocks) all += b.data;
    return all;
  }

  static void OnMsg(int msg, int param, void* context) {
    auto* self = static_cast<SimRecEvents*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->msgs.push_back({msg, param});
    ++self->callbacks;
    self->cv.notify_all();
  }
  static void OnFile(const RecFileInfo* file, void* context) {
    auto* self = static_cast<SimRecEvents*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->files.push_back(*file);
    ++self->callbacks;
    self->cv.notify_all();
  }
  static void OnBlock(const char* data, int length, int64_t offset, int, void* context) {
    auto* self = static_cast<SimRecEvents*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    // The explicit length keeps zero bytes inside the data; it must not be negative, as the cast
    // would make it huge.
    self->blocks.push_back({offset, std::string(data, static_cast<size_t>(length))});
    ++self->callbacks;
    self->cv.notify_all();
  }
  static void OnFrame(int, const char* data, int length, int type, int64_t timestamp, void* context) {
    auto* self = static_cast<SimRecEvents*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->frames.push_back({type, timestamp, std::string(data, static_cast<size_t>(length))});
    ++self->callbacks;
    self->cv.notify_all();
  }
};
