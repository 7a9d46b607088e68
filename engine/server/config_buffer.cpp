/*
 * Turns typed values into a growing little-endian byte buffer and back again. Writers append at
 * the end of FBytes, while readers move FPos forward through Take, which checks each read against
 * the bytes left. The bytes carry no type tags, so fields must be read in the order and widths in
 * which they were written.
 */
#include "engine/server/config_buffer.h"

#include "engine/storage/le_bytes.h"
#include "engine/util/scramble.h"

namespace nimbra {

void TConfigBuffer::WriteUInt16(uint16_t Value) {
  uint8_t bytes[2];
  PutLE16(bytes, Value);
  FBytes.insert(FBytes.end(), bytes, bytes + 2);
}

void TConfigBuffer::WriteInt32(int32_t Value) {
  uint8_t bytes[4];
  PutLEInt32(bytes, Value);
  FBytes.insert(FBytes.end(), bytes, bytes + 4);
}

void TConfigBuffer::WriteDouble(double Value) {
  uint8_t bytes[8];
  PutLEDouble(bytes, Value);
  FBytes.insert(FBytes.end(), bytes, bytes + 8);
}

void TConfigBuffer::WriteString(std::string_view Value) {
  WriteInt32(static_cast<int32_t>(Value.size()));
  FBytes.insert(FBytes.end(), Value.begin(), Value.end());
}

void TConfigBuffer::WriteShortString(std::string_view Value, uint8_t Key, uint8_t Seed) {
  // The length has to fit in one byte, so text beyond 255 bytes is cut; scrambling works in place,
  // hence the copy.
  std::string text(Value.substr(0, 255));
  ScrambleBuffer(text.data(), static_cast<int32_t>(text.size()), Key, Seed);
  WriteByte(static_cast<uint8_t>(text.size()));
  FBytes.insert(FBytes.end(), text.begin(), text.end());
}

const uint8_t* TConfigBuffer::Take(size_t Count) {
  // Compared with what is left rather than as FPos + Count, which could wrap; on a throw FPos has
  // not moved.
  if (Count > Remaining()) throw EConfigDamaged("configuration body ends early");
  const uint8_t* at = FBytes.data() + FPos;
  FPos += Count;
  return at;
}

uint8_t TConfigBuffer::ReadByte() { return *Take(1); }
uint16_t TConfigBuffer::ReadUInt16() { return GetLE16(Take(2)); }
int32_t TConfigBuffer::ReadInt32() { return GetLEInt32(Take(4)); }
double TConfigBuffer::ReadDouble() { return GetLEDouble(Take(8)); }

int32_t TConfigBuffer::ReadCount(size_t MinItemBytes) {
  const int32_t count = ReadInt32();
  // With MinItemBytes 4, a count of 3 needs 12 bytes left; with 11 left it is refused before the
  // caller starts its loop.
  if (count < 0 || static_cast<size_t>(count) * MinItemBytes > Remaining()) {
    throw EConfigDamaged("configuration count out of range");
  }
  return count;
}

std::string TConfigBuffer::ReadString() {
  const int32_t length = ReadInt32();
  if (length < 0) throw EConfigDamaged("configuration string length out of range");
  const uint8_t* at = Take(static_cast<size_t>(length));
  return std::string(reinterpret_cast<const char*>(at), static_cast<size_t>(length));
}

std::string TConfigBuffer::ReadShortString(uint8_t Key, uint8_t Seed) {
  const uint8_t length = ReadByte();
  std::string text(reinterpret_cast<const char*>(Take(length)), length);
  ScrambleBuffer(text.data(), length, Key, Seed);
  return text;
}

}  // namespace nimbra
