// The items of the server configuration: users, databases and server
// procedures with their per-user entries, scheduled events, the server
// settings, and the whole configuration as one value (TConfigState) that the
// file format reads and writes.
//
// Item lists are keyed by name, sorted and compared with the engine's locale-0
// case-insensitive order ("*" before digits and letters), duplicates ignored.
// A user entry of a database or procedure is keyed by a user name or a
// name pattern.
//
// Records in a configuration body (all little-endian, strings a 32-bit length
// and the bytes):
//   user:       FullName string, Password string, Description string,
//               Administrator 1, MaxConnections 2 (from file version 4.09)
//   database:   Description string (from 4.22), Path string, entry count 4,
//               per entry: name string, rights 4
//   procedure:  Description string (from 4.23), entry count 4, per entry:
//               name string, rights 4
//   event:      Description string, then 66 bytes:
//               offset size field
//               0      1    RunType (0..5)
//               1      8    StartDate
//               9      8    EndDate
//               17     8    StartTime
//               25     8    EndTime
//               33     2    Interval
//               35     2    copies of the Sunday and Monday flags (ignored on read)
//               37     7    Days, Sunday first
//               44     1    DayOfMonth
//               45     1    DayOfWeek
//               46     12   Months, January first
//               58     8    LastRun (0 = never)
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/database_rights.h"
#include "engine/server/config_buffer.h"
#include "engine/wire/event_schedule.h"
#include "platform/rtl/datetime.h"

namespace nimbra {

// File versions (times 10,000) from which a field is present.
inline constexpr int64_t kConfigVersionProtected = 40000;
inline constexpr int64_t kConfigVersionProcedures = 40500;
inline constexpr int64_t kConfigVersionUserMaxConnections = 40900;
inline constexpr int64_t kConfigVersionDatabaseDescription = 42200;
inline constexpr int64_t kConfigVersionProcedureDescription = 42300;
inline constexpr int64_t kConfigVersionCurrent = 44400;


using TRightsSet = uint32_t;
inline constexpr TRightsSet RightBit(uint8_t Right) { return TRightsSet{1} << Right; }
// Every database right: what an administrator holds.
inline constexpr TRightsSet kAllDatabaseRights = (TRightsSet{1} << (drRestore + 1)) - 1;

struct TConfigNameLess {
  bool operator()(const std::string& A, const std::string& B) const;
};
template <typename T>
using TConfigList = std::map<std::string, T, TConfigNameLess>;

struct TConfigUser {
  std::string FullName{};
  std::string Password{};
  std::string Description{};
  bool Administrator = false;
  uint16_t MaxConnections = 100;
  uint16_t CurConnections = 0;  // not stored

  void WriteToBuffer(TConfigBuffer& Buffer) const;
  void ReadFromBuffer(TConfigBuffer& Buffer, int64_t Version);
};

struct TConfigDatabaseUser {
  TRightsSet Rights = RightBit(drRead);
};
struct TConfigProcedureUser {
  TRightsSet Rights = RightBit(prExecute);
};

struct TConfigDatabase {
  std::string Path{};  // as entered, "\" turned into "/"
  std::string Description{};
  TConfigList<TConfigDatabaseUser> AuthorizedUsers{};

  void WriteToBuffer(TConfigBuffer& Buffer) const;
  void ReadFromBuffer(TConfigBuffer& Buffer, int64_t Version);
};

struct TConfigProcedure {
  std::string Description{};
  TConfigList<TConfigProcedureUser> AuthorizedUsers{};

  void WriteToBuffer(TConfigBuffer& Buffer) const;
  void ReadFromBuffer(TConfigBuffer& Buffer, int64_t Version);
};

// TConfigDays: index 0 = Sunday; TConfigMonths: index 0 = January.

struct TConfigSchedule {
  std::string Description{};
  TEventRunType RunType = rtOnce;
  plat::TDateTime StartDate = 0;
  plat::TDateTime EndDate = 0;
  plat::TDateTime StartTime = 0;
  plat::TDateTime EndTime = 0;
  uint16_t Interval = 0;
  TConfigDays Days{};
  uint8_t DayOfMonth = 1;  // 1..31, or 32..36: first..fourth, last DayOfWeek
  uint8_t DayOfWeek = 1;   // 1 = Sunday
  TConfigMonths Months{};
};

struct TConfigEvent {
  TConfigSchedule Schedule{};
  plat::TDateTime LastRun = 0;  // 0 = never
  bool InProgress = false;      // not stored
  plat::TDateTime StartRun = 0; // not stored

  void WriteToBuffer(TConfigBuffer& Buffer) const;
  void ReadFromBuffer(TConfigBuffer& Buffer);
};

struct TConfigSettings {
  bool DenyLogins = false;
  uint16_t MaxConnections = 5;
  uint16_t Timeout = 300;
  uint16_t DeadSessionInterval = 30;
  uint16_t DeadSessionExpires = 43200;
  uint16_t MaxDeadSessions = 64;
  std::string TemporaryDirectory{};
};

// What keeps one client, unlucky or hostile, from taking the server away
// from the others. Stored after the events (config_file_format.h); not part
// of the settings the administration requests move, so they keep their
// values when those change.
struct TConfigLimits {
  // Seconds a dead session keeps an open transaction and its record, table
  // and semaphore locks before they are rolled back and released; 0: until
  // the session goes.
  uint16_t DeadSessionLockGrace = 30;
  // Connections without a session from one address; 0: no limit.
  uint16_t MaxSessionlessPerAddress = 8;
  // Seconds a connection without a session may wait silently for its next
  // request (at least 1).
  uint16_t SessionlessTimeout = 5;
  // Milliseconds the first failed login from an address is delayed; each
  // further failure doubles it, up to MaxLoginFailureDelay. 0: no delay.
  uint16_t LoginFailureDelay = 250;
  uint16_t MaxLoginFailureDelay = 8000;
  // MiB a statement may take while it is parsed and prepared; 0: no bound.
  uint16_t MaxStatementMemory = 64;

  bool operator==(const TConfigLimits&) const = default;
};

// The limits by name, in the order of their stored record.
struct TConfigLimitField {
  std::string_view Name;
  uint16_t TConfigLimits::*Value;
};
inline constexpr std::array<TConfigLimitField, 6> kConfigLimitFields{{
    {"DeadSessionLockGrace", &TConfigLimits::DeadSessionLockGrace},
    {"MaxSessionlessPerAddress", &TConfigLimits::MaxSessionlessPerAddress},
    {"SessionlessTimeout", &TConfigLimits::SessionlessTimeout},
    {"LoginFailureDelay", &TConfigLimits::LoginFailureDelay},
    {"MaxLoginFailureDelay", &TConfigLimits::MaxLoginFailureDelay},
    {"MaxStatementMemory", &TConfigLimits::MaxStatementMemory},
}};

struct TConfigState {
  std::vector<std::string> AuthorizedAddresses{};
  std::vector<std::string> BlockedAddresses{};
  TConfigSettings Settings{};
  TConfigLimits Limits{};
  TConfigList<TConfigUser> Users{};
  TConfigList<TConfigDatabase> Databases{};
  TConfigList<TConfigProcedure> Procedures{};
  TConfigList<TConfigEvent> Events{};
};

}  // namespace nimbra
