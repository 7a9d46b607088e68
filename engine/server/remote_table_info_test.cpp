// The table object of a remote database against the bytes the server writes:
// the golden open-cursor replies of "Moebel" (4.44 with the table password,
// 4.15 without) read by the client's unpack routines, the variable
// information of a cursor reply, and the bounds that keep a hostile reply
// from sizing memory or reading past a value. Also the open and close
// bookkeeping of a remote table, which owns no files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "engine/storage/le_bytes.h"
#include "engine/wire/wire_format.h"
#include "testkit/build_path.h"
#include "testkit/engine_error_code.h"
#include "testkit/reply_values.h"

namespace nimbra {
namespace {

using Values = testkit::ReplyValues;
using Reply = testkit::ValueReply;

// Gives the reply as a list of values, each a byte vector, so that tests can replace, cut or widen
// single values by their index before a reader sees them.
Values GoldenValues(const std::string& File) {
  return testkit::ReadReplyValues(testkit::BuildPath("NIMBRA_SERVER_TESTDATA") + "/open_cursor_reply/" + File);
}

// Each member is built on the one before it: session on engine, directory on session, table on
// directory. Their order here is therefore also the order of construction.
class RemoteTableInfoTest : public ::testing::Test {
 protected:
  // Runs after all members are built, so the directory and the table already exist when the
  // session becomes a remote one.
  RemoteTableInfoTest() {
    engine.Initialize("nimbra.lck");
    session.SetIsRemote(true);
  }

