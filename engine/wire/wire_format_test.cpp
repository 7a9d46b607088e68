// The message codec: golden bytes of each frame kind, the compression byte
// and level rule, the cipher range, error bodies, and a table of malformed
// messages that must end as broken or as NIMBRA_UNCOMPRESS (15002).
#include "engine/wire/wire_format.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/core/get_engine.h"
#include "engine/storage/blowfish.h"
#include "engine/storage/le_bytes.h"
#include "testkit/allocation_watch.h"
#include "testkit/build_path.h"
#include "testkit/engine_error_code.h"
#include "testkit/golden.h"

namespace nimbra {
namespace {

// The 16 bytes that open every golden frame here, because Seal leaves the signature at its
// default.
constexpr std::string_view kSignatureHex = "66 10 D8 B2 FF 0D 86 9E 74 C6 F7 E4 8B CF C5 BC";

std::string AsText(const std::vector<uint8_t>& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }

std::string ZeroHex(size_t Count) {
  std::string hex;
  // Each byte brings its own leading space, so the result can be appended directly to other hex
  // text.
  for (size_t i = 0; i < Count; ++i) hex += " 00";
  return hex;
}

// The cipher key is the 16-byte MD5 of the password, so two states made from the same password can
// open each other's frames.
TCryptoState CipherFor(std::string_view Password) {
  uint8_t key[16];
  MD5DigestToBytes(MD5String(Password), key);
  return GetEngine().CryptoInit(key, 16);
}

std::vector<uint8_t> Seal(TWireWriter& Writer, uint16_t Code, uint8_t Wanted = 0, int64_t Peer = kWireEngineVersion,
                          TCryptoState* Cipher = nullptr) {
  // Sealing empties the writer. A test that needs the same values again has to pack them again or
  // seal a copy.
  return Writer.EndPack({.Hooks = &GetEngine(), .Code = Code, .WantedLevel = Wanted, .PeerVersion = Peer,
                         .Cipher = Cipher});
}

// The frame is 27 + 4 + 1 = 32 bytes, already a multiple of 8, so it has no padding. Several tests
// below depend on these positions: the value's length is at bytes 27-30 and the value at byte 31.
std::vector<uint8_t> RequestWithByte(uint16_t Code, uint8_t Value, TCryptoState* Cipher = nullptr) {
  TWireWriter writer;
  writer.BeginPack();
  writer.PackInt<uint8_t>(Value);
  return Seal(writer, Code, 0, kWireEngineVersion, Cipher);
}

// Decodes a copy; 0 for a decoded message, -1 for a broken one, else the
// engine error code raised.
int DecodeResult(std::vector<uint8_t> Frame, TWireReader& Reader, TCryptoState* Cipher = nullptr) {
  bool complete = false;
  // BeginUnpack deciphers in place, so working on the by-value copy leaves the caller's frame
  // intact for another decode. The reader keeps its own copy of the area and can still be read
  // after this function returns.
  const uint16_t code =
      testkit::EngineErrorCode([&] { complete = Reader.BeginUnpack(GetEngine(), Frame, Cipher); });
  if (code != 0) return code;
  return complete ? 0 : -1;
}

TEST(WireFormat, TheDefaultSignatureIsTheDigestOfItsText) {
  uint8_t bytes[16];
  MD5DigestToBytes(DefaultSignatureDigest(), bytes);
  EXPECT_GOLDEN_BYTES(std::string(reinterpret_cast<char*>(bytes), 16), kSignatureHex);
  const TMD5Digest other = MD5String("OTHER_SIG");
  // The default signature passes although the receiver's own digest is another one.
  EXPECT_TRUE(SignatureAccepted(bytes, other));
  uint8_t foreign[16];
  MD5DigestToBytes(other, foreign);
  EXPECT_TRUE(SignatureAccepted(foreign, other));
  // A foreign digest is accepted only by a receiver that owns it; here the own digest and the
  // default are the same, so neither matches.
  EXPECT_FALSE(SignatureAccepted(foreign, DefaultSignatureDigest()));
}

TEST(WireFormat, GoldenRequestFrames) {
  TWireWriter writer;
  writer.BeginPack();
  // An empty area still gives 32 bytes: 27 of header and 5 of padding, with code 1 and area size
  // 0.
  EXPECT_GOLDEN_BYTES(AsText(Seal(writer, 1)),
                      std::string(kSignatureHex) + " 20 00 00 00 00 01 00 00 00 00 00  00 00 00 00 00");
  EXPECT_GOLDEN_BYTES(AsText(RequestWithByte(40, 0xAB)),
                      std::string(kSignatureHex) + " 20 00 00 00 00 28 00 05 00 00 00  01 00 00 00 AB");
  // The area is (4 + 8) + (4 + 6) = 22 bytes, hex 16. With the header that makes 49, padded by
  // seven zeros to 56, hex 38. The number 44400 is hex AD70 and appears low byte first.
  writer.BeginPack();
  writer.PackInt<int64_t>(44400);
  writer.PackString("PC1234");
  EXPECT_GOLDEN_BYTES(AsText(Seal(writer, 0)), std::string(kSignatureHex) +
                                                   " 38 00 00 00 00 00 00 16 00 00 00"
                                                   " 08 00 00 00 70 AD 00 00 00 00 00 00"
                                                   " 06 00 00 00 50 43 31 32 33 34 00 00 00 00 00 00 00");
}

TEST(WireFormat, AnEncipheredFrameDiffersOnlyInItsWholeBlocksFromByte20) {
  TCryptoState cipher = CipherFor("quimbyfrost");
  const std::vector<uint8_t> plain = RequestWithByte(40, 0xAB);
  const std::vector<uint8_t> sealed = RequestWithByte(40, 0xAB, &cipher);
  // From byte 20 there are 12 bytes left: one whole block at 20-27, and 4 bytes at 28-31 that stay
  // plain.
  ASSERT_EQ(sealed.size(), 32u);
  EXPECT_EQ(std::vector<uint8_t>(sealed.begin(), sealed.begin() + 20),
            std::vector<uint8_t>(plain.begin(), plain.begin() + 20));
  EXPECT_EQ(std::vector<uint8_t>(sealed.begin() + 28, sealed.end()),
            std::vector<uint8_t>(plain.begin() + 28, plain.end()));
  EXPECT_NE(std::vector<uint8_t>(sealed.begin() + 20, sealed.begin() + 28),
            std::vector<uint8_t>(plain.begin() + 20, plain.begin() + 28));

  // One Blowfish block from a zero chaining value: CBC reduces to ECB.
  uint8_t key[16];
  MD5DigestToBytes(MD5String("quimbyfrost"), key);
  TBlowfishState state;
  BlowfishInit(state, key, 16);
  uint8_t expected[8];
  BlowfishEncipher(state, plain.data() + 20, expected);
  EXPECT_EQ(0, std::memcmp(expected, sealed.data() + 20, 8));

  TWireReader reader;
  ASSERT_EQ(DecodeResult(sealed, reader, &cipher), 0);
  // The code lies inside the enciphered block, so this check shows that deciphering worked. The
  // value 0xAB at byte 31 was never enciphered.
  EXPECT_EQ(reader.Header().Code, 40);
  EXPECT_EQ(reader.UnpackInt<uint8_t>(), 0xAB);
}

TEST(WireFormat, CompressionByteAndLevelFollowThePeerVersion) {
  // Each limit is tested on both sides, since 16 and 1,024 themselves still belong to the lower
  // level. A peer just below the gate gets the wanted level 6 for any size.
  struct Case {
    int64_t Peer;
    size_t Area;
    uint8_t Level;
  } cases[] = {{41100, 16, 0},    {41100, 17, 1},    {41100, 1024, 1}, {41100, 1025, 6},
               {41000, 16, 6},    {41000, 1025, 6}};
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseCompressionLevel(c.Peer, 6, c.Area), c.Level) << c.Peer << " " << c.Area;
  }
  // A wanted level of 0 stays 0 even for an area well above both limits.
  EXPECT_EQ(ChooseCompressionLevel(41100, 0, 5000), 0);
  EXPECT_EQ(MakeCompressionByte(0, 6), 60);
  EXPECT_EQ(MakeCompressionByte(6, 6), 6);
  EXPECT_EQ(DataLevel(61), 1);
  EXPECT_EQ(WantedLevel(61), 6);
  EXPECT_EQ(WantedLevel(7), 7);
}

