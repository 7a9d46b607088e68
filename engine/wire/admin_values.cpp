/*
 * Writes and reads the administration values field by field through TWireWriter and TWireReader.
 * Nothing in the stream names a field, so each Pack function and its Unpack counterpart must keep
 * the same order and widths. The readers check counts, date-times and the run type and raise
 * NIMBRA_UNCOMPRESS for a value out of range.
 */
#include "engine/wire/admin_values.h"

#include <cmath>

#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"

namespace nimbra {
namespace {

constexpr size_t kSmallestValue = 4;

// A stored date-time must stay usable by the calendar: finite and within
// the years 1 to 9999.
bool UsableDateTime(double Value) {
  return std::isfinite(Value) && Value >= plat::kMinDateTime && Value < plat::kMaxDateTime;
}

template <size_t N>
void PackFlags(TWireWriter& Writer, const std::array<bool, N>& Flags) {
  uint8_t bytes[N];
  for (size_t i = 0; i < N; ++i) bytes[i] = Flags[i] ? 1 : 0;
  Writer.Pack(bytes, N);
}

template <size_t N>
void UnpackFlags(TWireReader& Reader, std::array<bool, N>& Flags) {
  uint8_t bytes[N];
  Reader.UnpackFixed(bytes, N);
  // Any non-zero byte reads as true, though the writer only sends 0 or 1.
  for (size_t i = 0; i < N; ++i) Flags[i] = bytes[i] != 0;
}

}  // namespace

void PackNameList(TWireWriter& Writer, const std::vector<std::string>& Names) {
  Writer.PackInt<int32_t>(static_cast<int32_t>(Names.size()));
  for (const std::string& name : Names) Writer.PackString(name);
}

void PackNameList(TWireWriter& Writer, const plat::TStrings& Names) {
  Writer.PackInt<int32_t>(Names.Count());
  for (int i = 0; i < Names.Count(); ++i) Writer.PackString(Names.Strings(i));
}

std::vector<std::string> UnpackNameList(TWireReader& Reader) {
  const auto count = Reader.UnpackInt<int32_t>();
  // Dividing the remaining bytes avoids the overflow that multiplying the count could cause, and
  // bounds the reserve below. With 10 bytes left, 10 / 4 = 2, so a count of 3 is refused. The sign
  // is tested first because the cast would turn a negative count into a huge one.
  if (count < 0 || static_cast<size_t>(count) > Reader.RemainingBytes() / kSmallestValue) {
    RaiseEngineErrorCode(NIMBRA_UNCOMPRESS);
  }
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) names.push_back(Reader.UnpackString());
  return names;
}

// EventLastRun is not sent, so an event that has been unpacked holds 0 there.
void PackServerEvent(TWireWriter& Writer, const TServerEvent& Event) {
  Writer.PackString(Event.EventDescription);
  Writer.PackInt<uint8_t>(Event.EventRunType);
  for (double value : {Event.EventStartDate, Event.EventEndDate, Event.EventStartTime, Event.EventEndTime}) {
    Writer.PackDouble(value);
  }
  Writer.PackInt<uint16_t>(Event.EventInterval);
  PackFlags(Writer, Event.EventDays);
  Writer.PackInt<uint8_t>(Event.EventDayOfMonth);
  Writer.PackInt<uint8_t>(Event.EventDayOfWeek);
  PackFlags(Writer, Event.EventMonths);
}

TServerEvent UnpackServerEvent(TWireReader& Reader) {
  TServerEvent event;
  event.EventDescription = Reader.UnpackString();
  const auto run_type = Reader.UnpackInt<uint8_t>();
  for (double* value : {&event.EventStartDate, &event.EventEndDate, &event.EventStartTime, &event.EventEndTime}) {
    *value = Reader.UnpackDouble();
    if (!UsableDateTime(*value)) RaiseEngineErrorCode(NIMBRA_UNCOMPRESS);
  }
  event.EventInterval = Reader.UnpackInt<uint16_t>();
  UnpackFlags(Reader, event.EventDays);
  event.EventDayOfMonth = static_cast<TEventDayOfMonth>(Reader.UnpackInt<uint8_t>());
  event.EventDayOfWeek = static_cast<TEventDayOfWeek>(Reader.UnpackInt<uint8_t>());
  UnpackFlags(Reader, event.EventMonths);
  // The raw byte becomes a TEventRunType only after this check: 5 (rtMinute) is the last value
  // accepted, 6 raises.
  if (run_type > rtMinute) RaiseEngineErrorCode(NIMBRA_UNCOMPRESS);
  event.EventRunType = static_cast<TEventRunType>(run_type);
  return event;
}

}  // namespace nimbra
