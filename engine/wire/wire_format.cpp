/*
 * Builds and opens length-prefixed messages held in byte vectors. The writer leaves room for the
 * header in front, appends values, then compresses, stamps the header, pads and enciphers; the
 * cipher comes last because it covers part of the header. The reader checks the plain total size,
 * deciphers in place, checks the rest of the header, then copies or inflates the area into its own
 * buffer and walks it with a cursor. Values carry no name or type, so both ends must use the same
 * order, widths and peer version.
 */
#include "engine/wire/wire_format.h"

#include <cstring>

#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/le_bytes.h"

namespace nimbra {
namespace {

constexpr size_t kOffsetTotal = 16;
constexpr size_t kOffsetCompression = 20;
constexpr size_t kOffsetCode = 21;
constexpr size_t kOffsetArea = 23;
static_assert(kOffsetArea + 4 == kWireHeaderSize);
// The total size at bytes 16-19 must stay outside the enciphered range, because BeginUnpack checks
// it before deciphering.
static_assert(kWireCipherStart == kOffsetCompression);

constexpr size_t kPlainAreaLimit = 16;
constexpr size_t kLevelOneAreaLimit = 1024;
// With levels 0 to 9 the largest two-digit byte is 9 + 10 * 9 = 99.
constexpr uint8_t kFirstInvalidCompressionByte = 100;

// Rounds up to a multiple of 8: 27 gives 32, 32 stays 32, 33 gives 40.
size_t PaddedTotal(size_t Bytes) { return (Bytes + 7) / 8 * 8; }

void Encipher(const TCodecHooks& Hooks, TCryptoState& Cipher, std::vector<uint8_t>& Frame) {
  Hooks.Encrypt(Cipher, Frame.data() + kWireCipherStart, Frame.size() - kWireCipherStart);
}

}  // namespace

void PutWireHeader(uint8_t* P, const TWireHeader& Header) {
  PutDigestBytes(P, Header.Signature);
  PutLEInt32(P + kOffsetTotal, Header.TotalSize);
  P[kOffsetCompression] = Header.Compression;
  PutLE16(P + kOffsetCode, Header.Code);
  PutLEInt32(P + kOffsetArea, Header.AreaSize);
}

TWireHeader GetWireHeader(const uint8_t* P) {
  TWireHeader header;
  header.Signature = GetDigestBytes(P);
  header.TotalSize = GetLEInt32(P + kOffsetTotal);
  header.Compression = P[kOffsetCompression];
  header.Code = GetLE16(P + kOffsetCode);
  header.AreaSize = GetLEInt32(P + kOffsetArea);
  return header;
}

const TMD5Digest& DefaultSignatureDigest() {
  static const TMD5Digest digest = MD5String(kWireDefaultSignature);
  return digest;
}

bool SignatureAccepted(const uint8_t* First16, const TMD5Digest& Own) {
  const TMD5Digest digest = GetDigestBytes(First16);
  return digest == Own || digest == DefaultSignatureDigest();
}

bool TotalSizeAcceptable(int32_t Total) {
  // The cast keeps the comparison signed; against a size_t, a negative total would convert to a
  // huge number and pass. The smallest accepted total is 32.
  return Total >= static_cast<int32_t>(kWireHeaderSize) && Total % 8 == 0 && Total <= kMaxMessageBytes;
}

uint8_t MakeCompressionByte(uint8_t UsedLevel, uint8_t WantedLevel) {
  // Used 1 and wanted 6 give 61; used 0 and wanted 6 give 60; equal levels give the single digit,
  // which both readers below return unchanged.
  return UsedLevel == WantedLevel ? UsedLevel : static_cast<uint8_t>(UsedLevel + 10 * WantedLevel);
}
uint8_t DataLevel(uint8_t CompressionByte) { return CompressionByte < 10 ? CompressionByte : CompressionByte % 10; }
uint8_t WantedLevel(uint8_t CompressionByte) { return CompressionByte < 10 ? CompressionByte : CompressionByte / 10; }

uint8_t ChooseCompressionLevel(int64_t PeerVersion, uint8_t Wanted, size_t AreaBytes) {
  // Wanted 0 is settled before the thresholds, so a small area is never compressed for a sender
  // that asked for none.
  if (!PeerHas(PeerVersion, vgCompressionThresholds) || Wanted == 0) return Wanted;
  if (AreaBytes <= kPlainAreaLimit) return 0;
  if (AreaBytes <= kLevelOneAreaLimit) return 1;
  return Wanted;
}

size_t RoundToBufferStep(size_t Bytes) {
  return (Bytes + kWireBufferStep - 1) / kWireBufferStep * kWireBufferStep;
}

void ReleaseLargeBuffer(std::vector<uint8_t>& Buffer) {
  // Swapping with a temporary gives the memory back; clear() would keep the capacity. The contents
  // are lost.
  if (Buffer.capacity() > kWireBufferStep) std::vector<uint8_t>().swap(Buffer);
}

// ---- TWireWriter ------------------------------------------------------------

void TWireWriter::BeginPack() {
  FBuffer.assign(kWireHeaderSize, 0);
}

void TWireWriter::Pack(const void* Buffer, size_t Size) {
  if (FBuffer.size() < kWireHeaderSize) BeginPack();
  const size_t at = FBuffer.size();
  // Reserving in whole steps keeps a run of small values from reallocating each time: the first
  // value reserves 65,536 bytes.
  if (FBuffer.capacity() < at + 4 + Size) FBuffer.reserve(RoundToBufferStep(at + 4 + Size));
  FBuffer.resize(at + 4 + Size);
  PutLE32(FBuffer.data() + at, static_cast<uint32_t>(Size));
  // An empty string_view may hold a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (Size > 0) std::memcpy(FBuffer.data() + at + 4, Buffer, Size);
}

void TWireWriter::PackString(std::string_view S) { Pack(S.data(), S.size()); }

void TWireWriter::PackDouble(double Value) {
  uint8_t bytes[8];
  PutLEDouble(bytes, Value);
  Pack(bytes, 8);
}

void TWireWriter::ReleaseLargeBuffers() {
  ReleaseLargeBuffer(FBuffer);
  ReleaseLargeBuffer(FPacked);
}

std::vector<uint8_t> TWireWriter::EndPack(const TWireSealOptions& Options) {
  std::vector<uint8_t> frame;
  // The fresh frame hands its empty storage to the writer in the swap, so each call through this
  // overload costs the writer its buffer.
  EndPack(Options, frame);
  return frame;
}

// The caller's Frame changes only when the message is sealed; a refused
// message is dropped, as a new writer would drop it.
void TWireWriter::EndPack(const TWireSealOptions& Options, std::vector<uint8_t>& Frame) {
  if (FBuffer.size() < kWireHeaderSize) BeginPack();
  const size_t area = FBuffer.size() - kWireHeaderSize;
  const uint8_t used = ChooseCompressionLevel(Options.PeerVersion, Options.WantedLevel, area);
  try {
    if (used != 0) {
      // The output needs its own buffer, because the input is still being read from FBuffer.
      Options.Hooks->Compress(FBuffer.data() + kWireHeaderSize, area, used, FZlib, FPacked);
      FBuffer.resize(kWireHeaderSize);
      FBuffer.insert(FBuffer.end(), FPacked.begin(), FPacked.end());
    }
    // Checked after compression and with padding included, so the casts to int32_t below cannot
    // overflow.
    if (PaddedTotal(FBuffer.size()) > static_cast<size_t>(kMaxMessageBytes)) RaiseEngineErrorCode(NIMBRA_COMPRESS);
  } catch (...) {
    // Without this the values of the refused message would lead the next one if it started with
    // Pack alone.
    FBuffer.clear();
    throw;
  }
  Frame.swap(FBuffer);
  FBuffer.clear();
  const size_t total = PaddedTotal(Frame.size());
  // Built before the resize below, because AreaSize must leave out the padding: a 22-byte area
  // makes 49 bytes, sent as 56, with AreaSize 22.
  TWireHeader header{Options.Signature, static_cast<int32_t>(total),
                     MakeCompressionByte(used, Options.WantedLevel), Options.Code,
                     static_cast<int32_t>(Frame.size() - kWireHeaderSize)};
  Frame.resize(total, 0);
  PutWireHeader(Frame.data(), header);
  if (Options.Cipher != nullptr) Encipher(*Options.Hooks, *Options.Cipher, Frame);
}

// ---- TWireReader ------------------------------------------------------------

bool TWireReader::BeginUnpack(const TCodecHooks& Hooks, std::vector<uint8_t>& Frame, TCryptoState* Cipher) {
  // Clearing first means that a message found broken by its header leaves no values of the
  // previous one to read.
  FArea.clear();
  FPos = 0;
  if (Frame.size() < kWireHeaderSize) return false;
  const int32_t total = GetLEInt32(Frame.data() + kOffsetTotal);
  if (!TotalSizeAcceptable(total) || static_cast<size_t>(total) != Frame.size()) return false;
  // Overwrites Frame with the plain bytes, so the same Frame cannot be deciphered a second time.
  // Bytes 20-26 of the header are readable only after this.
  if (Cipher != nullptr) Hooks.Decrypt(*Cipher, Frame.data() + kWireCipherStart, Frame.size() - kWireCipherStart);
  FHeader = GetWireHeader(Frame.data());
  if (FHeader.AreaSize < 0 || FHeader.AreaSize > total - static_cast<int32_t>(kWireHeaderSize)) return false;
  const uint8_t* area = Frame.data() + kWireHeaderSize;
  // Must precede the DataLevel test: 100 % 10 is 0, so the byte 100 would otherwise count as a
  // plain area.
  if (FHeader.Compression >= kFirstInvalidCompressionByte) RaiseEngineErrorCode(NIMBRA_UNCOMPRESS);
  if (DataLevel(FHeader.Compression) == 0) {
    FArea.assign(area, area + FHeader.AreaSize);
  } else {
    Hooks.Decompress(area, FHeader.AreaSize, kMaxMessageBytes - kWireHeaderSize, FZlib, FArea);
  }
  // From here Header() describes the decoded message: the inflated area size, and a total without
  // padding.
  FHeader.AreaSize = static_cast<int32_t>(FArea.size());
  FHeader.TotalSize = FHeader.AreaSize + static_cast<int32_t>(kWireHeaderSize);
  return true;
}

std::span<const uint8_t> TWireReader::UnpackBytes() {
  if (FArea.size() - FPos < 4) RaiseEngineErrorCode(NIMBRA_UNCOMPRESS);
  const uint32_t length = GetLE32(FArea.data() + FPos);
  FPos += 4;
  // Comparing with the bytes left, rather than adding length to FPos, avoids overflow; FPos never
  // passes the end, so the subtraction cannot wrap.
  if (FArea.size() - FPos < length) RaiseEngineErrorCode(NIMBRA_UNCOMPRESS);
  // The span points into FArea and is valid only until the next BeginUnpack or a release of the
  // buffer.
  std::span<const uint8_t> value(FArea.data() + FPos, length);
  FPos += length;
  return value;
}

std::string TWireReader::UnpackString() {
  const std::span<const uint8_t> bytes = UnpackBytes();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void TWireReader::UnpackFixed(void* Buffer, size_t Size) {
  const std::span<const uint8_t> bytes = UnpackBytes();
  if (bytes.size() != Size) RaiseEngineErrorCode(NIMBRA_UNCOMPRESS);
  if (Size > 0) std::memcpy(Buffer, bytes.data(), Size);
}

std::span<const uint8_t> TWireReader::UnpackSizedBytes() {
  const auto size = UnpackInt<int32_t>();
  const std::span<const uint8_t> bytes = UnpackBytes();
  // The sign is tested first, so a negative size is never cast to a huge size_t.
  if (size < 0 || bytes.size() != static_cast<size_t>(size)) RaiseEngineErrorCode(NIMBRA_UNCOMPRESS);
  return bytes;
}

double TWireReader::UnpackDouble() {
  uint8_t bytes[8];
  UnpackFixed(bytes, 8);
  return GetLEDouble(bytes);
}

// ---- Error values -----------------------------------------------------------

void PackErrorValues(TWireWriter& Writer, const TWireErrorValues& Values, int64_t PeerVersion) {
  for (const std::string* text : {&Values.UserName, &Values.DatabaseName, &Values.TableName, &Values.FieldName,
                                  &Values.IndexName, &Values.Message, &Values.ProcedureName, &Values.EventName}) {
    Writer.PackString(*text);
  }
  if (!PeerHas(PeerVersion, vgErrorLineColumn)) return;
  Writer.PackInt<int32_t>(Values.Line);
  Writer.PackInt<int32_t>(Values.Column);
}

TWireErrorValues UnpackErrorValues(TWireReader& Reader, int64_t PeerVersion) {
  TWireErrorValues values;
  for (std::string* text : {&values.UserName, &values.DatabaseName, &values.TableName, &values.FieldName,
                            &values.IndexName, &values.Message, &values.ProcedureName, &values.EventName}) {
    *text = Reader.UnpackString();
  }
  // The gate must match the one in PackErrorValues; with another version the reader would leave 16
  // bytes over or run past the end.
  if (!PeerHas(PeerVersion, vgErrorLineColumn)) return values;
  values.Line = Reader.UnpackInt<int32_t>();
  values.Column = Reader.UnpackInt<int32_t>();
  return values;
}

}  // namespace nimbra
