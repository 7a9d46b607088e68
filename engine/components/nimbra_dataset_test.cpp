// The dataset core over real tables: the record buffer's layout, the read
// results, the field write rules, field definitions from the cursor, the
// record hash, index switches, a record near the engine's size limit, and
// the text boundary between UTF-8 and the engine's cp1252 bytes.
#include "engine/components/nimbra_dataset.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "engine/components/testkit/article_table.h"
#include "engine/components/testkit/cursor_dataset.h"
#include "engine/storage/engine_error.h"
#include "engine/cursor/field_expressions.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/md5.h"
#include "engine/util/field_type_codes.h"
#include "platform/data/database_error.h"
#include "platform/rtl/exceptions.h"
#include "engine/core/data_engine.h"
#include "testkit/engine_error_code.h"
#include "testkit/fault_file.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"

namespace {

using namespace nimbra;
using plat::TField;

// Runs the dataset against real tables in a temporary database and compares what fields return
// with the bytes the engine stored. The fixture creates the article table before each test,
// OpenArticles opens it, and AddArticle posts a row through the ordinary field setters. Tests that
// need protected members go through ProbeDataSet, which can also put a foreign record into the
// filter state. The tests outside the fixture build their own database because they need a special
// engine or folder. Expected values depend on the article table's field order, for example Menge
// as field 9.
class DataSetCore : public ::testing::Test {
 protected:
  void SetUp() override { db_.CreateArticles(); }

  std::unique_ptr<testkit::CursorDataSet> OpenArticles(testkit::CursorDataSetOptions options = {}) {
    // Callers may set other options and leave the table name empty; the article table is then
    // used.
    if (options.TableName.empty()) options.TableName = "Artikel";
    auto ds = std::make_unique<testkit::CursorDataSet>(db_.Directory(), options);
    ds->Open();
    return ds;
  }

  void AddArticle(testkit::CursorDataSet& ds, int id, const std::string& name) {
    ds.Append();
    ds.FieldByName("Id").SetAsInteger(id);
    ds.FieldByName("Name").SetAsString(name);
    ds.Post();
  }