TEST(WireFormat, RepliesToAClientWantingLevelSixCarryItsByte) {
  // The "- 4" leaves room for the length prefix, so the areas are exactly 10, 500 and 5,000 bytes.
  // They go plain, at level 1 and at level 6, which gives the bytes 60, 61 and 6.
  struct Case {
    size_t ResultBytes;
    uint8_t Byte;
  } cases[] = {{10 - 4, 60}, {500 - 4, 61}, {5000 - 4, 6}};
  for (const Case& c : cases) {
    TWireWriter writer;
    writer.BeginPack();
    writer.PackString(std::string(c.ResultBytes, 'x'));
    std::vector<uint8_t> frame = Seal(writer, 0, 6);
    // The frame is not enciphered, so its compression byte can be read directly at offset 20.
    EXPECT_EQ(frame[20], c.Byte) << c.ResultBytes;
    EXPECT_EQ(frame.size() % 8, 0u);
    TWireReader reader;
    ASSERT_EQ(DecodeResult(frame, reader), 0);
    EXPECT_EQ(reader.UnpackString(), std::string(c.ResultBytes, 'x'));
    EXPECT_TRUE(reader.AtEnd());
  }
}

TEST(WireFormat, GoldenInvalidRequestReplyForAClientNotYetConnected) {
  TWireWriter writer;
  writer.BeginPack();
  // Peer version 0 is below every gate, so line and column are left out and the area is eight
  // empty texts of 4 length bytes each: 32, hex 20. The total of 59 is padded to 64, hex 40, which
  // accounts for the 32 + 5 zeros.
  PackErrorValues(writer, {}, 0);
  EXPECT_GOLDEN_BYTES(AsText(Seal(writer, NIMBRA_REMOTEINVREQUEST, 0, 0)),
                      std::string(kSignatureHex) + " 40 00 00 00 00 2C 2C 20 00 00 00" + ZeroHex(32 + 5));
}

