// The records of the service's status reply and how the status page shows them.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "platform/netwire/DownRecInfo.h"

constexpr int kStatusColumns = 11;

// A text field of a record up to its terminator, never past the field.
std::string RecordText(const char* field, size_t size);
#define REC_TEXT(rec, member) RecordText((rec).member, sizeof((rec).member))

// IDNO, " - ", file name.
std::string MakeStatusKey(const DownRecInfo& rec);
// The IDNO in a list's column 1 ("name(IDNO)"): between the first "(" and the next ")",
// else the whole text.
std::string IdnoOfVehicleColumn(const std::string& text);
// The eleven column texts of a row; columns 3 to 10 stay empty for a record without a
// file name. now is the local time of the page.
std::vector<std::string> FormatStatusRow(int row, const DownRecInfo& rec, time_t now);

// Reads the payload of a good reply into records (the first of equal keys stays) and the
// device total. Records whose file name is empty are kept and logged. Code 0, or 5 when
// the payload is shorter than 8 bytes.
int ParseStatusPayload(const uint8_t* payload, uint32_t length, WORD port,
                       std::map<std::string, DownRecInfo>* records, int32_t* deviceTotal);