  testkit::ArticleDatabase db_;
};

TEST_F(DataSetCore, AppendedRowsReadBackInKeyOrder) {
  auto ds = OpenArticles();
  // Posted as 3, 1, 2 on purpose: reading back as Stuhl, Bank, Tisch can come from the key order
  // but not from the order of entry.
  AddArticle(*ds, 3, "Tisch");
  AddArticle(*ds, 1, "Stuhl");
  AddArticle(*ds, 2, "Bank");
  ds->First();
  std::vector<std::string> names;
  while (!ds->Eof()) {
    names.push_back(ds->FieldByName("Name").AsString());
    ds->Next();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Stuhl", "Bank", "Tisch"}));
  EXPECT_EQ(ds->RecordCount(), 3);
}


// Exposes the read hook and the temporary states for the checks below.
class ProbeDataSet : public testkit::CursorDataSet {
 public:
  using CursorDataSet::CursorDataSet;
  using TNIMBRADataSet::GetRecord;
  using TNIMBRADataSet::AddFieldDefinition;
  // The dataset does not copy the buffer, so it has to outlive the states in which fields use it.
  void SetFilterBuffer(std::byte* Buffer) { FFilterBuffer = Buffer; }
};

std::unique_ptr<ProbeDataSet> OpenProbe(testkit::ArticleDatabase& db) {
  auto ds = std::make_unique<ProbeDataSet>(db.Directory(), testkit::CursorDataSetOptions{.TableName = "Artikel"});
  ds->Open();
  return ds;
}

std::string Hex(const std::byte* bytes, size_t count) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    const auto b = static_cast<unsigned>(bytes[i]);
    // High half first: a byte of 0x9F gives 9 and then F. The cast yields 0 to 255, so both
    // indexes stay within the 16 digits.
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

std::string DataBaseErrorText(const std::function<void()>& call) {
  try {
    // An empty result means that no error was raised, which the cases below use as their expected
    // value for permitted writes. Exceptions of other types pass through and fail the test.
    call();
  } catch (const plat::EDatabaseError& e) {
    return e.what();
  }
  return "";
}

TEST_F(DataSetCore, RecordBufferHoldsRecordInfoAndBookmarkAtTheirOffsets) {
  auto ds = OpenArticles();
  AddArticle(*ds, 7, "Tisch");
  AddArticle(*ds, 9, "Bank");
  ds->First();
  ds->Next();
  ASSERT_EQ(ds->FieldByName("Id").AsInteger(), 9);
  EXPECT_EQ(ds->RecordSize(), ds->Handle()->RecordSize());
  EXPECT_EQ(ds->RecInfoOfs(), ds->RecordSize());
  // Eight bytes of record info follow the engine record, and the bookmark comes after them. Its
  // five bytes are the primary key's flag byte and a four-byte integer, so the dump below covers 8
  // + 5 = 13 bytes.
  EXPECT_EQ(ds->BookmarkOfs(), ds->RecInfoOfs() + 8);
  EXPECT_EQ(ds->RecBufSize(), ds->BookmarkOfs() + 5);
  // Record number 2 (LE), flag 0 (current), three zero bytes; then the
  // primary key of Id 9: its flag byte and the integer in key order.
  EXPECT_EQ(Hex(ds->ActiveBuffer() + ds->RecInfoOfs(), 13), "02000000000000000180000009");
  // The same number as in the first four bytes of the record info, where 02 00 00 00 read from the
  // low byte upwards is 2.
  EXPECT_EQ(ds->RecNo(), 2);
}

TEST_F(DataSetCore, ReadsMapBeginEndAndNoCurrentRecord) {
  auto ds = OpenProbe(db_);
  std::byte* spare = ds->TempBuffer();
  // An empty table: the current record is missing.
  EXPECT_EQ(ds->GetRecord(spare, plat::gmCurrent, false), plat::grError);
  // The same read answers with grError when checking is off and raises the engine's error when it
  // is on.
  EXPECT_EQ(testkit::EngineErrorCode([&] { ds->GetRecord(spare, plat::gmCurrent, true); }), 8709);
  for (int id : {1, 2}) {
    ds->Append();
    ds->FieldByName("Id").SetAsInteger(id);
    ds->Post();
  }
  ds->Last();
  EXPECT_EQ(ds->GetRecord(spare, plat::gmNext, true), plat::grEOF);
  // Even at the end of the table the read fills in the record info, with the number of the record
  // the cursor stands on.
  EXPECT_EQ(GetLEInt32(reinterpret_cast<uint8_t*>(spare) + ds->RecInfoOfs()), ds->Handle()->RecordNumber());
  ds->First();
  EXPECT_EQ(ds->GetRecord(spare, plat::gmPrior, true), plat::grBOF);
  EXPECT_EQ(ds->GetRecord(spare, plat::gmNext, true), plat::grOK);
  // Offset 4 is the byte right after the four-byte record number.
  EXPECT_EQ(static_cast<int>(spare[ds->RecInfoOfs() + 4]), plat::bfCurrent);
}

TEST_F(DataSetCore, FieldWritesFollowTheStateRules) {
  auto ds = OpenProbe(db_);
  AddArticle(*ds, 1, "Tisch");
  TField& name = ds->FieldByName("Name");
  TField& id = ds->FieldByName("Id");
  TField& menge = ds->FieldByName("Menge");
  // Tells apart the states that respect read-only from those that don't: the filter state accepts
  // the write to this field, internal calculation and edit refuse it.
  menge.SetReadOnly(true);
  // A record of its own for the filter state, as a locate hands it over.
  std::vector<std::byte> record(ds->RecBufSize());
  ds->SetFilterBuffer(record.data());
  struct Case {
    const char* what;
    plat::TDataSetState state;
    TField* field;
    std::string error;
  };
  const Case cases[] = {
      {"browse", plat::dsBrowse, &name, "Dataset is not in edit or insert mode"},
      {"calculating, data field", plat::dsCalcFields, &name, "Dataset is not in edit or insert mode"},
      {"old value", plat::dsOldValue, &name, "Dataset is not in edit or insert mode"},
      {"key, key field", plat::dsSetKey, &id, ""},
      {"key, other field", plat::dsSetKey, &name, "Field 'Name' is not in the current index"},
      {"filter, read-only field", plat::dsFilter, &menge, ""},
      {"internal calc, read-only field", plat::dsInternalCalc, &menge, "Field 'Menge' cannot be modified"},
  };
  // The temporary state ends inside the lambda, also when the write throws, so one case cannot
  // affect the next. The value 4 doesn't matter where an error is expected, as the state is
  // checked before the value is stored.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DataBaseErrorText([&] {
                plat::TDataSet::TempStateScope temp(*ds, c.state);
                c.field->SetAsInteger(4);
              }),
              c.error);
  }
  EXPECT_EQ(DataBaseErrorText([&] { ds->SetStateFieldValue(plat::dsOldValue, &name, plat::Variant(1)); }),
            "Field 'Name' cannot be modified");
  // In a real edit the read-only field still refuses the write, while the other field takes its
  // value and the key stays 1.
  ds->Edit();
  EXPECT_EQ(DataBaseErrorText([&] { menge.SetAsInteger(3); }), "Field 'Menge' cannot be modified");
  name.SetAsString("Stuhl");
  ds->Post();
  EXPECT_EQ(name.AsString(), "Stuhl");
  EXPECT_EQ(ds->FieldByName("Id").AsInteger(), 1);
}

