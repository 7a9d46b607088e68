// The message format of the client/server protocol: one codec for both sides,
// without sockets or engine objects beyond the compression and cipher hooks.
//
// Every message is a 27-byte header, a parameter (request) or result (reply)
// area, and padding up to a multiple of 8. Request header:
//
//   offset size field
//   0      16   RequestSignature  MD5 of the sender engine's signature text
//   16     4    TotalRequestSize  signed; whole message as sent, multiple of 8
//   20     1    RequestCompression  U when U = W, else U + 10 * W
//   21     2    RequestCode       unsigned
//   23     4    RequestParamSize  signed; area size as sent (compressed size)
//
// A reply header has the same layout (ReplySignature, TotalReplySize,
// ReplyCompression, ResultCode, ResultSize). The area is a run of values,
// each a 4-byte length L and L bytes; integers little-endian.
//
// Cipher: an encrypted connection enciphers every message but the first
// request and its reply from byte 20 on, whole 8-byte blocks only, as one
// Blowfish-CBC run from a zero chaining value keyed by the MD5 of a shared
// password. The last 4 bytes of every message, bytes 0-19 and the whole
// connect exchange travel plain, and nothing checks integrity: this is
// obfuscation for trusted networks, not secrecy. A deciphered message is
// untrusted input like any other.
//
// Bounds: a total size below 27, not a multiple of 8 or above
// kMaxMessageBytes makes a message broken (the connection closes without a
// reply); so does an area size that is negative or passes the total. A
// decompression failure or an output past kMaxMessageBytes, a compression byte
// of 100 or more, a value that passes the end of the area and a fixed-width
// value of another width raise NIMBRA_UNCOMPRESS (15002).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/codec_hooks.h"
#include "engine/storage/md5.h"

namespace nimbra {

inline constexpr size_t kWireHeaderSize = 27;
// Buffers grow in steps of this many bytes; reads and writes go in pieces of
// at most this size.
inline constexpr size_t kWireBufferStep = 65536;
// The largest message in either direction, also after decompression.
inline constexpr int32_t kMaxMessageBytes = 256 * 1024 * 1024;
// Versions travel as the version times 10,000.
inline constexpr int64_t kWireEngineVersion = 44400;
inline constexpr int64_t kWireEngineBuild = 3;
inline constexpr std::string_view kWireEngineEdition = "NIMBRAVCLSTDSRC";
inline constexpr std::string_view kWireDefaultSignature = "NIMBRA_SIG";
// The first byte of an encrypted range.
inline constexpr size_t kWireCipherStart = 20;

// The versions from which a peer reads or writes a part of a message.
enum TWireVersionGate : int64_t {
  vgLowestAccepted = 40000,        // connect accepted from 4.00 ...
  vgFirstRefused = 50000,          // ... to before 5.00
  vgStatementTableName = 40100,
  vgPrepareParamCount = 40301,     // above 4.03
  vgOldExpressionNodes = 40500,    // up to 4.05
  vgTransactionTables = 40600,
  vgErrorLineColumn = 40900,
  vgUserMaxConnections = 40900,
  vgCompressionThresholds = 41100,
  vgTablePassword = 41600,
  vgKeepTablesOpen = 41700,
  vgStreamMode = 41700,            // stream mode and send-errors flags
  vgCachedUpdateRetrying = 41900,
  vgMemoryTablesByComputer = 42000,  // REQUEST_DELALLMEMTABLES served
  vgConnectBuildNumber = 42300,
  vgLiveQueryDatabase = 42400,
  vgIndexDataLost = 42500,
  vgCopyTableData = 43500,
  vgSessionUniqueID = 43800,
  vgFilterCursorHandle = 44000,
};
inline bool PeerHas(int64_t PeerVersion, TWireVersionGate Gate) { return PeerVersion >= Gate; }

// One header for both directions; the request and reply names of the
// fields are the same slots.
struct TWireHeader {
  TMD5Digest Signature;   // RequestSignature / ReplySignature
  int32_t TotalSize = 0;  // TotalRequestSize / TotalReplySize
  uint8_t Compression = 0;
  uint16_t Code = 0;      // RequestCode / ResultCode
  int32_t AreaSize = 0;   // RequestParamSize / ResultSize
};
using TRequestHeader = TWireHeader;
using TReplyHeader = TWireHeader;

void PutWireHeader(uint8_t* P, const TWireHeader& Header);
TWireHeader GetWireHeader(const uint8_t* P);

// MD5 of "NIMBRA_SIG": every receiver accepts it besides its own digest.
const TMD5Digest& DefaultSignatureDigest();
bool SignatureAccepted(const uint8_t* First16, const TMD5Digest& Own);
// A total size stated at bytes 16-19 that may be received.
bool TotalSizeAcceptable(int32_t Total);

// The compression byte and its two readings.
uint8_t MakeCompressionByte(uint8_t UsedLevel, uint8_t WantedLevel);
uint8_t DataLevel(uint8_t CompressionByte);
uint8_t WantedLevel(uint8_t CompressionByte);
// The level for an area of AreaBytes: from 4.11 small areas go plain (at most
// 16 bytes) or at level 1 (at most 1,024); otherwise the wanted level.
uint8_t ChooseCompressionLevel(int64_t PeerVersion, uint8_t Wanted, size_t AreaBytes);

// A buffer size rounded up to the next multiple of kWireBufferStep.
size_t RoundToBufferStep(size_t Bytes);
// Frees a buffer that grew past one step; a smaller one is kept for the next
// message.
void ReleaseLargeBuffer(std::vector<uint8_t>& Buffer);

// How a message is sealed by EndPack.
struct TWireSealOptions {
  const TCodecHooks* Hooks = nullptr;   // compression and cipher
  TMD5Digest Signature = DefaultSignatureDigest();
  uint16_t Code = 0;                    // request or result code
  uint8_t WantedLevel = 0;              // W
  int64_t PeerVersion = kWireEngineVersion;
  TCryptoState* Cipher = nullptr;       // null: sent plain
};

// Builds one message: BeginPack, values, EndPack. Not thread-safe.
class TWireWriter {
 public:
  void BeginPack();
  void Pack(const void* Buffer, size_t Size);
  void PackString(std::string_view S);
  void PackBool(bool Value) { PackInt<uint8_t>(Value ? 1 : 0); }
  template <typename T>
  void PackInt(T Value) {
    uint8_t bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(Value) >> (8 * i));
    Pack(bytes, sizeof(T));
  }
  void PackDouble(double Value);
  size_t AreaSize() const { return FBuffer.size() - kWireHeaderSize; }
  // The bytes its buffers hold.
  size_t Capacity() const { return FBuffer.capacity() + FPacked.capacity(); }
  // Frees the buffers a large message left; the zlib streams stay.
  void ReleaseLargeBuffers();
  // Compresses, stamps the header, pads and enciphers. A compression failure
  // raises NIMBRA_COMPRESS (15001); an area past kMaxMessageBytes likewise.
  std::vector<uint8_t> EndPack(const TWireSealOptions& Options);
  // The same into Frame, whose buffer the writer keeps for its next message:
  // a writer that seals each message into the same Frame allocates nothing
  // once its buffers have grown.
  void EndPack(const TWireSealOptions& Options, std::vector<uint8_t>& Frame);

