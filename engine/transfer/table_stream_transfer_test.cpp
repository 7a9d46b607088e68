// The table stream: golden bytes of the fixture table, round trips in modes
// 0 and 1, hand-built streams of older versions, bad and cut streams with
// their detail texts and the records loaded before the fault.
#include "engine/transfer/table_stream_transfer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/append_batch.h"
#include "engine/storage/le_bytes.h"
#include "engine/transfer/transfer_test_fixture.h"
#include "testkit/allocation_watch.h"
#include "testkit/child_process.h"
#include "testkit/engine_error_code.h"
#include "testkit/repair_run.h"
#include "testkit/fixture_hex.h"
#include "testkit/fixture_table.h"

namespace nimbra {
namespace {

using transfertest::TransferTest;

// Saves small tables to byte streams, loads those streams or altered copies of them into other
// tables, and compares bytes, records, error texts, progress reports and lock state. The first
// group works on a two-record fixture table whose stream layout is fixed, so the tests patch or
// cut it at known offsets: 54 bytes of description, "Stuhl" in 24 bytes, then "Tisch". The second
// group loads a longer generated stream into a shared table and checks what reaches the files
// after success, a key violation and a process exit. Tests of failed loads also count the records
// stored before the fault. A cursor is closed before its table is verified.
std::string HexOf(const std::vector<uint8_t>& Bytes, size_t From, size_t Count) {
  std::string Out;
  static const char* kDigits = "0123456789ABCDEF";
  // The second bound stops at the end of the vector, so a stream that is too short gives a shorter
  // text and a failed comparison, not a read past the end.
  for (size_t i = From; i < From + Count && i < Bytes.size(); ++i) {
    if (!Out.empty()) Out.push_back(' ');
    // High half first: 0xAD gives 10 and 13, written as "AD".
    Out.push_back(kDigits[Bytes[i] >> 4]);
    Out.push_back(kDigits[Bytes[i] & 15]);
  }
  return Out;
}

class TableStreamTest : public TransferTest {
 protected:
  // The order matters: the folder must exist before the fixture files are written into it, and the
  // files must exist before the database and then the cursor are opened on them.
  TableStreamTest() {
    std::filesystem::create_directory(Path("fx"));
    testkit::WriteFixtureTable(Path("fx"));
    fixture_ = std::make_unique<testkit::TestDatabase>(engine_, Path("fx"), "Fixture");
    moebel_ = testkit::OpenTableCursor(fixture_->Directory(), "Moebel");
  }

  // An empty table with the fixture's fields (no unique index on Name, so
  // that loads can repeat).
 public:
  // Public because EditedCache, a free function, calls it through a reference to the test. Each
  // call in one test needs its own name, since it creates a new table in the same database.
  std::unique_ptr<TDataCursor> EmptyMoebel(const std::string& Name) {
    return Create({.Name = Name,
                   .Fields = {{.Name = "Name", .Length = 20},
                              {.Name = "Count", .DataType = kTypeInteger},
                              {.Name = "Memo", .DataType = kTypeBlob, .SubType = kSubTypeMemo}}});
  }


 protected:
  // Gives one text per record in the cursor's reading order, as name, count and memo size:
  // "Tisch/3/1000", or "Stuhl/-/0" where Count is NULL. A NULL memo and an empty one both show as
  // 0. The cursor is moved from wherever it stood.
  std::vector<std::string> NamesCountsMemos(TDataCursor& Cursor) {
    std::vector<std::string> Out;
    testkit::Row R(Cursor);
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(R.data()) == 0) {
      Out.push_back(R.Text("Name") + "/" + (R.IsNull("Count") ? "-" : std::to_string(R.Int("Count"))) + "/" +
                    std::to_string(R.Memo("Memo").size()));
    }
    return Out;
  }