TEST_F(DataSetCore, CalculatedFieldsReadNullOutsideFullRecordBuffers) {
  auto ds = std::make_unique<ProbeDataSet>(db_.Directory(), testkit::CursorDataSetOptions{.TableName = "Artikel"});
  // A calculated field has to exist before the dataset opens, so the table's fields are created
  // explicitly from their definitions as well.
  ds->FieldDefs().Update();
  for (int i = 0; i < ds->FieldDefs().Count(); ++i) ds->FieldDefs().Items(i)->CreateField(ds.get());
  // The dataset is passed as owner and frees the field, so the plain new needs no matching delete.
  auto* calc = new plat::TIntegerField(ds.get());
  calc->SetFieldName("Rechnung");
  calc->SetFieldKind(plat::fkCalculated);
  calc->SetDataSet(ds.get());
  ds->OnCalcFields = [](plat::TDataSet& d) { d.FieldByName("Rechnung").SetAsInteger(77); };
  ds->Open();
  AddArticle(*ds, 1, "Tisch");
  // The active row is a full buffer with a calculated area, so here the value is present; the
  // states below have to give null for the same field.
  EXPECT_EQ(calc->AsInteger(), 77);
  // Key and filter buffers are bare engine records: no calculated area.
  std::vector<std::byte> record(ds->RecordSize());
  // The vector is as long as the engine record alone. Reading a calculated value from it would go
  // past its end, so the field has to report null without looking.
  ds->SetFilterBuffer(record.data());
  for (plat::TDataSetState state : {plat::dsSetKey, plat::dsFilter, plat::dsOldValue}) {
    plat::TDataSet::TempStateScope temp(*ds, state);
    EXPECT_TRUE(calc->IsNull()) << static_cast<int>(state);
  }
}

TEST_F(DataSetCore, FieldDefinitionsComeFromTheCursor) {
  auto ds = OpenArticles();
  struct Expected {
    const char* name;
    plat::TFieldType type;
    int size;
  };
  const Expected expected[] = {{"Id", plat::ftInteger, 0},   {"Name", plat::ftString, 40},
                               {"Code", plat::ftFixedChar, 10}, {"Preis", plat::ftFloat, 0},
                               {"Stand", plat::ftDateTime, 0}, {"Aktiv", plat::ftBoolean, 0},
                               {"Notiz", plat::ftMemo, 0},     {"Bild", plat::ftGraphic, 0},
                               {"Menge", plat::ftInteger, 0}};
  ASSERT_EQ(ds->FieldDefs().Count(), 9);  // the hidden field is left out
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(ds->FieldDefs().Items(i)->Name(), expected[i].name);
    EXPECT_EQ(ds->FieldDefs().Items(i)->DataType(), expected[i].type);
    EXPECT_EQ(ds->FieldDefs().Items(i)->Size(), expected[i].size);
    // Field numbers start at 1 and have no gap here, because the hidden field comes after the nine
    // visible ones.
    EXPECT_EQ(ds->FieldDefs().Items(i)->FieldNo(), i + 1);
  }
  EXPECT_EQ(ds->FindField("Intern"), nullptr);
  EXPECT_EQ(ds->FieldByName("Name").Origin(), "Artikel.Name");
  EXPECT_EQ(ds->FieldByName("Name").DisplayLabel(), "Name");
  // The label changes from the field name to the description kept in the table, without reopening.
  ds->SetAutoDisplayLabels(true);
  EXPECT_EQ(ds->FieldByName("Name").DisplayLabel(), "Bezeichnung der Größe");
  EXPECT_TRUE(ds->IsIndexField(&ds->FieldByName("Id")));
  EXPECT_FALSE(ds->IsIndexField(&ds->FieldByName("Name")));
}

