// The body of a server configuration file as a byte buffer: values written
// field by field little-endian, and read back with every count and length
// checked against the bytes that are left.
//
// A negative length or count, one larger than the remaining bytes, or a read
// past the end raises EConfigDamaged: the file is damaged and the caller
// falls back to the defaults. Nothing read sizes an allocation unchecked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/exceptions.h"

namespace nimbra {

class EConfigDamaged : public plat::Exception {
 public:
  using plat::Exception::Exception;
};

class TConfigBuffer {
 public:
  TConfigBuffer() = default;
  explicit TConfigBuffer(std::vector<uint8_t> Bytes) : FBytes(std::move(Bytes)) {}

  const std::vector<uint8_t>& Bytes() const { return FBytes; }
  size_t Remaining() const { return FBytes.size() - FPos; }

  void WriteByte(uint8_t Value) { FBytes.push_back(Value); }
  void WriteUInt16(uint16_t Value);
  void WriteInt32(int32_t Value);
  void WriteDouble(double Value);
  // A 32-bit length and the bytes.
  void WriteString(std::string_view Value);
  // A length byte and the bytes, scrambled (the oldest format).
  void WriteShortString(std::string_view Value, uint8_t Key, uint8_t Seed);

  uint8_t ReadByte();
  uint16_t ReadUInt16();
  int32_t ReadInt32();
  double ReadDouble();
  // A count of items that take at least MinItemBytes each.
  int32_t ReadCount(size_t MinItemBytes);
  std::string ReadString();
  std::string ReadShortString(uint8_t Key, uint8_t Seed);
  void Skip(size_t Count) { Take(Count); }

 private:
  const uint8_t* Take(size_t Count);

  std::vector<uint8_t> FBytes;
  size_t FPos = 0;
};

}  // namespace nimbra
