/*
 * Checks the binary status reply about running downloads and the helpers that feed it. A list of
 * DownRecInfo is counted by distinct device, then packed by MakeDownStatusPayload into two 32-bit
 * counts and fixed-size records, whose offsets the tests read back byte by byte. The fillers that
 * collect the list, and the masking of session texts, are tested on their own.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "service/NewFlow/CPartialDownloadManager.h"
#include "service/host/CMsgAutoDown.h"
#include "service/host/CNetServBase.h"

namespace {

// Starting from a zeroed record leaves zeros behind each text, and snprintf cuts a text that is
// too long for its field. Half of len counts as downloaded, so 1000 gives 500.
DownRecInfo Record(const char* idno, const char* file, uint32_t len) {
  DownRecInfo r{};
  snprintf(r.szDevIDNO, sizeof r.szDevIDNO, "%s", idno);
  snprintf(r.szDevFile, sizeof r.szDevFile, "%s", file);
  r.dwFileLen = len;
  r.tmStart.wYear = 2026;
  r.tmStart.wMonth = 12;
  r.tmStart.wDay = 19;
  snprintf(r.szLocalFile, sizeof r.szLocalFile, "/srv/d/gStorage/%s", file);
  r.dwSpeedKB = 12;
  r.dwDownLen = len / 2;
  snprintf(r.szVehiName, sizeof r.szVehiName, "bus %s", idno);
  snprintf(r.szDevIP, sizeof r.szDevIP, "10.0.0.1");
  return r;
}

// memcpy reads the number from any offset without needing alignment.
int32_t I32At(const std::string& s, size_t off) {
  int32_t v;
  memcpy(&v, s.data() + off, 4);
  return v;
}

TEST(StatusReply, PayloadIsTwoCountsThen716ByteRecordsInListOrder) {
  const struct {
    std::vector<DownRecInfo> list;
    int devices;
  } cases[] = {
      {{}, 0},
      {{Record("dev1", "a.mp4", 1000)}, 1},
      {{Record("dev1", "a.mp4", 1000), Record("dev2", "b.mp4", 2000),
        Record("dev1", "c.mp4", 3000)},
       2},  // two records of dev1 are one device
  };
  for (const auto& c : cases) {
    const int devices = CountDistinctDevices(c.list);
    EXPECT_EQ(c.devices, devices);
    const std::string payload = MakeDownStatusPayload(devices, c.list);
    // Three records make 8 + 3 x 716 = 2156 bytes, and the second one starts at 8 + 716 = 724.
    ASSERT_EQ(8 + 716 * c.list.size(), payload.size());
    EXPECT_EQ(c.devices, I32At(payload, 0));
    EXPECT_EQ(static_cast<int32_t>(c.list.size()), I32At(payload, 4));
    for (size_t i = 0; i < c.list.size(); ++i) {
      const std::string rec = payload.substr(8 + 716 * i, 716);
      EXPECT_STREQ(c.list[i].szDevIDNO, rec.data() + 0);
      EXPECT_STREQ(c.list[i].szDevFile, rec.data() + 40);
      EXPECT_EQ(static_cast<int32_t>(c.list[i].dwFileLen), I32At(rec, 300));
      // The year is stored low byte first: 2026 is 0x07EA, so 0xEA stands at 304 and 0x07 at 305.
      // The casts stop a signed char from turning 0xEA into a negative number.
      EXPECT_EQ(2026, static_cast<uint8_t>(rec[304]) | (static_cast<uint8_t>(rec[305]) << 8));
      EXPECT_STREQ(c.list[i].szLocalFile, rec.data() + 320);
      EXPECT_EQ(12, I32At(rec, 580));
      EXPECT_EQ(static_cast<int32_t>(c.list[i].dwDownLen), I32At(rec, 584));
      EXPECT_STREQ(c.list[i].szVehiName, rec.data() + 588);
      EXPECT_STREQ("10.0.0.1", rec.data() + 652);
      EXPECT_EQ('\0', rec[715]);
    }
  }
}

TEST(StatusReply, PartialManagerCountsDistinctDevicesOfTheWholeList) {
  CPartialDownloadManager partial;
  std::vector<DownRecInfo> list = {Record("dev1", "a", 1), Record("dev1", "b", 2)};
  // The count is replaced, not added to: two records of dev1 turn this 2 into 1.
  int devices = 2;  // what the first filler said
  partial.AppendDownloadStatus(devices, list);
  EXPECT_EQ(1, devices);
  EXPECT_EQ(2u, list.size());
  // An IDNO filling all 40 bytes is still one text, read no further than its field.
  DownRecInfo full{};
  memset(full.szDevIDNO, 'x', sizeof full.szDevIDNO);
  list.push_back(full);
  partial.AppendDownloadStatus(devices, list);
  EXPECT_EQ(2, devices);
}

TEST(StatusReply, NothingDownloadingGivesAnEmptyStatus) {
  // The impossible start value shows that the collector sets the count even when it finds nothing.
  int devices = -1;
  std::vector<DownRecInfo> list;
  CollectDownloadStatus(devices, list);
  EXPECT_EQ(0, devices);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(std::string(8, '\0'), MakeDownStatusPayload(devices, list));
}

TEST(MaskSession, KeepsAtMostFourCharacters) {
  const char full[32] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p',
                         'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5'};
  EXPECT_EQ("abcd***", MaskSession(full, 32));  // 32 characters without a terminator
  // The length is an upper limit, and a terminator ends the text earlier. Stars appear only when
  // something was cut off, so the four-character session below stays as it is.
  EXPECT_EQ("abcd***", MaskSession("abcde", 32));
  EXPECT_EQ("abcd", MaskSession("abcd", 32));
  EXPECT_EQ("", MaskSession("", 32));
  EXPECT_EQ("", MaskSession(nullptr, 32));
}

}  // namespace