TEST_F(DataSetCore, EngineFieldsWithoutAFrameworkTypeAddNoDefinition) {
  ProbeDataSet ds(db_.Directory(), {.TableName = "Artikel"});
  TFieldDefinition old_kind;
  old_kind.FieldNum = 1;
  old_kind.FieldName = "Alt";
  // The engine type 14 has no counterpart among the framework's field types, so the call adds
  // nothing and raises nothing.
  old_kind.DataType = 14;
  ds.AddFieldDefinition(TranslateFieldDefinition(old_kind));
  EXPECT_EQ(ds.FieldDefs().Count(), 0);
  TFieldDefinition counter;
  counter.FieldNum = 2;
  counter.FieldName = "Nr";
  counter.DataType = kTypeInteger;
  counter.SubType = kSubTypeAutoInc;
  counter.Required = true;
  ds.AddFieldDefinition(TranslateFieldDefinition(counter));
  ASSERT_EQ(ds.FieldDefs().Count(), 1);
  EXPECT_EQ(ds.FieldDefs().Items(0)->FieldNo(), 2);
  // The engine fills an auto-increment field itself. Were it still required, posting a new row
  // without a value would be refused.
  EXPECT_FALSE(ds.FieldDefs().Items(0)->Required());
}

TEST_F(DataSetCore, RecordHashIsTheMD5OfTheRecordWithBlobsAndHiddenFieldsBlank) {
  auto ds = OpenArticles();
  ds->Append();
  ds->FieldByName("Id").SetAsInteger(4);
  ds->FieldByName("Name").SetAsString("Größe");
  ds->FieldByName("Notiz").SetAsString("Eiche massiv");
  // The length is given because the bytes contain a zero, at which a plain C string would end.
  ds->FieldByName("Bild").SetAsString(std::string("\x89PNG\0\x01", 6));
  ds->Post();
  std::vector<uint8_t> stored = testkit::ReadStoredRecord(*ds->Handle(), ds->RecNo());
  // Fields 7 and 8 are the memo and the picture, 10 is the hidden field. Blanking covers the flag
  // byte in front of the data as well, hence 1 + DataSize.
  for (uint16_t n : {7, 8, 10}) {
    const TFieldDefinition& f = ds->Handle()->GetPhysicalFieldDefinition(n);
    std::fill(stored.begin() + f.Offset, stored.begin() + f.Offset + 1 + f.DataSize, 0);
  }
  // The hash leaves out the record's first 25 bytes and covers everything from there to the end.
  const TMD5Digest expected = MD5Buffer(stored.data() + 25, stored.size() - 25);
  EXPECT_EQ(ds->RecordHash(), MD5DigestToStr(expected));
  // An MD5 digest has 16 bytes, written as two hex digits each.
  EXPECT_EQ(ds->RecordHash().size(), 32u);
  EXPECT_EQ(ds->RecordID(), TDataCursor::GetRecordID(stored.data()));
}

TEST_F(DataSetCore, BlobReadOfNullLeavesTheArrayAlone) {
  auto ds = OpenArticles();
  AddArticle(*ds, 1, "Tisch");
  std::string bytes = "unverändert";
  // The result 0 reports no bytes, and the caller's string keeps its content instead of being
  // emptied.
  EXPECT_EQ(ds->GetBlobFieldData(ds->FieldByName("Notiz").FieldNo(), bytes), 0);
  EXPECT_EQ(bytes, "unverändert");
  EXPECT_TRUE(ds->FieldByName("Notiz").IsNull());
}

