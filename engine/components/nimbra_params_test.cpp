// Parameters: references of same-named parameters, type inference, typed
// access, assignment, the value's packed form, files and streams, and the
// collection's lookups.
#include "engine/components/nimbra_params.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/components/testkit/component_test_fixture.h"
#include "platform/data/field.h"
#include "platform/data/mem_dataset.h"
#include "platform/data/params.h"
#include "platform/rtl/component.h"
#include "platform/rtl/stream_persist.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/string_list.h"
#include "testkit/temp_dir.h"

namespace nimbra {
namespace {

using plat::Variant;
using testkit::DatabaseErrorText;

// Values set through the second parameter land in the first, since the names differ only in case.
TEST(ParamsTest, SameNamedParametersShareTheFirstOnesValue) {
  TNIMBRAParams params;
  TNIMBRAParam& first = params.CreateParam(plat::ftUnknown, "Name");
  TNIMBRAParam& second = params.CreateParam(plat::ftUnknown, "NAME");
  second.SetAsInteger(5);
  EXPECT_EQ(first.AsInteger(), 5);
  EXPECT_EQ(first.DataType(), plat::ftInteger);
  // Items follows the reference and gives the first parameter, while Item gives the second one
  // itself, with its own spelling.
  EXPECT_EQ(&params.Items(1), &first);
  EXPECT_EQ(params.Item(1).Name(), "NAME");
  // The new name matches no other parameter, so the second one must drop the reference it has
  // already used and fall back on its own state, which was never set. The 5 stays with the first.
  second.SetName("Andere");
  EXPECT_TRUE(second.IsNull());
  EXPECT_EQ(first.AsInteger(), 5);
}

TEST(ParamsTest, AValueOfUnknownTypeGivesTheTypeByItsTag) {
  struct Case {
    Variant Value;
    plat::TFieldType Type;
  };
  // Unsigned tags without a field type of their own share a signed one: uint8_t gives ftSmallint
  // and uint32_t ftInteger, whereas uint16_t has ftWord. Bytes give no type, so the parameter
  // stays ftUnknown although it is bound and not NULL.
  const Case cases[] = {
      {Variant(int16_t{1}), plat::ftSmallint}, {Variant(uint8_t{1}), plat::ftSmallint},
      {Variant(int32_t{1}), plat::ftInteger},  {Variant(uint32_t{1}), plat::ftInteger},
      {Variant(1.5), plat::ftFloat},           {Variant(plat::Currency::FromRaw(15000)), plat::ftBCD},
      {Variant::FromDate(45000.5), plat::ftDateTime}, {Variant("Text"), plat::ftString},
      {Variant(true), plat::ftBoolean},        {Variant(uint16_t{1}), plat::ftWord},
      {Variant(int64_t{1}), plat::ftLargeint}, {Variant::FromBytes("ab"), plat::ftUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Variant::TypeName(c.Value.Type()));
    // A new collection for each case, because the type is inferred only while it is still unknown.
    TNIMBRAParams params;
    TNIMBRAParam& param = params.AddParam();
    param.SetValue(c.Value);
    EXPECT_EQ(param.DataType(), c.Type);
    EXPECT_TRUE(param.Bound());
    EXPECT_FALSE(param.IsNull());
  }
}

TEST(ParamsTest, DataTypeClearsTheValueAndNullGettersGiveZero) {
  TNIMBRAParams params;
  TNIMBRAParam& param = params.AddParam();
  param.SetAsInteger(5);
  // The collection has no owner, so this is the run-time rule: the 5 is cleared and not turned
  // into "5".
  param.SetDataType(plat::ftString);
  EXPECT_TRUE(param.IsNull());
  EXPECT_EQ(param.AsInteger(), 0);
  EXPECT_EQ(param.AsFloat(), 0.0);
  EXPECT_FALSE(param.AsBoolean());
  EXPECT_EQ(param.AsString(), "");
  EXPECT_EQ(param.AsDateTime(), 0.0);
  param.SetAsBoolean(true);
  EXPECT_EQ(param.AsString(), "Wahr");
  param.SetAsBoolean(false);
  EXPECT_EQ(param.Text(), "Falsch");
  TNIMBRAParam& text = params.AddParam();
  text.SetText("abc");
  EXPECT_EQ(text.DataType(), plat::ftString);
  // SetText replaces only an unknown type. Once the type is ftMemo, the next text leaves it alone.
  text.SetDataType(plat::ftMemo);
  text.SetText("def");
  EXPECT_EQ(text.DataType(), plat::ftMemo);
}

// At design time a type change keeps the value, converted to the new type;
// a value that does not convert is cleared, as every value is at run time.
TEST(ParamsTest, ADesignedOwnersParametersConvertTheirValueOnATypeChange) {
  // Each case sets a value, changes the type and compares the result. The setter is a function
  // because it runs twice, once for a designed owner and once at run time.
  struct Case {
    const char* name;
    std::function<void(TNIMBRAParam&)> set;
    plat::TFieldType type;
    Variant designed;  // Empty: cleared
  };
  // Currency counts in ten-thousandths, so 2.5 becomes raw 25000. A date-time converts to its day
  // number, 45000.5. Clearing is expected where the text is no number, where 70000 exceeds the
  // small integer's 32767, and where the type holds no values.
  const Case cases[] = {
      {"text to integer", [](TNIMBRAParam& p) { p.SetAsString("42"); }, plat::ftInteger, Variant(int32_t{42})},
      {"integer to text", [](TNIMBRAParam& p) { p.SetAsInteger(7); }, plat::ftString, Variant("7")},
      {"integer to small integer", [](TNIMBRAParam& p) { p.SetAsInteger(7); }, plat::ftSmallint,
       Variant(int16_t{7})},
      {"float to currency", [](TNIMBRAParam& p) { p.SetAsFloat(2.5); }, plat::ftCurrency,
       Variant(plat::Currency::FromRaw(25000))},
      {"date-time to float", [](TNIMBRAParam& p) { p.SetAsDateTime(45000.5); }, plat::ftFloat, Variant(45000.5)},
      {"integer to Boolean", [](TNIMBRAParam& p) { p.SetAsInteger(1); }, plat::ftBoolean, Variant(true)},
      {"text to BLOB", [](TNIMBRAParam& p) { p.SetAsString("Bild"); }, plat::ftBlob, Variant::FromBytes("Bild")},
      {"text that is no number", [](TNIMBRAParam& p) { p.SetAsString("abc"); }, plat::ftInteger, Variant()},
      {"integer too large", [](TNIMBRAParam& p) { p.SetAsInteger(70000); }, plat::ftSmallint, Variant()},
      {"a type without values", [](TNIMBRAParam& p) { p.SetAsInteger(7); }, plat::ftCursor, Variant()},
      {"null stays null", [](TNIMBRAParam& p) { p.SetDataType(plat::ftString); }, plat::ftInteger, Variant()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::TComponent owner;
    // The design state is read from the collection's owner, so it has to be set before the type
    // change below.
    owner.SetDesigning(true);
    TNIMBRAParams params(&owner);
    TNIMBRAParam& designed = params.CreateParam(plat::ftUnknown, "Wert");
    c.set(designed);
    // Taken after the setter and before the type change, which must leave the flag as it was even
    // when the value is cleared.
    const bool bound = designed.Bound();
    designed.SetDataType(c.type);
    EXPECT_EQ(designed.DataType(), c.type);
    EXPECT_EQ(designed.Value(), c.designed);
    EXPECT_EQ(designed.IsNull(), c.designed.IsEmpty());
    EXPECT_EQ(designed.Bound(), bound);

    // The same parameter again with the owner at run time. The setter restores both type and
    // value, so nothing of the first pass carries over, and now even a value that would convert is
    // cleared.
    owner.SetDesigning(false);
    c.set(designed);
    designed.SetDataType(c.type);
    EXPECT_TRUE(designed.IsNull()) << "run time clears";
  }
}

TEST(ParamsTest, AssignFieldValueChoosesTheParameterType) {
  plat::TMemDataSet ds;
  // The two memo sizes lie on either side of the limit: 512 still counts as a memo, 600 becomes
  // ftString.
  ds.FieldDefs().Add("Kurz", plat::ftMemo, 512);
  ds.FieldDefs().Add("Lang", plat::ftMemo, 600);
  ds.FieldDefs().Add("Fest", plat::ftString, 10);
  ds.Open();
  // The flag belongs to string fields alone, hence the cast. It is what separates ftFixedChar from
  // ftString for this field.
  static_cast<plat::TStringField&>(ds.FieldByName("Fest")).SetFixedChar(true);
  TNIMBRAParams params;
  TNIMBRAParam& param = params.AddParam();
  param.AssignFieldValue(ds.FieldByName("Kurz"), Variant("x"));
  EXPECT_EQ(param.DataType(), plat::ftMemo);
  param.AssignFieldValue(ds.FieldByName("Lang"), Variant("x"));
  EXPECT_EQ(param.DataType(), plat::ftString);
  // A Null value still takes the type from the field and marks the parameter bound, so a NULL
  // reaches the statement with a type.
  param.AssignFieldValue(ds.FieldByName("Fest"), Variant::Null());
  EXPECT_EQ(param.DataType(), plat::ftFixedChar);
  EXPECT_TRUE(param.IsNull());
  EXPECT_TRUE(param.Bound());
  // AssignFieldValue leaves the name alone; AssignField takes over the field's name as well.
  param.AssignField(&ds.FieldByName("Fest"));
  EXPECT_EQ(param.Name(), "Fest");
}

TEST(ParamsTest, AssignmentCopiesTypeValueBoundAndName) {
  TNIMBRAParams source;
  source.CreateParam(plat::ftString, "A").SetAsString("Müller");
  // Typed but without a value, so the copies below also have to carry a NULL parameter's type.
  source.CreateParam(plat::ftInteger, "B");
  TNIMBRAParams copy;
  copy.Assign(source);
  EXPECT_TRUE(copy.IsEqual(source));
  // Changing the copy must not reach the source; the inequality shows that IsEqual compares values
  // and not just names and types.
  copy.Items(0).SetAsString("Meier");
  EXPECT_FALSE(copy.IsEqual(source));
  plat::TParams framework;
  source.AssignTo(framework);
  ASSERT_EQ(framework.Count(), 2);
  EXPECT_EQ(framework.Items(0)->AsString(), "Müller");
  EXPECT_EQ(framework.Items(1)->DataType(), plat::ftInteger);
  // Matched by name, "Müller" comes back from the framework's list and replaces "Meier", which
  // makes the two lists equal again.
  copy.AssignValues(framework);
  EXPECT_TRUE(copy.IsEqual(source));
  plat::TStringList lines;
  lines.Add("eins");
  copy.Items(0).Assign(lines);
  EXPECT_EQ(copy.Items(0).DataType(), plat::ftMemo);
  // The list's text ends each line with CR LF, the last one too, so a single line "eins" gives six
  // characters.
  EXPECT_EQ(copy.Items(0).AsMemo(), "eins\r\n");
}

TEST(ParamsTest, LookupsByNameAndParamValues) {
  TNIMBRAParams params;
  params.CreateParam(plat::ftInteger, "A").SetAsInteger(1);
  params.CreateParam(plat::ftString, "B").SetAsString("b");
  // Found in spite of the other case, and compared by address to show that the stored parameter
  // itself is returned.
  EXPECT_EQ(params.FindParam("a"), &params.Item(0));
  EXPECT_EQ(params.FindParam("c"), nullptr);
  EXPECT_EQ(DatabaseErrorText([&] { params.ParamByName("c"); }), "Parameter 'c' nicht gefunden");
  // Several names give an array in the order of the names, so index 1 is B's value.
  const Variant both = params.ParamValues("A;B");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both.AsArray()[1].AsString(), "b");
  // The array is matched to the names by position: 7 goes to A and "c" to B.
  params.SetParamValues("A;B", Variant(std::vector<Variant>{Variant(int32_t{7}), Variant("c")}));
  EXPECT_EQ(params.Items(0).AsInteger(), 7);
  // A single name gives the plain value, not an array of one.
  EXPECT_EQ(params.ParamValues("B").AsString(), "c");
  // A exists, so the error must name the one that is missing and no partial array comes back.
  EXPECT_EQ(DatabaseErrorText([&] { params.ParamValues("A;X"); }), "Parameter 'X' nicht gefunden");
}

TEST(ParamsTest, DataOfUnknownAndUnsupportedTypesRaisesTheFrameworkTexts) {
  TNIMBRAParams params;
  TNIMBRAParam& param = params.CreateParam(plat::ftUnknown, "P");
  // Large enough for a plain value, so a failing SetData is due to the type and not to a lack of
  // bytes.
  uint8_t buffer[16] = {};
  const std::string unknown = "Typ für Feld 'P' ist unbekannt";
  EXPECT_EQ(DatabaseErrorText([&] { param.GetDataSize(); }), unknown);
  EXPECT_EQ(DatabaseErrorText([&] { param.GetData(buffer); }), unknown);
  EXPECT_EQ(DatabaseErrorText([&] { param.SetData(buffer, sizeof buffer); }), unknown);
  // These types are known but have no packed form, which gives a different text from type 0. Size
  // and SetData must both refuse them.
  for (plat::TFieldType type : {plat::ftCursor, plat::ftADT, plat::ftVariant, plat::ftTimeStamp}) {
    param.SetDataType(type);
    const std::string unsupported = "Der Typ von Feld 'P' wird nicht unterstützt";
    EXPECT_EQ(DatabaseErrorText([&] { param.GetDataSize(); }), unsupported);
    EXPECT_EQ(DatabaseErrorText([&] { param.SetData(buffer, sizeof buffer); }), unsupported);
  }
}

TEST(ParamsTest, PackedValuesRoundTripThroughGetDataAndSetData) {
  TNIMBRAParams params;
  // Packs a parameter, unpacks it into another of the same type and returns that value. GetData
  // writes exactly GetDataSize() bytes, so the buffer takes its size from there. Every call adds
  // one more "Kopie", which refers to the first of that name, so SetData and Value both work on
  // that one. The plain return type makes the result a copy of the Variant.
  const auto round_trip = [&](TNIMBRAParam& param) {
    std::vector<uint8_t> bytes(param.GetDataSize());
    param.GetData(bytes.data());
    TNIMBRAParam& copy = params.CreateParam(param.DataType(), "Kopie");
    copy.SetData(bytes.data(), bytes.size());
    return copy.Value();
  };
  TNIMBRAParam& p = params.CreateParam(plat::ftUnknown, "P");
  p.SetAsString("Größe");
  // The packed text is cp1252: five characters of one byte each and the closing zero. In UTF-8 the
  // word alone would take seven bytes.
  EXPECT_EQ(p.GetDataSize(), 6u);
  EXPECT_EQ(round_trip(p).AsString(), "Größe");
  // A negative value shows that the sign survives the narrow packed form.
  p.SetAsSmallInt(-2);
  EXPECT_EQ(round_trip(p).AsInt32(), -2);
  p.SetAsDateTime(45322.5);  // 2024-01-31 12:00
  EXPECT_EQ(round_trip(p).AsDate(), 45322.5);
  // Date and time are packed as types of their own: a whole day number comes back without a time,
  // and 0.5, noon, without a day.
  p.SetAsDate(45322.0);
  EXPECT_EQ(round_trip(p).AsDate(), 45322.0);
  p.SetAsTime(0.5);
  EXPECT_EQ(round_trip(p).AsDate(), 0.5);
  // Raw 12345 is 1.2345, so all four decimals have to survive.
  p.SetAsBCD(plat::Currency::FromRaw(12345));
  EXPECT_EQ(round_trip(p).AsCurrency().Raw(), 12345);
  // One byte cannot hold an integer; SetData has to refuse it and not read past the given size.
  uint8_t short_buffer[1] = {1};
  p.SetDataType(plat::ftInteger);
  EXPECT_EQ(DatabaseErrorText([&] { p.SetData(short_buffer, 1); }), "Parameter 'P' has too few bytes for its type");
}

TEST(ParamsTest, StreamsAndFilesHoldTheValueBytes) {
  testkit::TempDir dir;
  TNIMBRAParams params;
  TNIMBRAParam& param = params.CreateParam(plat::ftUnknown, "P");
  param.SetAsString("kurz");
  plat::TMemoryStream stream;
  // Longer than the value, so leftovers would show if SaveToStream did not cut the stream after
  // its four bytes.
  const std::string longer = "ein viel längerer alter Inhalt";
  stream.WriteBuffer(longer.data(), longer.size());
  param.SaveToStream(stream);
  EXPECT_EQ(stream.Size(), 4);
  // The position is not reset between the calls, so saving and loading must by themselves get back
  // to the first byte. The bytes stay the same while the type changes from string to graphic.
  param.LoadFromStream(stream, plat::ftGraphic);
  EXPECT_EQ(param.DataType(), plat::ftGraphic);
  EXPECT_EQ(param.AsBlob(), "kurz");
  // The length is given because of the leading zero byte, at which a zero-terminated text would
  // end. The file must bring back all three bytes.
  param.SetAsBlob(std::string("\x00\x01\x02", 3));
  param.SaveToFile(dir.file("wert.bin"));
  TNIMBRAParam& loaded = params.CreateParam(plat::ftUnknown, "Q");
  loaded.LoadFromFile(dir.file("wert.bin"), plat::ftBlob);
  EXPECT_EQ(loaded.AsBlob(), std::string("\x00\x01\x02", 3));
}

// Stands for a dataset that saves and loads itself as a stream.
class StreamedDataSet : public plat::IStreamPersist {
 public:
  std::string content;
  void SaveToStream(plat::TStream& Stream) override { Stream.WriteBuffer(content.data(), content.size()); }
  void LoadFromStream(plat::TStream& Stream) override {
    // Takes everything from the current position to the end, so a caller has to place the stream
    // at the start of the data first.
    content.assign(static_cast<size_t>(Stream.Size() - Stream.Position()), '\0');
    if (!content.empty()) Stream.ReadBuffer(content.data(), content.size());
  }
};

TEST(ParamsTest, DatasetsAndStreamableObjectsAssignThroughStreams) {
  TNIMBRAParams params;
  TNIMBRAParam& param = params.CreateParam(plat::ftUnknown, "P");
  StreamedDataSet source;
  // Seven letters between a 01 byte and a zero byte, nine in all; the last is lost if the content
  // is ever handled as zero-terminated text.
  source.content = std::string("\x01tabelle\x00", 9);
  param.AssignDataSet(source);
  EXPECT_EQ(param.DataType(), plat::ftBlob);
  EXPECT_EQ(param.AsBlob(), source.content);
  StreamedDataSet target;
  // The target starts empty, so its content can come only from the bytes held in the parameter.
  param.AssignToDataSet(target);
  EXPECT_EQ(target.content, source.content);
  // The same object through the general overload: the bytes are stored as a graphic, replacing the
  // BLOB type set above.
  param.Assign(static_cast<plat::IStreamPersist&>(source));
  EXPECT_EQ(param.DataType(), plat::ftGraphic);
}

}  // namespace
}  // namespace nimbra
