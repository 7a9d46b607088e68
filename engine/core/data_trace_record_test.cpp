// The trace record's packed layout, pinned by golden bytes.
#include "engine/core/data_trace_record.h"

#include <gtest/gtest.h>

#include <string>


namespace nimbra {
namespace {

// Two digits per byte, high half first and in memory order, so the bytes 04 03 give "0403".
std::string Hex(const uint8_t* P, size_t N) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < N; ++i) {
    text += kDigits[P[i] >> 4];
    text += kDigits[P[i] & 15];
  }
  return text;
}

TDataTraceRecord RequestRecord() {
  TDataTraceRecord r;
  r.DateTime = 46000.5;
  r.EventType = teRequest;
  // Four different bytes make the storage order visible: the least significant one, 04, has to
  // come first in the image.
  r.ElapsedTime = 0x01020304;
  r.RemoteEncryption = true;
  r.RemoteCompression = 6;
  r.RemoteHost = "db";
  r.RemoteAddress = "127.0.0.1";
  r.RemotePort = 12005;
  r.RemoteService = "";
  r.RemoteUser = "Admin";
  r.RemoteRequestID = 20;
  r.RemoteRequestName = "REQUEST_LOGIN";
  r.RemoteRequestSize = 56;
  return r;
}

TEST(DataTraceRecord, FieldsSitAtTheirOffsets) {
  const TTraceRecordBytes bytes = PackTraceRecord(RequestRecord());
  struct Slot {
    size_t Offset;
    size_t Size;
    const char* Hex;
  } slots[] = {
      {0, 8, "000000001076e640"},   {8, 1, "03"},         {9, 4, "04030201"},  {13, 2, "0106"},
      {15, 3, "026462"},            {271, 2, "0931"},     {527, 4, "e52e0000"}, {531, 1, "00"},
      {787, 6, "0541646d696e"},     {1043, 2, "1400"},    {1045, 2, "0d52"},   {1301, 4, "38000000"},
      {1305, 2, "0000"},            {1307, 1, "00"},      {1563, 4, "00000000"},
  };
  // Short strings show their length byte first: "0931" is length 9 followed by '1', the start of
  // the address. The port 12005 is 0x2ee5 and so reads e52e0000. EXPECT lets the loop go on after
  // a mismatch, and the streamed offset tells which slot failed.
  for (const Slot& s : slots) EXPECT_EQ(Hex(bytes.data() + s.Offset, s.Size), s.Hex) << s.Offset;
}

TEST(DataTraceRecord, RoundTripsAndCutsLongTexts) {
  TDataTraceRecord r = RequestRecord();
  r.EventType = teReply;
  r.RemoteReplyResultID = 11276;
  r.RemoteReplyResultName = "NIMBRA_REMOTECOMMLOST";
  r.RemoteReplySize = 32;
  // One slot holds 255 characters, so 45 of these 300 must be dropped.
  r.RemoteUser = std::string(300, 'u');
  const TDataTraceRecord back = UnpackTraceRecord(PackTraceRecord(r));
  EXPECT_EQ(back.RemoteUser, std::string(255, 'u'));
  EXPECT_EQ(back.RemoteReplyResultName, r.RemoteReplyResultName);
  EXPECT_EQ(back.RemoteReplySize, 32);
  EXPECT_EQ(back.RemoteReplyResultID, 11276);
  EXPECT_EQ(back.RemotePort, 12005);
  // 46000.5 has an exact binary form, so comparing the doubles with plain equality is sound here.
  EXPECT_EQ(back.DateTime, 46000.5);
  EXPECT_EQ(back.EventType, teReply);
}

}  // namespace
}  // namespace nimbra