  // Declared before moebel_, so it is destroyed after it: the cursor goes away while its database
  // still exists.
  std::unique_ptr<testkit::TestDatabase> fixture_;
  std::unique_ptr<TDataCursor> moebel_;
};

TEST_F(TableStreamTest, TheFixtureTableSavesToItsGoldenBytes) {
  // The description takes 16 bytes of signature, 8 of version, 2 of field count, then 9, 10 and 9
  // for the three fields, 54 in all. A field is its type, a two-byte size (15 00 is 21, one more
  // than Name's length of 20), one further byte, the name's length and the name.
  const std::vector<uint8_t> S = SaveToStream(*moebel_, TStreamMode::AllRecords, false);
  EXPECT_EQ(HexOf(S, 0, 54),
            "66 10 D8 B2 FF 0D 86 9E 74 C6 F7 E4 8B CF C5 BC 70 AD 00 00 00 00 00 00 03 00 "
            "01 15 00 00 04 4E 61 6D 65 06 04 00 00 05 43 6F 75 6E 74 03 08 00 00 04 4D 65 6D 6F");
  // "Stuhl": Name, Count NULL, Memo NULL.
  EXPECT_EQ(HexOf(S, 54, 22), "01 53 74 75 68 6C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  // The NULL bytes of Count and Memo. A NULL field is followed by no value, so "Stuhl" ends after
  // 22 + 2 = 24 bytes and "Tisch" starts at 54 + 24 = 78.
  EXPECT_EQ(HexOf(S, 76, 2), "00 00");
  // "Tisch": Name, Count 3, the memo as its length and 1,000 bytes.
  EXPECT_EQ(HexOf(S, 78, 6), "01 54 69 73 63 68");
  // Offset 100, after Name's NULL byte and 21 value bytes. Count is 01 and 03 00 00 00; the memo
  // is 01 and its length E8 03 00 00, low byte first, which is 0x03E8 = 1,000.
  EXPECT_EQ(HexOf(S, 78 + 22, 10), "01 03 00 00 00 01 E8 03 00 00");
  // 78 + 22 for Name, 5 for Count, 5 for the memo's NULL byte and length, and 1,000 memo bytes
  // make 1,110; nothing follows the last record.
  EXPECT_EQ(S.size(), 78u + 22 + 5 + 5 + 1000);
  const std::string Memo = testkit::FixtureMemo();
  EXPECT_EQ(std::string(S.end() - 1000, S.end()), Memo);
}

TEST_F(TableStreamTest, ModeZeroGivesNewIdentitiesModeOneKeepsThem) {
  const std::vector<uint8_t> S0 = SaveToStream(*moebel_, TStreamMode::AllRecords, false);
  const std::vector<uint8_t> S1 = SaveToStream(*moebel_, TStreamMode::WithRecordHeader, false);
  auto Plain = EmptyMoebel("Kopie0");
  LoadFromStream(*Plain, S0.data(), S0.size(), {});
  auto Exact = EmptyMoebel("Kopie1");
  LoadFromStream(*Exact, S1.data(), S1.size(), {.Mode = TStreamMode::WithRecordHeader});
  Exact->ForceRefresh();
  const std::vector<std::string> Expected{"Stuhl/-/0", "Tisch/3/1000"};
  EXPECT_EQ(NamesCountsMemos(*Plain), Expected);
  // The copy's primary index is on the record ID: "Tisch" (ID 1) comes first.
  EXPECT_EQ(NamesCountsMemos(*Exact), (std::vector<std::string>{"Tisch/3/1000", "Stuhl/-/0"}));
  // Collects pairs of record ID and record hash. A set is used because the tables compared read
  // their records in different orders: the fixture gives "Stuhl" first, the exact copy "Tisch".
  const auto Identities = [](TDataCursor& Cursor) {
    std::set<std::pair<int32_t, std::string>> Out;
    std::vector<uint8_t> R(Cursor.RecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(R.data()) == 0) {
      Out.emplace(TDataCursor::GetRecordID(R.data()), MD5DigestToStr(TDataCursor::GetRecordHash(R.data())));
    }
    return Out;
  };
  EXPECT_EQ(Identities(*Exact), Identities(*moebel_));
  EXPECT_NE(Identities(*Plain), Identities(*moebel_));
  // A stream written from the exact copy is the same stream again.
  EXPECT_EQ(SaveToStream(*Plain, TStreamMode::AllRecords, false), S0);
}

TEST_F(TableStreamTest, FieldsMatchByNameAndConvert) {
  const std::vector<uint8_t> S = SaveToStream(*moebel_, TStreamMode::AllRecords, false);
  // Differs from the stream on purpose: the fields stand in another order, Count is text instead
  // of an integer, and Extra has no counterpart in the stream, so its default must fill it.
  auto Narrow = Create({.Name = "Anders",
                        .Fields = {{.Name = "Count", .Length = 10},
                                   {.Name = "Name", .Length = 20},
                                   {.Name = "Memo", .DataType = kTypeBlob, .SubType = kSubTypeMemo},
                                   {.Name = "Extra", .DataType = kTypeInteger, .Default = "42"}}});
  LoadFromStream(*Narrow, S.data(), S.size(), {});
  testkit::Row R(*Narrow);
  Narrow->SetToBegin();
  ASSERT_EQ(Narrow->GetNextRecord(R.data()), 0);
  // The second read moves on to "Tisch", the record with a Count; "Stuhl" has NULL there and would
  // not show the conversion.
  ASSERT_EQ(Narrow->GetNextRecord(R.data()), 0);
  EXPECT_EQ(R.Text("Count"), "3");
  EXPECT_EQ(R.Int("Extra"), 42);
  // The opposite case: the stream's Count and Memo have no field to go to. That is an error, not a
  // skipped value, and it comes before the first record is stored.
  auto Lacking = Create({.Name = "Fehlt", .Fields = {{.Name = "Name", .Length = 20}}});
  EXPECT_EQ(testkit::EngineErrorCode([&] { LoadFromStream(*Lacking, S.data(), S.size(), {}); }), NIMBRA_OUTOFRANGE);
  EXPECT_EQ(Records(*Lacking).size(), 0u);
}

// Builds a stream of one integer field, Count, and one record with the value 7. Only Version
// decides the layout: from 40200 on, the field description has one more byte and the record gets a
// header, so such a stream must be loaded in mode 1 and an older one in mode 0.
std::vector<uint8_t> OldStream(int64_t Version) {
  std::vector<uint8_t> S(16);
  PutDigestBytes(S.data(), DefaultStreamSignature());
  uint8_t V[8];
  PutLE64(V, static_cast<uint64_t>(Version));
  S.insert(S.end(), V, V + 8);
  S.insert(S.end(), {1, 0});
  // The older description goes straight from the two-byte size (4, 0) to the name's length 5; the
  // other branch has one more 0 between them.
  if (Version < 40200) {
    S.insert(S.end(), {6, 4, 0, 5, 'C', 'o', 'u', 'n', 't'});
  } else {
    S.insert(S.end(), {6, 4, 0, 0, 5, 'C', 'o', 'u', 'n', 't'});
  }
  // Record header without hash (41700) or mode 0 (40100), then Count 7.
  if (Version >= 40200) S.insert(S.end(), {9, 0, 0, 0, 33, 0, 0, 0, 3});
  // The NULL byte 1 says that a value follows, then 7 as four bytes, low byte first.
  S.insert(S.end(), {1, 7, 0, 0, 0});
  return S;
}

TEST_F(TableStreamTest, StreamsOfOlderVersionsLoad) {
  auto A = EmptyMoebel("Alt1");
  const std::vector<uint8_t> V40100 = OldStream(40100);
  LoadFromStream(*A, V40100.data(), V40100.size(), {});
  auto B = EmptyMoebel("Alt2");
  const std::vector<uint8_t> V41700 = OldStream(41700);
  LoadFromStream(*B, V41700.data(), V41700.size(), {.Mode = TStreamMode::WithRecordHeader});
  B->ForceRefresh();
  // The stream has only Count, so Name stays empty and the memo has size 0.
  EXPECT_EQ(NamesCountsMemos(*A), std::vector<std::string>{"/7/0"});
  EXPECT_EQ(NamesCountsMemos(*B), std::vector<std::string>{"/7/0"});
  std::vector<uint8_t> R(B->RecordSize());
  B->SetToBegin();
  ASSERT_EQ(B->GetNextRecord(R.data()), 0);
  // 33 is the second four-byte number in the header built by OldStream, so a mode 1 load takes the
  // record ID from there.
  EXPECT_EQ(TDataCursor::GetRecordID(R.data()), 33);
}

// Turns a failed load into "code message", such as "11312 Invalid signature in stream data", and a
// successful one into an empty text. Only engine errors are caught; another exception fails the
// calling test.
std::string LoadDetail(TDataCursor& Cursor, const std::vector<uint8_t>& S, TStreamMode Mode) {
  try {
    LoadFromStream(Cursor, S.data(), S.size(), {.Mode = Mode});
  } catch (const ENIMBRAEngineError& E) {
    return std::to_string(E.ErrorCode()) + " " + E.ErrorMessage();
  }
  return "";
}

TEST_F(TableStreamTest, BadDescriptionsAndSignaturesAreRefusedBeforeAnyRecord) {
  // Each case below changes its own copy of this good stream, so that one fault alone decides the
  // error. All loads go into the same table, and the last check would therefore show any record
  // stored by an earlier one.
  std::vector<uint8_t> S = SaveToStream(*moebel_, TStreamMode::AllRecords, false);
  auto T = EmptyMoebel("Ziel");
  std::vector<uint8_t> Foreign = S;
  Foreign[3] ^= 1;
  EXPECT_EQ(LoadDetail(*T, Foreign, TStreamMode::AllRecords), "11312 Invalid signature in stream data");
  std::vector<uint8_t> BadType = S;
  // Offset 26 is the first byte after the field count, the type of Name.
  BadType[26] = 13;
  EXPECT_EQ(LoadDetail(*T, BadType, TStreamMode::AllRecords), "11312 Invalid field definitions in stream data");
  std::vector<uint8_t> BadSize = S;
  // Name's description takes 9 bytes from 26, so Count's starts at 35 with its type, and 36 is the
  // low byte of its size.
  BadSize[35 + 1] = 8;  // Count described with 8 bytes
  EXPECT_EQ(LoadDetail(*T, BadSize, TStreamMode::AllRecords), "11312 Invalid field definitions in stream data");
  std::vector<uint8_t> TooMany = S;
  // The field count is stored low byte first, so 01 04 reads as 0x0401 = 1,025.
  TooMany[24] = 0x01;
  TooMany[25] = 0x04;
  EXPECT_EQ(LoadDetail(*T, TooMany, TStreamMode::AllRecords), "11312 Invalid field count in stream data");
  // No fields: every record would take no bytes, and the load never ended.
  std::vector<uint8_t> NoFields(S.begin(), S.begin() + 24);
  NoFields.insert(NoFields.end(), {0x00, 0x00, 0x03, 0x00, 0x01});
  for (TStreamMode Mode : {TStreamMode::AllRecords, TStreamMode::WithRecordHeader, TStreamMode::ChangedRecords})
    EXPECT_EQ(LoadDetail(*T, NoFields, Mode), "11312 Invalid field count in stream data");
  std::vector<uint8_t> NegativeBlob = S;
  // Offset 106 is the memo's length: 100 is Count's NULL byte, 101 to 104 its value, 105 the
  // memo's NULL byte. The fault lies in the second record, so "Stuhl" is already stored, the one
  // record the check below finds.
  PutLEInt32(NegativeBlob.data() + 78 + 22 + 6, -1);
  EXPECT_EQ(LoadDetail(*T, NegativeBlob, TStreamMode::AllRecords), "11312 Invalid BLOB field size in stream data");
  EXPECT_EQ(NamesCountsMemos(*T), std::vector<std::string>{"Stuhl/-/0"});
}

// The item a cut at Offset falls in, for the fixture stream of a mode.
std::string ExpectedDetail(size_t Offset, bool Header) {
  // A mode 1 header is 25 bytes: the 9 that OldStream writes and a 16-byte hash.
  const size_t H = Header ? 25 : 0;
  const size_t Stuhl = 54, Tisch = Stuhl + H + 24;
  if (Offset < 16) return "Invalid signature in stream data";
  if (Offset < 24) return "Invalid engine version number in stream data";
  if (Offset < 26) return "Invalid field count in stream data";
  if (Offset < 54) return "Invalid field definitions in stream data";
  // From here on the offset is taken relative to its record. In mode 1 "Tisch" starts at 54 + 25 +
  // 24 = 103; a cut at 130 is 27 bytes into it, 2 past the header, and so falls in Name's value.
  const size_t Base = Offset < Tisch ? Stuhl : Tisch;
  size_t At = Offset - Base;
  if (At < H) return "Invalid record header in stream data";
  At -= H;
  // A cut at 22 leaves all of Name and nothing of Count, so the item that is missing is Count's
  // NULL byte. The offset counts the bytes present, and the error names the next one needed.
  if (At == 0 || At == 22) return "Invalid NULL byte in stream data";
  if (At < 22) return "Invalid data value in stream data";
  // Only 23 is left for "Stuhl": Count is NULL and has no value, so the next byte is the memo's
  // NULL byte.
  if (Base == Stuhl) return "Invalid NULL byte in stream data";
  if (At < 27) return "Invalid data value in stream data";
  if (At == 27) return "Invalid NULL byte in stream data";
  if (At < 32) return "Invalid BLOB field size in stream data";
  return "Invalid BLOB data value in stream data";
}

TEST_F(TableStreamTest, ACutStreamNamesTheItemAndKeepsTheCompleteRecords) {
  for (TStreamMode Mode : {TStreamMode::AllRecords, TStreamMode::WithRecordHeader}) {
    const bool Header = Mode == TStreamMode::WithRecordHeader;
    const std::vector<uint8_t> S = SaveToStream(*moebel_, Mode, false);
    const size_t Second = 54 + (Header ? 25 : 0) + 24;
    int Round = 0;
    auto T = EmptyMoebel("Cut" + std::to_string(int(Mode)));
    // Goes byte by byte until just over 40 bytes into the second record, then in steps of 97,
    // since cuts deep in the memo all give the same error. In mode 0 the memo starts 32 bytes into
    // the record, so each item before it is cut at each of its bytes.
    for (size_t Offset = 1; Offset < S.size(); Offset += (Offset > Second + 40 ? 97 : 1)) {
      if (Offset == 54 || Offset == Second) continue;  // a cut between records is a shorter stream
      // Mode 1 keeps record IDs: a table per load once a record is loaded.
      if (Header && Offset > Second) T = EmptyMoebel("Cut1_" + std::to_string(++Round));
      // In mode 0 the same table takes all the loads and gains a "Stuhl" from each cut past the
      // second record's start, so only the difference tells what this load added.
      const size_t Before = Records(*T).size();
      const std::vector<uint8_t> Cut(S.begin(), S.begin() + static_cast<ptrdiff_t>(Offset));
      ASSERT_EQ(LoadDetail(*T, Cut, Mode), "11312 " + ExpectedDetail(Offset, Header)) << Offset;
      T->ForceRefresh();
      ASSERT_EQ(Records(*T).size() - Before, Offset > Second ? 1u : 0u) << Offset;
    }
  }
}

// A cache of the fixture table: loaded in mode 1 and edited in
// cached-updates mode: "Regal" inserted, "Stuhl" changed, "Tisch" deleted.
std::unique_ptr<TDataCursor> EditedCache(TableStreamTest& Test, TDataCursor& Source);

TEST_F(TableStreamTest, EachModeSavesToItsGoldenFixture) {
  const auto Bytes = [](const std::vector<uint8_t>& S) { return std::string(S.begin(), S.end()); };
  EXPECT_TRUE(testkit::MatchesFixtureHex("moebel_mode0.stream.hex",
                                         Bytes(SaveToStream(*moebel_, TStreamMode::AllRecords, false)),
                                         "Moebel saved in mode 0 (primary index order)"));
  EXPECT_TRUE(testkit::MatchesFixtureHex("moebel_mode1.stream.hex",
                                         Bytes(SaveToStream(*moebel_, TStreamMode::WithRecordHeader, false)),
                                         "Moebel saved in mode 1 (record headers)"));
  auto Cache = EditedCache(*this, *moebel_);
  EXPECT_TRUE(testkit::MatchesFixtureHex("moebel_mode2.stream.hex",
                                         Bytes(SaveToStream(*Cache, TStreamMode::ChangedRecords, false)),
                                         "A cache of Moebel: Regal inserted, Stuhl changed, Tisch deleted (mode 2)"));
}

TEST_F(TableStreamTest, AModeTwoLoadAppliesExactlyTheChanges) {
  // The cache was filled in mode 1, so its records have the identities of the fixture's own, and
  // its changes can be loaded back into the table they came from.
  auto Cache = EditedCache(*this, *moebel_);
  const std::vector<uint8_t> Changes = SaveToStream(*Cache, TStreamMode::ChangedRecords, false);
  LoadFromStream(*moebel_, Changes.data(), Changes.size(), {.Mode = TStreamMode::ChangedRecords});
  EXPECT_EQ(NamesCountsMemos(*moebel_), (std::vector<std::string>{"Regal/5/0", "Stuhl/9/0"}));
}

TEST_F(TableStreamTest, ALoadCutInABlobLeavesNoOrphanBlocks) {
  const std::vector<uint8_t> S = SaveToStream(*moebel_, TStreamMode::AllRecords, false);
  auto T = EmptyMoebel("Halb");
  // Ends the stream 10 bytes before the end of the memo, so the load fails with part of the blob
  // already read.
  const std::vector<uint8_t> Cut(S.begin(), S.end() - 10);
  EXPECT_EQ(LoadDetail(*T, Cut, TStreamMode::AllRecords), "11312 Invalid BLOB data value in stream data");
  const std::vector<uint8_t> Whole(S.begin(), S.end());
  LoadFromStream(*T, Whole.data(), Whole.size(), {});
  std::vector<uint8_t> Wrong = S;
  // The low byte of the length: E8 03 becomes FF 03, so 1,000 turns into 1,023, which is 23 bytes
  // more than the stream still holds.
  Wrong[78 + 22 + 5 + 1] = 0xFF;  // the memo's length past the stream
  EXPECT_EQ(LoadDetail(*T, Wrong, TStreamMode::AllRecords), "11312 Invalid BLOB data value in stream data");
  std::vector<std::string> Loaded = NamesCountsMemos(*T);
  // Sorted because the table holds them in load order: one "Stuhl" from the cut stream, both
  // records from the whole one, and another "Stuhl" from the wrong length.
  std::sort(Loaded.begin(), Loaded.end());
  EXPECT_EQ(Loaded, (std::vector<std::string>{"Stuhl/-/0", "Stuhl/-/0", "Stuhl/-/0", "Tisch/3/1000"}));
  T->CloseCursor(false);
  EXPECT_TRUE(testkit::RunRepair(dir_.path(), "Halb", {.VerifyOnly = true}).Sound);
}

TEST_F(TableStreamTest, ALoadAllocatesNoMoreThanItsStreamDescribes) {
  if (!testkit::AllocationSizesObservable()) GTEST_SKIP() << "allocation sizes need the address sanitizer";
  std::vector<uint8_t> S = SaveToStream(*moebel_, TStreamMode::AllRecords, false);
  PutLEInt32(S.data() + 78 + 22 + 6, 0x7FFFFFF0);  // a memo length far past the stream
  auto T = EmptyMoebel("Gross");
  // The load's error is expected and its text ignored; only the largest single allocation counts.
  // The stream is 1,110 bytes, so the limit is 66,646, far below the 2,147,483,632 that the
  // patched length claims.
  size_t Largest = testkit::LargestAllocationDuring([&] { LoadDetail(*T, S, TStreamMode::AllRecords); });
  EXPECT_LT(Largest, S.size() + 64 * 1024);
}

TEST_F(TableStreamTest, SaveAndLoadReportRisingProgressEndingOnce) {
  auto Big = EmptyMoebel("Viele");
  for (int i = 0; i < 300; ++i) {
    testkit::Row R(*Big);
    R.Set("Name", "N" + std::to_string(i)).Set("Count", i);
    Big->AppendRecord(R.data());
  }
  std::vector<uint16_t> Saved, Loaded;
  // Captures nothing, so it can be passed as a plain function pointer; the vector to fill comes in
  // through the data pointer registered with it.
  const auto Collect = [](void* Data, uint16_t P) { static_cast<std::vector<uint16_t>*>(Data)->push_back(P); };
  Big->SetProgressCallback(&Saved, Collect);
  const std::vector<uint8_t> S = SaveToStream(*Big, TStreamMode::AllRecords, true);
  auto T = EmptyMoebel("Ziel");
  T->SetProgressCallback(&Loaded, Collect);
  LoadFromStream(*T, S.data(), S.size(), {.SendProgress = true});
  for (const auto* Seen : {&Saved, &Loaded}) {
    ASSERT_GT(Seen->size(), 2u);
    EXPECT_EQ(Seen->back(), 100);
    EXPECT_EQ(std::count(Seen->begin(), Seen->end(), 100), 1);
    // Repeated percentages are allowed, falling ones are not. With the single 100 at the end, a
    // receiver can take 100 as the end of the work.
    EXPECT_TRUE(std::is_sorted(Seen->begin(), Seen->end()));
  }
}

TEST_F(TableStreamTest, AnEmptyTableAddsNothingAndReportsOneHundred) {
  auto Empty = EmptyMoebel("Leer");
  const std::vector<uint8_t> S = SaveToStream(*Empty, TStreamMode::AllRecords, false);
  // Just the description, which an empty table still writes in full.
  EXPECT_EQ(S.size(), 54u);
  auto T = EmptyMoebel("Ziel");
  std::vector<uint16_t> Seen;
  T->SetProgressCallback(&Seen, [](void* Data, uint16_t P) { static_cast<std::vector<uint16_t>*>(Data)->push_back(P); });
  LoadFromStream(*T, S.data(), S.size(), {.SendProgress = true});
  EXPECT_EQ(Seen, std::vector<uint16_t>{100});
  EXPECT_TRUE(Records(*T).empty());
}

// A shared table (no transaction): the load writes its records in batches
// under one write lock each, not one write per record. Ids repeat at
// Duplicate (0: none), which the target's unique index refuses.
class SharedLoadTest : public TransferTest {
 protected:
  // Two full batches and ten more records, so the stream does not end on a batch boundary and a
  // count taken in the middle of a load can be told from a complete one.
  static constexpr int32_t kRows = 2 * TAppendBatch::kRowsPerBatch + 10;

  static testkit::TableSpec Spec(const std::string& Name, bool Unique) {
    testkit::TableSpec S{.Name = Name,
                         .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                    {.Name = "Memo", .DataType = kTypeBlob, .SubType = kSubTypeMemo}}};
    if (Unique) S.Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true};
    return S;
  }

