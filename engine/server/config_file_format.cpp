/*
 * Converts a whole TConfigState to the bytes of a configuration file and back. Encoding builds the
 * plain body section by section, compresses it, enciphers the result and puts the version in
 * front. Decoding reads that version first, because it decides whether the body is deciphered and
 * inflated or read directly as the oldest format. The body has no section markers, so the read
 * helpers must consume fields in exactly the order the write helpers produce them.
 */
#include "engine/server/config_file_format.h"

#include "engine/storage/le_bytes.h"

namespace nimbra {
namespace {

// The smallest encoded strings, an empty one being just its length field: 4 bytes here, 1 byte in
// the short form. ReadCount uses them to bound a count before any item is read.
constexpr size_t kMinStringBytes = 4;
constexpr size_t kMinShortStringBytes = 1;
constexpr int kConfigCompressionLevel = 9;

void WriteSettings(TConfigBuffer& Buffer, const TConfigSettings& S) {
  Buffer.WriteByte(S.DenyLogins ? 1 : 0);
  // This order is the file layout and must stay the same as the list in ReadNumbers; swapping two
  // entries in one place would silently exchange settings.
  for (uint16_t value : {S.MaxConnections, S.Timeout, S.DeadSessionInterval, S.DeadSessionExpires, S.MaxDeadSessions}) {
    Buffer.WriteUInt16(value);
  }
}

void ReadNumbers(TConfigBuffer& Buffer, TConfigSettings& S) {
  S.DenyLogins = Buffer.ReadByte() != 0;
  for (uint16_t* value : {&S.MaxConnections, &S.Timeout, &S.DeadSessionInterval, &S.DeadSessionExpires,
                          &S.MaxDeadSessions}) {
    *value = Buffer.ReadUInt16();
  }
}

// Only limits that differ from their defaults are stored, so that a file of
// default limits stays the format every earlier engine reads.
void WriteLimits(TConfigBuffer& Buffer, const TConfigLimits& Limits) {
  if (Limits == TConfigLimits{}) return;
  Buffer.WriteInt32(static_cast<int32_t>(kConfigLimitsRecordBytes));
  // The record follows the order of kConfigLimitFields, which ReadLimits walks too, so reordering
  // that table changes the file format.
  for (const TConfigLimitField& field : kConfigLimitFields) Buffer.WriteUInt16(Limits.*field.Value);
}

// A later engine's longer record keeps its own fields after ours: skipped.
void ReadLimits(TConfigBuffer& Buffer, TConfigLimits& Limits) {
  const int32_t size = Buffer.ReadInt32();
  // The lower bound also keeps the subtraction in the Skip below from wrapping. A size of 16
  // passes when 16 bytes are left: 12 are read as our fields and 4 are skipped.
  if (size < static_cast<int32_t>(kConfigLimitsRecordBytes) || static_cast<size_t>(size) > Buffer.Remaining()) {
    throw EConfigDamaged("configuration limits record out of range");
  }
  for (const TConfigLimitField& field : kConfigLimitFields) Limits.*field.Value = Buffer.ReadUInt16();
  Buffer.Skip(static_cast<size_t>(size) - kConfigLimitsRecordBytes);
}

void WritePatterns(TConfigBuffer& Buffer, const std::vector<std::string>& Patterns) {
  Buffer.WriteInt32(static_cast<int32_t>(Patterns.size()));
  for (const std::string& pattern : Patterns) Buffer.WriteString(pattern);
}

template <typename TItem>
void WriteItems(TConfigBuffer& Buffer, const TConfigList<TItem>& Items) {
  Buffer.WriteInt32(static_cast<int32_t>(Items.size()));
  for (const auto& [name, item] : Items) {
    Buffer.WriteString(name);
    item.WriteToBuffer(Buffer);
  }
}

// Each item is read into a fresh default item and kept under its name.
template <typename TItem, typename ReadOne>
void ReadItems(TConfigBuffer& Buffer, TConfigList<TItem>& Items, ReadOne Read) {
  // Every item begins with its name, so it takes at least the 4 bytes of a string length, whatever
  // its record holds.
  const int32_t count = Buffer.ReadCount(kMinStringBytes);
  for (int32_t i = 0; i < count; ++i) {
    std::string name = Buffer.ReadString();
    TItem item;
    Read(item);
    Items.emplace(std::move(name), std::move(item));
  }
}

// Mirrors WritePlainConfigBody, with Version passed on to the item readers whose records changed
// between generations.
void ReadPlainBody(TConfigBuffer& Buffer, int64_t Version, TConfigState& State) {
  for (auto* list : {&State.AuthorizedAddresses, &State.BlockedAddresses}) {
    const int32_t count = Buffer.ReadCount(kMinStringBytes);
    for (int32_t i = 0; i < count; ++i) list->push_back(Buffer.ReadString());
  }
  ReadNumbers(Buffer, State.Settings);
  State.Settings.TemporaryDirectory = Buffer.ReadString();
  ReadItems(Buffer, State.Users, [&](TConfigUser& u) { u.ReadFromBuffer(Buffer, Version); });
  ReadItems(Buffer, State.Databases, [&](TConfigDatabase& d) { d.ReadFromBuffer(Buffer, Version); });
  // Older bodies have no procedure section at all, not even a zero count; reading one would take
  // the event count for it.
  if (Version >= kConfigVersionProcedures) {
    ReadItems(Buffer, State.Procedures, [&](TConfigProcedure& p) { p.ReadFromBuffer(Buffer, Version); });
  }
  ReadItems(Buffer, State.Events, [&](TConfigEvent& e) { e.ReadFromBuffer(Buffer); });
  // Bytes left after the events can only be a limits record. Without them State.Limits keeps its
  // defaults, which is what WriteLimits means by writing nothing.
  if (Buffer.Remaining() != 0) ReadLimits(Buffer, State.Limits);
  if (Buffer.Remaining() != 0) throw EConfigDamaged("configuration body has trailing bytes");
}

std::string ReadOld(TConfigBuffer& Buffer) {
  return Buffer.ReadShortString(kOldConfigScrambleKey, kOldConfigScrambleSeed);
}

void ReadOldUsers(TConfigBuffer& Buffer, TConfigState& State) {
  const int32_t count = Buffer.ReadCount(kMinShortStringBytes);
  for (int32_t i = 0; i < count; ++i) {
    std::string name = ReadOld(Buffer);
    TConfigUser user;
    // These three strings come in the order of the file; fields the old format lacks keep the
    // defaults of a new TConfigUser.
    user.FullName = ReadOld(Buffer);
    user.Password = ReadOld(Buffer);
    user.Description = ReadOld(Buffer);
    user.Administrator = Buffer.ReadByte() != 0;
    State.Users.emplace(std::move(name), std::move(user));
  }
}

void ReadOldDatabases(TConfigBuffer& Buffer, TConfigState& State) {
  const int32_t count = Buffer.ReadCount(kMinShortStringBytes);
  for (int32_t i = 0; i < count; ++i) {
    std::string name = ReadOld(Buffer);
    TConfigDatabase database;
    database.Path = ReadOld(Buffer);
    // An entry is at least 2 bytes: the length byte of an empty name and the rights byte.
    const int32_t entries = Buffer.ReadCount(kMinShortStringBytes + 1);
    for (int32_t e = 0; e < entries; ++e) {
      // The name is read in its own statement because C++ does not fix the order in which the
      // arguments of emplace are evaluated, and the rights byte must be read second.
      std::string user = ReadOld(Buffer);
      database.AuthorizedUsers.emplace(std::move(user), TConfigDatabaseUser{Buffer.ReadByte()});
    }
    State.Databases.emplace(std::move(name), std::move(database));
  }
}

void ReadOldestBody(TConfigBuffer& Buffer, TConfigState& State) {
  for (auto* list : {&State.AuthorizedAddresses, &State.BlockedAddresses}) {
    const int32_t count = Buffer.ReadCount(kMinShortStringBytes);
    for (int32_t i = 0; i < count; ++i) list->push_back(ReadOld(Buffer));
  }
  ReadNumbers(Buffer, State.Settings);
  State.Settings.TemporaryDirectory = ReadOld(Buffer);
  ReadOldUsers(Buffer, State);
  ReadOldDatabases(Buffer, State);
}

}  // namespace

// Also used apart from the encoder to compare states by their bytes. The order of calls here is
// the format itself.
std::vector<uint8_t> WritePlainConfigBody(const TConfigState& State) {
  TConfigBuffer buffer;
  WritePatterns(buffer, State.AuthorizedAddresses);
  WritePatterns(buffer, State.BlockedAddresses);
  WriteSettings(buffer, State.Settings);
  buffer.WriteString(State.Settings.TemporaryDirectory);
  WriteItems(buffer, State.Users);
  WriteItems(buffer, State.Databases);
  WriteItems(buffer, State.Procedures);
  WriteItems(buffer, State.Events);
  WriteLimits(buffer, State.Limits);
  return buffer.Bytes();
}

std::vector<uint8_t> EncodeConfigFile(const TConfigState& State, const TEngineHooks& Hooks, TCryptoState& Cipher) {
  const std::vector<uint8_t> plain = WritePlainConfigBody(State);
  std::vector<uint8_t> body = Hooks.Compress(plain.data(), plain.size(), kConfigCompressionLevel);
  // Enciphering comes after compression, since enciphered bytes would hardly compress; decoding
  // undoes the two in reverse.
  Hooks.Encrypt(Cipher, body.data(), body.size());
  std::vector<uint8_t> file(kConfigVersionBytes);
  // The version stays outside the protected part, so that it can be read before the choice of how
  // to treat the body.
  PutLE64(file.data(), static_cast<uint64_t>(kConfigVersionCurrent));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

TConfigState DecodeConfigFile(const std::vector<uint8_t>& File, const TEngineHooks& Hooks, TCryptoState& Cipher,
                              int64_t* Version) {
  // Checked before GetLE64, which needs all 8 bytes. A file of exactly 8 bytes passes here with an
  // empty body.
  if (File.size() < kConfigVersionBytes || File.size() > kMaxConfigFileBytes) {
    throw EConfigDamaged("configuration file size out of range");
  }
  const auto version = static_cast<int64_t>(GetLE64(File.data()));
  // Stored before the remaining checks, so a caller still learns the version of a file whose body
  // turns out damaged.
  if (Version != nullptr) *Version = version;
  if (version < 0) throw EConfigDamaged("configuration file version out of range");
  // A copy, because Decrypt works in place and File is const.
  std::vector<uint8_t> body(File.begin() + kConfigVersionBytes, File.end());
  TConfigState state;
  if (version < kConfigVersionProtected) {
    TConfigBuffer buffer(std::move(body));
    ReadOldestBody(buffer, state);
    return state;
  }
  Hooks.Decrypt(Cipher, body.data(), body.size());
  // The limit is handed to Decompress so that a small file cannot inflate without bound before its
  // contents are checked.
  TConfigBuffer buffer(Hooks.Decompress(body.data(), body.size(), kMaxConfigBodyBytes));
  ReadPlainBody(buffer, version, state);
  return state;
}

}  // namespace nimbra