TEST(WireFormat, ErrorValuesCarryLineAndColumnFromVersion409) {
  TWireErrorValues values{.TableName = "Foo", .Message = "bad", .Line = 3, .Column = 7};
  for (int64_t peer : {40800, 40900}) {
    TWireWriter writer;
    writer.BeginPack();
    PackErrorValues(writer, values, peer);
    // Eight length prefixes, "Foo" and "bad" make 38 bytes. Line and column add 16, because each
    // is a 4-byte length followed by 4 bytes.
    EXPECT_EQ(writer.AreaSize(), 8 * 4 + 3 + 3 + (peer >= 40900 ? 16u : 0u));
    TWireReader reader;
    ASSERT_EQ(DecodeResult(Seal(writer, 9000, 0, peer), reader), 0);
    TWireErrorValues back = UnpackErrorValues(reader, peer);
    EXPECT_EQ(back.TableName, "Foo");
    EXPECT_EQ(back.Message, "bad");
    // For the older peer the field keeps its initial 0, as nothing was sent for it.
    EXPECT_EQ(back.Line, peer >= 40900 ? 3 : 0);
    // Shows that both sides applied the same version gate; a mismatch would leave bytes over or
    // raise an error.
    EXPECT_TRUE(reader.AtEnd());
  }
}

TEST(WireFormat, ValuesOfEveryWidthRoundTrip) {
  TWireWriter writer;
  writer.BeginPack();
  writer.PackInt<uint8_t>(0xFE);
  // Negative numbers check that the bytes cut from the 64-bit value turn back into the same signed
  // value at each width.
  writer.PackInt<int16_t>(-2);
  writer.PackInt<int32_t>(-70000);
  writer.PackInt<int64_t>(-5000000000);
  writer.PackBool(true);
  // 45000.25 has an exact binary form, and the eight bytes travel unchanged, so an exact
  // comparison is right.
  writer.PackDouble(45000.25);
  writer.PackString("");
  // Longer than three buffer steps, so the writer's buffer has to grow with values already in it.
  writer.PackString(std::string(200000, 'z'));
  for (uint8_t wanted : {0, 9}) {
    // EndPack empties the writer it is called on, so each level seals a copy of the same values.
    TWireWriter copy = writer;
    TWireReader reader;
    ASSERT_EQ(DecodeResult(Seal(copy, 50, wanted), reader), 0);
    EXPECT_EQ(reader.UnpackInt<uint8_t>(), 0xFE);
    EXPECT_EQ(reader.UnpackInt<int16_t>(), -2);
    EXPECT_EQ(reader.UnpackInt<int32_t>(), -70000);
    EXPECT_EQ(reader.UnpackInt<int64_t>(), -5000000000);
    EXPECT_TRUE(reader.UnpackBool());
    EXPECT_EQ(reader.UnpackDouble(), 45000.25);
    EXPECT_EQ(reader.UnpackString(), "");
    EXPECT_EQ(reader.UnpackString(), std::string(200000, 'z'));
    EXPECT_TRUE(reader.AtEnd());
  }
}

