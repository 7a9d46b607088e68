// The stored forms of a query's parameters: "ParamData" as the component
// streaming writes and reads it, and the older raw "Data" read into the
// same parameters.
#include <gtest/gtest.h>

#include <string>

#include "engine/components/nimbra_query.h"
#include "platform/rtl/component_stream.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "testkit/build_path.h"
#include "testkit/temp_dir.h"

namespace nimbra {
namespace {

std::string Fixture(const std::string& Name) {
  return testkit::ReadFile(testkit::BuildPath("NIMBRA_COMPONENTS_TESTDATA") + "/" + Name);
}

// The golden files (also the fuzz seeds): the same three parameters in both
// forms.
const char kParamDataForm[] = "corpus_params_stored/paramdata_form.bin";
const char kDataForm[] = "corpus_params_stored/data_form.bin";

// SetSQL comes first because it creates the parameters that ParamByName looks up. Together they
// cover a number, a text outside ASCII and a parameter with a type but no value.
void FillParams(TNIMBRAQuery& Query) {
  Query.SetSQL("SELECT * FROM Artikel WHERE Id = :Id AND Name = :Name AND Stand < :Stand");
  Query.ParamByName("Id").SetAsInteger(7);
  Query.ParamByName("Name").SetAsString("Größe");
  Query.ParamByName("Stand").SetDataType(plat::ftDateTime);
}

std::string Stored(TNIMBRAQuery& Query, const TNIMBRAQuery* Ancestor = nullptr) {
  plat::TMemoryStream stream;
  plat::TWriter(stream, Ancestor).WriteProperties(Query);
  return std::string(stream.View());
}

void Load(TNIMBRAQuery& Query, const std::string& Bytes) {
  plat::TMemoryStream stream;
  stream.WriteBuffer(Bytes.data(), Bytes.size());
  // Writing leaves the position at the end, where the reader would find nothing.
  stream.SetPosition(0);
  plat::TReader(stream).ReadProperties(Query);
}

TEST(QueryParamsStoredTest, ParamDataMatchesTheGoldenBytesAndReadsBackEqual) {
  TNIMBRAQuery query;
  FillParams(query);
  const std::string bytes = Stored(query);
  EXPECT_EQ(bytes, Fixture(kParamDataForm));

  TNIMBRAQuery copy;
  copy.SetSQL(query.SQL().Text());
  Load(copy, bytes);
  EXPECT_TRUE(copy.Params().IsEqual(query.Params()));
  EXPECT_EQ(copy.ParamByName("Name").AsString(), "Größe");
  EXPECT_TRUE(copy.ParamByName("Stand").IsNull());
  EXPECT_FALSE(copy.IsLoading());
}

TEST(QueryParamsStoredTest, OlderDataFormReadsIntoTheSameParameters) {
  TNIMBRAQuery query;
  FillParams(query);
  // This query gets no SQL, so its parameters can come only from the loaded bytes.
  TNIMBRAQuery old;
  Load(old, Fixture(kDataForm));
  EXPECT_TRUE(old.Params().IsEqual(query.Params()));
  EXPECT_EQ(old.ParamByName("Id").DataType(), plat::ftInteger);
  EXPECT_EQ(old.ParamByName("Stand").DataType(), plat::ftDateTime);
  // It is read, never written back.
  EXPECT_EQ(Stored(old), Fixture(kParamDataForm));
}

TEST(QueryParamsStoredTest, ParamDataIsWrittenOnlyWhenItDiffersFromTheAncestor) {
  TNIMBRAQuery empty;
  // With nothing to store, only the zero byte that ends the property list remains.
  EXPECT_EQ(Stored(empty), std::string(1, '\0'));
  TNIMBRAQuery query;
  FillParams(query);
  TNIMBRAQuery same;
  FillParams(same);
  EXPECT_EQ(Stored(query, &same), std::string(1, '\0'));
  // One differing parameter is enough to write the whole list again, not just that parameter.
  same.ParamByName("Id").SetAsInteger(8);
  EXPECT_EQ(Stored(query, &same), Fixture(kParamDataForm));
  // An empty list differs from a filled ancestor and is written as an empty collection. The length
  // 13 is given because the literal holds zero bytes: 1 for the name's length, 9 for the name, 3
  // after it.
  EXPECT_EQ(Stored(empty, &query), std::string("\x09ParamData\x0e\x00\x00", 13));
}

TEST(QueryParamsStoredTest, MalformedStoredBytesGiveAClearError) {
  for (const char* form : {kParamDataForm, kDataForm}) {
    const std::string bytes = Fixture(form);
    // An empty fixture would skip the loop below and pass without testing anything.
    ASSERT_FALSE(bytes.empty()) << form;
    // Cuts the form at every length from 0 to one byte short of complete, so even a missing final
    // byte has to raise.
    for (size_t length = 0; length < bytes.size(); ++length) {
      TNIMBRAQuery query;
      EXPECT_THROW(Load(query, bytes.substr(0, length)), plat::Exception) << form << " " << length;
    }
  }
  struct Case {
    const char* name;
    std::string raw;  // the "Data" property's bytes
  };
  // The first two are bare counts, -1 and 268435456, with no bytes behind them; the third has one
  // parameter whose name claims 255 bytes. The 17-byte cases are complete in layout (count 4, name
  // length 4, name 1, type 1, value size 4, value 1, null 1, bound 1), so only the type byte or
  // the one-byte value can fail.
  const Case cases[] = {
      {"negative count", std::string("\xff\xff\xff\xff", 4)},
      {"count beyond the bytes", std::string("\x00\x00\x00\x10", 4)},
      {"name beyond the bytes", std::string("\x01\x00\x00\x00\xff\x00\x00\x00", 8)},
      {"unknown type", std::string("\x01\x00\x00\x00\x01\x00\x00\x00x\x63\x01\x00\x00\x00\x00\x00\x00", 17)},
      {"value too short for its type",
       std::string("\x01\x00\x00\x00\x01\x00\x00\x00x\x03\x01\x00\x00\x00\x00\x00\x00", 17)},
  };
  for (const Case& c : cases) {
    // The literal is split after \x04 because "D" and "a" are hex digits and would be taken into
    // the escape. The property is then completed by a 32-bit size, the raw bytes and the zero byte
    // that ends the list.
    std::string stored = std::string("\x04" "Data\x0a", 6);
    const uint32_t size = static_cast<uint32_t>(c.raw.size());
    stored.append(reinterpret_cast<const char*>(&size), 4);
    stored += c.raw + std::string(1, '\0');
    TNIMBRAQuery query;
    EXPECT_THROW(Load(query, stored), plat::Exception) << c.name;
  }
}

}  // namespace
}  // namespace nimbra
