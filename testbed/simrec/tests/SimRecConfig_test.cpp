/*
 * Checks the parser of the simrec config text without starting a process. One test reads a good
 * text into devices and their files and compares the fields; the other feeds one bad text at a
 * time and compares the whole error message, line number included.
 */
#include "testbed/simrec/SimRecConfig.h"

#include <gtest/gtest.h>

TEST(SimRecConfig, ReadsDevicesFilesAndFaults) {
  SimRecConfig config;
  std::string error;
  ASSERT_TRUE(ParseSimRecConfig(
      "# two recorders\n"
      "device 10001 drop-after=4096 rate=1000 file-gap=250\n"
      "file 10001 path=/sd/rec/ch1_0800.mp4 date=2026-12-18 begin=08:00:00 end=08:10:00 channel=1 size=5000 "
      "type=1 alarm=4 recording=1 video=v.h264 fps=30\n"
      "file 10001 path=/sd/pic/a.jpg date=2026-12-18 begin=08:00:00 end=08:00:00 size=10\n"
      "device 10002 offline busy silent empty-play\n",
      "/base", &config, &error))
      << error;
  ASSERT_EQ(config.devices.size(), 2u);
  const SimRecDevice& d = config.devices[0];
  EXPECT_EQ(d.dropAfter, 4096);
  EXPECT_EQ(d.rate, 1000u);
  EXPECT_EQ(d.fileGapMs, 250);
  EXPECT_EQ(config.devices[1].fileGapMs, 0);
  ASSERT_EQ(d.files.size(), 2u);
  const SimRecFile& f = d.files[0];
  EXPECT_EQ(f.path, "/sd/rec/ch1_0800.mp4");
  // Packs the date into one number, 2026 * 10000 + 12 * 100 + 18 = 20261218, so one comparison
  // covers three fields.
  EXPECT_EQ(f.year * 10000 + f.month * 100 + f.day, 20261218);
  EXPECT_EQ(f.beginSecond, 8 * 3600);
  EXPECT_EQ(f.endSecond, 8 * 3600 + 600);
  EXPECT_EQ(f.channel, 1);
  EXPECT_EQ(f.size, 5000u);
  EXPECT_EQ(f.alarm, 4u);
  EXPECT_TRUE(f.recording);
  EXPECT_EQ(f.videoPath, "/base/v.h264");
  EXPECT_EQ(f.fps, 30);
  // The config line names no attr: the .mp4 path gives 2, as the .jpg below gives 1.
  EXPECT_EQ(f.attr, 2);
  EXPECT_EQ(d.files[1].attr, 1);  // a picture by its extension
  EXPECT_TRUE(config.devices[1].offline && config.devices[1].busy && config.devices[1].silent &&
              config.devices[1].emptyPlay);
  EXPECT_FALSE(d.emptyPlay);
  EXPECT_EQ(config.FindDevice("10003"), nullptr);
}

TEST(SimRecConfig, NamesTheBadLine) {
  // Line numbers count from 1, and the cases with a good first line show that the failing line is
  // named. A begin after its end (9 s against 1 s) gives the same message as a missing time, while
  // the picture above with begin equal to end is accepted.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"file 1 path=/a date=2026-12-18 begin=00:00:00 end=00:00:01\n", "line 1: file of unknown device 1"},
      {"device 1\ndevice 1\n", "line 2: device 1 named twice"},
      {"device 1 fast\n", "line 1: unknown word fast"},
      {"device 1 drop-after=x\n", "line 1: bad drop-after"},
      {"device 1\nfile 1 path=/a date=2026-13-18 begin=00:00:00 end=00:00:01\n", "line 2: bad or missing date"},
      {"device 1\nfile 1 path=/a date=2026-12-18 begin=00:00:09 end=00:00:01\n", "line 2: bad or missing begin/end"},
      {"device 1\nfile 1 path=/a date=2026-12-18 begin=00:00:00 end=00:00:01 size=-1\n", "line 2: bad size"},
      {"device 1\nfile 1 date=2026-12-18 begin=00:00:00 end=00:00:01\n",
       "line 2: file path missing or longer than 242 bytes"},
      {"device 1\nfile 1 path=/a date=2026-12-18 begin=00:00:00 end=00:00:01 data=/no/such\n",
       "line 2: data file not found: /no/such"},
      {"recorder 1\n", "line 1: unknown entry recorder"},
  };
  // Each case starts with a fresh config, so a device from one text cannot satisfy the next.
  for (const auto& c : cases) {
    SimRecConfig config;
    std::string error;
    EXPECT_FALSE(ParseSimRecConfig(c.text, "/base", &config, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}
