/*
 * Turns the configuration text into devices with their files, one line at a time. ParseDevice and
 * ParseFile return an empty string for success or a description of the problem, to which
 * ParseSimRecConfig adds the line number. Both take the words they know out of an option map, so
 * whatever remains is reported as unknown. Parsing stops at the first bad line and leaves the
 * entries made so far, the faulty one included, in the config, so a caller should not use it after
 * false.
 */
#include "testbed/simrec/SimRecConfig.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

// The result points into the devices vector, so adding a device can invalidate it.
const SimRecDevice* SimRecConfig::FindDevice(const std::string& idno) const {
  for (const SimRecDevice& device : devices) {
    if (device.idno == idno) return &device;
  }
  return nullptr;
}

namespace {

// Pattern files may be larger than any record's 32-bit length: 1 TiB.
constexpr int64_t kSimRecMaxSize = int64_t{1} << 40;

// Base 0 accepts prefixes: 0x10 is 16 and 010 is 8. stoll throws on text without a number and on
// overflow, and comparing the used length refuses trailing characters as in 12k.
bool ParseNumber(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  size_t used = 0;
  try {
    *value = std::stoll(text, &used, 0);
  } catch (...) {
    return false;
  }
  return used == text.size();
}

// Both limits are included. The value may have been overwritten even when the result is false.
bool ParseInt(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  return ParseNumber(text, value) && *value >= low && *value <= high;
}

// The extra %c catches trailing text: 2024-05-06x converts four items instead of three and is
// refused. Empty text, from a missing date, fails as well.
bool ParseDate(const std::string& text, SimRecFile* file) {
  char tail;
  return sscanf(text.c_str(), "%d-%d-%d%c", &file->year, &file->month, &file->day, &tail) == 3 &&
         file->year >= 2000 && file->month >= 1 && file->month <= 12 && file->day >= 1 && file->day <= 31;
}

bool ParseTime(const std::string& text, int* seconds) {
  int h, m, s;
  char tail;
  if (sscanf(text.c_str(), "%d:%d:%d%c", &h, &m, &s, &tail) != 3) return false;
  // Hours up to 47 let a recording run past midnight while its end stays above its begin: 24:30:00
  // becomes 88200 seconds.
  if (h < 0 || h > 47 || m < 0 || m > 59 || s < 0 || s > 59) return false;
  *seconds = h * 3600 + m * 60 + s;
  return true;
}

// An empty path stays empty, since that means no such file was given; joining it would turn it
// into the folder.
std::string Local(const std::string& baseDir, const std::string& path) {
  return path.empty() || path[0] == '/' ? path : baseDir + "/" + path;
}

// key=value words after the first two; bare words map to "".
std::map<std::string, std::string> Options(std::istringstream& words) {
  std::map<std::string, std::string> options;
  std::string word;
  while (words >> word) {
    // Splits at the first equals sign, so a value may contain more of them. Words end at white
    // space, so a path cannot hold a space. A repeated key keeps its last value.
    size_t eq = word.find('=');
    if (eq == std::string::npos) {
      options[word] = "";
    } else {
      options[word.substr(0, eq)] = word.substr(eq + 1);
    }
  }
  return options;
}

// Takes the map by value because it is emptied along the way.
std::string ParseDevice(const std::string& idno, std::map<std::string, std::string> options,
                        SimRecDevice* device) {
  // 31 characters leave room for a terminator in the 32-byte IDNO that requests carry.
  if (idno.empty() || idno.size() > 31) return "device IDNO missing or longer than 31 characters";
  device->idno = idno;
  // erase returns how many entries it removed, which tests for the word and consumes it in one
  // step.
  device->offline = options.erase("offline") > 0;
  device->busy = options.erase("busy") > 0;
  device->silent = options.erase("silent") > 0;
  device->emptyPlay = options.erase("empty-play") > 0;
  int64_t value;
  if (options.count("drop-after")) {
    // Zero is allowed and breaks before the first data byte; leaving the word out keeps -1, which
    // means no break.
    if (!ParseInt(options["drop-after"], 0, INT64_MAX, &value)) return "bad drop-after";
    device->dropAfter = value;
    options.erase("drop-after");
  }
  if (options.count("rate")) {
    // Zero is refused because a rate of 0 stands for unlimited, which is what leaving the word out
    // gives.
    if (!ParseInt(options["rate"], 1, INT64_MAX, &value)) return "bad rate";
    device->rate = static_cast<uint64_t>(value);
    options.erase("rate");
  }
  if (options.count("file-gap")) {
    if (!ParseInt(options["file-gap"], 0, 60000, &value)) return "bad file-gap";
    device->fileGapMs = static_cast<int>(value);
    options.erase("file-gap");
  }
  if (!options.empty()) return "unknown word " + options.begin()->first;
  return std::string();
}

std::string ParseFile(std::map<std::string, std::string> options, const std::string& baseDir, SimRecFile* file) {
  // Removes a key and returns its value. A missing key gives the same empty string as an empty
  // value, which the date and time parsers refuse and the local paths read as not given.
  auto take = [&options](const char* key) {
    auto it = options.find(key);
    if (it == options.end()) return std::string();
    std::string value = it->second;
    options.erase(it);
    return value;
  };
  file->path = take("path");
  if (file->path.empty() || file->path.size() > 242) return "file path missing or longer than 242 bytes";
  if (!ParseDate(take("date"), file)) return "bad or missing date";
  if (!ParseTime(take("begin"), &file->beginSecond) || !ParseTime(take("end"), &file->endSecond) ||
      file->endSecond < file->beginSecond) {
    return "bad or missing begin/end";
  }
  // The text from the last dot on, or nothing when the path has no dot.
  const std::string ext = file->path.substr(file->path.find_last_of('.') == std::string::npos
                                                 ? file->path.size()
                                                 : file->path.find_last_of('.'));
  // A default from the extension; an attr= word overrides it in the loop below, which therefore
  // has to run later.
  file->attr = ext == ".jpg" || ext == ".JPG" || ext == ".bmp" || ext == ".jpeg" ? 1 : 2;
  struct Field {
    const char* key;
    int64_t low, high;
    std::function<void(int64_t)> set;
  };
  // One row for each optional number, with the limits checked before set runs, so the casts lose
  // nothing. The lowest fps is 1 because the playback code divides by it.
  const Field fields[] = {
      {"channel", 0, 99, [file](int64_t v) { file->channel = static_cast<int>(v); }},
      {"size", 0, kSimRecMaxSize, [file](int64_t v) { file->size = static_cast<uint64_t>(v); }},
      {"type", 0, UINT32_MAX, [file](int64_t v) { file->type = static_cast<uint32_t>(v); }},
      {"attr", 1, 2, [file](int64_t v) { file->attr = static_cast<int>(v); }},
      {"alarm", 0, UINT32_MAX, [file](int64_t v) { file->alarm = static_cast<uint32_t>(v); }},
      {"recording", 0, 1, [file](int64_t v) { file->recording = v != 0; }},
      {"fps", 1, 120, [file](int64_t v) { file->fps = static_cast<int>(v); }},
  };
  for (const Field& field : fields) {
    // An absent key keeps the default from SimRecFile.
    if (!options.count(field.key)) continue;
    int64_t value;
    if (!ParseInt(take(field.key), field.low, field.high, &value)) return std::string("bad ") + field.key;
    field.set(value);
  }
  file->dataPath = Local(baseDir, take("data"));
  file->videoPath = Local(baseDir, take("video"));
  file->audioPath = Local(baseDir, take("audio"));
  if (!options.empty()) return "unknown word " + options.begin()->first;
  if (!file->dataPath.empty()) {
    struct stat st;
    if (stat(file->dataPath.c_str(), &st) != 0) return "data file not found: " + file->dataPath;
    // Real files must fit the record's 32-bit length; pattern files may go up to kSimRecMaxSize.
    if (static_cast<uint64_t>(st.st_size) > UINT32_MAX) return "data file above 4 GiB: " + file->dataPath;
    // The file's real length replaces any size= word.
    file->size = static_cast<uint64_t>(st.st_size);
  }
  return std::string();
}

}  // namespace

