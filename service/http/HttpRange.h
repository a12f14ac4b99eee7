// The "Range" request header of a file download.
#pragma once

#include <cstdint>
#include <string>

// Reads "bytes=a-b": start = a when given, end = b + 1 (one past the last byte) when given;
// without a "-" both stay as the caller set them. Numbers are their leading digits (none
// gives 0), held at 0xFFFFFFFF so that a huge value cannot wrap to a small one. Always 1.
int ParseHttpRange(const std::string& value, uint32_t& start, uint32_t& end);
