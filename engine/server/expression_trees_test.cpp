// Expression trees over the wire on the rights fixture: an expression filter
// (720) compiled by the client, sent by a 4.05 client in the old node
// numbering and by a 4.44 client, selecting the same records; trees that do
// not unpack or name a field the table lacks; and a live result's computed
// field, whose tree an old client receives renumbered while the result keeps
// computing with its own.
#include <gtest/gtest.h>

#include "engine/storage/error_codes.h"
#include "engine/expr/compile_filter.h"
#include "engine/expr/exp_pack.h"
#include "engine/expr/exp_tree.h"
#include "engine/server/data_server.h"
#include "engine/storage/data_records.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "testkit/rights_fixture.h"
#include "testkit/wire_requests.h"

namespace nimbra {
namespace {

using testkit::Num;
using testkit::Raw;
using testkit::Text;
using testkit::WireReply;

constexpr int64_t kOldClient = 40500;
constexpr int64_t kCurrentClient = kWireEngineVersion;

// The fixture table's fields as a client's cursor knows them.
bool MoebelField(void*, TExpToken* Field) {
  struct Known {
    const char* Name;
    uint16_t Number;
    uint8_t Type;
    int32_t Size;
  };
  for (const Known& k : {Known{"Name", 1, kTypeString, 21}, Known{"Count", 2, kTypeInteger, 4}}) {
    if (Field->FieldName != k.Name) continue;
    Field->FieldNumber = k.Number;
    Field->DataType = k.Type;
    Field->SubType = 0;
    Field->SetDataSize(k.Size);
    return true;
  }
  return false;
}

// The filter as a client of Version packs it.
std::vector<uint8_t> PackedFilter(const std::string& Text, int64_t Version) {
  ExpTokenArena arena;
  ExpTokenHolder tree(CompileFilterExpression(Text, arena, {.TableName = "Moebel", .FieldCallback = MoebelField}));
  if (Version <= vgOldExpressionNodes) ExpTokenTypesToNodeClasses(tree.get());
  std::vector<uint8_t> bytes;
  PackExpTokenTree(tree.get(), bytes);
  return bytes;
}

class ExpressionTreesTest : public ::testing::Test {
 protected:
  void Open(int64_t Version) {
    Version_ = Version;
    Client = Fixture.LoggedIn("schreiber", {.Version = Version});
    Database = Handle(60, [](TWireWriter& W) {
      W.PackString("Lager");
      W.PackBool(false);
    });
    Cursor = Handle(140, [&](TWireWriter& W) { W.PackInt<int32_t>(Database); });
    ASSERT_EQ(Client->Request(150, testkit::Params(testkit::Build(*testkit::FindLayout(150),
                                                                   {Num(Cursor), Text("Moebel"), Num(0), Num(0)})))
                  .Code,
              0);
  }
  int32_t Handle(uint16_t Code, const testkit::WireParams& Params) {
    WireReply reply = Client->Request(Code, Params);
    EXPECT_EQ(reply.Code, 0) << Code;
    return reply.Code == 0 ? reply.Reader.UnpackInt<int32_t>() : 0;
  }
  // 720 with the layout of the client's version.
  WireReply AddFilter(const std::vector<uint8_t>& Tree, int32_t StatedSize = -1) {
    return Client->Request(720, [&](TWireWriter& W) {
      W.PackInt<int32_t>(Cursor);
      W.PackInt<int32_t>(StatedSize >= 0 ? StatedSize : static_cast<int32_t>(Tree.size()));
      W.Pack(Tree.data(), Tree.size());
      W.PackBool(true);   // FreeTokens
      W.PackBool(false);  // UseExisting
      if (!PeerHas(Version_, vgCompressionThresholds)) W.PackBool(false);
      W.PackBool(false);  // CalculateCosts
    });
  }
  testkit::WireCursorInfo Begin() {
    WireReply reply = testkit::Request(*Client, 190, {Num(Cursor)});
    EXPECT_EQ(reply.Code, 0);
    return testkit::ReadCursorInfo(reply.Reader);
  }
  // The names of the records visible from the beginning.
  std::vector<std::string> Names() {
    WireReply reply = testkit::Request(*Client, 250, testkit::AtPosition(Cursor, Begin(), {Num(10)}));
    EXPECT_EQ(reply.Code, 0);
    std::vector<std::string> names;
    while (!reply.Reader.AtEnd()) {
      const auto result = reply.Reader.UnpackInt<uint16_t>();
      testkit::ReadCursorInfo(reply.Reader);
      const auto record = reply.Reader.UnpackBytes();
      if (result == 0) names.emplace_back(reinterpret_cast<const char*>(record.data() + 26));
    }
    return names;
  }
  // Activates Filter; the reply after the execution time.
  WireReply Activate(int32_t Filter, bool ExpectTime) {
    WireReply reply = testkit::Request(*Client, 750, testkit::AtPosition(Cursor, Begin(), {Num(Filter)}));
    EXPECT_EQ(reply.Code, 0);
    if (ExpectTime) {
      EXPECT_GE(reply.Reader.UnpackDouble(), 0.0);
    }
    return reply;
  }