bool ParseSimRecConfig(const std::string& text, const std::string& baseDir, SimRecConfig* config,
                       std::string* error) {
  std::istringstream lines(text);
  std::string line;
  // Blank and comment lines count too, so the number in a message is the one an editor shows.
  for (int number = 1; std::getline(lines, line); ++number) {
    size_t hash = line.find('#');
    // Cuts at the first hash sign wherever it stands, even inside a value.
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string kind, idno;
    if (!(words >> kind)) continue;
    words >> idno;
    std::string problem;
    if (kind == "device") {
      if (config->FindDevice(idno)) {
        problem = "device " + idno + " named twice";
      } else {
        // Added before it is parsed, so that ParseDevice fills it in place.
        config->devices.emplace_back();
        problem = ParseDevice(idno, Options(words), &config->devices.back());
      }
    } else if (kind == "file") {
      // The cast is allowed because config itself is not const. The device is looked up anew for
      // each file line, since a device line in between may have moved the vector.
      SimRecDevice* device = const_cast<SimRecDevice*>(config->FindDevice(idno));
      if (!device) {
        problem = "file of unknown device " + idno;
      } else {
        device->files.emplace_back();
        problem = ParseFile(Options(words), baseDir, &device->files.back());
      }
    } else {
      problem = "unknown entry " + kind;
    }
    if (!problem.empty()) {
      *error = "line " + std::to_string(number) + ": " + problem;
      return false;
    }
  }
  return true;
}

bool LoadSimRecConfig(const std::string& path, SimRecConfig* config, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  // Local files are resolved against this folder: for conf/rec.txt, data=a.bin becomes conf/a.bin,
  // and for a bare rec.txt it becomes ./a.bin.
  size_t slash = path.find_last_of('/');
  return ParseSimRecConfig(text.str(), slash == std::string::npos ? "." : path.substr(0, slash), config, error);
}
