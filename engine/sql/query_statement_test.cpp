// The statement handle: parameter binding with its bounds checks, and the
// handle's life (failed and repeated preparation, resets by the database).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_records.h"
#include "engine/util/field_type_codes.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

// Fixture for the handle's tests, each with its own folder, engine and database. C++ destroys
// members in reverse order, so db_ goes first and frees the statement while engine_ and dir_ still
// exist. A new member that the database uses must therefore be declared above db_.
class QueryStatementTest : public ::testing::Test {
 protected:
  // The engine message of Call's error, empty when it raised none.
  template <typename F>
  static std::string ErrorOf(F&& Call) {
    // Catches engine errors and nothing else; another exception type leaves the helper and fails
    // the test. The message is copied into a string because E ends with the handler.
    try {
      Call();
    } catch (const ENIMBRAEngineError& E) {
      return E.what();
    }
    return "";
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  TQueryStatement& statement_ = *new TQueryStatement(db_.Directory());  // freed by the database
};

// One parameter's definition and its bytes in the record buffer.
struct ParamValue {
  // Type and size rules depend on this code: BLOBs are packed as a length and an index, other
  // types as their raw bytes.
  uint8_t DataType;
  uint8_t SubType;
  std::vector<uint8_t> Bytes;  // the value; empty with Null
  bool Null = false;
  uint32_t LongIndex = 0;      // BLOBs: 1-based index into the long values
};

// Packs Values one after the other into a buffer with their definitions.
struct PackedParams {
  // Each value starts with one flag byte, 0 for NULL and 1 for a value, and Offset points at that
  // flag, not at the data. An integer at offset 5 thus has its flag at 5 and its four bytes at 6
  // to 9. A NULL entry without Bytes adds just the flag and gets DataSize 0, which a caller may
  // have to widen by hand.
  explicit PackedParams(const std::vector<ParamValue>& Values) {
    for (const ParamValue& V : Values) {
      TFieldDefinition D;
      D.DataType = V.DataType;
      D.SubType = V.SubType;
      D.Offset = static_cast<uint16_t>(Buffer.size());
      Buffer.push_back(V.Null ? 0 : 1);
      if (V.DataType == kTypeBlob) {
        // A BLOB's slot holds no content, just two 32-bit words written low byte first: the
        // length, then the 1-based index into Long. DataSize is 8 whatever the content's length.
        const uint32_t Length = static_cast<uint32_t>(V.Bytes.size());
        for (uint32_t Word : {Length, V.LongIndex}) {
          for (int i = 0; i < 4; ++i) Buffer.push_back(static_cast<uint8_t>(Word >> (8 * i)));
        }
        D.DataSize = 8;
      } else {
        Buffer.insert(Buffer.end(), V.Bytes.begin(), V.Bytes.end());
        D.DataSize = static_cast<uint16_t>(V.Bytes.size());
      }
      Definitions.push_back(D);
    }
    // Pointers are taken in a second loop because push_back may move the elements of Definitions
    // and leave earlier addresses dangling. For the same reason Definitions must not grow
    // afterwards, and a copy of this struct would still point into the original.
    for (const TFieldDefinition& D : Definitions) Pointers.push_back(&D);
  }
  TStatementParameters Get() const { return {Pointers, Buffer, Long}; }