  testkit::RightsFixture Fixture;
  std::unique_ptr<testkit::WireClient> Client;
  int64_t Version_ = kCurrentClient;
  int32_t Database = 0;
  int32_t Cursor = 0;
};

TEST_F(ExpressionTreesTest, AnOldClientsFilterInTheOldNumberingSelectsWhatACurrentClientsDoes) {
  struct Case {
    const char* Filter;
    std::vector<std::string> Names;
  };
  const Case cases[] = {{"\"Count\" = 3", {"Tisch"}},
                        {"\"Count\" IS NULL OR Name = 'Stuhl'", {"Stuhl"}},
                        {"Name >= 'B' AND NOT (\"Count\" < 5)", {"Stuhl"}},
                        {"UPPER(Name) LIKE 'ST%'", {"Stuhl"}}};
  for (int64_t version : {kOldClient, kCurrentClient}) {
    Open(version);
    for (const Case& c : cases) {
      WireReply added = AddFilter(PackedFilter(c.Filter, version));
      ASSERT_EQ(added.Code, 0) << c.Filter << " " << version;
      const auto filter = added.Reader.UnpackInt<int32_t>();
      ASSERT_NE(filter, 0);
      EXPECT_LE(added.Reader.UnpackInt<uint8_t>(), 2);  // olNone .. olFull
      EXPECT_TRUE(added.Reader.AtEnd());
      // The execution time goes to 4.06 and later only.
      WireReply activated = Activate(filter, version > kOldClient);
      EXPECT_EQ(testkit::ReadCursorInfo(activated.Reader).RecordCount, static_cast<int32_t>(c.Names.size()));
      EXPECT_TRUE(activated.Reader.AtEnd());
      EXPECT_EQ(Names(), c.Names) << c.Filter << " " << version;
      ASSERT_EQ(testkit::Request(*Client, 740, testkit::AtPosition(Cursor, Begin(), {Num(filter)})).Code, 0);
    }
    // A filter still active when its cursor is freed goes with it.
    WireReply kept = AddFilter(PackedFilter("\"Count\" = 3", version));
    ASSERT_EQ(kept.Code, 0);
    Activate(kept.Reader.UnpackInt<int32_t>(), version > kOldClient);
    EXPECT_EQ(testkit::Request(*Client, 170, {Num(Cursor)}).Code, 0);
  }
}

TEST_F(ExpressionTreesTest, ATreeThatDoesNotUnpackOrNamesAnUnknownFieldIsRefused) {
  Open(kCurrentClient);
  std::vector<uint8_t> tree = PackedFilter("\"Count\" = 3", kCurrentClient);
  std::vector<uint8_t> cut(tree.begin(), tree.end() - 1);
  std::vector<uint8_t> garbage(tree.size(), 0xFF);
  // A field number the table does not have: the tree of a field the client
  // says is number 9.
  ExpTokenArena arena;
  ExpTokenHolder foreign(CompileFilterExpression("\"Count\" = 3", arena, {.FieldCallback = MoebelField}));
  foreign->LeftExpToken->FieldNumber = 9;
  std::vector<uint8_t> unknown_field;
  PackExpTokenTree(foreign.get(), unknown_field);
  struct Case {
    const char* Name;
    std::vector<uint8_t> Tree;
    int32_t StatedSize;
    uint16_t Code;
  };
  const Case cases[] = {{"size disagrees", tree, static_cast<int32_t>(tree.size()) + 1, NIMBRA_UNCOMPRESS},
                        {"negative size", tree, -2, NIMBRA_UNCOMPRESS},
                        {"cut short", cut, -1, NIMBRA_UNCOMPRESS},
                        {"garbage", garbage, -1, NIMBRA_UNCOMPRESS},
                        {"empty", {}, -1, NIMBRA_UNCOMPRESS},
                        {"old numbering from a current client", PackedFilter("\"Count\" = 3", kOldClient), -1,
                         NIMBRA_UNCOMPRESS},
                        {"unknown field", unknown_field, -1, NIMBRA_INVALIDFILTER}};
  for (const Case& c : cases) {
    WireReply reply = c.StatedSize == -2 ? Client->Request(720, [&](TWireWriter& W) {
      W.PackInt<int32_t>(Cursor);
      W.PackInt<int32_t>(-1);
      W.Pack(c.Tree.data(), c.Tree.size());
    })
                                         : AddFilter(c.Tree, c.StatedSize);
    EXPECT_EQ(reply.Code, c.Code) << c.Name;
    EXPECT_EQ(testkit::Request(*Client, 1240, {}).Code, 0) << c.Name;
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"Stuhl", "Tisch"}));
}

// The result fields of a live SELECT that does not select all columns.
struct ResultField {
  TFieldDefinition Definition;
  std::vector<uint8_t> Tree;
};