// A well-formed request with one 1-byte value, changed by Edit.
std::vector<uint8_t> Edited(void (*Edit)(std::vector<uint8_t>&)) {
  // Starts from the 32-byte frame without padding, so the edits can use fixed offsets: 16 for the
  // total, 20 for the compression byte, 23 for the area size.
  std::vector<uint8_t> frame = RequestWithByte(40, 1);
  Edit(frame);
  return frame;
}

TEST(WireFormat, MalformedMessagesAreBrokenOrRefusedWith15002) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Frame;
    // The expected value in DecodeResult's terms, -1 for broken. A total of 40 is valid in itself
    // but differs from the 32 bytes present. An area size of 6 is one more than the 32 - 27 = 5
    // bytes available. With byte 20 set to 1, the plain area is handed to the decompressor, which
    // has to reject it.
    int Result;
  } cases[] = {
      {"short header", Edited([](auto& f) { f.resize(26); }), -1},
      {"total 0", Edited([](auto& f) { PutLEInt32(f.data() + 16, 0); }), -1},
      {"total 26", Edited([](auto& f) { PutLEInt32(f.data() + 16, 26); }), -1},
      {"total 33", Edited([](auto& f) { PutLEInt32(f.data() + 16, 33); }), -1},
      {"total negative", Edited([](auto& f) { PutLEInt32(f.data() + 16, -32); }), -1},
      {"total 2^31-1", Edited([](auto& f) { PutLEInt32(f.data() + 16, 0x7FFFFFFF); }), -1},
      {"total past the limit", Edited([](auto& f) { PutLEInt32(f.data() + 16, kMaxMessageBytes + 8); }), -1},
      {"total beyond the bytes", Edited([](auto& f) { PutLEInt32(f.data() + 16, 40); }), -1},
      {"area negative", Edited([](auto& f) { PutLEInt32(f.data() + 23, -1); }), -1},
      {"area past the total", Edited([](auto& f) { PutLEInt32(f.data() + 23, 6); }), -1},
      {"compression byte 100", Edited([](auto& f) { f[20] = 100; }), NIMBRA_UNCOMPRESS},
      {"corrupt zlib", Edited([](auto& f) { f[20] = 1; }), NIMBRA_UNCOMPRESS},
  };
  for (const Case& c : cases) {
    TWireReader reader;
    EXPECT_EQ(DecodeResult(c.Frame, reader), c.Result) << c.Name;
  }
}

TEST(WireFormat, ValuesPastTheAreaOrOfAnotherWidthAre15002) {
  TWireReader reader;
  ASSERT_EQ(DecodeResult(RequestWithByte(40, 1), reader), 0);
  // The stored length is 1 and the reader asks for 4 bytes, so the width check raises.
  EXPECT_EQ(testkit::EngineErrorCode([&] { reader.UnpackInt<uint32_t>(); }), NIMBRA_UNCOMPRESS);
  // The failed read has already consumed the value, so the message is decoded again to start at
  // its beginning.
  ASSERT_EQ(DecodeResult(RequestWithByte(40, 1), reader), 0);
  (void)reader.UnpackInt<uint8_t>();
  // With the only value read, not even the 4 length bytes of another one are left.
  EXPECT_EQ(testkit::EngineErrorCode([&] { reader.UnpackString(); }), NIMBRA_UNCOMPRESS);

  std::vector<uint8_t> lying = RequestWithByte(40, 1);
  PutLE32(lying.data() + 27, 0xFFFFFFF0u);  // the value's length
  // Decoding still succeeds: BeginUnpack checks the sizes in the header, while the length of a
  // value is checked only when that value is read.
  ASSERT_EQ(DecodeResult(lying, reader), 0);
  EXPECT_EQ(testkit::EngineErrorCode([&] { reader.UnpackString(); }), NIMBRA_UNCOMPRESS);
}