TEST_F(DataSetCore, ReadSizesIgnoreNonPositiveValuesAndApplyAtOpen) {
  testkit::CursorDataSet ds(db_.Directory(), {.TableName = "Artikel"});
  // Neither 0 nor a negative size is taken over; both properties still read 1 afterwards.
  ds.SetLocalReadSize(0);
  ds.SetRemoteReadSize(-3);
  EXPECT_EQ(ds.LocalReadSize(), 1);
  EXPECT_EQ(ds.RemoteReadSize(), 1);
  ds.SetLocalReadSize(25);
  ds.Open();
  // The size set while closed reaches the cursor on opening; the change to 40 on the open dataset
  // takes effect right away.
  EXPECT_EQ(ds.Handle()->ReadAheadRecords(), 25);
  ds.SetLocalReadSize(40);
  EXPECT_EQ(ds.Handle()->ReadAheadRecords(), 40);
}

TEST_F(DataSetCore, IndexSwitchRecomputesTheLayoutAndKeepsTheRecords) {
  auto ds = OpenArticles();
  for (auto [id, name] : {std::pair{1, "Zeder"}, {2, "Ahorn"}, {3, "Buche"}}) AddArticle(*ds, id, name);
  // Collected without regard to order, because the index switch changes the order but must not
  // lose or double a row.
  auto names = [&] {
    std::multiset<std::string> seen;
    for (ds->First(); !ds->Eof(); ds->Next()) seen.insert(ds->FieldByName("Name").AsString());
    return seen;
  };
  const auto before = names();
  const uint32_t key = ds->Handle()->GetIndexDefinition(1)->KeySize;
  // In primary key order the second row is Ahorn, which gives the switch a known record to hold on
  // to.
  ds->SetRecNo(2);
  ds->SwitchIndex("ByName");
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Ahorn");  // the same record, shown again
  // The bookmark at the end of the buffer holds a key of the active index, so its length changes
  // from the primary key's to that of ByName.
  EXPECT_EQ(ds->RecBufSize(), ds->BookmarkOfs() + key);
  EXPECT_EQ(ds->KeySize(), key);
  EXPECT_TRUE(ds->IsIndexField(&ds->FieldByName("Name")));
  ds->First();
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Ahorn");
  EXPECT_EQ(names(), before);
}

TEST_F(DataSetCore, FailedIndexSwitchLeavesTheDataSetClosed) {
  auto ds = OpenArticles();
  AddArticle(*ds, 1, "Zeder");
  // Makes the next growth of the row buffers throw, which hits the switch after it has begun to
  // change the layout.
  ds->FailNextBufferGrowth = true;
  EXPECT_THROW(ds->SwitchIndex("ByName"), std::bad_alloc);
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(ds->Handle(), nullptr);
  // Opening again works and finds the row, so the failure left nothing behind that blocks the
  // table.
  ds->Open();
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Zeder");
}

