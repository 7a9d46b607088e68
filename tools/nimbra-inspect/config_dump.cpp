// config: a server configuration file as text, read with the file format's
// own bounded reader; user passwords are masked.
#include <fstream>
#include <iterator>

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/server/config_file_format.h"
#include "tools/nimbra-inspect/inspect_commands.h"

namespace nimbra::inspect {

namespace {

// Writes one digit per element in array order with no separator, so {true, false, true} gives
// "101" and the length of the text equals Count.
std::string Flags(const bool* Values, size_t Count) {
  std::string text;
  for (size_t i = 0; i < Count; ++i) text += Values[i] ? '1' : '0';
  return text;
}

// Pads to at least four hex digits: 0x1F prints as "0x001F". A wider value prints in full, since
// sixteen characters also hold "0x", eight digits and the terminator.
std::string Rights(TRightsSet Rights) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(Rights));
  return text;
}

// Fixed notation with six decimals, so 1.5 prints as "1.500000". A number too long for the buffer
// loses its tail, because snprintf stops at 39 characters.
std::string Number(double Value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.6f", Value);
  return text;
}

// Serves databases and procedures alike; the entry type needs only a Rights member that converts
// to TRightsSet. The lines take the indentation that the caller has opened.
template <typename TEntry>
void DumpEntries(const TConfigList<TEntry>& Entries, TReport& Report) {
  for (const auto& [name, entry] : Entries) Report.Line("entry " + QuotedText(name) + " rights " + Rights(entry.Rights));
}

void DumpSettings(const TConfigState& S, TReport& Report) {
  for (const std::string& p : S.AuthorizedAddresses) Report.Field("authorized", QuotedText(p));
  for (const std::string& p : S.BlockedAddresses) Report.Field("blocked", QuotedText(p));
  Report.Field("DenyLogins", S.Settings.DenyLogins ? 1 : 0);
  Report.Field("MaxConnections", S.Settings.MaxConnections);
  Report.Field("Timeout", S.Settings.Timeout);
  Report.Field("DeadSessionInterval", S.Settings.DeadSessionInterval);
  Report.Field("DeadSessionExpires", S.Settings.DeadSessionExpires);
  Report.Field("MaxDeadSessions", S.Settings.MaxDeadSessions);
  Report.Field("TemporaryDirectory", QuotedText(S.Settings.TemporaryDirectory));
  // Each limit is reached through the member pointer in its table row, so a row added to
  // kConfigLimitFields shows up here without a change to this function.
  for (const TConfigLimitField& field : kConfigLimitFields) Report.Field(field.Name, S.Limits.*field.Value);
}

void DumpUsers(const TConfigState& S, TReport& Report) {
  for (const auto& [name, user] : S.Users) {
    Report.Field("user", QuotedText(name));
    // Opened after the user line and closed at the end of each pass, so the name stays on the
    // outer level and only its fields are indented.
    TIndented nested(Report);
    Report.Field("FullName", QuotedText(user.FullName));
    Report.Field("Password", user.Password.empty() ? "(empty)" : "(set)");
    Report.Field("Description", QuotedText(user.Description));
    Report.Field("Administrator", user.Administrator ? 1 : 0);
    Report.Field("MaxConnections", user.MaxConnections);
  }
}

void DumpDatabasesAndProcedures(const TConfigState& S, TReport& Report) {
  for (const auto& [name, database] : S.Databases) {
    Report.Field("database", QuotedText(name));
    TIndented nested(Report);
    Report.Field("Description", QuotedText(database.Description));
    Report.Field("Path", QuotedText(database.Path));
    DumpEntries(database.AuthorizedUsers, Report);
  }
  for (const auto& [name, procedure] : S.Procedures) {
    Report.Field("procedure", QuotedText(name));
    TIndented nested(Report);
    Report.Field("Description", QuotedText(procedure.Description));
    DumpEntries(procedure.AuthorizedUsers, Report);
  }
}

void DumpEvents(const TConfigState& S, TReport& Report) {
  for (const auto& [name, event] : S.Events) {
    // LastRun is kept on the event itself, beside the schedule, which is why it alone is read from
    // event below.
    const TConfigSchedule& s = event.Schedule;
    Report.Field("event", QuotedText(name));
    TIndented nested(Report);
    Report.Field("Description", QuotedText(s.Description));
    Report.Field("RunType", s.RunType);
    Report.Field("StartDate", Number(s.StartDate));
    Report.Field("EndDate", Number(s.EndDate));
    Report.Field("StartTime", Number(s.StartTime));
    Report.Field("EndTime", Number(s.EndTime));
    Report.Field("Interval", s.Interval);
    Report.Field("Days", Flags(s.Days.data(), s.Days.size()));
    Report.Field("DayOfMonth", s.DayOfMonth);
    Report.Field("DayOfWeek", s.DayOfWeek);
    Report.Field("Months", Flags(s.Months.data(), s.Months.size()));
    Report.Field("LastRun", Number(event.LastRun));
  }
}

}  // namespace

// The result tells only whether the file could be opened. A file that opens but does not decode
// still returns true, and the failure is left in the report as an error line.
bool DumpConfig(const std::string& Path, const std::string& Password, TReport& Report) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> bytes;
  char chunk[65536];
  // The last, short read fails but still delivers bytes, hence the gcount test. A file of 70000
  // bytes gives 65536, then 4464 with a failed read, then 0, which ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    // Bounds the memory used: a file of exactly the limit is read whole, and a longer one leaves
    // at most one chunk more than the limit in the buffer.
    if (bytes.size() > kMaxConfigFileBytes) break;
  }
  TDataEngine engine;
  uint8_t key[16];
  MD5DigestToBytes(MD5String(Password), key);
  TCryptoState cipher = engine.CryptoInit(key, sizeof key);
  int64_t version = 0;
  try {
    // The whole state is decoded before the first line is printed, so a file that fails to decode
    // leaves an error line and no partial dump.
    const TConfigState state = DecodeConfigFile(bytes, engine, cipher, &version);
    Report.Field("version", version);
    DumpSettings(state, Report);
    DumpUsers(state, Report);
    DumpDatabasesAndProcedures(state, Report);
    DumpEvents(state, Report);
  } catch (const ENIMBRAEngineError& e) {
    // Keeps the engine's own code. The message names both causes because this handler does not
    // tell damage from a wrong key.
    Report.Error(e.ErrorCode(), "configuration file corrupted, or another password");
  } catch (const std::exception& e) {
    // Other exceptions carry no engine code, so NIMBRA_READERR stands in and the exception's text
    // gives the detail.
    Report.Error(NIMBRA_READERR, std::string("configuration file corrupted: ") + e.what());
  }
  return true;
}

}  // namespace nimbra::inspect