  TDataEngine engine;
  TDataSession session{engine};
  TDataDirectory directory{session, "Lager", ""};
  TDataTable table{directory, "Moebel"};
};

TEST_F(RemoteTableInfoTest, TheGoldenOpenRepliesFillTheTableAsTheServerDescribedIt) {
  struct Case {
    int64_t Version;
    const char* File;
  };
  for (const Case& c : {Case{44400, "moebel_4_44.bin"}, Case{41500, "moebel_4_15.bin"}}) {
    SCOPED_TRACE(c.File);
    // A new table for each reply, so that nothing read from the 4.44 reply can make the 4.15 one
    // look complete.
    TDataTable fresh(directory, "Moebel");
    Reply reply(engine, GoldenValues(c.File));
    fresh.UnpackStaticTableInfo(reply.Reader, c.Version);
    EXPECT_FALSE(fresh.ReadOnly());
    EXPECT_FALSE(fresh.MarkedReadOnly());
    ASSERT_EQ(fresh.FieldCount(), 3);
    EXPECT_EQ(fresh.GetFieldDefinitionByPos(1)->FieldName, "Name");
    EXPECT_EQ(fresh.GetFieldDefinitionByPos(2)->Offset, 47);
    EXPECT_EQ(fresh.GetFieldDefinitionByPos(3)->DataType, 3);  // the memo
    EXPECT_EQ(fresh.RecordSize(), 64);
    EXPECT_EQ(fresh.BlobFieldCount(), 1);
    // Counts the secondary indexes only: "ByCount" at position 1 makes it 1, while the definitions
    // found at positions 0 and 31 are not included.
    EXPECT_EQ(fresh.IndexCount(), 1);
    EXPECT_FALSE(fresh.AutoPrimaryIndex());
    // Key fields are named by their position, counted from 1, so 1 is the field "Name".
    EXPECT_EQ(fresh.GetIndexDefinition(0)->KeyFields[0], 1);
    EXPECT_EQ(fresh.GetIndexDefinition(1)->IndexName, "ByCount");
    EXPECT_EQ(fresh.GetIndexDefinition(31)->IndexName, "Sys Text");
    EXPECT_EQ(fresh.BlobFile().Header().VersionNum, 6);
    EXPECT_EQ(fresh.Password(), "");
    // The cursor information follows: ten values and the index position.
    size_t rest = 0;
    // Counting what is left shows that the unpacking stopped at the right value: one read too many
    // would leave 10, one too few 12.
    while (!reply.Reader.AtEnd()) {
      reply.Reader.UnpackBytes();
      ++rest;
    }
    EXPECT_EQ(rest, 11u);
  }
}

TEST_F(RemoteTableInfoTest, TheTablePasswordFromA416ServerBecomesTheTables) {
  Values values = GoldenValues("moebel_4_44.bin");
  // Value 3 is the password in the 4.44 layout; the other values stay as recorded.
  values[3] = {'S', 'e', 's', 'a', 'm'};
  Reply reply(engine, values);
  table.UnpackStaticTableInfo(reply.Reader, 44400);
  EXPECT_EQ(table.Password(), "Sesam");
  EXPECT_TRUE(table.DataPassword().HasCipher());
}

TEST_F(RemoteTableInfoTest, TheVariableInformationMovesTheCounters) {
  Values values;
  // Packs a number as a value of four bytes, little-endian.
  auto num = [](int32_t N) {
    std::vector<uint8_t> v(4);
    PutLEInt32(v.data(), N);
    return v;
  };
  std::vector<uint8_t> date(8);
  PutLEDouble(date.data(), 46000.5);
  // The values carry no names, so their order is their meaning: records used, last autoincrement,
  // time of the last update, record count.
  values = {num(7), num(12), date, num(5)};
  Reply reply(engine, values);
  table.UnpackVariableTableInfo(reply.Reader);
  EXPECT_EQ(table.PhysicalRecordsUsed(), 7);
  // Derived, not sent: with 7 records used, the next one appended is number 8.
  EXPECT_EQ(table.DataFile().Header().NextEndingRecord, 8);
  EXPECT_EQ(table.DataFile().LastAutoIncID(), 12);
  // The header holds the time shifted by kLastUpdatedOffset, and LastUpdated() gives it back
  // unshifted. The two checks together pin both directions.
  EXPECT_DOUBLE_EQ(table.DataFile().Header().LastUpdated, 46000.5 - kLastUpdatedOffset);
  EXPECT_DOUBLE_EQ(table.LastUpdated(), 46000.5);
  EXPECT_EQ(table.RecordCount(), 5);
}

// Counts past their bounds and values of other widths: 15002, and the table
// keeps what it had.
TEST_F(RemoteTableInfoTest, HostileStaticInformationIsRefusedWithNothingTaken) {
  // The helpers below take their values by copy, so each case starts from the untouched golden
  // reply and differs from it in one thing only.
  const Values golden = GoldenValues("moebel_4_44.bin");
  // The field count is a 16-bit number at byte 47 of the data header, which is value 2.
  auto field_count = [](Values V, uint16_t Count) {
    PutLE16(V[2].data() + 47, Count);
    return V;
  };
  // The index count is a single byte of value 7, so 255 is the largest a reply can claim.
  auto index_count = [](Values V, uint8_t Count) {
    V[7][33] = Count;
    return V;
  };
  auto cut = [](Values V, size_t Keep) {
    V.resize(Keep);
    return V;
  };
  // One byte more than the fixed size of the structure, enough to tell an exact width check from a
  // minimum one.
  auto wide = [](Values V, size_t Item) {
    V[Item].push_back(0);
    return V;
  };
  struct Case {
    const char* Name;
    Values Reply;
  };
  // The field definitions are values 4 to 6. A count of 900 therefore fails for want of
  // definitions, and a reply cut to five values ends after the first of them.
  const Case cases[] = {
      {"FieldCount 5,000", field_count(golden, 5000)},
      {"FieldCount 1,025", field_count(golden, 1025)},
      {"FieldCount beyond the definitions sent", field_count(golden, 900)},
      {"IndexCount 31", index_count(golden, 31)},
      {"IndexCount 255", index_count(golden, 255)},
      {"cut inside the field definitions", cut(golden, 5)},
      {"cut before the BLOB header", cut(golden, 10)},
      {"a data header of 513 bytes", wide(golden, 2)},
      {"a field definition of 769 bytes", wide(golden, 4)},
      {"an index definition of 769 bytes", wide(golden, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TDataTable fresh(directory, "Moebel");
    Reply reply(engine, c.Reply);
    EXPECT_EQ(testkit::EngineErrorCode([&] { fresh.UnpackStaticTableInfo(reply.Reader, 44400); }), NIMBRA_UNCOMPRESS);
    // Must hold after a refusal too: code that runs up to FieldCount would otherwise index past
    // the definitions.
    EXPECT_EQ(fresh.DataFile().FieldDefinitions().size(), fresh.FieldCount());
    EXPECT_LE(fresh.IndexCount(), 30);
  }
}

TEST_F(RemoteTableInfoTest, OpenAndCloseOfARemoteTableOnlyCountAndOpenNoFile) {
  table.OpenTable(false, TTableOpenChecks::Headers);
  EXPECT_TRUE(table.IsOpen());
  EXPECT_FALSE(table.DataFile().IsOpen());
  // Each OpenTable counts one use, and only the CloseTable that gives back the last one closes the
  // table; the first close below leaves it open.
  table.OpenTable(false, TTableOpenChecks::Headers);
  EXPECT_EQ(table.UseCount(), 2u);
  // Locked while the table is in use, to show at the end that the last close leaves no record lock
  // behind.
  table.LockRecord(3);
  table.CloseTable(true, false);
  EXPECT_TRUE(table.IsOpen());
  table.CloseTable(true, false);
  EXPECT_FALSE(table.IsOpen());
  EXPECT_FALSE(table.CheckForRecordLock(3));
}

}  // namespace
}  // namespace nimbra
