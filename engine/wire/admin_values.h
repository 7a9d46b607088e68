// Values of the administration requests that both ends read and write: name
// lists and a scheduled event's description and schedule.
//
// A name list is a 4-byte count and that many strings. A count below 0, or
// above what the message still holds (each string takes at least its 4
// length bytes), raises NIMBRA_UNCOMPRESS (15002) before anything is read.
//
// An event travels as its description (string), the run type (1), start
// and end date and start and end time (8 each), the interval (2), the seven
// weekday flags (one value of 7 bytes), the day of the month (1), the day of
// the week (1) and the twelve month flags (one value of 12 bytes). A run
// type the configuration cannot hold, or a date-time outside the years 1 to
// 9999, raises 15002.
#pragma once

#include <string>
#include <vector>

#include "engine/wire/admin_records.h"
#include "engine/wire/wire_format.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

void PackNameList(TWireWriter& Writer, const std::vector<std::string>& Names);
void PackNameList(TWireWriter& Writer, const plat::TStrings& Names);
std::vector<std::string> UnpackNameList(TWireReader& Reader);

void PackServerEvent(TWireWriter& Writer, const TServerEvent& Event);
TServerEvent UnpackServerEvent(TWireReader& Reader);

}  // namespace nimbra