TEST(WireFormat, AFrameEncipheredWithAnotherKeyDecodesAsUntrustedBytes) {
  TCryptoState ours = CipherFor("quimbyfrost");
  TCryptoState theirs = CipherFor("another");
  TWireWriter writer;
  writer.BeginPack();
  writer.PackString(std::string(100, 'q'));
  const std::vector<uint8_t> frame = Seal(writer, 40, 0, kWireEngineVersion, &theirs);
  TWireReader reader;
  const int result = DecodeResult(frame, reader, &ours);
  // The wrong key scrambles the compression byte, code and area size. Depending on what comes out,
  // the area size is refused, the compression byte or inflating raises, or the header happens to
  // be acceptable, so all three results are allowed.
  EXPECT_TRUE(result == -1 || result == NIMBRA_UNCOMPRESS || result == 0) << result;
}

// The fuzz target's seeds: plain, enciphered and compressed frames.
TEST(WireFormat, TheSeedCorpusHoldsTheCodecsFrames) {
  TCryptoState cipher = CipherFor("quimbyfrost");
  TWireWriter writer;
  writer.BeginPack();
  // With the integer the area is 604 + 8 = 612 bytes, which goes at level 1 although level 6 is
  // wanted.
  writer.PackString(std::string(600, 'c'));
  writer.PackInt<int32_t>(7);
  TWireWriter error;
  error.BeginPack();
  PackErrorValues(error, {.TableName = "Foo", .Message = "bad", .Line = 2}, kWireEngineVersion);
  TWireWriter invalid;
  invalid.BeginPack();
  PackErrorValues(invalid, {}, 0);
  const std::pair<const char*, std::vector<uint8_t>> seeds[] = {
      {"plain_request", RequestWithByte(40, 0xAB)},
      {"enciphered_request", RequestWithByte(40, 0xAB, &cipher)},
      {"compressed_request", Seal(writer, 20, 6)},
      {"error_reply", Seal(error, 9000)},
      {"invalid_request_reply", Seal(invalid, NIMBRA_REMOTEINVREQUEST, 0, 0)},
  };
  const std::string dir = testkit::BuildPath("NIMBRA_WIRE_CORPUS");
  for (const auto& [name, frame] : seeds) {
    const std::string path = dir + "/" + name;
    // With the variable set to 1 each file is rewritten before it is read back, so that run renews
    // the stored frames instead of testing against them.
    if (const char* update = std::getenv("NIMBRA_UPDATE_GOLDENS"); update != nullptr && std::string(update) == "1") {
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(frame.data()), frame.size());
    }
    std::ifstream in(path, std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing file reads as an empty string and fails here, like a frame whose bytes have
    // changed.
    EXPECT_EQ(stored, AsText(frame)) << name;
  }
}

// Every single-byte change of a compressed and of an enciphered frame decodes,
// breaks or raises an engine error; nothing else escapes.
TEST(WireFormat, EveryFlippedByteEndsAsAMessageABreakOrAnEngineError) {
  TCryptoState cipher = CipherFor("quimbyfrost");
  TWireWriter writer;
  writer.BeginPack();
  // The area is 304 + 8 = 312 bytes, so this frame is really compressed, at level 1.
  writer.PackString(std::string(300, 'f'));
  writer.PackInt<int32_t>(5);
  const std::vector<uint8_t> compressed = Seal(writer, 20, 6);
  writer.BeginPack();
  writer.PackString("abcdefghijklmnopqrstuvwxyz");
  const std::vector<uint8_t> enciphered = Seal(writer, 40, 0, kWireEngineVersion, &cipher);
  for (const auto* original : {&compressed, &enciphered}) {
    // Only the enciphered frame is opened with the cipher; the compressed one was sealed plain.
    TCryptoState* key = original == &enciphered ? &cipher : nullptr;
    for (size_t at = 0; at < original->size(); ++at) {
      std::vector<uint8_t> frame = *original;
      // XOR with a nonzero constant changes the byte whatever its value, so every position yields
      // a different frame.
      frame[at] ^= 0x5A;
      TWireReader reader;
      const int result = DecodeResult(frame, reader, key);
      EXPECT_TRUE(result == 0 || result == -1 || result == NIMBRA_UNCOMPRESS) << at << ": " << result;
      if (result != 0) continue;
      const uint16_t code = testkit::EngineErrorCode([&] {
        // Any value can be read as a string, since only its length prefix matters. Each successful
        // read consumes at least 4 bytes, so the loop always moves towards the end.
        for (int i = 0; i < 64 && !reader.AtEnd(); ++i) (void)reader.UnpackString();
      });
      EXPECT_TRUE(code == 0 || code == NIMBRA_UNCOMPRESS) << at;
    }
  }
}