TEST_F(DataSetCore, RecordNearTheSizeLimitWithCalculatedFieldsAndALongKey) {
  testkit::TableSpec spec{.Name = "Breit", .IndexPageSize = 16384};
  std::vector<std::string> key_fields;
  for (int i = 1; i <= 127; ++i) {
    // 127 fields of 512 characters come to 65024 bytes of text. The seven key fields add about
    // 3584 bytes to the bookmark, so the row buffer exceeds 65535, the largest value a 16-bit
    // offset can hold.
    spec.Fields.push_back({.Name = "F" + std::to_string(i), .Length = 512});
    if (i <= 7) key_fields.push_back("F" + std::to_string(i));
  }
  spec.Secondary = {testkit::IndexSpec{.Name = "Lang", .Fields = key_fields}};
  db_.CreateTable("Breit", testkit::TableDefinition(spec));
  testkit::CursorDataSet ds(db_.Directory(), {.TableName = "Breit", .IndexName = "Lang"});
  ds.FieldDefs().Update();
  for (int i = 0; i < ds.FieldDefs().Count(); ++i) ds.FieldDefs().Items(i)->CreateField(&ds);
  auto* total = new plat::TStringField(&ds);
  total->SetFieldName("Summe");
  // Shorter than the text that the event assigns, so the value has to be cut to 200 characters.
  total->SetSize(200);
  total->SetFieldKind(plat::fkCalculated);
  total->SetDataSet(&ds);
  ds.OnCalcFields = [](plat::TDataSet& d) {
    d.FieldByName("Summe").SetAsString(d.FieldByName("F127").AsString() + "+" + d.FieldByName("F1").AsString());
  };
  ds.Open();
  EXPECT_GT(ds.RecBufSize(), 65535u);
  for (int row = 0; row < 3; ++row) {
    ds.Append();
    // The rows consist of a, b and c throughout, so a wrong offset would show up as a foreign
    // letter.
    for (int i = 1; i <= 127; ++i) ds.FieldByName("F" + std::to_string(i)).SetAsString(std::string(512, char('a' + row)));
    ds.Post();
  }
  ds.First();
  ds.Next();
  ds.Edit();
  ds.FieldByName("F127").SetAsString("neu");
  ds.Post();
  // The calculated text starts with the new F127, then a plus sign and F1: four characters of
  // "neu+" and 196 times b. It sits behind the large record, so it also checks the far end of the
  // buffer.
  EXPECT_EQ(ds.FieldByName("Summe").AsString(), ("neu+" + std::string(512, 'b')).substr(0, 200));
  ds.Last();
  EXPECT_EQ(ds.FieldByName("F1").AsString(), std::string(512, 'c'));
}

TEST_F(DataSetCore, TextReachesTheRecordAsCp1252Bytes) {
  auto ds = OpenArticles();
  struct Case {
    const char* written;
    const char* field;
    std::string stored;
    std::string read_back;
  };
  // Characters without a place in cp1252 become one question mark each, however many UTF-8 bytes
  // they take: two for the Japanese text, and for "Łódź" the first and last letter while ó
  // survives as F3. The lone byte FF is invalid UTF-8 and also gives one. The Code case has ten
  // characters and fills its field exactly, although it is 20 bytes long in UTF-8. Literals are
  // split where the next letter would be read as a hex digit.
  const Case cases[] = {
      {"Größe", "Name", "Gr\xF6\xDF" "e", "Größe"},
      {"Müller", "Name", "M\xFCller", "Müller"},
      {"ß", "Name", "\xDF", "ß"},
      {"€", "Name", "\x80", "€"},
      {"ÄÖÜäöüßÄÖÜ", "Code", "\xC4\xD6\xDC\xE4\xF6\xFC\xDF\xC4\xD6\xDC", "ÄÖÜäöüßÄÖÜ"},
      {"Łódź", "Name", "?\xF3" "d?", "?ód?"},
      {"日本", "Name", "??", "??"},
      {"a\xFF" "b", "Name", "a?b", "a?b"},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    ds->Append();
    ds->FieldByName("Id").SetAsInteger(++id);
    ds->FieldByName(c.field).SetAsString(c.written);
    ds->Post();
    // Reads the row from the table rather than from the dataset's buffer, so the comparison sees
    // the bytes that were really stored.
    std::vector<uint8_t> stored = testkit::ReadStoredRecord(*ds->Handle(), ds->RecNo());
    testkit::Row row(*ds->Handle(), stored.data());
    EXPECT_EQ(row.Text(c.field), c.stored);
    EXPECT_EQ(ds->FieldByName(c.field).AsString(), c.read_back);
  }
}

