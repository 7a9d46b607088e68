// What a new record gets and what is checked before one is stored: the
// defaults of every data type (golden bytes under a fixed clock), the
// keyword defaults, the required, minimum and maximum checks per type,
// texts that do not convert, auto-increment values and record IDs with
// their wrap.
#include "engine/cursor/record_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/le_bytes.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "testkit/engine_error_code.h"
#include "testkit/fake_clock.h"
#include "testkit/golden.h"
#include "testkit/record_table.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::EngineErrorCode;
using testkit::FieldSpec;
using testkit::Row;

// Fixture with a pinned clock and one open table at a time, each Table call replacing the one
// before.
class RecordValuesTest : public ::testing::Test {
 protected:
  RecordValuesTest() {
    // Half a day past midnight, so that the day part and the time part are both nonzero and a
    // mix-up of the two shows in the stored bytes.
    clock_.SetNowLocal(plat::EncodeDate(2026, 1, 1) + 0.5);
    engine_.Initialize("nimbra.lck");
  }
  ~RecordValuesTest() override {
    // The cursor goes before the database it was opened in.
    cursor_.reset();
    db_.reset();
  }

  // The returned reference is good until the next Table call, which destroys the cursor behind it.
  // LastAutoIncID is the value the table's counter starts from.
  TDataCursor& Table(std::vector<FieldSpec> Fields, bool Exclusive = true, int32_t LastAutoIncID = 0) {
    cursor_.reset();
    db_ = std::make_unique<testkit::TestDatabase>(engine_, dir_.path());
    // All tables of a test share one folder, so each needs a name of its own.
    const std::string name = "T" + std::to_string(++tables_);
    testkit::CreateRecordTable(db_->Directory(),
                               {.Name = name, .Fields = std::move(Fields), .LastAutoIncID = LastAutoIncID});
    cursor_ = testkit::OpenTableCursor(db_->Directory(), name, {.Exclusive = Exclusive});
    return *cursor_;
  }

  // Members are built in this order and destroyed in reverse: the time zone is set before the
  // clock takes a local time, and the engine outlives the database and the cursor.
  testkit::ScopedTimeZone zone_{"UTC"};
  testkit::FakeClock clock_;
  testkit::TempDir dir_;
  TDataEngine engine_;
  std::unique_ptr<testkit::TestDatabase> db_;
  std::unique_ptr<TDataCursor> cursor_;
  int tables_ = 0;
};