  // The source table has no unique index, so it can hold the repeated Id that the target will
  // refuse. Duplicate is part of the source's name, and a nonzero value must be above 5 to repeat
  // an Id already stored.
  std::vector<uint8_t> Stream(int32_t Duplicate) {
    auto Source = Create(Spec("Quelle" + std::to_string(Duplicate), false));
    for (int32_t i = 1; i <= kRows; ++i) {
      testkit::Row R(*Source);
      R.Set("Id", i == Duplicate ? 5 : i);
      // One record in seven has a memo, so blobs are spread over all the batches; record 14, for
      // instance, gets 14 bytes.
      const bool Memo = i % 7 == 0;
      if (Memo) R.SetMemo("Memo", std::string(static_cast<size_t>(i % 900), 'm'));
      Source->AppendRecord(R.data());
      if (Memo) Source->FreeBlob(R.FieldNumber("Memo"), R.data(), false, false);
    }
    return SaveToStream(*Source, TStreamMode::AllRecords, false);
  }

  // The records another session reads from the files.
  int32_t RecordsOnDisk(const std::string& Name) {
    testkit::TestDatabase Other(engine_, dir_.path(), "Zweite");
    auto Cursor = testkit::OpenTableCursor(Other.Directory(), Name, {.Exclusive = false});
    return Cursor->RecordCount();
  }
};

