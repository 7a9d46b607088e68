// Callback messages: the bytes of each type after the result header, their
// answers and default answers, and the version gates inside them.
#include "engine/wire/wire_callbacks.h"

#include <gtest/gtest.h>

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/core/get_engine.h"
#include "engine/storage/le_bytes.h"
#include "testkit/engine_error_code.h"
#include "testkit/golden.h"

namespace nimbra {
namespace {

using namespace std::string_literals;

// The result area of a plain callback message for a peer.
std::string AreaOf(const TCallbackMessage& Message, int64_t Peer = kWireEngineVersion) {
  // Packs a whole frame, then cuts out the result area. The integer at byte 23 of the header holds
  // the area's length, so whatever follows the area in the frame is left out.
  TWireWriter writer;
  writer.BeginPack();
  PackCallbackMessage(writer, Message, Peer);
  const std::vector<uint8_t> frame =
      writer.EndPack({.Hooks = &GetEngine(), .Code = NIMBRA_REMOTECALLBACK, .PeerVersion = Peer});
  return std::string(frame.begin() + kWireHeaderSize, frame.begin() + kWireHeaderSize + GetLEInt32(frame.data() + 23));
}

// Wraps raw area bytes in a frame that BeginUnpack accepts, which lets tests feed in malformed
// messages. An empty frame supplies the header, and its two size fields are then corrected.
TWireReader ReaderOf(const std::string& Area) {
  TWireWriter writer;
  writer.BeginPack();
  std::vector<uint8_t> frame = writer.EndPack({.Hooks = &GetEngine()});
  frame.resize(kWireHeaderSize);
  frame.insert(frame.end(), Area.begin(), Area.end());
  // Pads to the next multiple of 8: 45 bytes become 52 / 8 * 8 = 48, and 48 stays 48.
  frame.resize((frame.size() + 7) / 8 * 8);
  PutLEInt32(frame.data() + 16, static_cast<int32_t>(frame.size()));
  // The area length excludes the padding; otherwise AtEnd would not hold after the last real
  // value.
  PutLEInt32(frame.data() + 23, static_cast<int32_t>(Area.size()));
  TWireReader reader;
  EXPECT_TRUE(reader.BeginUnpack(GetEngine(), frame, nullptr));
  return reader;
}

// Each value in the hex is a 4-byte little-endian length followed by its bytes, so the type of a
// progress message reads 02 00 00 00 and then 02 00. The two zero values inside the last case are
// fields of the error left at their defaults.
TEST(WireCallbacks, GoldenMessageOfEachType) {
  struct Case {
    TCallbackMessage Message;
    const char* Hex;
  } cases[] = {
      {{.Type = ctPassword}, "02 00 00 00 00 00"},
      {{.Type = ctFilterRecord, .Record = {0xAA, 0xBB}, .RecordNumber = 7, .CursorHandle = 3},
       "02 00 00 00 01 00  02 00 00 00 AA BB  04 00 00 00 07 00 00 00  04 00 00 00 03 00 00 00"},
      {{.Type = ctProgress, .PercentDone = 50}, "02 00 00 00 02 00  02 00 00 00 32 00"},
      {{.Type = ctProgressAbort, .PercentDone = 10, .Abort = true},
       "02 00 00 00 03 00  02 00 00 00 0A 00  01 00 00 00 01"},
      {{.Type = ctSteppedProgress, .PercentDone = 1, .Text = "ab"},
       "02 00 00 00 04 00  02 00 00 00 61 62  02 00 00 00 01 00"},
      {{.Type = ctLogMessage, .Text = "x"}, "02 00 00 00 05 00  01 00 00 00 78"},
      {{.Type = ctDataLost, .Text = "c", .Cause = 2, .Continue = true},
       "02 00 00 00 06 00  01 00 00 00 02  01 00 00 00 63  01 00 00 00 01  01 00 00 00 00"},
      {{.Type = ctProcedureProgress, .PercentDone = 99, .Text = "s"},
       "02 00 00 00 07 00  01 00 00 00 73  02 00 00 00 63 00  01 00 00 00 00"},
      {{.Type = ctCachedUpdateError, .Record = {1}, .OldRecord = {2}, .RecordNumber = 5, .OperationType = 1,
        .Retrying = true, .Error = {.Message = "m", .Line = 1}},
       "02 00 00 00 08 00  01 00 00 00 01  01 00 00 00 02  04 00 00 00 05 00 00 00  01 00 00 00 01"
       "  01 00 00 00 01  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  01 00 00 00 6D"
       "  00 00 00 00 00 00 00 00  04 00 00 00 01 00 00 00  04 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    // Adds the type number to a failure message, as all cases share the same checks.
    SCOPED_TRACE(c.Message.Type);
    const std::string area = AreaOf(c.Message);
    EXPECT_GOLDEN_BYTES(area, c.Hex);
    TWireReader reader = ReaderOf(area);
    const TCallbackMessage back = UnpackCallbackMessage(reader, kWireEngineVersion);
    // Leftover bytes would mean the reading side skipped a value that the writing side packed.
    EXPECT_TRUE(reader.AtEnd());
    // Packing the result again compares all the transmitted fields at once, without an equality
    // operator for the message.
    EXPECT_EQ(AreaOf(back), area);
  }
}

TEST(WireCallbacks, OlderPeersMissTheGatedValues) {
  const TCallbackMessage filter{.Type = ctFilterRecord, .Record = {1}, .RecordNumber = 2, .CursorHandle = 3};
  // The missing handle takes 8 bytes, a 4-byte length and a 4-byte value. The gate opens exactly
  // at 44000.
  EXPECT_EQ(AreaOf(filter, 43900).size(), AreaOf(filter, 44000).size() - 8);
  const TCallbackMessage cached{.Type = ctCachedUpdateError, .Retrying = true};
  // Retrying costs 5 bytes, a length of 4 and a value of 1. The rest of the message must be the
  // same for both versions.
  EXPECT_EQ(AreaOf(cached, 41800).size(), AreaOf(cached, 41900).size() - 5);
}

// An empty hex string marks a type that sends no answer. DefaultFlag is listed apart from the
// answer, because it describes the case where no answer arrives: true only for types 3 and 7.
TEST(WireCallbacks, AnswersAndTheirDefaults) {
  struct Case {
    TCallbackType Type;
    TCallbackAnswer Answer;
    const char* Hex;
    bool DefaultFlag;
  } cases[] = {
      {ctPassword, {.Flag = true}, "01 00 00 00 01", false},
      {ctFilterRecord, {.Flag = true}, "01 00 00 00 01", false},
      {ctProgress, {}, "", false},
      {ctProgressAbort, {.Flag = false}, "01 00 00 00 00", true},
      {ctSteppedProgress, {}, "", false},
      {ctLogMessage, {}, "", false},
      {ctDataLost, {.Flag = true, .StopAsking = true}, "01 00 00 00 01 01 00 00 00 01", false},
      {ctProcedureProgress, {.Flag = true}, "01 00 00 00 01", true},
      {ctCachedUpdateError, {.Response = 2}, "01 00 00 00 02", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Type);
    TWireWriter writer;
    writer.BeginPack();
    PackCallbackAnswer(writer, c.Type, c.Answer);
    const std::vector<uint8_t> frame = writer.EndPack({.Hooks = &GetEngine(), .Code = 780});
    const std::string area(frame.begin() + kWireHeaderSize,
                           frame.begin() + kWireHeaderSize + GetLEInt32(frame.data() + 23));
    EXPECT_GOLDEN_BYTES(area, c.Hex);
    // Ties the two rules together: a type has answer bytes exactly when its sender waits for them.
    EXPECT_EQ(CallbackWaitsForAnswer(c.Type), !area.empty());
    EXPECT_EQ(DefaultCallbackAnswer(c.Type).Flag, c.DefaultFlag);
    EXPECT_EQ(DefaultCallbackAnswer(c.Type).Response, 0);
    TWireReader reader = ReaderOf(area);
    const TCallbackAnswer back = UnpackCallbackAnswer(reader, c.Type);
    // For one-way types nothing was sent, so there is no answer to compare; the unpacking above
    // only has to succeed on an empty area.
    if (CallbackWaitsForAnswer(c.Type)) {
      EXPECT_EQ(back.Flag, c.Answer.Flag);
      EXPECT_EQ(back.StopAsking, c.Answer.StopAsking);
      EXPECT_EQ(back.Response, c.Answer.Response);
    }
  }
}

TEST(WireCallbacks, AnUnknownTypeOrAShortMessageIs15002) {
  // The s suffix keeps the zero bytes; as a plain C string the text would end after its first
  // byte. Type 9 is the first number past the known ones, so the range check raises the error.
  TWireReader unknown = ReaderOf("\x02\0\0\0\x09\0"s);
  EXPECT_EQ(testkit::EngineErrorCode([&] { UnpackCallbackMessage(unknown, kWireEngineVersion); }),
            NIMBRA_UNCOMPRESS);
  // A valid type 3 with nothing after it: the type passes the range check, and reading PercentDone
  // then fails with the same code.
  TWireReader cut = ReaderOf("\x02\0\0\0\x03\0"s);
  EXPECT_EQ(testkit::EngineErrorCode([&] { UnpackCallbackMessage(cut, kWireEngineVersion); }), NIMBRA_UNCOMPRESS);
}

}  // namespace
}  // namespace nimbra
