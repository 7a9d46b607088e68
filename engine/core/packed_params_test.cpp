// The parameter set of requests and replies: its bytes, the offsets and
// BLOB indexes laid out anew on reading, and the malformed sets a peer may
// send, each refused with 15002 before anything is read past the message.
#include "engine/core/packed_params.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/core/get_engine.h"
#include "engine/storage/field_types.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "engine/wire/wire_format.h"
#include "testkit/engine_error_code.h"
#include "testkit/field_definition.h"
#include "testkit/golden.h"

namespace nimbra {
namespace {

using testkit::ParameterDefinition;

// An integer 7 at offset 0 and a memo of Memo at offset 5 (long value 1).
TPackedParams IntegerAndMemo(const std::string& Memo) {
  TPackedParams p;
  p.Definitions = {ParameterDefinition(1, "Anzahl", kTypeInteger), ParameterDefinition(2, "Notiz", kTypeBlob, kSubTypeMemo)};
  // The integer's slot takes 1 + 4 bytes, so the memo's starts at 5; its 9 bytes bring the record
  // to 14.
  p.Definitions[1].Offset = 5;
  p.RecordBuffer.assign(14, 0);
  p.RecordBuffer[0] = 1;
  PutLEInt32(p.RecordBuffer.data() + 1, 7);
  p.RecordBuffer[5] = 1;
  PutLEInt32(p.RecordBuffer.data() + 6, static_cast<int32_t>(Memo.size()));
  PutLEInt32(p.RecordBuffer.data() + 10, 1);
  p.LongValues = {Memo};
  return p;
}

// Runs Values between BeginPack and EndPack, so a test can write a set with PackParameterSet or
// value by value, as the malformed ones need.
std::vector<uint8_t> Seal(const std::function<void(TWireWriter&)>& Values) {
  TWireWriter writer;
  writer.BeginPack();
  Values(writer);
  return writer.EndPack({.Hooks = &GetEngine()});
}

std::string Area(const std::vector<uint8_t>& Frame) {
  const TWireHeader header = GetWireHeader(Frame.data());
  return {reinterpret_cast<const char*>(Frame.data()) + kWireHeaderSize, static_cast<size_t>(header.AreaSize)};
}

// The frame itself has to open without error, so that a refusal in the tests comes from the set
// inside it.
TPackedParams Read(std::vector<uint8_t> Frame) {
  TWireReader reader;
  EXPECT_TRUE(reader.BeginUnpack(GetEngine(), Frame, nullptr));
  return UnpackParameterSet(reader);
}

TEST(ParameterSet, TheSlotsFollowTheDefinitionsAndABlobSlotCarriesNoIndex) {
  const std::string area = Area(Seal([](TWireWriter& W) { PackParameterSet(W, IntegerAndMemo("abc")); }));
  // A 4-byte length precedes each value in the area: the count takes 4 + 2 bytes and each
  // definition 4 + 768, so the slots start at 6 + 2 * 772 = 1550.
  const size_t definitions = 4 + 2 + 2 * (4 + kFieldDefinitionSize);
  ASSERT_EQ(area.size(), definitions + (4 + 5) + (4 + 9) + (4 + 3));
  EXPECT_GOLDEN_BYTES(area.substr(0, 6), "02 00 00 00 02 00");
  EXPECT_GOLDEN_BYTES(area.substr(6, 4), "00 03 00 00");  // 768, the first definition
  // The integer's slot is the indicator 1 and the value 7. The memo's slot holds the indicator,
  // the length 3 and an index of 0, although the record packed here has index 1. The text follows
  // as a value of its own.
  EXPECT_GOLDEN_BYTES(area.substr(definitions),
                      "05 00 00 00 01 07 00 00 00"
                      " 09 00 00 00 01 03 00 00 00 00 00 00 00"
                      " 03 00 00 00 61 62 63");
}

TEST(ParameterSet, ReadingLaysTheRecordOutAnewWithBlobIndexes) {
  TPackedParams sent = IntegerAndMemo("");
  sent.Definitions[1].Offset = 40;  // the sender's own layout does not travel
  sent.RecordBuffer.resize(49);
  // The memo's slot now fills bytes 40 to 48 of the 49. The old bytes at 5 stay, but no definition
  // points to them.
  std::copy_n(sent.RecordBuffer.begin() + 5, 9, sent.RecordBuffer.begin() + 40);
  const TPackedParams read = Read(Seal([&](TWireWriter& W) { PackParameterSet(W, sent); }));
  ASSERT_EQ(read.Definitions.size(), 2u);
  EXPECT_EQ(read.Definitions[0].Offset, 0);
  EXPECT_EQ(read.Definitions[1].Offset, 5);
  EXPECT_EQ(read.Definitions[1].DataSize, 8);
  // 5 + 9 bytes again: the gap in the sender's record is gone.
  ASSERT_EQ(read.RecordBuffer.size(), 14u);
  EXPECT_EQ(GetLEInt32(read.RecordBuffer.data() + 1), 7);
  EXPECT_EQ(GetLEInt32(read.RecordBuffer.data() + 6), 0);   // a BLOB of length 0 ...
  EXPECT_EQ(GetLEInt32(read.RecordBuffer.data() + 10), 1);  // ... still names its value
  ASSERT_EQ(read.LongValues.size(), 1u);
  EXPECT_EQ(read.LongValues[0], "");
}

// Writes the definition as given, without the Length that PackParameterSet would work out, so a
// wrong type or DataSize reaches the reader.
void PackDefinition(TWireWriter& W, TFieldDefinition D) {
  uint8_t bytes[kFieldDefinitionSize] = {};
  EncodeFieldDefinition(D, bytes);
  W.Pack(bytes, sizeof bytes);
}

TEST(ParameterSet, MalformedSetsAreRefused) {
  struct Case {
    const char* name;
    std::function<void(TWireWriter&)> values;
  } cases[] = {
      {"1,025 parameters", [](TWireWriter& W) { W.PackInt<uint16_t>(1025); }},
      {"a DataSize that does not match its type",
       [](TWireWriter& W) {
         W.PackInt<uint16_t>(1);
         TFieldDefinition d = ParameterDefinition(1, "A", kTypeInteger);
         d.DataSize = 200;
         PackDefinition(W, d);
         // The slot has the 200 + 1 bytes the definition claims, so the fault lies in the
         // definition alone.
         W.Pack(std::string(201, '\1').data(), 201);
       }},
      {"an unknown type",
       [](TWireWriter& W) {
         W.PackInt<uint16_t>(1);
         TFieldDefinition d = ParameterDefinition(1, "A", kTypeInteger);
         // One past the highest known type; it is refused before a slot is looked for, and none is
         // sent.
         d.DataType = kTypeMax + 1;
         PackDefinition(W, d);
       }},
      {"a slot of another width",
       [](TWireWriter& W) {
         W.PackInt<uint16_t>(1);
         PackDefinition(W, ParameterDefinition(1, "A", kTypeInteger));
         // An integer's slot has 5 bytes, and 3 are sent.
         W.Pack("\1\0\0", 3);
       }},
      {"a BLOB value shorter than stated",
       [](TWireWriter& W) {
         W.PackInt<uint16_t>(1);
         PackDefinition(W, ParameterDefinition(1, "B", kTypeBlob, kSubTypeMemo));
         // The length bytes ff ff 00 00 state 65,535, while the value that follows has 3 bytes.
         uint8_t slot[9] = {1, 0xff, 0xff, 0, 0};
         W.Pack(slot, sizeof slot);
         W.Pack("abc", 3);
       }},
      {"a BLOB value missing",
       [](TWireWriter& W) {
         W.PackInt<uint16_t>(1);
         PackDefinition(W, ParameterDefinition(1, "B", kTypeBlob, kSubTypeMemo));
         // States a length of 3, but the message ends after the slot.
         uint8_t slot[9] = {1, 3};
         W.Pack(slot, sizeof slot);
       }},
      {"a NULL BLOB with a value",
       [](TWireWriter& W) {
         W.PackInt<uint16_t>(1);
         PackDefinition(W, ParameterDefinition(1, "B", kTypeBlob, kSubTypeMemo));
         // Indicator 0 with a length of 3 that matches the value sent: the length check passes,
         // and the rule for NULL BLOBs has to refuse the set.
         uint8_t slot[9] = {0, 3};
         W.Pack(slot, sizeof slot);
         W.Pack("abc", 3);
       }},
      {"a definition missing", [](TWireWriter& W) { W.PackInt<uint16_t>(2); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each set travels in a properly sealed frame, so the code comes from reading the set.
    EXPECT_EQ(testkit::EngineErrorCode([&] { Read(Seal(k.values)); }), NIMBRA_UNCOMPRESS);
  }
}

// A NULL memo whose slot still holds the length of an old value (a
// procedure may clear a parameter without touching its bytes): it travels
// as length 0 without a value and arrives as a NULL naming an empty value,
// which travels on unchanged.
TEST(ParameterSet, ANullBlobTravelsWithoutTheValueItsSlotNames) {
  TPackedParams cleared = IntegerAndMemo("abc");
  // Clears the indicator alone; the slot still holds length 3 and index 1, and "abc" stays in the
  // list.
  cleared.RecordBuffer[5] = 0;
  const std::vector<uint8_t> frame = Seal([&](TWireWriter& W) { PackParameterSet(W, cleared); });
  // Skips the integer's slot as well: 1550 + 9 = 1559.
  const size_t slots = 4 + 2 + 2 * (4 + kFieldDefinitionSize) + (4 + 5);
  // The length 9, nine zero bytes for the slot, then the length 0 of the empty value: 17 bytes,
  // with no trace of the 3, the index or the text.
  EXPECT_GOLDEN_BYTES(Area(frame).substr(slots), "09 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  const TPackedParams read = Read(frame);
  EXPECT_EQ(read.RecordBuffer[5], 0);
  EXPECT_EQ(GetLEInt32(read.RecordBuffer.data() + 6), 0);
  ASSERT_EQ(read.LongValues, std::vector<std::string>{""});
  // The set as read has a NULL slot with length 0 and index 1, so a second trip gives the same
  // record and list, index included.
  const TPackedParams again = Read(Seal([&](TWireWriter& W) { PackParameterSet(W, read); }));
  EXPECT_EQ(again.RecordBuffer, read.RecordBuffer);
  EXPECT_EQ(again.LongValues, read.LongValues);
}

TEST(ParameterSet, ASetWhoseSlotsDoNotFitItsRecordIsNotPacked) {
  TPackedParams outside = IntegerAndMemo("abc");
  // 6 + 9 = 15, one more than the record's 14 bytes.
  outside.Definitions[1].Offset = 6;  // its slot would end past the record
  TPackedParams unnamed = IntegerAndMemo("abc");
  PutLEInt32(unnamed.RecordBuffer.data() + 10, 2);  // no second long value
  for (const TPackedParams* bad : {&outside, &unnamed}) {
    TWireWriter writer;
    writer.BeginPack();
    EXPECT_EQ(testkit::EngineErrorCode([&] { PackParameterSet(writer, *bad); }), NIMBRA_UNCOMPRESS);
    // Nothing was written, not even the count or the integer that precedes the bad memo, because
    // the whole set is checked before the first value is packed.
    EXPECT_EQ(writer.AreaSize(), 0u);
  }
}

}  // namespace
}  // namespace nimbra