TEST_F(SharedLoadTest, AWholeLoadIsWrittenInBatchesAndReleasesTheTable) {
  const std::vector<uint8_t> S = Stream(0);
  testkit::CreateRecordTable(db_->Directory(), Spec("Ziel", true));
  auto T = testkit::OpenTableCursor(db_->Directory(), "Ziel", {.Exclusive = false});
  LoadFromStream(*T, S.data(), S.size(), {});
  EXPECT_EQ(T->RecordCount(), kRows);
  // One record at a time wrote the data file once per record.
  EXPECT_LE(T->DataTable().DataWrites(), 4 * (kRows / TAppendBatch::kRowsPerBatch + 1));
  // Checked while the cursor is still open, so the locks must have been given up by the load
  // itself and not by closing.
  EXPECT_TRUE(testkit::HeldTableLocks(T->DataTable()).empty());
  EXPECT_EQ(RecordsOnDisk("Ziel"), kRows);
  T->CloseCursor(false);
  EXPECT_TRUE(testkit::RunRepair(dir_.path(), "Ziel", {.VerifyOnly = true}).Sound);
}

// The failing record (its memo written with it) is undone alone; those
// before it, in earlier batches and in its own, reach the files.
TEST_F(SharedLoadTest, AFailingRecordInTheMiddleOfABatchKeepsTheRecordsBeforeIt) {
  // The division rounds down, so the result is a multiple of 7 between 22 and 28 above the batch
  // size. With 100 rows per batch it would be (14 + 4) * 7 = 126. That record carries Id 5, which
  // the fifth record already has.
  const int32_t Duplicate = (TAppendBatch::kRowsPerBatch / 7 + 4) * 7;  // in the second batch, with a memo
  const std::vector<uint8_t> S = Stream(Duplicate);
  testkit::CreateRecordTable(db_->Directory(), Spec("Ziel", true));
  auto T = testkit::OpenTableCursor(db_->Directory(), "Ziel", {.Exclusive = false});
  EXPECT_EQ(testkit::EngineErrorCode([&] { LoadFromStream(*T, S.data(), S.size(), {}); }), NIMBRA_KEYVIOL);
  EXPECT_TRUE(testkit::HeldTableLocks(T->DataTable()).empty());
  // Read through a second session, so records that were only buffered in the failed load's cursor
  // would be missing from the count.
  EXPECT_EQ(RecordsOnDisk("Ziel"), Duplicate - 1);
  T->CloseCursor(false);
  EXPECT_TRUE(testkit::RunRepair(dir_.path(), "Ziel", {.VerifyOnly = true}).Sound);
}