 private:
  std::vector<uint8_t> FBuffer;
  std::vector<uint8_t> FPacked;  // the compressed area
  TZlibStreams FZlib;
};

// Reads one received message in place. Not thread-safe.
class TWireReader {
 public:
  // Frame holds exactly the stated total size. Deciphers when Cipher is
  // given, checks the area size and inflates a compressed area. False: the
  // message is broken. Raises 15002 for a bad compression.
  bool BeginUnpack(const TCodecHooks& Hooks, std::vector<uint8_t>& Frame, TCryptoState* Cipher);
  const TWireHeader& Header() const { return FHeader; }
  // The next value's bytes; 15002 when it passes the end.
  std::span<const uint8_t> UnpackBytes();
  std::string UnpackString();
  // A value of exactly Size bytes into Buffer; 15002 for another width.
  void UnpackFixed(void* Buffer, size_t Size);
  // A stated size (4 bytes), then a value of exactly that many bytes; 15002
  // for a negative size or a value of another length.
  std::span<const uint8_t> UnpackSizedBytes();
  bool UnpackBool() { return UnpackInt<uint8_t>() != 0; }
  template <typename T>
  T UnpackInt() {
    uint8_t bytes[sizeof(T)];
    UnpackFixed(bytes, sizeof(T));
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t{bytes[i]} << (8 * i);
    return static_cast<T>(v);
  }
  double UnpackDouble();
  bool AtEnd() const { return FPos >= FArea.size(); }
  size_t RemainingBytes() const { return FPos < FArea.size() ? FArea.size() - FPos : 0; }
  // The bytes its buffer holds.
  size_t Capacity() const { return FArea.capacity(); }
  // Frees the buffer a large message left; the zlib stream stays.
  void ReleaseLargeBuffers() { ReleaseLargeBuffer(FArea); }

 private:
  TWireHeader FHeader;
  std::vector<uint8_t> FArea;
  size_t FPos = 0;
  TZlibStreams FZlib;
};

// The eight texts and the position of an error reply.
struct TWireErrorValues {
  std::string UserName{};
  std::string DatabaseName{};
  std::string TableName{};
  std::string FieldName{};
  std::string IndexName{};
  std::string Message{};
  std::string ProcedureName{};
  std::string EventName{};
  int32_t Line = 0;
  int32_t Column = 0;
};
// Line and column only for peers from 4.09.
void PackErrorValues(TWireWriter& Writer, const TWireErrorValues& Values, int64_t PeerVersion);
TWireErrorValues UnpackErrorValues(TWireReader& Reader, int64_t PeerVersion);

}  // namespace nimbra