TEST_F(DataSetCore, MemoTextConvertsAndGraphicBytesPassUnchanged) {
  auto ds = OpenArticles();
  // C3 BC is ü in UTF-8 and would shrink to the single byte FC if graphics were converted like
  // text. The zero and the FF check that binary data is neither cut nor replaced; the length 8
  // keeps the zero inside.
  const std::string picture("\x89PNG\xC3\xBC\0\xFF", 8);
  ds->Append();
  ds->FieldByName("Id").SetAsInteger(1);
  ds->FieldByName("Notiz").SetAsString("Füße");
  ds->FieldByName("Bild").SetAsString(picture);
  ds->Post();
  std::string memo, graphic;
  ds->GetBlobFieldData(ds->FieldByName("Notiz").FieldNo(), memo);
  ds->GetBlobFieldData(ds->FieldByName("Bild").FieldNo(), graphic);
  // GetBlobFieldData hands out the engine's bytes, here cp1252, while AsString on the memo further
  // down converts them back to UTF-8.
  EXPECT_EQ(memo, "F\xFC\xDF" "e");
  EXPECT_EQ(graphic, picture);
  EXPECT_EQ(ds->FieldByName("Notiz").AsString(), "Füße");
  EXPECT_EQ(ds->FieldByName("Bild").AsString(), picture);
}

TEST(DataSetFlush, ExclusiveFlushWritesTheEngineBuffersThenAsksTheSystem) {
  testkit::TempDir dir;
  TDataEngine engine;
  // Installed before the tables are created, so the table's files are opened through the recording
  // layer.
  std::shared_ptr<testkit::FaultPlan> plan = testkit::InstallFaultFiles(engine);
  testkit::ArticleDatabase db(dir.path(), &engine);
  db.CreateArticles();
  testkit::CursorDataSet ds(db.Directory(), {.TableName = "Artikel", .Exclusive = true});
  ds.Open();
  ds.Append();
  ds.FieldByName("Id").SetAsInteger(1);
  ds.Post();
  // Drops the writes of creating and posting, so that what is recorded afterwards comes from
  // FlushBuffers alone.
  plan->ClearRecords();
  ds.FlushBuffers();
  const std::vector<testkit::IORecord> records = plan->Records();
  auto first = [&](testkit::FaultOp op) {
    // Gives end() when there is no such operation, which the two assertions rule out before the
    // result is used as the start of a range.
    return std::find_if(records.begin(), records.end(), [&](const testkit::IORecord& r) { return r.Op == op; });
  };
  ASSERT_NE(first(testkit::FaultOp::Write), records.end());
  ASSERT_NE(first(testkit::FaultOp::Flush), records.end());
  // Every engine buffer is written before the system is asked to flush.
  EXPECT_TRUE(std::none_of(first(testkit::FaultOp::Flush), records.end(),
                           [](const testkit::IORecord& r) { return r.Op == testkit::FaultOp::Write; }));
  ds.Close();
}

TEST(DataSetText, NamesAndFoldersOutsideAscii) {
  testkit::TempDir dir;
  const std::string folder = dir.path() + "/Müller";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  testkit::ArticleDatabase db(folder);
  TDataTableDefinition definition = testkit::ArticleDatabase::ArticleDefinition();
  // The fourth field, Preis in the ordinary table, is renamed. The engine side takes cp1252 bytes,
  // whereas the dataset below is given its names in UTF-8.
  definition.FieldDefinitions[3].FieldName = "Gr\xF6\xDF" "e";
  db.CreateTable("B\xFC" "cher", definition);
  testkit::CursorDataSet ds(db.Directory(), {.TableName = "Bücher"});
  ds.Open();
  for (auto [id, name] : {std::pair{1, "müller"}, {2, "Meier"}}) {
    ds.Append();
    ds.FieldByName("Id").SetAsInteger(id);
    ds.FieldByName("Name").SetAsString(name);
    ds.FieldByName("Größe").SetAsFloat(1.5);
    ds.Post();
  }
  EXPECT_DOUBLE_EQ(ds.FieldByName("Größe").AsFloat(), 1.5);
  ds.SetFilterText("Name = 'müller'");
  ds.SetFiltered(true);
  // One of the two rows matches, so the filter text was converted to the same bytes as the stored
  // name.
  EXPECT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 1);
  ds.SetFiltered(false);
  // Finds "müller" from capitals, so ignoring case has to work for Ü as well as for the ASCII
  // letters.
  ASSERT_TRUE(ds.Locate("Name", plat::Variant(std::string("MÜLLER")), plat::loCaseInsensitive));
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "müller");
}

