// The configuration file's three generations: golden bytes of the plain body
// and of each generation's file, what each older generation leaves out, and
// a table of damaged files that must fail cleanly.
#include "engine/server/config_file_format.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/data_engine.h"
#include "engine/core/get_engine.h"
#include "engine/storage/le_bytes.h"
#include "testkit/allocation_watch.h"
#include "testkit/build_path.h"
#include "testkit/golden.h"

namespace nimbra {
namespace {

std::string AsText(const std::vector<uint8_t>& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }

// The key is the 16-byte MD5 digest of the password, so equal passwords give equal keys. Decode
// and the file builders below use the same password.
TCryptoState CipherFor(std::string_view Password) {
  uint8_t key[16];
  MD5DigestToBytes(MD5String(Password), key);
  return GetEngine().CryptoInit(key, 16);
}

TConfigState EmptyState() {
  TConfigState state;
  // Set here so that the golden bytes of the empty body do not depend on the default directory.
  state.Settings.TemporaryDirectory = "/tmp/";
  return state;
}

// One of each item, as the fixtures of every generation hold them.
TConfigState SampleState() {
  TConfigState state = EmptyState();
  state.AuthorizedAddresses = {"127.0.0.*", "10.*"};
  state.BlockedAddresses = {"10.0.0.9"};
  state.Users.emplace("Admin", TConfigUser{.FullName = "Server Administrator", .Password = "QRwelko",
                                           .Description = "admin", .Administrator = true});
  // A limit of 3 differs from the 100 that a file without this field reads back as, so the tests
  // can tell whether it was stored.
  state.Users.emplace("bob", TConfigUser{.Password = "pw", .MaxConnections = 3});
  TConfigDatabase lager{.Path = "data/Lager", .Description = "stock"};
  lager.AuthorizedUsers.emplace("*", TConfigDatabaseUser{});
  // Full rights also show the narrowing in the oldest format, which keeps only their low byte,
  // 0xFF.
  lager.AuthorizedUsers.emplace("bob", TConfigDatabaseUser{kAllDatabaseRights});
  state.Databases.emplace("Lager", lager);
  TConfigProcedure mail{.Description = "sends mail"};
  mail.AuthorizedUsers.emplace("bob", TConfigProcedureUser{});
  state.Procedures.emplace("Mail", mail);
  TConfigEvent nightly;
  nightly.Schedule = {.Description = "nightly", .RunType = rtDaily, .StartDate = 46000, .EndDate = 47000,
                      .StartTime = 0.125, .EndTime = 0.25, .Interval = 5};
  // One day flag set and the next left clear gives the event record unequal neighbouring flags.
  nightly.Schedule.Days[0] = true;
  nightly.Schedule.Months.fill(true);
  nightly.LastRun = 46010.5;
  state.Events.emplace("Nightly", nightly);
  return state;
}

// A file of an older protected generation, built field by field.
std::vector<uint8_t> OlderProtectedFile(int64_t Version, const TConfigState& S) {
  // Written by hand because WritePlainConfigBody knows only the current layout. The version tests
  // below switch single fields on: 40400 gets none of them, while 42200 gets all but the procedure
  // description.
  TConfigBuffer body;
  for (const auto* list : {&S.AuthorizedAddresses, &S.BlockedAddresses}) {
    body.WriteInt32(static_cast<int32_t>(list->size()));
    for (const std::string& p : *list) body.WriteString(p);
  }
  // DenyLogins is written as a plain 0, which fits the sample, since it never turns that setting
  // on.
  body.WriteByte(0);
  for (uint16_t v : {S.Settings.MaxConnections, S.Settings.Timeout, S.Settings.DeadSessionInterval,
                     S.Settings.DeadSessionExpires, S.Settings.MaxDeadSessions}) {
    body.WriteUInt16(v);
  }
  body.WriteString(S.Settings.TemporaryDirectory);
  body.WriteInt32(static_cast<int32_t>(S.Users.size()));
  for (const auto& [name, u] : S.Users) {
    body.WriteString(name);
    for (const std::string* t : {&u.FullName, &u.Password, &u.Description}) body.WriteString(*t);
    body.WriteByte(u.Administrator);
    if (Version >= 40900) body.WriteUInt16(u.MaxConnections);
  }
  body.WriteInt32(static_cast<int32_t>(S.Databases.size()));
  for (const auto& [name, d] : S.Databases) {
    body.WriteString(name);
    // The description goes before the path, so a reader that expected it in an older file would
    // take the path for the description.
    if (Version >= 42200) body.WriteString(d.Description);
    body.WriteString(d.Path);
    body.WriteInt32(static_cast<int32_t>(d.AuthorizedUsers.size()));
    for (const auto& [user, e] : d.AuthorizedUsers) {
      body.WriteString(user);
      body.WriteInt32(static_cast<int32_t>(e.Rights));
    }
  }
  // For versions below 40500 the whole section is left out, including its count, and the event
  // count follows the databases directly.
  if (Version >= 40500) {
    body.WriteInt32(static_cast<int32_t>(S.Procedures.size()));
    for (const auto& [name, p] : S.Procedures) {
      body.WriteString(name);
      if (Version >= 42300) body.WriteString(p.Description);
      body.WriteInt32(static_cast<int32_t>(p.AuthorizedUsers.size()));
      for (const auto& [user, e] : p.AuthorizedUsers) {
        body.WriteString(user);
        body.WriteInt32(static_cast<int32_t>(e.Rights));
      }
    }
  }
  body.WriteInt32(static_cast<int32_t>(S.Events.size()));
  for (const auto& [name, e] : S.Events) {
    body.WriteString(name);
    // Events go through the current writer, as their reader takes no version: the record is the
    // same in each protected generation.
    e.WriteToBuffer(body);
  }
  // No limits record is added after the events, so these files also show that a body without one
  // is accepted.
  std::vector<uint8_t> packed = GetEngine().Compress(body.Bytes().data(), body.Bytes().size(), 9);
  TCryptoState cipher = CipherFor("quimbyfrost");
  GetEngine().Encrypt(cipher, packed.data(), packed.size());
  std::vector<uint8_t> file(8);
  PutLE64(file.data(), static_cast<uint64_t>(Version));
  file.insert(file.end(), packed.begin(), packed.end());
  return file;
}

// The oldest generation: plain, short scrambled strings, no procedures or
// events, one byte of rights.
std::vector<uint8_t> OldestFile(const TConfigState& S) {
  TConfigBuffer b;
  // Binds the scramble pair once, so that each string of this generation uses the pair ReadOld
  // expects.
  const auto text = [&](std::string_view t) { b.WriteShortString(t, kOldConfigScrambleKey, kOldConfigScrambleSeed); };
  for (const auto* list : {&S.AuthorizedAddresses, &S.BlockedAddresses}) {
    b.WriteInt32(static_cast<int32_t>(list->size()));
    for (const std::string& p : *list) text(p);
  }
  b.WriteByte(0);
  for (uint16_t v : {S.Settings.MaxConnections, S.Settings.Timeout, S.Settings.DeadSessionInterval,
                     S.Settings.DeadSessionExpires, S.Settings.MaxDeadSessions}) {
    b.WriteUInt16(v);
  }
  text(S.Settings.TemporaryDirectory);
  b.WriteInt32(static_cast<int32_t>(S.Users.size()));
  for (const auto& [name, u] : S.Users) {
    for (std::string_view t : {std::string_view(name), std::string_view(u.FullName), std::string_view(u.Password),
                               std::string_view(u.Description)}) {
      text(t);
    }
    b.WriteByte(u.Administrator);
  }
  b.WriteInt32(static_cast<int32_t>(S.Databases.size()));
  for (const auto& [name, d] : S.Databases) {
    text(name);
    text(d.Path);
    b.WriteInt32(static_cast<int32_t>(d.AuthorizedUsers.size()));
    for (const auto& [user, e] : d.AuthorizedUsers) {
      text(user);
      // Rights shrink from the 32 bits of the later formats to one byte; full rights become 0xFF.
      b.WriteByte(static_cast<uint8_t>(e.Rights));
    }
  }
  std::vector<uint8_t> file(8);
  // 30000 lies below the protected generations, so the decoder reads the body directly and the
  // bytes are appended without compression or cipher.
  PutLE64(file.data(), 30000);
  file.insert(file.end(), b.Bytes().begin(), b.Bytes().end());
  return file;
}

// A fixture file of testdata, written with NIMBRA_UPDATE_GOLDENS=1.
std::vector<uint8_t> Fixture(const std::string& Name, const std::vector<uint8_t>& Made) {
  const std::string path = testkit::BuildPath("NIMBRA_SERVER_TESTDATA") + "/corpus_server_config/" + Name;
  if (const char* update = std::getenv("NIMBRA_UPDATE_GOLDENS"); update != nullptr && std::string(update) == "1") {
    // The stream is a temporary that closes at the end of this statement, so the data is on disk
    // before it is opened for reading below.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(Made.data()), Made.size());
  }
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TConfigState Decode(const std::vector<uint8_t>& File, int64_t* Version = nullptr) {
  // A new cipher state for each call, so no decode depends on what an earlier one did.
  TCryptoState cipher = CipherFor("quimbyfrost");
  return DecodeConfigFile(File, GetEngine(), cipher, Version);
}

// A protected file around a plain body that Edit changes.
std::vector<uint8_t> WithBody(void (*Edit)(std::vector<uint8_t>&)) {
  std::vector<uint8_t> body = WritePlainConfigBody(SampleState());
  Edit(body);
  std::vector<uint8_t> packed = GetEngine().Compress(body.data(), body.size(), 9);
  TCryptoState cipher = CipherFor("quimbyfrost");
  GetEngine().Encrypt(cipher, packed.data(), packed.size());
  std::vector<uint8_t> file(8);
  PutLE64(file.data(), 44400);
  file.insert(file.end(), packed.begin(), packed.end());
  return file;
}

TEST(ConfigFileFormat, GoldenPlainBodyOfAnEmptyConfiguration) {
  // Reads as two zero pattern counts, DenyLogins 0, the settings 5, 300, 30, 43200 and 64 (C0 A8
  // is 0xA8C0), length 5 with "/tmp/", then four zero counts for users, databases, procedures and
  // events.
  EXPECT_GOLDEN_BYTES(AsText(WritePlainConfigBody(EmptyState())),
                      "00 00 00 00 00 00 00 00 00 05 00 2C 01 1E 00 C0 A8 40 00 05 00 00 00 2F 74 6D 70 2F"
                      " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

// The limits follow the events only when one differs from its default: a
// configuration of default limits keeps the format earlier engines read.
TEST(ConfigFileFormat, LimitsFollowTheEventsOnlyWhenChanged) {
  const std::vector<uint8_t> plain = WritePlainConfigBody(EmptyState());
  TConfigState changed = EmptyState();
  // Distinct values expose swapped fields, and 0x1234 shows the byte order by coming out as 34 12.
  changed.Limits = {.DeadSessionLockGrace = 1, .MaxSessionlessPerAddress = 2, .SessionlessTimeout = 3,
                    .LoginFailureDelay = 4, .MaxLoginFailureDelay = 0x1234, .MaxStatementMemory = 0};
  const std::vector<uint8_t> body = WritePlainConfigBody(changed);
  // The growth is 16 bytes: a 4-byte size and six 2-byte fields.
  ASSERT_EQ(body.size(), plain.size() + 4 + kConfigLimitsRecordBytes);
  // Everything before the record must be untouched, since the limits are purely an addition at the
  // end.
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), body.begin()));
  EXPECT_GOLDEN_BYTES(AsText({body.begin() + static_cast<std::ptrdiff_t>(plain.size()), body.end()}),
                      "0C 00 00 00 01 00 02 00 03 00 04 00 34 12 00 00");
}

TEST(ConfigFileFormat, LimitsReadBackAndALaterLongerRecordKeepsOurFields) {
  TConfigState state = SampleState();
  // Two of the six limits change, yet the whole record is stored, so the untouched ones must come
  // back as well.
  state.Limits.DeadSessionLockGrace = 7;
  state.Limits.MaxStatementMemory = 9;
  TCryptoState cipher = CipherFor("quimbyfrost");
  EXPECT_EQ(Decode(EncodeConfigFile(state, GetEngine(), cipher)).Limits, state.Limits);

  const std::vector<uint8_t> longer = WithBody([](std::vector<uint8_t>& b) {
    TConfigBuffer limits;
    // The record claims 16 bytes: six known fields and two extra ones. If the reader did not skip
    // the 4 extra bytes, they would count as trailing bytes and the decode would throw. The sample
    // has default limits, so its body ends with the events and the record can simply be appended.
    limits.WriteInt32(16);
    for (uint16_t v : {11, 12, 13, 14, 15, 16, 0xEEEE, 0xEEEE}) limits.WriteUInt16(v);
    b.insert(b.end(), limits.Bytes().begin(), limits.Bytes().end());
  });
  const TConfigLimits read = Decode(longer).Limits;
  EXPECT_EQ(read, (TConfigLimits{11, 12, 13, 14, 15, 16}));
}

TEST(ConfigFileFormat, TheEventIntervalSlotCopiesTheFirstTwoDayFlags) {
  TConfigEvent event;
  event.Schedule.Interval = 5;
  event.Schedule.Days[0] = true;
  TConfigBuffer buffer;
  event.WriteToBuffer(buffer);
  ASSERT_EQ(buffer.Bytes().size(), 4u + 66u);
  // Offsets 37 to 40 hold the interval 5 as 05 00, then 01 00: Days[0] is set and Days[1] is not.
  EXPECT_GOLDEN_BYTES(AsText({buffer.Bytes().begin() + 4 + 33, buffer.Bytes().begin() + 4 + 37}), "05 00 01 00");
}

TEST(ConfigFileFormat, TheCurrentGenerationRoundTripsAndMatchesItsFixture) {
  TCryptoState cipher = CipherFor("quimbyfrost");
  const std::vector<uint8_t> file = EncodeConfigFile(SampleState(), GetEngine(), cipher);
  // Compares whole files, so a change in compression level, cipher or layout shows up here even
  // when the round trip still works.
  EXPECT_EQ(Fixture("current_444.scf", file), file);
  // 44400 is 0xAD70, stored low byte first.
  EXPECT_GOLDEN_BYTES(AsText({file.begin(), file.begin() + 8}), "70 AD 00 00 00 00 00 00");
  int64_t version = 0;
  const TConfigState back = Decode(file, &version);
  EXPECT_EQ(version, 44400);
  // Comparing the encoded bodies covers each field that reaches the file, without comparing the
  // items one by one.
  EXPECT_EQ(WritePlainConfigBody(back), WritePlainConfigBody(SampleState()));
  // The sample's body holds no limits record, so the decoded limits have to come from the
  // defaults.
  EXPECT_EQ(back.Limits, TConfigLimits{});
}

TEST(ConfigFileFormat, OlderGenerationsReadWithTheirFieldsLeftOut) {
  const TConfigState sample = SampleState();
  const TConfigState v404 = Decode(Fixture("protected_404.scf", OlderProtectedFile(40400, sample)));
  EXPECT_TRUE(v404.Procedures.empty());
  EXPECT_EQ(v404.Users.at("bob").MaxConnections, 100);
  EXPECT_EQ(v404.Databases.at("Lager").Description, "");
  // Looked up as "BOB" although stored as "bob": names are found regardless of case, also after
  // decoding. The event lookup below relies on the same rule.
  EXPECT_EQ(v404.Databases.at("Lager").AuthorizedUsers.at("BOB").Rights, kAllDatabaseRights);
  // The events come last, so a correct value here also shows that the missing procedure section
  // did not shift the reader.
  EXPECT_EQ(v404.Events.at("nightly").LastRun, 46010.5);

  const TConfigState v422 = Decode(Fixture("protected_422.scf", OlderProtectedFile(42200, sample)));
  EXPECT_EQ(v422.Databases.at("Lager").Description, "stock");
  // Version 42200 lies between the two description changes: databases already have one, procedures
  // do not yet.
  EXPECT_EQ(v422.Procedures.at("Mail").Description, "");
  EXPECT_EQ(v422.Users.at("bob").MaxConnections, 3);

  const TConfigState old = Decode(Fixture("oldest_300.scf", OldestFile(sample)));
  EXPECT_EQ(old.AuthorizedAddresses, sample.AuthorizedAddresses);
  EXPECT_EQ(old.Users.at("Admin").Password, "QRwelko");
  EXPECT_EQ(old.Databases.at("Lager").Path, "data/Lager");
  // The single rights byte is widened as it stands, so full rights read back as 0xFF and not as
  // kAllDatabaseRights.
  EXPECT_EQ(old.Databases.at("Lager").AuthorizedUsers.at("bob").Rights, 0xFFu);
  EXPECT_TRUE(old.Events.empty());
}

TEST(ConfigFileFormat, AWrongPasswordCannotReadTheFile) {
  TCryptoState ours = CipherFor("quimbyfrost");
  TCryptoState other = CipherFor("other");
  const std::vector<uint8_t> file = EncodeConfigFile(SampleState(), GetEngine(), ours);
  // The file holds no password check of its own. The wrong key yields bytes that the decompressor
  // or the body reader refuses, so the type of the exception is left open.
  EXPECT_ANY_THROW(DecodeConfigFile(file, GetEngine(), other));
}

TEST(ConfigFileFormat, DamagedFilesFailWithoutOversizedAllocations) {
  TCryptoState cipher = CipherFor("quimbyfrost");
  const std::vector<uint8_t> good = EncodeConfigFile(SampleState(), GetEngine(), cipher);
  // 64 MiB of zeros, four times kMaxConfigBodyBytes, pack into a small stream, which makes a file
  // that passes the size check but inflates beyond the limit.
  std::vector<uint8_t> zeros(64 << 20, 0);
  const std::vector<uint8_t> bomb_body = GetEngine().Compress(zeros.data(), zeros.size(), 9);
  zeros = {};
  struct Case {
    const char* Name;
    std::vector<uint8_t> File;
  } cases[] = {
      {"empty", {}},
      {"version only, protected", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
      {"cut", std::vector<uint8_t>(good.begin(), good.end() - 5)},
      {"negative version", WithBody([](auto&) {})},
      {"negative count", WithBody([](auto& b) { PutLEInt32(b.data(), -1); })},
      {"count past the end", WithBody([](auto& b) { PutLEInt32(b.data(), 0x10000000); })},
      {"string past the end", WithBody([](auto& b) { PutLEInt32(b.data() + 4, 0x7FFFFFF0); })},
      {"negative string length", WithBody([](auto& b) { PutLEInt32(b.data() + 4, -4); })},
      {"trailing bytes", WithBody([](auto& b) { b.push_back(0); })},
      {"limits record too short", WithBody([](auto& b) {
         // The size field says 10, enough for five fields only and below the required 12.
         const uint8_t record[] = {10, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0};
         b.insert(b.end(), std::begin(record), std::end(record));
       })},
      {"limits record past the end", WithBody([](auto& b) {
         // The size field says 14 but only 12 bytes follow, so the record reaches past the end of
         // the body.
         const uint8_t record[] = {14, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0};
         b.insert(b.end(), std::begin(record), std::end(record));
       })},
      {"limits record then trailing bytes", WithBody([](auto& b) {
         // A complete 12-byte record followed by a stray 9; the record reads well and the final
         // check for leftover bytes must object.
         const uint8_t record[] = {12, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 9};
         b.insert(b.end(), std::begin(record), std::end(record));
       })},
      {"body cut", WithBody([](auto& b) { b.resize(b.size() - 3); })},
      {"oldest cut", [] {
         // The missing 4 bytes belong to the user entries of the last database, so reading there
         // asks for more than is left.
         std::vector<uint8_t> f = OldestFile(SampleState());
         f.resize(f.size() - 4);
         return f;
       }()},
      {"bomb", [&] {
         std::vector<uint8_t> f(8);
         PutLE64(f.data(), 44400);
         // Copied because Encrypt works in place. With the right password the stream deciphers
         // correctly, so it is the inflation limit that stops it.
         std::vector<uint8_t> body = bomb_body;
         TCryptoState c = CipherFor("quimbyfrost");
         GetEngine().Encrypt(c, body.data(), body.size());
         f.insert(f.end(), body.begin(), body.end());
         return f;
       }()},
  };
  // Index 3 is the "negative version" case, whose body is intact and whose version is overwritten
  // here; a case inserted before it would need this index moved.
  PutLE64(cases[3].File.data(), static_cast<uint64_t>(-1));
  for (const Case& c : cases) {
    size_t largest = 0;
    // Shared by both branches below, so the exception is expected even where allocation sizes
    // cannot be observed.
    const auto decode = [&] { EXPECT_ANY_THROW(Decode(c.File)) << c.Name; };
    if (testkit::AllocationSizesObservable()) {
      largest = testkit::LargestAllocationDuring(decode);
      // The largest single allocation may reach the body limit plus 64 KiB of slack and the file's
      // own size. A buffer sized from a forged count such as 0x10000000 would exceed that.
      EXPECT_LE(largest, kMaxConfigBodyBytes + 65536 + c.File.size()) << c.Name;
    } else {
      decode();
    }
  }
}

}  // namespace
}  // namespace nimbra
