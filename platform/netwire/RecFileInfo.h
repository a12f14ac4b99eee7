// RecFileInfo: the 328-byte recording descriptor exchanged byte for byte with the device
// libraries (little-endian, fixed offsets), with accessors for what the statements read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <bit>

struct RecFileInfo {
  char szFile[243];        // path on the device, NUL-terminated
  uint8_t IsRecording;     // non-zero while the device still writes the file
  uint32_t FileOffset;
  uint32_t ChannelMask;
  uint32_t AlarmInfo;
  uint32_t Year;           // full year, or years since 2000 when below 1000
  uint32_t Month;
  uint32_t Day;
  int32_t BeginSecond;     // seconds after midnight of the date
  int32_t EndSecond;       // above 86,400 when the recording passes midnight
  char szDevIDNO[32];      // NUL-terminated
  uint32_t Channel;
  int32_t FileLength;      // bytes; the device libraries' 32-bit field
  uint32_t FileType;       // 1 picture, 4 device log, others recordings
  uint32_t Location;
  uint32_t SrvID;

  // The texts up to their NUL or the end of their field, whichever comes first.
  std::string FilePath() const { return Text(szFile, sizeof(szFile)); }
  std::string DevIDNO() const { return Text(szDevIDNO, sizeof(szDevIDNO)); }
  int FullYear() const { return Year < 1000 ? static_cast<int>(Year) + 2000 : static_cast<int>(Year); }
  // The length as the unsigned 32-bit count it is: files of 2 GiB and more stay whole.
  int64_t FileLength64() const { return static_cast<uint32_t>(FileLength); }

  void SetFilePath(const std::string& path) { SetText(szFile, sizeof(szFile), path); }
  void SetDevIDNO(const std::string& idno) { SetText(szDevIDNO, sizeof(szDevIDNO), idno); }

 private:
  static std::string Text(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
  }
  static void SetText(char* field, size_t size, const std::string& text) {
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(field, text.data(), n);
    memset(field + n, 0, size - n);
  }
};

static_assert(std::endian::native == std::endian::little, "RecFileInfo is little-endian");
static_assert(sizeof(RecFileInfo) == 328, "RecFileInfo is 328 bytes");
static_assert(offsetof(RecFileInfo, IsRecording) == 243, "RecFileInfo layout");
static_assert(offsetof(RecFileInfo, FileOffset) == 244, "RecFileInfo layout");
static_assert(offsetof(RecFileInfo, AlarmInfo) == 252, "RecFileInfo layout");
static_assert(offsetof(RecFileInfo, Year) == 256, "RecFileInfo layout");
static_assert(offsetof(RecFileInfo, BeginSecond) == 268, "RecFileInfo layout");
static_assert(offsetof(RecFileInfo, EndSecond) == 272, "RecFileInfo layout");
static_assert(offsetof(RecFileInfo, szDevIDNO) == 276, "RecFileInfo layout");
static_assert(offsetof(RecFileInfo, Channel) == 308, "RecFileInfo layout");
static_assert(offsetof(RecFileInfo, FileLength) == 312, "RecFileInfo layout");
static_assert(offsetof(RecFileInfo, FileType) == 316, "RecFileInfo layout");
static_assert(offsetof(RecFileInfo, Location) == 320, "RecFileInfo layout");
static_assert(offsetof(RecFileInfo, SrvID) == 324, "RecFileInfo layout");
