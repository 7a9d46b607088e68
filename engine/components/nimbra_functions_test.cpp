// Custom functions: the list and its rules, the definitions the engine
// gets, calls from SQL and from filters, and the conversion of every kind
// of handler result.
#include "engine/components/nimbra_functions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/custom_function_bridge.h"
#include "engine/components/global_components.h"
#include "engine/components/nimbra_engine.h"
#include "engine/components/nimbra_params.h"
#include "engine/components/nimbra_query.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/nimbra_table.h"
#include "engine/components/testkit/article_table.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/datetime.h"

namespace nimbra {
namespace {

// The test framework builds a new fixture for each test, so no function or handler carries over
// from one test to the next. The engine starts inactive, which is what lets a test fill the list
// before it activates anything.
class FunctionsTest : public testkit::ComponentTest {
 protected:
  TNIMBRAEngine engine_;
  // Refers to the list owned by engine_, so engine_ has to stay declared above it: members are
  // initialised in declaration order.
  TNIMBRAFunctions& functions_ = engine_.Functions();
};

TEST_F(FunctionsTest, TheListFindsByNameAndSharesOneDefinitionPerName) {
  TNIMBRAFunction& first = functions_.CreateFunction(plat::ftInteger, "Doppelt");
  first.Params().CreateFunctionParam(plat::ftInteger);
  // The second item differs from the first in case and in result type, so the check below can tell
  // which of the two definitions is read.
  TNIMBRAFunction& second = functions_.CreateFunction(plat::ftString, "DOPPELT");
  EXPECT_EQ(&functions_.FunctionByName("doppelt"), &first);
  EXPECT_EQ(second.ResultType(), plat::ftInteger);  // read through the first of the name
  EXPECT_EQ(testkit::DatabaseErrorText([&] { functions_.FunctionByName("Fehlt"); }), "Function 'Fehlt' not found");
  // This list has no engine instance, so filling it is never refused, whatever state engine_ is
  // in.
  TNIMBRAFunctions copy;
  copy.Assign(functions_);
  EXPECT_TRUE(copy.IsEqual(functions_));
  // Parameters need their own check because IsEqual on the lists compares only names and result
  // types.
  EXPECT_TRUE(copy.Items(0).Params().IsEqual(first.Params()));
}

TEST_F(FunctionsTest, ChangesAreRefusedWhileTheEngineRuns) {
  // Created before activation, since the same call is refused once the engine is active.
  TNIMBRAFunction& f = functions_.CreateFunction(plat::ftInteger, "Eins");
  engine_.SetActive(true);
  const std::string refused = "Cannot perform this operation when the engine is active";
  // The three refusals cover the three levels of change: the list, a function and a function's
  // parameter list. Each has to reach the owning instance through its parents.
  EXPECT_EQ(testkit::DatabaseErrorText([&] { functions_.CreateFunction(plat::ftInteger, "Zwei"); }), refused);
  EXPECT_EQ(testkit::DatabaseErrorText([&] { f.SetName("Drei"); }), refused);
  EXPECT_EQ(testkit::DatabaseErrorText([&] { f.Params().CreateFunctionParam(plat::ftString); }), refused);
  f.SetName("Eins");  // writing the current value never raises
  engine_.SetActive(false);
  f.SetName("Zwei");
  EXPECT_EQ(f.Name(), "Zwei");
}

TEST_F(FunctionsTest, DefinitionsCutNamesAndRefuseWhatTheyCannotHold) {
  // 200 characters exceed the 128 a definition holds, so 72 are cut. The memo type shows the BLOB
  // translation in the same definition.
  functions_.CreateFunction(plat::ftMemo, std::string(200, 'N'));
  auto definitions = functions_.BuildDefinitions();
  ASSERT_EQ(definitions.size(), 1u);
  EXPECT_EQ(definitions[0]->FunctionName, std::string(128, 'N'));
  EXPECT_EQ(definitions[0]->ResultType, kTypeBlob);
  EXPECT_EQ(definitions[0]->ResultSubType, kSubTypeMemo);

  TNIMBRAFunction& wide = functions_.CreateFunction(plat::ftInteger, "Breit");
  // 65 parameters are one more than a definition holds. Adding them succeeds; the limit is only
  // checked when the definitions are built, here by the activation, which must then leave the
  // engine inactive.
  for (int i = 0; i < 65; ++i) wide.Params().CreateFunctionParam(plat::ftInteger);
  EXPECT_NE(testkit::DatabaseErrorText([&] { engine_.SetActive(true); }).find("'Breit'"), std::string::npos);
  EXPECT_FALSE(engine_.Active());
  // Without this the too wide function would still be in the list and BuildDefinitions would raise
  // for it before reaching the next one.
  functions_.Clear();
  functions_.CreateFunction(plat::ftUnknown, "Ohne");
  EXPECT_EQ(testkit::DatabaseErrorText([&] { functions_.BuildDefinitions(); }),
            "No function result type for function 'Ohne'");
}

TEST_F(FunctionsTest, AFunctionServesSqlAndFiltersWithUtf8Texts) {
  // The function must exist before the article database activates the engine: afterwards the list
  // refuses changes, and the definitions are handed over during activation.
  TNIMBRAFunction& f = functions_.CreateFunction(plat::ftString, "Etikett");
  f.Params().CreateFunctionParam(plat::ftString);
  DefaultSession().SetKeepConnections(false);
  testkit::ArticleDatabase articles(dir_.path());  // activates the engine: the functions reach it
  articles.CreateArticles();
  std::vector<std::string> seen;
  engine_.Events().SetOnCustomFunction([&](TNIMBRAEngineInstance&, const std::string& Name, TNIMBRAParams& Params,
                                           plat::Variant& Result) {
    // Records what the handler receives. The last check of the test relies on it to show that the
    // name arrives in upper case while the argument keeps its umlauts.
    seen.push_back(Name + ":" + Params.Items(0).AsString());
    if (Params.Items(0).AsString() == "Fehler") throw std::runtime_error("nein");
    Result = plat::Variant(Params.Items(0).AsString() + " € ß");
  });
  TNIMBRATable table;
  table.SetDatabaseName(dir_.path());
  table.SetTableName("Artikel");
  table.Open();
  // One row for which the handler returns a text and one for which it throws, so filter and query
  // both meet success and failure.
  for (const char* name : {"Größe", "Fehler"}) {
    table.Append();
    table.FieldByName("Id").SetAsInteger(static_cast<int>(table.RecordCount()) + 1);
    table.FieldByName("Name").SetAsString(name);
    table.Post();
  }
  // For the first row the function yields 'Größe € ß' and the filter accepts it. For 'Fehler' the
  // handler throws, the comparison does not hold, and the row is skipped without an error reaching
  // the caller.
  table.SetFilterText("Etikett(Name) = 'Größe € ß'");
  table.SetFiltered(true);
  table.First();
  EXPECT_EQ(table.FieldByName("Name").AsString(), "Größe");
  table.Next();
  EXPECT_TRUE(table.Eof());
  table.Close();

  TNIMBRAQuery query;
  query.SetDatabaseName(dir_.path());
  query.SQL().SetText("SELECT Id, Etikett(Name) AS E FROM Artikel ORDER BY Id");
  query.Open();
  EXPECT_EQ(query.FieldByName("E").AsString(), "Größe € ß");
  query.Next();
  EXPECT_TRUE(query.FieldByName("E").IsNull());  // the handler raised
  EXPECT_NE(std::find(seen.begin(), seen.end(), "ETIKETT:Größe"), seen.end());
}

// Goes by the string's length, so zero bytes inside or at the end are kept and count in the
// comparison.
std::vector<uint8_t> Bytes(const std::string& Text) { return {Text.begin(), Text.end()}; }

TEST(CustomFunctionResultTest, EachResultKindBecomesTheDeclaredValue) {
  const TEngineFieldType string_type{kTypeString, 0};
  const std::string long_text(600, 'x');
  uint8_t one[4];
  // Expected numbers are written as little-endian bytes: 1 in four bytes is 01 00 00 00.
  PutLE32(one, 1);
  uint8_t big[8];
  // 5,000,000,000 does not fit into 32 bits, so a conversion that went through a 32-bit integer
  // would be noticed.
  PutLE64(big, 5'000'000'000ull);
  const auto bcd = plat::BcdToBytes(plat::CurrToBcd(plat::Currency::FromDouble(12.5), 32, 4));
  uint8_t stamp[8];
  PutLEDouble(stamp, plat::TimeStampToMSecs(plat::DateTimeToTimeStamp(45000.5)));
  // An Expected without value means that the conversion must deliver no bytes at all.
  struct TCase {
    const char* What;
    plat::Variant Result;
    TEngineFieldType Declared;
    uint32_t Size;
    std::optional<std::vector<uint8_t>> Expected;
  };
  // The 600 characters come back whole with their zero, 601 bytes, although Size is 513: the
  // conversion itself does not cut. The literal for "Größe" is split before the "e" because a hex
  // escape takes every hex digit that follows it. The unsigned 7 would fit an integer, yet its
  // variant kind gives no value.
  const std::vector<TCase> cases = {
      {"600 characters for a string", plat::Variant(long_text), string_type, 513, Bytes(long_text + '\0')},
      {"umlauts to cp1252", plat::Variant("Größe"), string_type, 513, Bytes("Gr\xF6\xDF" "e" + std::string(1, '\0'))},
      {"Null", plat::Variant::Null(), string_type, 513, std::nullopt},
      {"Empty", plat::Variant(), {kTypeInteger, 0}, 4, std::nullopt},
      {"Boolean to integer", plat::Variant(true), {kTypeInteger, 0}, 4, std::vector<uint8_t>(one, one + 4)},
      {"currency to BCD", plat::Variant(plat::Currency::FromDouble(12.5)), {kTypeBCD, 0}, 34,
       std::vector<uint8_t>(bcd.begin(), bcd.end())},
      {"date to timestamp", plat::Variant::FromDate(45000.5), {kTypeTimeStamp, 0}, 8,
       std::vector<uint8_t>(stamp, stamp + 8)},
      {"int64", plat::Variant(int64_t{5'000'000'000}), {kTypeLargeInt, 0}, 8, std::vector<uint8_t>(big, big + 8)},
      {"memo keeps its zero", plat::Variant("Notiz"), {kTypeBlob, kSubTypeMemo}, 8, Bytes(std::string("Notiz") + '\0')},
      {"graphic stays raw", plat::Variant::FromBytes("\x89PNG"), {kTypeBlob, kSubTypeGraphic}, 8, Bytes("\x89PNG")},
      {"long text for an integer", plat::Variant(long_text), {kTypeInteger, 0}, 4, std::nullopt},
      {"a variant kind outside the table", plat::Variant(uint32_t{7}), {kTypeInteger, 0}, 4, std::nullopt},
      {"a text that is no number", plat::Variant("zwölf"), {kTypeInteger, 0}, 4, std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(CustomFunctionResult(c.Result, c.Declared, c.Size), c.Expected);
  }
  // Only the width is checked here. A missing result would make value() throw and so fail the
  // test.
  EXPECT_EQ(CustomFunctionResult(plat::Variant(int16_t{-2}), {kTypeFloat, 0}, 8).value().size(), 8u);
}

}  // namespace
}  // namespace nimbra