// A process that dies in the middle of a load (no flush, no unlock) leaves
// the batches written before: a sound table holding the stream's first
// records.
TEST_F(SharedLoadTest, ALoadEndedByACrashLeavesTheBatchesWrittenBefore) {
  const std::vector<uint8_t> S = Stream(0);
  testkit::CreateRecordTable(db_->Directory(), Spec("Ziel", true));
  const std::string Folder = dir_.path();
  // The load runs in a process of its own, with its own engine and session, because the exit in
  // the callback must end that process and not the test.
  testkit::ChildProcess Child([] { return std::string("ready"); }, [&](const std::string&) {
    TDataEngine Engine;
    Engine.Initialize("nimbra.lck");
    testkit::TestDatabase Db(Engine, Folder, "Kind");
    auto T = testkit::OpenTableCursor(Db.Directory(), "Ziel", {.Exclusive = false});
    T->SetProgressCallback(nullptr, [](void*, uint16_t Percent) {
      // _exit runs no destructors and no exit handlers, so the cursor, database and engine get no
      // chance to write or unlock anything. At 60 percent the first batch is complete and the load
      // is not.
      if (Percent >= 60) _exit(0);
    });
    LoadFromStream(*T, S.data(), S.size(), {.SendProgress = true});
    return std::string("loaded");
  });
  ASSERT_EQ(Child.Ready(), "ready");
  // The child dies before it can return "loaded"; that answer would mean the callback never
  // reached 60 percent.
  ASSERT_EQ(Child.Call("load"), "exited");
  auto T = testkit::OpenTableCursor(db_->Directory(), "Ziel", {.Exclusive = false});
  const int32_t Kept = T->RecordCount();
  EXPECT_GE(Kept, TAppendBatch::kRowsPerBatch);
  EXPECT_LT(Kept, kRows);
  // Batches are written whole or not at all, so the count is a multiple of the batch size.
  EXPECT_EQ(Kept % TAppendBatch::kRowsPerBatch, 0);
  testkit::Row R(*T);
  T->SetToBegin();
  // Record i of the stream has Id i, so an unbroken run from 1 shows that the kept records are the
  // stream's first ones, without gaps.
  for (int32_t Id = 1; T->GetNextRecord(R.data()) == 0; ++Id) ASSERT_EQ(R.Int("Id"), Id);
  T->CloseCursor(false);
  EXPECT_TRUE(testkit::RunRepair(dir_.path(), "Ziel", {.VerifyOnly = true}).Sound);
}