// One field of every type with a default, under the clock at 2026-01-01
// 12:00: the stored forms byte for byte.
TEST_F(RecordValuesTest, DefaultsOfEveryTypeMatchTheirStoredForms) {
  TDataCursor& c = Table({{.Name = "S", .Length = 7, .Default = "Tisch"},
                          {.Name = "D", .DataType = kTypeDate, .Default = "CURRENT_DATE"},
                          {.Name = "B", .DataType = kTypeBoolean, .Default = "TRUE"},
                          {.Name = "SI", .DataType = kTypeSmallInt, .Default = "-5"},
                          {.Name = "I", .DataType = kTypeInteger, .Default = "123456"},
                          {.Name = "F", .DataType = kTypeFloat, .Default = "2.5"},
                          {.Name = "C", .DataType = kTypeBCD, .Decimals = 2, .Default = "12.34"},
                          {.Name = "T", .DataType = kTypeTime, .Default = "CURRENT_TIME"},
                          {.Name = "TS", .DataType = kTypeTimeStamp, .Default = "CURRENT_TIMESTAMP"},
                          {.Name = "W", .DataType = kTypeWord, .Default = "65535"},
                          {.Name = "L", .DataType = kTypeLargeInt, .Default = "-1"},
                          {.Name = "M", .DataType = kTypeBlob, .SubType = kSubTypeMemo},
                          {.Name = "E", .Length = 5, .Default = ""}});
  // Constructing the Row is what fills in the defaults; the test sets no value itself.
  Row row(c);
  // Offset 25 is where the first field, S, begins; the comparison runs from there to the end of
  // the record.
  const std::string bytes(reinterpret_cast<const char*>(row.data()) + 25, c.RecordSize() - 25u);
  // Each field is a leading byte, 01 with a value and 00 when NULL, followed by the value in
  // little-endian order: day 739,617 is hex 0B4921 and appears as 21 49 0B 00. A string takes its
  // length plus one byte for the zero, so S with length 7 spans 1 + 8 bytes.
  EXPECT_GOLDEN_BYTES(bytes,
                      "01 54 69 73 63 68 00 00 00 "                 // S "Tisch"
                      "01 21 49 0B 00 "                             // D day 739,617
                      "01 01 00 "                                   // B word 1
                      "01 FB FF "                                   // SI -5
                      "01 40 E2 01 00 "                             // I 123456
                      "01 00 00 00 00 00 00 04 40 "                 // F 2.5
                      "01 20 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 12 34 "  // C 12.34: 32 digits, 2 places
                      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                      "01 00 2E 93 02 "                             // T 43,200,000 ms
                      "01 00 00 85 60 48 0F CD 42 "                 // TS 739,617 x 86,400,000 + 43,200,000
                      "01 FF FF "                                   // W 65535
                      "01 FF FF FF FF FF FF FF FF "                 // L -1
                      "00 00 00 00 00 00 00 00 00 "                 // M
                      "00 00 00 00 00 00 00");                      // E: '' is no default
}

TEST_F(RecordValuesTest, KeywordDefaultsIgnoreCaseAndFollowTheClock) {
  TDataCursor& c = Table({{.Name = "Id", .Length = 38, .Default = "current_guid"},
                          {.Name = "D", .DataType = kTypeDate, .Default = "current_date"},
                          {.Name = "TD", .DataType = kTypeTimeStamp, .Default = "Current_Date"},
                          {.Name = "TT", .DataType = kTypeTimeStamp, .Default = "CURRENT_TIME"}});
  Row first(c);
  // A second record from the same definitions shows that the GUID is made anew for each record and
  // not once per table.
  Row second(c);
  const std::string guid = first.Text("Id");
  // 32 hex digits, 4 hyphens and 2 braces.
  EXPECT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), '{');
  EXPECT_EQ(guid.back(), '}');
  EXPECT_NE(second.Text("Id"), guid);
  EXPECT_EQ(first.Int("D"), 739617);
  double today = 0, time_of_day = 0;
  // The + 1 steps over the field's leading NULL byte. The eight bytes are copied in the host's
  // order, which matches the stored form on a little-endian machine.
  std::memcpy(&today, first.data() + c.GetFieldDefinitionByName("TD").Offset + 1, 8);
  std::memcpy(&time_of_day, first.data() + c.GetFieldDefinitionByName("TT").Offset + 1, 8);
  // Exact comparison of doubles works here: the values are whole numbers of about 6.4E13, well
  // below 2^53, so no rounding occurs.
  EXPECT_EQ(today, 739617.0 * 86400000.0);
  // The time keyword leaves the day part at 0, and day 0 has the stored number 693,594; the
  // clock's 739,617 lies 46,023 days later.
  EXPECT_EQ(time_of_day, 693594.0 * 86400000.0 + 43200000.0) << "day 0 (1899-12-30) at 12:00";
}

