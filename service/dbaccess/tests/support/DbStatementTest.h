// For the statement tests: a fresh database with the demo rows, this server as D1, and the
// lines tablewell logs (failing statements show their text there).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "db/TestDatabase.h"
#include "platform/signon/signon.h"
#include "platform/tablewell/tablewell.h"
#include "platform/netwire/RecFileInfo.h"

class DbStatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok()) << "no MariaDB fixture";
    SIGNON_SetIDNO("D1");
    TABLEWELL_SetDBType(1);
    // Emptied before the callback is installed, so Logged() gives only lines from the current
    // test.
    Lines().clear();
    TABLEWELL_SetLogFunc(&DbStatementTest::Capture);
  }
  void TearDown() override {
    // Detaches the callback, so lines logged between tests are not collected. The collected ones
    // stay until the next SetUp.
    TABLEWELL_SetLogFunc(nullptr);
    TABLEWELL_SetDBType(1);
  }

  // Returns a copy made under the lock that Capture takes, so a line logged meanwhile on another
  // thread can't disturb the loop.
  static std::string Logged() {
    std::lock_guard<std::mutex> lock(Mutex());
    std::string all;
    for (auto& l : Lines()) all += l + "\n";
    return all;
  }

  // Zeroes the whole record first, so fields that are not set here compare equal between records.
  static RecFileInfo RecFile(const char* dev, const char* path, int year, int month, int day,
                             int begin, int end, int64_t length) {
    RecFileInfo info;
    memset(&info, 0, sizeof(info));
    info.SetDevIDNO(dev);
    info.SetFilePath(path);
    info.Year = year;
    info.Month = month;
    info.Day = day;
    info.BeginSecond = begin;
    info.EndSecond = end;
    // Keeps the low 32 bits: 3221225472 is stored as -1073741824, and converting back to unsigned
    // restores it.
    info.FileLength = static_cast<int32_t>(static_cast<uint32_t>(length));
    info.Channel = 1;
    info.FileType = 2;
    return info;
  }

  long long Count(const std::string& tableAndWhere) {
    return db_.Number("select count(*) from " + tableAndWhere);
  }

  testdb::TestDatabase db_;

 private:
  // A local static in an inline function is shared by all sources including this header and needs
  // no separate definition.
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Capture(int, const char* text) {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().emplace_back(text);
  }
};
