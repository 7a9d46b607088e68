/*
 * Moves users, databases, procedures and events between their in-memory structs and untagged byte
 * records. Writers emit the newest layout; readers take the fields in the same order, and those
 * given a file version leave out what older files lack. Since nothing in a record names its
 * fields, a change of order or width on one side must be matched on the other.
 */
#include "engine/server/config_items.h"

#include "engine/util/locale_compare.h"

namespace nimbra {
namespace {

// The smallest stored entry: an empty name and the rights.
constexpr size_t kMinEntryBytes = 4 + 4;

template <typename TEntry>
void WriteEntries(TConfigBuffer& Buffer, const TConfigList<TEntry>& Entries) {
  Buffer.WriteInt32(static_cast<int32_t>(Entries.size()));
  for (const auto& [name, entry] : Entries) {
    Buffer.WriteString(name);
    Buffer.WriteInt32(static_cast<int32_t>(entry.Rights));
  }
}

template <typename TEntry>
void ReadEntries(TConfigBuffer& Buffer, TConfigList<TEntry>& Entries) {
  const int32_t count = Buffer.ReadCount(kMinEntryBytes);
  for (int32_t i = 0; i < count; ++i) {
    std::string name = Buffer.ReadString();
    TEntry entry;
    entry.Rights = static_cast<TRightsSet>(Buffer.ReadInt32());
    // The first entry wins: a later one whose name differs only in case is consumed from the
    // buffer but dropped.
    Entries.emplace(std::move(name), entry);
  }
}

}  // namespace

bool TConfigNameLess::operator()(const std::string& A, const std::string& B) const {
  // Equal names must give false both ways, so "Bob" and "BOB" become one key of a TConfigList.
  return CompareTextIgnoreCase(A, B) < 0;
}

void TConfigUser::WriteToBuffer(TConfigBuffer& Buffer) const {
  Buffer.WriteString(FullName);
  Buffer.WriteString(Password);
  Buffer.WriteString(Description);
  Buffer.WriteByte(Administrator ? 1 : 0);
  Buffer.WriteUInt16(MaxConnections);
}

void TConfigUser::ReadFromBuffer(TConfigBuffer& Buffer, int64_t Version) {
  FullName = Buffer.ReadString();
  Password = Buffer.ReadString();
  Description = Buffer.ReadString();
  Administrator = Buffer.ReadByte() != 0;
  // A 4.08 file (40800 < 40900) has no such field, and a new TConfigUser then keeps its 100.
  if (Version >= kConfigVersionUserMaxConnections) MaxConnections = Buffer.ReadUInt16();
}

void TConfigDatabase::WriteToBuffer(TConfigBuffer& Buffer) const {
  Buffer.WriteString(Description);
  Buffer.WriteString(Path);
  WriteEntries(Buffer, AuthorizedUsers);
}

void TConfigDatabase::ReadFromBuffer(TConfigBuffer& Buffer, int64_t Version) {
  // Reading this from an older file would swallow Path as the description and shift all that
  // follows.
  if (Version >= kConfigVersionDatabaseDescription) Description = Buffer.ReadString();
  Path = Buffer.ReadString();
  ReadEntries(Buffer, AuthorizedUsers);
}

void TConfigProcedure::WriteToBuffer(TConfigBuffer& Buffer) const {
  Buffer.WriteString(Description);
  WriteEntries(Buffer, AuthorizedUsers);
}

void TConfigProcedure::ReadFromBuffer(TConfigBuffer& Buffer, int64_t Version) {
  if (Version >= kConfigVersionProcedureDescription) Description = Buffer.ReadString();
  ReadEntries(Buffer, AuthorizedUsers);
}

void TConfigEvent::WriteToBuffer(TConfigBuffer& Buffer) const {
  const TConfigSchedule& s = Schedule;
  Buffer.WriteString(s.Description);
  Buffer.WriteByte(s.RunType);
  for (plat::TDateTime value : {s.StartDate, s.EndDate, s.StartTime, s.EndTime}) Buffer.WriteDouble(value);
  Buffer.WriteUInt16(s.Interval);
  // These two bytes keep the later fields at their offsets; ReadFromBuffer drops them as one
  // 16-bit value.
  Buffer.WriteByte(s.Days[0] ? 1 : 0);
  Buffer.WriteByte(s.Days[1] ? 1 : 0);
  for (bool day : s.Days) Buffer.WriteByte(day ? 1 : 0);
  Buffer.WriteByte(s.DayOfMonth);
  Buffer.WriteByte(s.DayOfWeek);
  for (bool month : s.Months) Buffer.WriteByte(month ? 1 : 0);
  Buffer.WriteDouble(LastRun);
}

void TConfigEvent::ReadFromBuffer(TConfigBuffer& Buffer) {
  TConfigSchedule& s = Schedule;
  s.Description = Buffer.ReadString();
  const uint8_t run_type = Buffer.ReadByte();
  // Checked before the cast, so that no value outside the enumeration reaches the schedule.
  if (run_type > rtMinute) throw EConfigDamaged("configuration event run type out of range");
  s.RunType = static_cast<TEventRunType>(run_type);
  for (plat::TDateTime* value : {&s.StartDate, &s.EndDate, &s.StartTime, &s.EndTime}) *value = Buffer.ReadDouble();
  s.Interval = Buffer.ReadUInt16();
  (void)Buffer.ReadUInt16();  // the copied day flags
  for (bool& day : s.Days) day = Buffer.ReadByte() != 0;
  s.DayOfMonth = Buffer.ReadByte();
  s.DayOfWeek = Buffer.ReadByte();
  for (bool& month : s.Months) month = Buffer.ReadByte() != 0;
  LastRun = Buffer.ReadDouble();
}

}  // namespace nimbra