// A default, minimum or maximum text that does not convert (the stored
// definitions refuse such texts at open; here they are set in memory)
// raises the conversion's error: nothing is stored.
TEST_F(RecordValuesTest, ATextThatDoesNotConvertRaisesAndWritesNothing) {
  // Each field starts with a text that converts, so that the table can be created and opened; bad
  // replaces it afterwards.
  const struct {
    const char* what;
    FieldSpec field;
    const char* bad;
  } cases[] = {
      {"date default", {.Name = "X", .DataType = kTypeDate, .Default = "2026-01-01"}, "31.12.2026"},
      {"integer default", {.Name = "X", .DataType = kTypeInteger, .Default = "1"}, "zwoelf"},
      {"small integer out of range", {.Name = "X", .DataType = kTypeSmallInt, .Default = "1"}, "40000"},
      {"boolean default", {.Name = "X", .DataType = kTypeBoolean, .Default = "TRUE"}, "JA"},
      {"minimum of a float", {.Name = "X", .DataType = kTypeFloat, .Minimum = "1.5"}, "1,5"},
      {"maximum of a date", {.Name = "X", .DataType = kTypeDate, .Maximum = "2026-01-01"}, "morgen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TDataCursor& cursor = Table({{.Name = "Name", .Length = 10, .Default = "Tisch"}, c.field});
    // X is at position 2, behind Name. The bad text goes into whichever of Default, Minimum and
    // Maximum the case has filled.
    TFieldDefinition field = cursor.GetPhysicalFieldDefinitionByPos(2);
    (c.field.Default.empty() ? (c.field.Minimum.empty() ? field.Maximum : field.Minimum) : field.Default) = c.bad;
    cursor.UpdatePhysicalFieldDefinitionByPos(2, field);
    // The AB pattern reveals any write. Name's good default converts before X's bad one fails, so
    // storing defaults one by one, or clearing the record first, would change the buffer.
    std::vector<uint8_t> record(cursor.RecordSize(), 0xAB);
    const std::vector<uint8_t> before = record;
    if (!c.field.Default.empty()) {
      EXPECT_THROW(cursor.InitRecord(record.data()), plat::EConvertError);
      EXPECT_EQ(record, before);
      continue;
    }
    // Bounds are converted when a record is checked, so these cases go through an append.
    record.assign(cursor.RecordSize(), 0);
    // X must not be NULL, since a NULL date or float skips its bounds and the bad text would never
    // be read. The value itself is irrelevant: the conversion fails before anything is compared.
    // Eight bytes cover the widest type used here.
    cursor.PutField(2, record.data(), reinterpret_cast<const uint8_t*>("\x01\0\0\0\0\0\0\0"), false, false);
    EXPECT_THROW(cursor.AppendRecord(record.data()), plat::EConvertError);
    // Both counts stay at zero because the check runs before the record is stored.
    EXPECT_EQ(cursor.TotalRecordCount(), 0);
    EXPECT_EQ(cursor.PhysicalRecordsUsed(), 0);
  }
}

// Per data type: a value below the minimum raises 9730, above the maximum
// 9731, one inside passes; a NULL value passes, except a string's, which
// is compared as ''; a required NULL raises 9732.
TEST_F(RecordValuesTest, ValidityChecksPerDataType) {
  struct Case {
    const char* what;
    FieldSpec field;
    std::vector<uint8_t> value;  // empty: NULL
    // The error expected, or 0 when the value has to pass.
    uint16_t code;
  };
  // Serves integers, dates and times alike, since all three are stored as 32-bit numbers.
  auto le32 = [](int32_t v) {
    std::vector<uint8_t> b(4);
    PutLEInt32(b.data(), v);
    return b;
  };
  // The range runs one past the size to take in the terminating zero.
  auto text = [](const std::string& s) { return std::vector<uint8_t>(s.c_str(), s.c_str() + s.size() + 1); };
  auto dbl = [](double v) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
  };
  // The clock stands at day 739,617, so 739,616 is yesterday and falls below CURRENT_DATE. Noon is
  // 43,200,000 ms, between 28,800,000 for 08:00 and 64,800,000 for 18:00. FALSE is given as two
  // zero bytes because an empty vector would mean NULL.
  const Case cases[] = {
      {"integer below", {.Name = "X", .DataType = kTypeInteger, .Minimum = "10"}, le32(9), NIMBRA_MINVALERR},
      {"integer at the minimum", {.Name = "X", .DataType = kTypeInteger, .Minimum = "10"}, le32(10), 0},
      {"integer above", {.Name = "X", .DataType = kTypeInteger, .Maximum = "10"}, le32(11), NIMBRA_MAXVALERR},
      {"NULL integer with a minimum", {.Name = "X", .DataType = kTypeInteger, .Minimum = "10"}, {}, 0},
      {"string below", {.Name = "X", .Length = 10, .Minimum = "B"}, text("A"), NIMBRA_MINVALERR},
      {"string compared case-sensitively", {.Name = "X", .Length = 10, .Maximum = "b"}, text("c"), NIMBRA_MAXVALERR},
      {"NULL string is ''", {.Name = "X", .Length = 10, .Minimum = "A"}, {}, NIMBRA_MINVALERR},
      {"date after the maximum", {.Name = "X", .DataType = kTypeDate, .Maximum = "2025-12-31"}, le32(739617),
       NIMBRA_MAXVALERR},
      {"date below CURRENT_DATE", {.Name = "X", .DataType = kTypeDate, .Minimum = "CURRENT_DATE"}, le32(739616),
       NIMBRA_MINVALERR},
      {"time in range", {.Name = "X", .DataType = kTypeTime, .Minimum = "08:00", .Maximum = "18:00"},
       le32(12 * 3600000), 0},
      {"float above", {.Name = "X", .DataType = kTypeFloat, .Maximum = "2.5"}, dbl(2.75), NIMBRA_MAXVALERR},
      {"boolean FALSE below TRUE", {.Name = "X", .DataType = kTypeBoolean, .Minimum = "TRUE"}, {0, 0},
       NIMBRA_MINVALERR},
      {"required NULL", {.Name = "X", .DataType = kTypeInteger, .Required = true}, {}, NIMBRA_REQDERR},
      {"required with a value", {.Name = "X", .DataType = kTypeInteger, .Required = true}, le32(0), 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TDataCursor& c = Table({k.field});
    // An all-zero record has every field NULL, so a case without a value needs no further step.
    std::vector<uint8_t> record(c.RecordSize(), 0);
    if (!k.value.empty()) c.PutField(1, record.data(), k.value.data(), false, false);
    std::string field;
    // The check is called directly first, which covers the passing cases too; failing ones then go
    // through AppendRecord to show that it makes the same check.
    EXPECT_EQ(EngineErrorCode([&] { c.CheckRecordValidity(record.data()); }), k.code);
    if (k.code == 0) continue;
    // Caught by hand because the field name in the exception is tested along with the code.
    try {
      c.AppendRecord(record.data());
      ADD_FAILURE() << "appended";
    } catch (const ENIMBRAEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), k.code);
      EXPECT_EQ(e.ErrorFieldName(), "X");
    }
    EXPECT_EQ(c.TotalRecordCount(), 0);
  }
}

