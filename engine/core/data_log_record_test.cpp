// The server log record's byte form: golden bytes of every field at its
// offset, the round trip, texts cut to their slots, and reading damaged or
// short input.
#include "engine/core/data_log_record.h"

#include <gtest/gtest.h>

#include <string>

#include "testkit/golden.h"

namespace nimbra {
namespace {

// Passes the size explicitly, because the record contains zero bytes and a string built from the
// pointer alone would stop at the first one.
std::string AsString(const TDataLogRecordBytes& Bytes) {
  return std::string(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
}

// The values make mistakes visible: the four different bytes of ClientThread reveal a wrong byte
// order, and the negative ClientSession a lost sign.
TDataLogRecord SampleRecord() {
  TDataLogRecord r;
  r.DateTime = 1.5;
  r.Category = 2;
  r.EventType = 3;
  r.Text = "Hi";
  // Raw values are scaled by 10,000, so 44400 is 4.44. In hex it is AD70, stored low byte first as
  // 70 AD.
  r.ServerVersion = plat::Currency::FromRaw(44400);
  r.ClientVersion = plat::Currency::FromRaw(40900);
  r.ClientAddress = "10.0.0.1";
  r.ClientEncrypted = true;
  r.ClientUser = "Admin";
  r.ClientRequest = 180;
  r.ClientRequestName = "PING";
  r.ClientThread = 0x01020304;
  r.ClientSession = -2;
  return r;
}

// Lists only the occupied bytes by offset. Those not listed are expected to be zero, which also
// covers the unused tail of each text slot.
const std::string kSampleHex = testkit::SparseHex(416, {
    {0, "00 00 00 00 00 00 F8 3F"},  // DateTime 1.5
    {8, "02 03"},                    // Category, EventType
    {10, "02 48 69"},                // Text "Hi"
    {266, "70 AD 00 00 00 00 00 00"},  // ServerVersion 4.44
    {274, "C4 9F 00 00 00 00 00 00"},  // ClientVersion 4.09
    {282, "08 31 30 2E 30 2E 30 2E 31"},  // ClientAddress
    {343, "01"},                          // ClientEncrypted
    {344, "05 41 64 6D 69 6E"},           // ClientUser "Admin"
    {375, "B4 00"},                       // ClientRequest 180
    {377, "04 50 49 4E 47"},              // ClientRequestName "PING"
    {408, "04 03 02 01"},                 // ClientThread
    {412, "FE FF FF FF"},                 // ClientSession -2
});

TEST(DataLogRecord, EveryFieldLandsAtItsOffset) {
  EXPECT_GOLDEN_BYTES(AsString(EncodeDataLogRecord(SampleRecord())), kSampleHex);
  // An empty record must encode to 416 zero bytes.
  EXPECT_GOLDEN_BYTES(AsString(EncodeDataLogRecord(TDataLogRecord{})), testkit::SparseHex(416, {}));
}

TEST(DataLogRecord, GoldenBytesReadBackAsTheRecord) {
  const std::string bytes = testkit::HexToBytes(kSampleHex);
  TDataLogRecord read;
  // Stops the test on failure, since the comparison below would then look at a record that was
  // never filled.
  ASSERT_TRUE(DecodeDataLogRecord(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), read));
  EXPECT_EQ(read, SampleRecord());
}

// Every text is longer than its slot, from 300 against 255 down to 31 against 30, the smallest
// possible excess. The request name slot ends at 377 + 1 + 30 = 408, where ClientThread begins.
TEST(DataLogRecord, LongTextsAreCutToTheirSlots) {
  TDataLogRecord r;
  r.Text = std::string(300, 'T');
  r.ClientAddress = std::string(70, 'A');
  r.ClientUser = std::string(40, 'U');
  r.ClientRequestName = std::string(31, 'N');
  const TDataLogRecord read = DecodeDataLogRecord(EncodeDataLogRecord(r));
  EXPECT_EQ(read.Text, std::string(255, 'T'));
  EXPECT_EQ(read.ClientAddress, std::string(60, 'A'));
  EXPECT_EQ(read.ClientUser, std::string(30, 'U'));
  EXPECT_EQ(read.ClientRequestName, std::string(30, 'N'));
  EXPECT_EQ(read.ClientThread, 0);  // the cut text did not spill into the next field
}

// Every length byte reads 255. That is valid for Text but above the 60 and 30 of the other slots,
// so those must be limited to their capacity.
TEST(DataLogRecord, DamagedLengthBytesNeverReadPastTheirSlot) {
  TDataLogRecordBytes bytes;
  bytes.fill(0xFF);
  const TDataLogRecord read = DecodeDataLogRecord(bytes);
  EXPECT_EQ(read.Text.size(), 255u);
  EXPECT_EQ(read.ClientAddress.size(), 60u);
  EXPECT_EQ(read.ClientUser.size(), 30u);
  EXPECT_EQ(read.ClientRequestName.size(), 30u);
  EXPECT_TRUE(read.ClientEncrypted);
  EXPECT_EQ(read.ClientSession, -1);
}

// The changed text differs from the "Hi" in the input, so even a partial decode would show. A size
// of 415 is one byte short, and a null pointer is refused although its stated size is sufficient.
TEST(DataLogRecord, ShortInputIsRefusedAndLeavesTheRecord) {
  const std::string bytes = testkit::HexToBytes(kSampleHex);
  TDataLogRecord read = SampleRecord();
  read.Text = "kept";
  EXPECT_FALSE(DecodeDataLogRecord(reinterpret_cast<const uint8_t*>(bytes.data()), 415, read));
  EXPECT_FALSE(DecodeDataLogRecord(nullptr, 416, read));
  EXPECT_EQ(read.Text, "kept");
}

}  // namespace
}  // namespace nimbra
