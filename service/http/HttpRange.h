// The "Range" request header of a file download.
#pragma once

#include <cstdint>
#include <string>

// Reads "bytes=a-b": start = a when given, end = b + 1 (one past the last byte) when given;
// without a "-" both stay as the caller set them. Numbers are their leading digits (none
// gives 0), held at 0xFFFFFFFF so that a huge value cannot wrap to a small one. Always 1.
int ParseHttpRange(const std::string& value, uint32_t& start, uint32_t& end);

// A "Range" value applied to a file of size bytes, as clients mean it: "a-b" and "a-" from
// a, "-n" the last n bytes; the end is held at the size. Without a "-" start and end stay
// as given. False when nothing of the file is in the range (start at or past the end, a
// reversed range, or "-0"): the reply is then 416.
bool ResolveHttpRange(const std::string& value, uint64_t size, uint64_t& start, uint64_t& end);