// A NULL auto-increment field takes LastAutoIncID + 1; a larger value
// given raises the counter, a smaller one keeps it; after 2,147,483,647
// comes 1; the session's last value follows; the counter moves only once
// the record is stored.
TEST_F(RecordValuesTest, AutoIncrementValuesAndTheirWrap) {
  // The counter starts at 5, so the first number given is 6. Name is Required to let a later
  // append fail on purpose.
  TDataCursor& c = Table({{.Name = "Nr", .DataType = kTypeInteger, .SubType = kSubTypeAutoInc},
                          {.Name = "Name", .Length = 10, .Required = true}},
                         true, 5);
  // Leaving out Nr keeps the field NULL so that it gets a number; passing nullptr as Name makes
  // the append fail.
  auto append = [&](std::optional<int32_t> Nr, const char* Name = "x") {
    Row row(c);
    if (Nr) row.Set("Nr", *Nr);
    if (Name != nullptr) row.Set("Name", Name);
    c.AppendRecord(row.data());
    // Read from the cursor's current record after the append, so this is the number as stored and
    // not the one in the caller's row.
    return Row(c, c.CurrentRecordBuffer()).Int("Nr");
  };
  EXPECT_EQ(append(std::nullopt), 6);
  EXPECT_EQ(append(100), 100);
  EXPECT_EQ(c.LastAutoIncID(), 100);
  EXPECT_EQ(append(50), 50);
  EXPECT_EQ(c.LastAutoIncID(), 100);
  // The session value follows the table's counter, which stayed at 100, and not the 50 just
  // stored.
  EXPECT_EQ(c.DataSession().SessionLastAutoInc(), 100);
  EXPECT_EQ(append(std::nullopt), 101);
  // Here 102 would be next, but the record is refused before the Increment phase, so the counter
  // remains at 101.
  EXPECT_EQ(EngineErrorCode([&] { append(std::nullopt, nullptr); }), NIMBRA_REQDERR);
  EXPECT_EQ(c.LastAutoIncID(), 101) << "a record not stored takes no value";
  EXPECT_EQ(append(2147483647), 2147483647);
  // The counter stands at its top: the number wraps to 1 and the counter follows it down, which
  // lets the next append give 2.
  EXPECT_EQ(append(std::nullopt), 1);
  EXPECT_EQ(append(std::nullopt), 2);
  EXPECT_EQ(c.DataSession().SessionLastAutoInc(), 2);
}