class ResultFieldsTest : public ExpressionTreesTest {
 protected:
  // Runs Sql live; the result fields and the result cursor's handle.
  std::vector<ResultField> RunLive(const std::string& Sql, int32_t& Result) {
    const int32_t statement = Handle(790, [&](TWireWriter& W) { W.PackInt<int32_t>(Database); });
    WireReply prepared = Client->Request(800, [&](TWireWriter& W) {
      W.PackInt<int32_t>(statement);
      W.PackInt<int32_t>(static_cast<int32_t>(Sql.size()));
      W.PackString(Sql);
      W.PackBool(true);
      W.PackInt<int32_t>(-1);
      if (PeerHas(Version_, vgErrorLineColumn)) {
        W.PackInt<int32_t>(1);
        W.PackInt<int32_t>(1);
      }
    });
    EXPECT_EQ(prepared.Code, 0);
    WireReply executed = Client->Request(810, [&](TWireWriter& W) {
      W.PackInt<int32_t>(statement);
      W.PackInt<uint16_t>(0);
      if (PeerHas(Version_, vgCompressionThresholds)) W.PackBool(false);
      W.PackBool(false);
      W.PackBool(false);
      W.PackBool(false);
    });
    EXPECT_EQ(executed.Code, 0);
    TWireReader& r = executed.Reader;
    r.UnpackDouble();
    r.UnpackInt<int32_t>();
    EXPECT_EQ(r.UnpackString(), "Lager");
    if (PeerHas(Version_, vgLiveQueryDatabase)) r.UnpackInt<int32_t>();
    Result = r.UnpackInt<int32_t>();
    r.UnpackString();
    for (int i = 0; i < 4; ++i) r.UnpackBool();
    // No static table information: the fixture's cursor is the table's
    // first client user, the live result its second.
    testkit::ReadCursorInfo(r);
    r.UnpackInt<uint8_t>();
    std::vector<ResultField> fields(r.UnpackInt<uint16_t>());
    for (ResultField& field : fields) {
      field.Definition = DecodeResultFieldDefinition(r.UnpackBytes().data());
      if (!field.Definition.ExpressionField) continue;
      const auto size = r.UnpackInt<int32_t>();
      const auto tree = r.UnpackBytes();
      EXPECT_EQ(tree.size(), static_cast<size_t>(size));
      field.Tree.assign(tree.begin(), tree.end());
    }
    EXPECT_TRUE(r.AtEnd());
    return fields;
  }
  // The computed column's values of the result's records.
  std::vector<int32_t> Doubled(int32_t Result, uint16_t Offset) {
    Cursor = Result;
    WireReply reply = testkit::Request(*Client, 250, testkit::AtPosition(Cursor, Begin(), {Num(10)}));
    std::vector<int32_t> values;
    while (!reply.Reader.AtEnd()) {
      const auto result = reply.Reader.UnpackInt<uint16_t>();
      testkit::ReadCursorInfo(reply.Reader);
      const auto record = reply.Reader.UnpackBytes();
      if (result == 0 && record[Offset] != 0) {
        values.push_back(GetLEInt32(record.data() + Offset + 1));
      }
    }
    return values;
  }
};

TEST_F(ResultFieldsTest, AnOldClientGetsTheComputedFieldsTreeRenumberedAndTheResultKeepsItsOwn) {
  std::vector<uint8_t> current_tree;
  for (int64_t version : {kCurrentClient, kOldClient}) {
    Open(version);
    int32_t result = 0;
    const std::vector<ResultField> fields = RunLive("SELECT Name, \"Count\" * 2 AS Doppelt FROM Moebel", result);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_FALSE(fields[0].Definition.ExpressionField);
    ASSERT_TRUE(fields[1].Definition.ExpressionField);
    EXPECT_EQ(fields[1].Definition.FieldName, "Doppelt");
    ExpTokenArena arena;
    TExpToken* tree = nullptr;
    ASSERT_NE(UnpackExpTokenTree(fields[1].Tree, arena, tree, version <= vgOldExpressionNodes), 0) << version;
    ExpTokenHolder holder(tree);
    EXPECT_EQ(tree->TokenOperator, eoMUL);
    if (version == kCurrentClient) {
      current_tree = fields[1].Tree;
    } else {
      EXPECT_NE(fields[1].Tree, current_tree);  // the node kinds differ
      TExpToken* as_current = nullptr;
      ASSERT_NE(UnpackExpTokenTree(current_tree, arena, as_current), 0);
      ExpTokenHolder current(as_current);
      EXPECT_TRUE(ExpTokenTreesEqual(tree, as_current));
    }
    // The result computes with its own tree after the old client's copy.
    const uint16_t offset = fields[1].Definition.Offset;
    EXPECT_EQ(Doubled(result, offset), (std::vector<int32_t>{6})) << version;
  }
}

}  // namespace
}  // namespace nimbra