std::unique_ptr<TDataCursor> EditedCache(TableStreamTest& Test, TDataCursor& Source) {
  auto Cache = Test.EmptyMoebel("Cache");
  const std::vector<uint8_t> S = SaveToStream(Source, TStreamMode::WithRecordHeader, false);
  LoadFromStream(*Cache, S.data(), S.size(), {.Mode = TStreamMode::WithRecordHeader});
  // Switched on only after the load, so the loaded records are the starting state and only the
  // three edits below count as changes.
  Cache->SetCachedUpdates(true);
  Cache->ForceRefresh();
  // Scans for the name and leaves the cursor on the match, which is then read again and changed or
  // deleted. The name must exist: without a match the loop just runs to the end of the table.
  const auto Edit = [&](const std::string& Name, bool Delete) {
    testkit::Row R(*Cache);
    Cache->SetToBegin();
    while (Cache->GetNextRecord(R.data()) == 0 && R.Text("Name") != Name) {
    }
    Cache->GetCurrentRecord(R.data(), true);
    if (Delete) {
      Cache->DeleteRecord(R.data());
    } else {
      R.Set("Count", 9);
      Cache->ModifyRecord(R.data());
    }
  };
  Edit("Stuhl", false);
  Edit("Tisch", true);
  testkit::Row New(*Cache);
  New.Set("Name", "Regal").Set("Count", 5);
  Cache->AppendRecord(New.data());
  return Cache;
}

}  // namespace
}  // namespace nimbra
