// The recorders of simrec, read from a small text file. One entry a line, "#" starts a
// comment, values as key=value:
//   device IDNO [offline] [busy] [silent] [empty-play] [drop-after=BYTES] [rate=BYTES_PER_SECOND]
//          [file-gap=MS]
//   file IDNO path=DEVICE_PATH date=YYYY-MM-DD begin=HH:MM:SS end=HH:MM:SS
//        [channel=N] [size=BYTES] [type=N] [attr=1|2] [alarm=N] [recording=1]
//        [data=LOCAL_FILE] [video=LOCAL.h264] [audio=LOCAL.aac] [fps=N]
// A device line comes before its files. Local files are relative to the config's folder.
// Without data= the content is SimRecPatternByte; with it, size is the file's size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SimRecFile {
  std::string path;  // the recorder's own path text
  int year = 0, month = 0, day = 0;
  int beginSecond = 0, endSecond = 0;
  int channel = 0;
  uint64_t size = 0;
  uint32_t type = 0;
  int attr = 2;  // 2 recording, 1 picture
  uint32_t alarm = 0;
  bool recording = false;
  std::string dataPath, videoPath, audioPath;
  int fps = 25;
};

struct SimRecDevice {
  std::string idno;
  bool offline = false;  // answers GPS_ERR_DEV_DIS_ONLINE
  bool busy = false;     // answers GPS_ERR_DEV_SESSION_LIMIT
  bool silent = false;   // takes the request and never answers
  bool emptyPlay = false;  // a playback ends at once, before any frame
  int64_t dropAfter = -1;  // breaks the link after this many data bytes of a transfer
  uint64_t rate = 0;       // data bytes per second of a transfer; 0 = as fast as it goes
  int fileGapMs = 0;       // a search waits this long before each file it reports
  std::vector<SimRecFile> files;
};

struct SimRecConfig {
  std::vector<SimRecDevice> devices;
  const SimRecDevice* FindDevice(const std::string& idno) const;
};

// False with a message naming the line when the file cannot be read or a line is wrong.
bool LoadSimRecConfig(const std::string& path, SimRecConfig* config, std::string* error);
bool ParseSimRecConfig(const std::string& text, const std::string& baseDir, SimRecConfig* config,
                       std::string* error);
