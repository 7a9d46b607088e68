// The packed form of parameters: the definitions, offsets, indicators and
// value encodings of a block holding every packable type (pinned whole by
// the golden block, which is also a seed of the unpack fuzz target), the
// long-value slots, the round trip, and the refusals of bad blocks.
#include "engine/components/param_packing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/components/nimbra_params.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "platform/rtl/bcd.h"
#include "testkit/build_path.h"
#include "testkit/golden.h"

namespace nimbra {
namespace {

using testkit::DatabaseErrorText;

// One parameter of every packable type, and the special cases of the text
// kinds: a blank string, fixed char blanks, over 512 bytes, 300 euro signs.
void FillEveryType(TNIMBRAParams& p) {
  // The data size is taken from the text before its blanks are cut: "Müller" with two blanks is 8
  // cp1252 bytes, and a closing zero makes 9. The cut blanks then appear in the slot as zero
  // bytes.
  p.CreateParam(plat::ftUnknown, "S").SetAsString("Müller  ");
  // The counterpart of S: fixed char keeps its blanks, so the slot holds 61 62 20 20 and the
  // closing zero, size 5.
  p.CreateParam(plat::ftFixedChar, "F").SetText("ab  ");
  p.CreateParam(plat::ftUnknown, "Blank").SetAsString("   ");
  p.CreateParam(plat::ftGuid, "G").SetText("{1}");
  p.CreateParam(plat::ftUnknown, "SI").SetAsSmallInt(-2);
  p.CreateParam(plat::ftUnknown, "I").SetAsInteger(5);
  p.CreateParam(plat::ftAutoInc, "AI").SetValue(plat::Variant(int32_t{7}));
  p.CreateParam(plat::ftUnknown, "W").SetAsWord(65535);
  p.CreateParam(plat::ftUnknown, "BO").SetAsBoolean(true);
  p.CreateParam(plat::ftUnknown, "FL").SetAsFloat(1.5);
  p.CreateParam(plat::ftUnknown, "CU").SetAsCurrency(2.25);
  // Currency counts in ten-thousandths, so the raw value 15000 is 1.5.
  p.CreateParam(plat::ftUnknown, "BCD").SetAsBCD(plat::Currency::FromRaw(15000));
  p.CreateParam(plat::ftUnknown, "D").SetAsDate(45322.0);
  p.CreateParam(plat::ftUnknown, "T").SetAsTime(0.5);
  p.CreateParam(plat::ftUnknown, "DT").SetAsDateTime(45322.5);
  p.CreateParam(plat::ftBytes, "BY").SetValue(plat::Variant::FromBytes("\x01\x02\x03"));
  p.CreateParam(plat::ftVarBytes, "VB").SetValue(plat::Variant::FromBytes("\x04"));
  p.CreateParam(plat::ftUnknown, "LI").SetAsLargeInt(-1);
  p.CreateParam(plat::ftUnknown, "M").SetAsMemo("Notiz ü");
  // The length is passed explicitly because the value begins with a zero byte, which would end a
  // plain C string at once.
  p.CreateParam(plat::ftUnknown, "BL").SetAsBlob(std::string("\x00\x01", 2));
  p.CreateParam(plat::ftGraphic, "GR").SetValue(plat::Variant::FromBytes("PNG"));
  // At 600 bytes the text is over kMaxPackedStringBytes, so it leaves the record and becomes the
  // fourth long value, after M, BL and GR.
  p.CreateParam(plat::ftUnknown, "Lang").SetAsString(std::string(600, 'x'));
  // A type but no value: the slot keeps its full width, four zero bytes behind indicator 0, so the
  // offsets do not depend on which values are NULL.
  p.CreateParam(plat::ftInteger, "N");
  // A euro sign is three bytes in UTF-8 and one in cp1252, so this text is 900 bytes here but 300
  // when packed. A limit measured in UTF-8 would turn it into a BLOB; measured in cp1252 it stays
  // a string of size 301.
  std::string euros;
  for (int i = 0; i < 300; ++i) euros += "€";
  p.CreateParam(plat::ftUnknown, "Euro").SetAsString(euros);
}

// The value slot (indicator first) of parameter Name.
std::string Slot(const TPackedParams& Packed, const std::string& Name) {
  // The bytes are copied out, so the result stays valid when Packed is a temporary, as in the
  // cp1252 test below. An unknown name records a test failure and gives an empty string instead of
  // reading at a made-up offset.
  for (const TFieldDefinition& d : Packed.Definitions) {
    if (d.FieldName != Name) continue;
    return std::string(reinterpret_cast<const char*>(Packed.RecordBuffer.data()) + d.Offset, d.DataSize + 1u);
  }
  ADD_FAILURE() << "no parameter " << Name;
  return {};
}

// The result refers into Packed, which therefore has to outlive it; do not pass a temporary and
// keep the reference. An unknown name throws, since there is no element to refer to.
const TFieldDefinition& Definition(const TPackedParams& Packed, const std::string& Name) {
  for (const TFieldDefinition& d : Packed.Definitions) {
    if (d.FieldName == Name) return d;
  }
  throw std::runtime_error("no parameter " + Name);
}

TEST(ParamPackingTest, EveryTypeGetsItsEngineTypeSizeAndEncoding) {
  TNIMBRAParams params;
  FillEveryType(params);
  const TPackedParams packed = PackParams(params);
  ASSERT_EQ(packed.Definitions.size(), 24u);
  struct Expect {
    const char* Name;
    uint8_t DataType;
    uint8_t SubType;
    uint16_t DataSize;
    const char* SlotHex;  // indicator and value
  };
  // Numbers are stored low byte first: Lang's length 600 is 0x0258 and reads 58 02 00 00, followed
  // by its long-value index 4. BCD, DT and Euro have no row here and are checked after the loop.
  const Expect expected[] = {
      {"S", kTypeString, 0, 9, "01 4D FC 6C 6C 65 72 00 00 00"},
      {"F", kTypeString, kSubTypeFixedChar, 5, "01 61 62 20 20 00"},
      {"Blank", kTypeString, 0, 4, "00 00 00 00 00"},
      {"G", kTypeString, kSubTypeGuid, 4, "01 7B 31 7D 00"},
      {"SI", kTypeSmallInt, 0, 2, "01 FE FF"},
      {"I", kTypeInteger, 0, 4, "01 05 00 00 00"},
      {"AI", kTypeInteger, kSubTypeAutoInc, 4, "01 07 00 00 00"},
      {"W", kTypeWord, 0, 2, "01 FF FF"},
      {"BO", kTypeBoolean, 0, 2, "01 01 00"},
      {"FL", kTypeFloat, 0, 8, "01 00 00 00 00 00 00 F8 3F"},
      {"CU", kTypeFloat, kSubTypeMoney, 8, "01 00 00 00 00 00 00 02 40"},
      {"D", kTypeDate, 0, 4, "01 64 46 0B 00"},           // day 738,916 = 2024-01-31
      {"T", kTypeTime, 0, 4, "01 00 2E 93 02"},           // 43,200,000 ms
      {"BY", kTypeBytes, 0, 3, "01 01 02 03"},
      {"VB", kTypeVarBytes, 0, 1, "01 04"},
      {"LI", kTypeLargeInt, 0, 8, "01 FF FF FF FF FF FF FF FF"},
      {"M", kTypeBlob, kSubTypeMemo, 8, "01 07 00 00 00 01 00 00 00"},
      {"BL", kTypeBlob, 0, 8, "01 02 00 00 00 02 00 00 00"},
      {"GR", kTypeBlob, kSubTypeGraphic, 8, "01 03 00 00 00 03 00 00 00"},
      {"Lang", kTypeBlob, kSubTypeMemo, 8, "01 58 02 00 00 04 00 00 00"},
      {"N", kTypeInteger, 0, 4, "00 00 00 00 00"},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.Name);
    const TFieldDefinition& d = Definition(packed, e.Name);
    EXPECT_EQ(d.DataType, e.DataType);
    EXPECT_EQ(d.SubType, e.SubType);
    EXPECT_EQ(d.DataSize, e.DataSize);
    EXPECT_GOLDEN_BYTES(Slot(packed, e.Name), e.SlotHex);
  }
  // For BCD, DT and Euro just the definition is looked at; their value bytes are covered by the
  // golden block.
  EXPECT_EQ(Definition(packed, "BCD").DataSize, 34);
  EXPECT_EQ(Definition(packed, "BCD").DataDecimals, 4);
  EXPECT_EQ(Definition(packed, "DT").DataSize, 8);
  EXPECT_EQ(Definition(packed, "Euro").DataType, kTypeString);
  EXPECT_EQ(Definition(packed, "Euro").DataSize, 301);
  // The count has to hold before the list is indexed. Entries follow parameter order, M, BL, GR,
  // Lang, so the entry at position i belongs to the slot whose index is i + 1.
  ASSERT_EQ(packed.LongValues.size(), 4u);
  EXPECT_EQ(packed.LongValues[0], "Notiz \xFC");
  EXPECT_EQ(packed.LongValues[1], std::string("\x00\x01", 2));
  EXPECT_EQ(packed.LongValues[3], std::string(600, 'x'));
  // Rebuilds the offsets independently: S takes bytes 0 to 9, F starts at 10, Blank at 16, G at
  // 21. The sum left after the last parameter must equal the record's length, which rules out gaps
  // and spare bytes at the end.
  uint16_t offset = 0;
  for (size_t i = 0; i < packed.Definitions.size(); ++i) {
    EXPECT_EQ(packed.Definitions[i].FieldNum, i + 1);
    EXPECT_EQ(packed.Definitions[i].Offset, offset);
    offset = static_cast<uint16_t>(offset + packed.Definitions[i].DataSize + 1);
  }
  EXPECT_EQ(packed.RecordBuffer.size(), offset);
}

TEST(ParamPackingTest, AsStringPacksAsCp1252Bytes) {
  TNIMBRAParams params;
  params.CreateParam(plat::ftUnknown, "Name").SetAsString("Müller");
  EXPECT_GOLDEN_BYTES(Slot(PackParams(params), "Name"), "01 4D FC 6C 6C 65 72 00");
}

// The golden file lies in a corpus folder, so a change of the format updates the comparison and
// that corpus entry together.
std::string GoldenPath() {
  return testkit::BuildPath("NIMBRA_COMPONENTS_TESTDATA") + "/corpus_param_unpack/every_type.bin";
}

// The whole block, pinned: the definitions in the table files' form, the
// record and the long values.
TEST(ParamPackingTest, TheEncodedBlockMatchesTheGoldenBlock) {
  TNIMBRAParams params;
  FillEveryType(params);
  const std::string block = EncodePackedParams(PackParams(params));
  // An updating run writes the file first and then compares with what it has just written, so it
  // cannot detect a change; the new file has to be judged by its difference. The stream is a
  // temporary and closes at the end of the statement, before the file is opened again for reading.
  if (std::getenv("NIMBRA_UPDATE_GOLDENS") != nullptr) {
    std::ofstream(GoldenPath(), std::ios::binary) << block;
  }
  std::ifstream in(GoldenPath(), std::ios::binary);
  ASSERT_TRUE(in) << "missing " << GoldenPath() << " (run with NIMBRA_UPDATE_GOLDENS=1)";
  std::stringstream golden;
  golden << in.rdbuf();
  // The size is compared separately to give a readable number on failure. The contents are
  // compared inside EXPECT_TRUE so that a mismatch does not print two binary blocks.
  EXPECT_EQ(block.size(), golden.str().size());
  EXPECT_TRUE(block == golden.str());
  // The block opens with the parameter count as 16 bits, low byte first: 0x0018 is 24.
  EXPECT_GOLDEN_BYTES(block.substr(0, 2), "18 00");
  EXPECT_GOLDEN_BYTES(block.substr(2, 4), "01 00 01 53");  // FieldNum 1, name "S" (length byte first)
}

TEST(ParamPackingTest, UnpackingGivesTheParametersBack) {
  TNIMBRAParams params;
  FillEveryType(params);
  TNIMBRAParams unpacked;
  // Goes through the byte form as well as the in-memory form, so a loss in any of the four steps
  // shows up in the checks below.
  UnpackParams(DecodePackedParams(EncodePackedParams(PackParams(params))), unpacked);
  ASSERT_EQ(unpacked.Count(), params.Count());
  EXPECT_EQ(unpacked.ParamByName("S").AsString(), "Müller");  // blanks cut in the record
  EXPECT_EQ(unpacked.ParamByName("F").AsString(), "ab  ");
  EXPECT_EQ(unpacked.ParamByName("F").DataType(), plat::ftFixedChar);
  // A string of blanks does not survive as text: nothing is left after the cut, so it comes back
  // as NULL, like N, which never had a value.
  EXPECT_TRUE(unpacked.ParamByName("Blank").IsNull());
  EXPECT_EQ(unpacked.ParamByName("G").DataType(), plat::ftGuid);
  EXPECT_EQ(unpacked.ParamByName("SI").AsInteger(), -2);
  EXPECT_EQ(unpacked.ParamByName("AI").DataType(), plat::ftAutoInc);
  EXPECT_EQ(unpacked.ParamByName("W").AsInteger(), 65535);
  EXPECT_TRUE(unpacked.ParamByName("BO").AsBoolean());
  // CU and FL are both 8-byte floats in the record; the money subtype is what brings CU back as
  // currency.
  EXPECT_EQ(unpacked.ParamByName("CU").DataType(), plat::ftCurrency);
  EXPECT_EQ(unpacked.ParamByName("CU").AsFloat(), 2.25);
  EXPECT_EQ(unpacked.ParamByName("BCD").AsBCD().Raw(), 15000);
  EXPECT_EQ(unpacked.ParamByName("D").AsDateTime(), 45322.0);
  EXPECT_EQ(unpacked.ParamByName("T").AsDateTime(), 0.5);
  EXPECT_EQ(unpacked.ParamByName("DT").AsDateTime(), 45322.5);
  EXPECT_EQ(unpacked.ParamByName("LI").AsLargeInt(), -1);
  EXPECT_EQ(unpacked.ParamByName("M").AsMemo(), "Notiz ü");
  EXPECT_EQ(unpacked.ParamByName("BL").DataType(), plat::ftBlob);
  EXPECT_EQ(unpacked.ParamByName("BL").AsBlob(), std::string("\x00\x01", 2));
  // Lang travelled as a memo BLOB, yet AsString still gives the whole text.
  EXPECT_EQ(unpacked.ParamByName("Lang").AsString(), std::string(600, 'x'));
  EXPECT_TRUE(unpacked.ParamByName("N").IsNull());
  // The 300 cp1252 bytes are UTF-8 again, three bytes for each sign.
  EXPECT_EQ(unpacked.ParamByName("Euro").AsString().size(), 900u);
}

TEST(ParamPackingTest, PackingRefusesWhatHasNoPackedForm) {
  TNIMBRAParams params;
  // No value is set, so the unknown type is never replaced by a real one and there is nothing to
  // pack.
  params.CreateParam(plat::ftUnknown, "Ohne");
  EXPECT_EQ(DatabaseErrorText([&] { PackParams(params); }), "No parameter type for parameter 'Ohne'");
  TNIMBRAParams many;
  // One more than the limit. The parameters have a type, so the count is what is refused and not a
  // missing type.
  for (int i = 0; i < 1025; ++i) many.CreateParam(plat::ftInteger, "P" + std::to_string(i));
  EXPECT_EQ(DatabaseErrorText([&] { PackParams(many); }), "Too many parameters (more than 1024)");
  TNIMBRAParams wide;
  // 500 bytes is below the BLOB limit, so the texts stay in the record. Each takes 502 bytes with
  // its closing zero and indicator, and the 131st passes the limit: 131 * 502 = 65,762.
  for (int i = 0; i < 200; ++i) wide.CreateParam(plat::ftUnknown, "P" + std::to_string(i)).SetAsString(std::string(500, 'a'));
  EXPECT_EQ(DatabaseErrorText([&] { PackParams(wide); }), "The parameters exceed 65535 bytes");
  // No parameters is a valid case and gives an empty record, not an error.
  EXPECT_TRUE(PackParams(TNIMBRAParams()).RecordBuffer.empty());
}

TEST(ParamPackingTest, BadBlocksAreRefusedAndLeaveTheCollectionUnchanged) {
  TNIMBRAParams source;
  source.CreateParam(plat::ftUnknown, "I").SetAsInteger(5);
  source.CreateParam(plat::ftUnknown, "M").SetAsMemo("abc");
  source.CreateParam(plat::ftBCD, "B").SetAsBCD(plat::Currency::FromRaw(15000));
  struct Case {
    const char* Label;
    void (*Damage)(TPackedParams&);
    const char* Error;
  };
  const Case cases[] = {
      {"unknown type", [](TPackedParams& p) { p.Definitions[0].DataType = 99; },
       "Invalid packed parameters: unknown type 99"},
      {"size not the type's", [](TPackedParams& p) { p.Definitions[0].DataSize = 3; },
       "Invalid packed parameters: data size 3"},
      {"offset past the record", [](TPackedParams& p) { p.Definitions[1].Offset = 60000; },
       "Invalid packed parameters: offset beyond the record"},
      {"block index 0", [](TPackedParams& p) { PutLE32(p.RecordBuffer.data() + p.Definitions[1].Offset + 5, 0); },
       "Invalid packed parameters: block index 0"},
      {"block index past the list",
       [](TPackedParams& p) { PutLE32(p.RecordBuffer.data() + p.Definitions[1].Offset + 5, 2); },
       "Invalid packed parameters: block index 2"},
      {"block length", [](TPackedParams& p) { PutLE32(p.RecordBuffer.data() + p.Definitions[1].Offset + 1, 9); },
       "Invalid packed parameters: block length 9"},
      {"BCD beyond the currency range",
       [](TPackedParams& p) {
         // Overwrites B's value behind the indicator with a well-formed BCD of the same size. The
         // size checks pass, and the refusal has to come from the conversion: a currency ends near
         // 922 trillion.
         plat::TBcd big;  // 64 integer digits of 9
         big.Precision = 64;
         big.Fraction.fill(0x99);
         const auto bytes = plat::BcdToBytes(big);
         std::copy(bytes.begin(), bytes.end(), p.RecordBuffer.begin() + p.Definitions[2].Offset + 1);
       },
       "Invalid packed parameters: BCD value out of the currency range"},
  };
  // Packed anew for each case, so one case's damage cannot cause the next one's error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    TPackedParams packed = PackParams(source);
    c.Damage(packed);
    TNIMBRAParams target;
    // A parameter that does not occur in the source, so a partly replaced or emptied collection
    // would be noticed after the refusal.
    target.CreateParam(plat::ftInteger, "Alt").SetAsInteger(1);
    EXPECT_EQ(DatabaseErrorText([&] { UnpackParams(packed, target); }), c.Error);
    ASSERT_EQ(target.Count(), 1);
    EXPECT_EQ(target.Items(0).Name(), "Alt");
  }
}

TEST(ParamPackingTest, DecodingStaysInsideTheBlock) {
  TNIMBRAParams source;
  source.CreateParam(plat::ftUnknown, "M").SetAsMemo("abc");
  const std::string block = EncodePackedParams(PackParams(source));
  // Starts with the empty block and samples prefixes in steps of 97 bytes; a prefix shorter than
  // the block has to be refused wherever the cut falls.
  for (size_t cut = 0; cut < block.size(); cut += 97) {
    EXPECT_EQ(DatabaseErrorText([&] { DecodePackedParams(block.substr(0, cut)); }),
              "Invalid packed parameters: the block ends early");
  }
  EXPECT_EQ(DatabaseErrorText([&] { DecodePackedParams(block + "x"); }),
            "Invalid packed parameters: bytes after the last block");
  // Just the count is raised, to 0x0401, while the block still holds one definition. Getting the
  // count's error and not "ends early" shows that the limit is tested before definitions are read.
  std::string too_many = block;
  too_many[0] = 0x01;
  too_many[1] = 0x04;  // 1,025
  EXPECT_EQ(DatabaseErrorText([&] { DecodePackedParams(too_many); }),
            "Invalid packed parameters: more than 1024 parameters");
}

}  // namespace
}  // namespace nimbra