TEST_F(DataSetCore, ExpressionFieldsAreNotifiedWhenADataFieldChanges) {
  struct Twice : TFieldExpression {
    void Evaluate(TFieldValues& Values, LCID, std::vector<uint8_t>& Result, bool& IsNull) override {
      std::vector<uint8_t> bytes;
      // Field 9 is Menge. When it is null, IsNull stays set and the four zero bytes in the result
      // don't count.
      Values.Value(9, bytes, IsNull);
      Result.assign(4, 0);
      if (!IsNull) PutLEInt32(Result.data(), GetLEInt32(bytes.data()) * 2);
    }
  };
  testkit::CursorDataSet ds(db_.Directory(), {.TableName = "Artikel"});
  ds.AfterCursorOpen = [](TDataCursor& cursor) {
    std::vector<TFieldDefinition> fields = cursor.FieldDefinitions();
    // Index 8 is field number 9, Menge, so the copy inherits its integer type and size.
    TFieldDefinition twice = fields[8];
    twice.FieldName = "Doppelt";
    twice.FieldNum = static_cast<uint16_t>(fields.size() + 1);
    twice.ExpressionField = true;
    twice.Default.clear();
    fields.push_back(twice);
    // The mapping comes first, because the expression is attached by a field number that exists
    // only once the mapping is in place.
    cursor.SetFieldMapping(fields);
    cursor.SetFieldExpression(twice.FieldNum, std::make_shared<Twice>());
  };
  ds.Open();
  std::vector<std::string> changed;
  ds.FieldByName("Doppelt").OnChange = [&](TField& f) { changed.push_back(f.FieldName()); };
  ds.Append();
  ds.FieldByName("Id").SetAsInteger(1);
  ds.FieldByName("Menge").SetAsInteger(21);
  EXPECT_EQ(ds.FieldByName("Doppelt").AsInteger(), 42);
  // Nothing was written to Doppelt itself, so its change event can only come from the write to a
  // data field.
  EXPECT_FALSE(changed.empty());
  // The row was never posted and has to be given up before the dataset is destroyed.
  ds.Cancel();
}

// A long read (a grid reading every row) may hold the table's read lock
// across its reads; it reads what a plain walk reads, and the lock is given
// back at its last end and when the dataset closes in the middle of it:
// another dataset of the process writes the table then.
TEST_F(DataSetCore, LongReadReadsEveryRowAndGivesTheTableBackAtItsEndOrClose) {
  auto writer = OpenArticles();
  constexpr int kRows = 200;  // past the reads after which a deferred hold starts
  for (int id = 1; id <= kRows; ++id) AddArticle(*writer, id, "Artikel " + std::to_string(id));
  const auto rename = [&](const std::string& name) {
    // The writer looks up its row anew each time, and Id 7 has been read already in the case that
    // closes after 150 rows.
    writer->Locate("Id", plat::Variant(7), 0);
    writer->Edit();
    writer->FieldByName("Name").SetAsString(name);
    writer->Post();
  };
  struct Case {
    const char* label;
    int nesting;
    int close_after;  // rows read before the dataset closes; 0: reads to the end
  };
  for (const Case& c : {Case{"one", 1, 0}, Case{"nested", 2, 0}, Case{"closed midway", 1, 150}}) {
    auto reader = OpenArticles();
    // Calls nest: the second case begins twice and ends twice, and must still release the table.
    for (int i = 0; i < c.nesting; ++i) reader->BeginLongRead();
    int read = 0;
    for (reader->First(); !reader->Eof() && (c.close_after == 0 || read < c.close_after); reader->Next()) {
      ++read;
      // The rows were added with ids 1 to 200, so the id has to equal the running count; a skipped
      // or repeated row breaks this at once.
      EXPECT_EQ(reader->FieldByName("Id").AsInteger(), read) << c.label;
    }
    if (c.close_after > 0) reader->Close();
    // In the third case the dataset is closed by now, so ending a long read has to be allowed
    // after the close.
    for (int i = 0; i < c.nesting; ++i) reader->EndLongRead();
    EXPECT_EQ(read, c.close_after > 0 ? c.close_after : kRows) << c.label;
    // The reader still exists here, and in the first two cases it is open. A read lock left behind
    // would therefore stop the writer's post.
    EXPECT_NO_THROW(rename(c.label)) << c.label;
  }
}

}  // namespace