// Append gives LastRecordID + 1, modify keeps the ID; after 2,147,483,647
// comes 1; record IDs suppressed keep the ID the record brings.
TEST_F(RecordValuesTest, RecordIDsOfAppendAndModify) {
  TDataCursor& c = Table({{.Name = "Name", .Length = 10}});
  Row row(c);
  row.Set("Name", "Tisch");
  c.AppendRecord(row.data());
  // Appending the same buffer again still gives ID 2: whatever ID the buffer carries is
  // overwritten.
  c.AppendRecord(row.data());
  EXPECT_EQ(TDataCursor::GetRecordID(c.CurrentRecordBuffer()), 2);
  // A copy of the current record brings its ID along, and the modify has to keep that ID.
  Row current(c, c.CurrentRecordBuffer());
  current.Set("Name", "Stuhl");
  c.ModifyRecord(current.data());
  EXPECT_EQ(TDataCursor::GetRecordID(c.CurrentRecordBuffer()), 2);
  EXPECT_EQ(Row(c, c.CurrentRecordBuffer()).Text("Name"), "Stuhl");
  // The automatic primary index is unique on the record ID: the IDs after
  // the wrap must be free.
  for (int i = 0; i < 2; ++i) {
    // Going back to the start each time makes both rounds delete the first remaining record, which
    // empties the table.
    c.SetToBegin();
    Row first(c);
    ASSERT_EQ(c.GetNextRecord(first.data()), 0);
    c.DeleteRecord(first.data());
  }
  // One below the top, so the next append takes the last valid ID and the one after it wraps.
  c.DataTable().SetLastRecordID(2147483646);
  c.AppendRecord(row.data());
  EXPECT_EQ(TDataCursor::GetRecordID(c.CurrentRecordBuffer()), 2147483647);
  c.AppendRecord(row.data());
  EXPECT_EQ(TDataCursor::GetRecordID(c.CurrentRecordBuffer()), 1);
  EXPECT_EQ(c.DataTable().GetLastRecordID(), 1);
  c.SetSuppressRecordIDs(true);
  TDataCursor::PutRecordID(row.data(), 77);
  c.AppendRecord(row.data());
  EXPECT_EQ(TDataCursor::GetRecordID(c.CurrentRecordBuffer()), 77);
  // A suppressed ID still counts once stored: the larger of 1 and 77 becomes the new counter.
  EXPECT_EQ(c.DataTable().GetLastRecordID(), 77);
}

}  // namespace
}  // namespace nimbra