  std::vector<TFieldDefinition> Definitions;
  std::vector<const TFieldDefinition*> Pointers;
  std::vector<uint8_t> Buffer;
  // Not filled by the constructor: a test with BLOBs sets it, in the order its LongIndex values
  // expect. The entries are views, so their text has to outlive the binding call.
  std::vector<std::string_view> Long;
};

// Takes a view so that a caller can pass an explicit length; a plain literal would end at its
// first zero byte and lose the terminator a string parameter needs.
std::vector<uint8_t> Bytes(std::string_view Text) { return {Text.begin(), Text.end()}; }

// Builds the string from DataSize, not up to the first zero, so that comparisons see embedded and
// trailing zeros too.
std::string TokenValue(const TExpToken* Token) {
  return std::string(reinterpret_cast<const char*>(Token->Value()), static_cast<size_t>(Token->DataSize()));
}

// Binds one value of each kind, then rebinds with fewer, no and too many definitions, reading the
// same tokens after each call. The order of the steps matters, since later checks expect what
// earlier bindings left behind.
TEST_F(QueryStatementTest, ParametersTakeTheirValuesInTextOrder) {
  statement_.ParseStatement("SELECT a FROM t WHERE a = ? AND b = ? AND c = ? AND d = ? AND e = ?", 1, 1);
  ASSERT_EQ(statement_.ParametersCount(), 5);
  PackedParams P({{kTypeInteger, 0, {0x2A, 0, 0, 0}},
                  {kTypeString, 0, Bytes(std::string_view("abc\0", 4))},
                  {kTypeFloat, 0, {}, true},
                  {kTypeBlob, kSubTypeMemo, Bytes("long memo text"), false, 1},
                  {kTypeBlob, kSubTypeGraphic, Bytes("\x01\x02"), false, 2}});
  P.Definitions[2].DataSize = 8;  // NULL still carries the full slot
  // PackedParams wrote just the flag for the NULL, at offset 10 (5 bytes each for the integer and
  // the string). Eight bytes inserted at 11 fill its slot, so the two BLOBs behind it move from 11
  // and 20 to 19 and 28.
  P.Buffer.insert(P.Buffer.begin() + P.Definitions[2].Offset + 1, 8, 0);
  for (size_t i = 3; i < 5; ++i) P.Definitions[i].Offset += 8;
  P.Long = {"long memo text", "\x01\x02"};
  EXPECT_EQ(statement_.SetStatementParameters(P.Get()), 0);
  const auto& Tokens = statement_.ConstantParameters();
  EXPECT_EQ(Tokens[0]->DataType, kTypeInteger);
  EXPECT_EQ(TokenValue(Tokens[0]), std::string("\x2A\0\0\0", 4));
  EXPECT_FALSE(Tokens[0]->IsNull);
  EXPECT_EQ(TokenValue(Tokens[1]), std::string("abc\0", 4));
  EXPECT_TRUE(Tokens[2]->IsNull);
  EXPECT_EQ(Tokens[3]->DataType, kTypeBlob);
  // A memo gains a terminating zero, 14 characters giving 15 bytes, while the graphic below keeps
  // its two bytes as they are.
  EXPECT_EQ(TokenValue(Tokens[3]), std::string("long memo text\0", 15));
  EXPECT_EQ(TokenValue(Tokens[4]), "\x01\x02");

  // A shorter memo after a longer one: length + 1 bytes ending in zero.
  PackedParams Short({{kTypeInteger, 0, {1, 0, 0, 0}}, {kTypeString, 0, Bytes(std::string_view("x\0", 2))},
                      {kTypeInteger, 0, {2, 0, 0, 0}}, {kTypeBlob, kSubTypeMemo, Bytes("fünf!"), false, 1}});
  Short.Long = {"fünf!"};
  statement_.SetStatementParameters(Short.Get());
  // strlen counts bytes, not characters: in UTF-8 the "ü" takes two, so the five characters give
  // six bytes and a DataSize of 7. Nothing of the longer earlier memo may remain in the size.
  EXPECT_EQ(Tokens[3]->DataSize(), static_cast<int32_t>(std::strlen("fünf!")) + 1);
  EXPECT_EQ(TokenValue(Tokens[3]), std::string("fünf!") + '\0');
  EXPECT_EQ(TokenValue(Tokens[4]), "\x01\x02");  // fewer definitions leave the rest
  EXPECT_EQ(Tokens[2]->DataType, kTypeInteger);

  // No definitions keep every value; surplus ones are ignored.
  statement_.SetStatementParameters({});
  // The 1 comes from Short's first definition, so the empty call neither cleared nor changed it.
  EXPECT_EQ(TokenValue(Tokens[0]), std::string("\x01\0\0\0", 4));
  PackedParams Surplus({{kTypeInteger, 0, {7, 0, 0, 0}}, {kTypeInteger, 0, {7, 0, 0, 0}},
                        {kTypeInteger, 0, {7, 0, 0, 0}}, {kTypeInteger, 0, {7, 0, 0, 0}},
                        {kTypeInteger, 0, {7, 0, 0, 0}}, {kTypeInteger, 0, {7, 0, 0, 0}}});
  statement_.SetStatementParameters(Surplus.Get());
  // The fifth token held a graphic until now and takes the integer 7; the sixth definition has no
  // token to go to.
  EXPECT_EQ(TokenValue(Tokens[4]), std::string("\x07\0\0\0", 4));
}

// Each case damages the second parameter and leaves the first valid, so the error has to name
// "parameter 2", counted from one. The second definition starts at offset 5. In the BLOB cases
// byte 6 is therefore the low byte of the length and byte 10 that of the index, which Offset + 1
// and Offset + 5 address.
TEST_F(QueryStatementTest, EveryDefinitionIsCheckedAgainstTheBufferAndTheLongValues) {
  statement_.ParseStatement("SELECT a FROM t WHERE a = ? AND b = ?", 1, 1);
  struct Case {
    const char* What;
    void (*Spoil)(PackedParams&);
  } Cases[] = {
      {"offset past the end", [](PackedParams& P) { P.Definitions[1].Offset = 200; }},
      {"value past the end", [](PackedParams& P) { P.Definitions[1].DataSize = 40; }},
      {"fixed size wrong", [](PackedParams& P) { P.Definitions[1].DataSize = 3; }},
      {"BLOB index 0", [](PackedParams& P) { P.Buffer[P.Definitions[1].Offset + 5] = 0; }},
      {"BLOB index past the list", [](PackedParams& P) { P.Buffer[P.Definitions[1].Offset + 5] = 2; }},
      {"BLOB length not the value's", [](PackedParams& P) { P.Buffer[P.Definitions[1].Offset + 1] = 9; }},
      {"no definition", [](PackedParams& P) { P.Pointers[1] = nullptr; }},
  };
  // P is built anew for each case, so one case's damage can't reach the next. Long has a single
  // entry, which makes index 1 the one valid value, with 0 and 2 just outside it on either side.
  for (const Case& C : Cases) {
    const bool Blob = std::string_view(C.What).starts_with("BLOB");
    PackedParams P({{kTypeInteger, 0, {1, 0, 0, 0}},
                    Blob ? ParamValue{kTypeBlob, kSubTypeMemo, Bytes("memo"), false, 1}
                         : ParamValue{kTypeInteger, 0, {2, 0, 0, 0}}});
    P.Long = {"memo"};
    C.Spoil(P);
    const std::string Error = ErrorOf([&] { statement_.SetStatementParameters(P.Get()); });
    EXPECT_TRUE(Error.starts_with("NIMBRA Engine Error # 11950 ")) << C.What << ": " << Error;
    EXPECT_NE(Error.find("parameter 2"), std::string::npos) << C.What << ": " << Error;
  }
}

// The text breaks off after its second "?", so parameters have already been read when the parser
// fails. They must not stay visible in the count or the list, and a reset must leave no live token
// in the arena.
TEST_F(QueryStatementTest, AFailedPrepareLeavesNoParameters) {
  EXPECT_NE(ErrorOf([&] { statement_.ParseStatement("SELECT a FROM t WHERE a = ? AND b = (? +", 1, 1); }), "");
  EXPECT_EQ(statement_.ParametersCount(), 0);
  EXPECT_TRUE(statement_.ConstantParameters().empty());
  statement_.Reset();
  EXPECT_EQ(statement_.Arena().LiveCount(), 0u);
}

// The first text has one parameter outside and one inside the sub-select, and both count towards
// the handle's total of 2. The second text must replace that count, not add to it.
TEST_F(QueryStatementTest, ASecondPrepareStartsOver) {
  statement_.ParseStatement("SELECT a FROM t WHERE a = ? AND b IN (SELECT c FROM u WHERE d = ?)", 1, 1);
  EXPECT_EQ(statement_.ParametersCount(), 2);
  statement_.ParseStatement("select * from t where a = ?", 1, 1);
  EXPECT_EQ(statement_.ParametersCount(), 1);
  EXPECT_EQ(statement_.StatementType(), kStatementSelect);
  EXPECT_EQ(statement_.SQLText(), "select * from t where a = ?");
  EXPECT_TRUE(statement_.SelectAllColumns());
  // After a reset by the database the handle prepares again.
  db_.Directory().Reset(false);
  // The database's reset drops the query but leaves the handle itself usable, which the next
  // ParseStatement relies on.
  EXPECT_EQ(statement_.DataQuery(), nullptr);
  statement_.ParseStatement("SELECT a FROM t", 1, 1);
  EXPECT_EQ(statement_.ParametersCount(), 0);
}

// "A IN (0, 1, ..., Count - 1)" over the table t.
std::string InListStatement(int Count) {
  // The list starts with 0 so that the loop can put a comma before each further number; a Count
  // below 1 still gives "(0)".
  std::string text = "SELECT a FROM t WHERE a IN (0";
  for (int i = 1; i < Count; ++i) text += "," + std::to_string(i);
  return text + ")";
}

// The table must exist first, as PrepareStatement is used here rather than just parsing. The
// 50000-element text has about 289,000 characters, well below the 1 MiB limit, so the refusal
// comes from the memory the parse needs and not from the text's length.
TEST_F(QueryStatementTest, AStatementBeyondTheMemoryLimitIsRefusedAsTooComplex) {
  TDataCursor* result = nullptr;
  std::string plan;
  statement_.PrepareStatement("CREATE TABLE t (a INTEGER)", 1, 1);
  statement_.ExecuteStatement(result, {}, false, plan);
  constexpr size_t kLimit = 1024 * 1024;
  statement_.SetMemoryLimit(kLimit);
  const std::string refused = ErrorOf([&] { statement_.PrepareStatement(InListStatement(50000), 1, 1); });
  EXPECT_NE(refused.find("11949"), std::string::npos) << refused;
  EXPECT_NE(refused.find("Statement too complex in SELECT SQL statement at line 1"), std::string::npos) << refused;
  // Allows 64 KiB above the limit, 1,114,112 bytes in all, so the peak may pass the limit by a
  // little but not by the size of the whole statement.
  EXPECT_LE(statement_.Arena().PeakBytes(), kLimit + 64 * 1024) << "refused at the limit, not after";
  EXPECT_EQ(statement_.ParametersCount(), 0);

  // The handle goes on: a statement within the limit prepares and runs.
  statement_.PrepareStatement(InListStatement(20), 1, 1);
  EXPECT_EQ(statement_.StatementType(), kStatementSelect);
  // A text longer than the limit is refused before it is parsed.
  statement_.SetMemoryLimit(16);
  // The 20-element text has 78 characters against a limit of 16.
  EXPECT_NE(ErrorOf([&] { statement_.PrepareStatement(InListStatement(20), 1, 1); }).find("Statement too complex"),
            std::string::npos);
  // Without a limit the large one prepares; nothing of it stays after a reset.
  statement_.SetMemoryLimit(0);
  statement_.PrepareStatement(InListStatement(50000), 1, 1);
  // Shows that the statement really needs more than kLimit, without which the refusal above would
  // prove little.
  EXPECT_GT(statement_.Arena().PeakBytes(), kLimit);
  statement_.Reset();
  EXPECT_EQ(statement_.Arena().Bytes(), 0u);
}

// The wish and the row limit are set on the handle before parsing and must reach the query. A
// later SetMaxNumOfRows must also change the query already parsed. The wish stays set for the
// second text, yet its INTO makes the query drop it.
TEST_F(QueryStatementTest, OnlyASelectKeepsTheCallersRowLimitAndLiveWish) {
  statement_.SetWantLiveResult(true);
  statement_.SetMaxNumOfRows(5);
  statement_.ParseStatement("SELECT a FROM t", 1, 1);
  EXPECT_TRUE(statement_.DataQuery()->FWantLiveResult);
  EXPECT_EQ(statement_.DataQuery()->FMaxNumOfRows, 5);
  statement_.SetMaxNumOfRows(7);
  EXPECT_EQ(statement_.DataQuery()->FMaxNumOfRows, 7);
  statement_.ParseStatement("SELECT a INTO r FROM t", 1, 1);
  EXPECT_FALSE(statement_.DataQuery()->FWantLiveResult);
}

// Callbacks: a set one moves to the new client object, an unset one keeps
// its client data.
TEST_F(QueryStatementTest, CheckCallbacksMovesOnlyTheSetCallbacks) {
  // Just the addresses of Old and New matter, as two distinguishable client objects; their values
  // are not read.
  int Old = 0;
  int New = 0;
  statement_.SetAbortProgressCallback(&Old, [](void*, uint16_t, bool&) { return true; });
  statement_.SetLogCallback(&Old, nullptr);
  statement_.SetProgressCallback(&Old, [](void*, uint16_t) { return true; });
  db_.Directory().CheckCallbacks(&New);
  EXPECT_EQ(statement_.AbortProgressClientData(), &New);
  EXPECT_EQ(statement_.ProgressClientData(), &New);
  EXPECT_EQ(statement_.LogClientData(), &Old);
  // This callback was not registered at all, so the move must not give it client data either.
  EXPECT_EQ(statement_.SteppedProgressClientData(), nullptr);
}

// Table stays empty when nothing is thrown, so the comparison after the try block fails in that
// case too.
TEST_F(QueryStatementTest, ExecuteErrorNamesTheDatabase) {
  std::string Table;
  try {
    statement_.ExecuteError("Something failed");
  } catch (const ENIMBRAEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), NIMBRA_SQLEXEC);
    Table = E.ErrorTableName();
    EXPECT_NE(std::string(E.what()).find("SQL execution error - Something failed"), std::string::npos) << E.what();
  }
  EXPECT_EQ(Table, db_.Directory().ProperDataDirectoryName());
}

}  // namespace
}  // namespace nimbra
