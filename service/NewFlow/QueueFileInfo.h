// One queued device file: 340 bytes, little-endian, zeroed before it is filled. Its xCrc32
// over all 340 bytes is the item key nCRC of down_file_queue, so the layout must not move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#pragma pack(push, 1)
struct QueueFileInfo {
  char FilePath[231];  // NUL-terminated, at most 230 characters
  uint8_t Recording;   // nonzero while the device still records the file
  uint32_t ChannelMask;
  uint32_t AlarmInfo;
  uint8_t Year;  // year - 2000
  uint8_t Month;
  uint8_t Day;
  uint8_t Reserved[13];
  int32_t BeginSecond;  // seconds since midnight
  int32_t EndSecond;
  int32_t Channel;
  uint32_t FileLength;
  int32_t FileType;
  int32_t FileAttr;  // 2 recording, 1 picture, 4 device log
  char DevIDNO[52];
  int32_t TaskID;
  int32_t TaskType;  // 1 plan, 2 platform task, 3 whole-file task, 4 time-range task

  void Zero() { memset(this, 0, sizeof(*this)); }
  std::string GetFilePath() const { return std::string(FilePath, strnlen(FilePath, sizeof(FilePath))); }
  std::string GetDevIDNO() const { return std::string(DevIDNO, strnlen(DevIDNO, sizeof(DevIDNO))); }
  // Cut to fit; the rest of the field stays 0.
  void SetFilePath(const std::string& path) { SetText(FilePath, sizeof(FilePath), path); }
  void SetDevIDNO(const std::string& idno) { SetText(DevIDNO, sizeof(DevIDNO), idno); }
  // year x 10000 + month x 100 + day, the year in full.
  int32_t GetDayKey() const { return (Year + 2000) * 10000 + Month * 100 + Day; }

 private:
  static void SetText(char* field, size_t size, const std::string& text) {
    memset(field, 0, size);
    memcpy(field, text.data(), text.size() < size ? text.size() : size - 1);
  }
};
#pragma pack(pop)

static_assert(sizeof(QueueFileInfo) == 340, "QueueFileInfo layout");
static_assert(offsetof(QueueFileInfo, ChannelMask) == 232, "QueueFileInfo layout");
static_assert(offsetof(QueueFileInfo, Year) == 240, "QueueFileInfo layout");
static_assert(offsetof(QueueFileInfo, BeginSecond) == 256, "QueueFileInfo layout");
static_assert(offsetof(QueueFileInfo, DevIDNO) == 280, "QueueFileInfo layout");
static_assert(offsetof(QueueFileInfo, TaskID) == 332, "QueueFileInfo layout");