// A writer and a reader that seal and open one message after another keep
// their buffers and zlib streams: once grown, a message costs no heap
// allocation, and the bytes are those of a new writer, whatever level the
// message before used.
TEST(WireFormat, AWriterAndAReaderReuseTheirBuffersAndStreams) {
  TCryptoState cipher = CipherFor("quimbyfrost");
  TWireWriter writer;
  TWireReader reader;
  // Lives outside the lambda because EndPack swaps it with the writer's buffer: the two storages
  // change places with each message, and both must have grown before allocations are counted.
  std::vector<uint8_t> frame;
  const std::string large(3000, 'x');  // level 6
  const std::string small(500, 'y');   // level 1
  const auto exchange = [&](const std::string& Text, TCryptoState* Cipher) {
    writer.BeginPack();
    writer.PackString(Text);
    writer.EndPack({.Hooks = &GetEngine(), .Code = 7, .WantedLevel = 6, .Cipher = Cipher}, frame);
    // UnpackBytes returns a view into the reader's buffer; UnpackString would allocate a copy and
    // spoil the count.
    return reader.BeginUnpack(GetEngine(), frame, Cipher) && reader.UnpackBytes().size() == Text.size();
  };
  // The order makes the level go from 6 to 1 and back on the same streams, so settings left over
  // from the message before would show up as different bytes.
  for (const std::string* text : {&large, &small, &large}) {
    TWireWriter fresh;
    fresh.BeginPack();
    fresh.PackString(*text);
    const std::vector<uint8_t> expected = Seal(fresh, 7, 6);
    writer.BeginPack();
    writer.PackString(*text);
    writer.EndPack({.Hooks = &GetEngine(), .Code = 7, .WantedLevel = 6}, frame);
    EXPECT_EQ(frame, expected) << text->size();
    ASSERT_TRUE(exchange(*text, &cipher));
  }
  if (!testkit::AllocationSizesObservable()) GTEST_SKIP() << "allocations are counted under the address sanitizer";
  bool all_read = true;
  const size_t allocations = testkit::AllocationsDuring([&] {
    for (const std::string* text : {&large, &small, &large, &small}) {
      // all_read comes last, so a failure in an earlier round does not stop later exchanges from
      // running. The result is checked outside the measured block.
      all_read = exchange(*text, nullptr) && exchange(*text, &cipher) && all_read;
    }
  });
  EXPECT_TRUE(all_read);
  EXPECT_EQ(allocations, 0u);
}

// A message the writer refuses leaves the caller's frame as it was, and the
// writer seals its next message as a new one would, also after giving the
// buffers of a large message back.
TEST(WireFormat, ARefusedMessageLeavesTheFrameAndTheWriterSound) {
  TDataEngine failing;
  // Throws a plain int rather than an engine error; the caller must still see NIMBRA_COMPRESS.
  failing.SetCompressCallback(nullptr, [](void*, const uint8_t*, size_t, int, std::vector<uint8_t>&) { throw 1; });
  TWireWriter writer;
  std::vector<uint8_t> frame;
  const auto seal = [&](const std::string& Text, const TEngineHooks& Hooks) {
    writer.BeginPack();
    writer.PackString(Text);
    writer.EndPack({.Hooks = &Hooks, .Code = 7, .WantedLevel = 6}, frame);
  };
  const std::string text(3000, 'z');
  seal(text, GetEngine());
  // A copy, because later calls to seal write into the same frame.
  const std::vector<uint8_t> sent = frame;
  EXPECT_EQ(testkit::EngineErrorCode([&] { seal(text, failing); }), NIMBRA_COMPRESS);
  EXPECT_EQ(frame, sent);
  seal(std::string(1 << 20, 'q'), GetEngine());
  writer.ReleaseLargeBuffers();
  // At most one step may remain for each of the writer's two buffers, the message and its
  // compressed area.
  EXPECT_LE(writer.Capacity(), 2 * kWireBufferStep);
  seal(text, GetEngine());
  EXPECT_EQ(frame, sent);
}

TEST(WireFormat, BuffersGrowInSteps) {
  EXPECT_EQ(RoundToBufferStep(1), 65536u);
  // An exact multiple is not pushed up to the next step; one byte more is.
  EXPECT_EQ(RoundToBufferStep(65536), 65536u);
  EXPECT_EQ(RoundToBufferStep(65537), 131072u);
}

}  // namespace
}  // namespace nimbra
