/*
 * Turns component properties into tagged bytes and back, with DefineProperties driving both
 * directions. The writer runs it once and stores each property that has data. The reader takes a
 * stored name, remembers it in property_ and runs DefineProperties again for each name, so that
 * the matching definition consumes the value; stored order therefore need not follow definition
 * order. handled_ records whether a definition matched, and a name left unmatched raises an error.
 * Values carry their own type byte, which the typed read methods check before they take the data.
 */
#include "platform/rtl/component_stream.h"

#include <cstring>
#include <limits>

#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/text_compare.h"

namespace plat {

// --- TWriter ------------------------------------------------------------------

void TWriter::WriteProperties(TComponent& Component) {
  Component.DefineProperties(*this);
  // The end mark is a zero byte, which ReadPropName takes as a name of length zero.
  WriteListEnd();
}

void TWriter::DefineProperty(const std::string& Name, const TReadProc&, const TWriteProc& Write, bool HasData) {
  // A property without data leaves no trace in the stream, so reading does not touch it in the
  // target component.
  if (!HasData || !Write) return;
  WritePropName(Name);
  Write(*this);
}

void TWriter::DefineBinaryProperty(const std::string& Name, const TStreamProc&, const TStreamProc& Write,
                                   bool HasData) {
  if (!HasData || !Write) return;
  // The size precedes the bytes, so they are collected first. If Write raises, not even the
  // property name has reached the stream.
  TMemoryStream bytes;
  Write(bytes);
  WritePropName(Name);
  WriteBinary(std::string(bytes.View()));
}

template <typename T>
void TWriter::WriteRaw(T Value) {
  uint8_t bytes[sizeof(T)];
  // The int16 value 300 is stored as the bytes 2C 01.
  std::memcpy(bytes, &Value, sizeof(T));  // little-endian hosts only (design.md)
  stream_.WriteBuffer(bytes, sizeof(T));
}

void TWriter::WriteValueType(TValueType Type) { WriteRaw(static_cast<uint8_t>(Type)); }

void TWriter::WritePropName(const std::string& Name) {
  // The length has one byte, and zero is reserved for the end of the list.
  if (Name.empty() || Name.size() > 255) throw EWriteError("Invalid property name '" + Name + "'");
  WriteRaw(static_cast<uint8_t>(Name.size()));
  stream_.WriteBuffer(Name.data(), Name.size());
}

// Picks the narrowest signed type that holds the value: 127 takes vaInt8, 128 takes vaInt16 and
// 40000 takes vaInt32. ReadInteger accepts all four widths, so callers need not know which was
// chosen.
void TWriter::WriteInteger(int64_t Value) {
  if (Value >= INT8_MIN && Value <= INT8_MAX) {
    WriteValueType(TValueType::vaInt8);
    WriteRaw(static_cast<int8_t>(Value));
  } else if (Value >= INT16_MIN && Value <= INT16_MAX) {
    WriteValueType(TValueType::vaInt16);
    WriteRaw(static_cast<int16_t>(Value));
  } else if (Value >= INT32_MIN && Value <= INT32_MAX) {
    WriteValueType(TValueType::vaInt32);
    WriteRaw(static_cast<int32_t>(Value));
  } else {
    WriteValueType(TValueType::vaInt64);
    WriteRaw(Value);
  }
}

void TWriter::WriteIdent(const std::string& Ident) {
  if (Ident.size() > 255) throw EWriteError("Identifier too long");
  WriteValueType(TValueType::vaIdent);
  WriteRaw(static_cast<uint8_t>(Ident.size()));
  stream_.WriteBuffer(Ident.data(), Ident.size());
}

void TWriter::WriteString(const std::string& Value) {
  if (Value.size() > UINT32_MAX) throw EWriteError("Text too long");
  WriteValueType(TValueType::vaUTF8String);
  WriteRaw(static_cast<uint32_t>(Value.size()));
  stream_.WriteBuffer(Value.data(), Value.size());
}

void TWriter::WriteBinary(const std::string& Bytes) {
  if (Bytes.size() > UINT32_MAX) throw EWriteError("Binary value too long");
  WriteValueType(TValueType::vaBinary);
  WriteRaw(static_cast<uint32_t>(Bytes.size()));
  stream_.WriteBuffer(Bytes.data(), Bytes.size());
}

// Unlike WriteInteger, this keeps the width of the variant's type even for small values, so an
// Int32 holding 5 is still stored as vaInt32.
void TWriter::WriteVariant(const Variant& Value) {
  switch (Value.Type()) {
    case VarType::Empty:
    case VarType::Null:
      return WriteValueType(TValueType::vaNull);
    case VarType::Int8:
      WriteValueType(TValueType::vaInt8);
      return WriteRaw(static_cast<int8_t>(Value.AsInt64()));
    // An unsigned byte such as 200 does not fit vaInt8, so it moves up to 16 bits and is read back
    // as a signed 16-bit value.
    case VarType::UInt8:
    case VarType::Int16:
      WriteValueType(TValueType::vaInt16);
      return WriteRaw(static_cast<int16_t>(Value.AsInt64()));
    case VarType::UInt16:
    case VarType::Int32:
      WriteValueType(TValueType::vaInt32);
      return WriteRaw(static_cast<int32_t>(Value.AsInt64()));
    case VarType::UInt64:
      // There is no wider signed type to move up to, so values above INT64_MAX raise instead of
      // turning negative.
      if (Value.AsUInt64() > static_cast<uint64_t>(INT64_MAX)) throw EWriteError("Integer too large");
      [[fallthrough]];
    case VarType::UInt32:
    case VarType::Int64:
      WriteValueType(TValueType::vaInt64);
      return WriteRaw(Value.AsInt64());
    case VarType::Single:
      WriteValueType(TValueType::vaSingle);
      return WriteRaw(static_cast<float>(Value.AsDouble()));
    case VarType::Double:
      WriteValueType(TValueType::vaDouble);
      return WriteRaw(Value.AsDouble());
    case VarType::Currency:
      WriteValueType(TValueType::vaCurrency);
      return WriteRaw(Value.AsCurrency().Raw());
    case VarType::Date:
      WriteValueType(TValueType::vaDate);
      return WriteRaw(Value.AsDate());
    case VarType::Boolean:
      return WriteBoolean(Value.AsBoolean());
    case VarType::String:
      return WriteString(Value.AsString());
    case VarType::Bytes:
      return WriteBinary(Value.AsBytes());
    case VarType::Array:
      break;
  }
  throw EWriteError("An array value cannot be stored");
}

// Two items without properties give the bytes 0E 01 00 01 00 00: the collection tag, a list tag
// and end mark for each item, and the end of the collection. A count of zero gives just 0E 00.
void TWriter::WriteCollection(int Count, const std::function<void(TWriter&, int Index)>& WriteItem) {
  WriteValueType(TValueType::vaCollection);
  for (int i = 0; i < Count; ++i) {
    WriteValueType(TValueType::vaList);
    WriteItem(*this, i);
    WriteListEnd();
  }
  WriteListEnd();
}

// --- TReader ------------------------------------------------------------------

void TReader::ReadProperties(TComponent& Component) {
  Component.BeginLoading();
  try {
    for (std::string name = ReadPropName(); !name.empty(); name = ReadPropName()) {
      property_ = name;
      // Reset for each name, or an earlier match would hide an unknown property.
      handled_ = false;
      Component.DefineProperties(*this);
      if (!handled_) UnknownProperty(name);
    }
  } catch (...) {
    // A failed read must not leave the component in its loading state. Properties read before the
    // error stay set.
    Component.Loaded();
    throw;
  }
  Component.Loaded();
}

void TReader::DefineProperty(const std::string& Name, const TReadProc& Read, const TWriteProc&, bool) {
  // The first matching definition wins. One without a read procedure does not count as a match, so
  // its stored value ends in UnknownProperty.
  if (handled_ || !Read || !SameText(Name, property_)) return;
  handled_ = true;
  // Read must consume exactly one value. Whatever it leaves behind would be taken as the length of
  // the next property name.
  Read(*this);
}

void TReader::DefineBinaryProperty(const std::string& Name, const TStreamProc& Read, const TStreamProc&, bool) {
  if (handled_ || !Read || !SameText(Name, property_)) return;
  handled_ = true;
  TMemoryStream bytes;
  const std::string data = ReadBinary();
  bytes.WriteBuffer(data.data(), data.size());
  // Writing left the position at the end, and Read expects to start at the first byte.
  bytes.SetPosition(0);
  Read(bytes);
}

template <typename T>
T TReader::ReadRaw() {
  T value;
  stream_.ReadBuffer(&value, sizeof(T));
  return value;
}

std::string TReader::ReadBytes(uint64_t Count) {
  // Checked before the string is allocated, so a damaged length of several gigabytes raises an
  // error instead of claiming that much memory.
  if (Count > static_cast<uint64_t>(stream_.Size() - stream_.Position())) {
    throw EReadError("Stored value longer than its stream");
  }
  std::string bytes(Count, '\0');
  stream_.ReadBuffer(bytes.data(), bytes.size());
  return bytes;
}

void TReader::InvalidValue() { throw EReadError("Invalid property value"); }

void TReader::UnknownProperty(const std::string& Name) { throw EReadError("Property " + Name + " does not exist"); }

std::string TReader::ReadPropName() { return ReadBytes(ReadRaw<uint8_t>()); }

// The byte is not checked here; an unknown tag is rejected by the method that expects a certain
// type.
TValueType TReader::ReadValueType() { return static_cast<TValueType>(ReadRaw<uint8_t>()); }

// Looks at the tag without consuming it by stepping back one byte, so the stream must be able to
// seek.
TValueType TReader::NextValue() {
  const TValueType type = ReadValueType();
  stream_.Seek(-1, TSeekOrigin::soCurrent);
  return type;
}

// Narrow values are sign-extended: the byte FF after vaInt8 gives -1.
int64_t TReader::ReadInteger() {
  switch (ReadValueType()) {
    case TValueType::vaInt8:
      return ReadRaw<int8_t>();
    case TValueType::vaInt16:
      return ReadRaw<int16_t>();
    case TValueType::vaInt32:
      return ReadRaw<int32_t>();
    case TValueType::vaInt64:
      return ReadRaw<int64_t>();
    default:
      InvalidValue();
  }
}

bool TReader::ReadBoolean() {
  const TValueType type = ReadValueType();
  if (type != TValueType::vaTrue && type != TValueType::vaFalse) InvalidValue();
  return type == TValueType::vaTrue;
}

std::string TReader::ReadIdent() {
  if (ReadValueType() != TValueType::vaIdent) InvalidValue();
  return ReadBytes(ReadRaw<uint8_t>());
}

std::string TReader::ReadString() {
  if (ReadValueType() != TValueType::vaUTF8String) InvalidValue();
  return ReadBytes(ReadRaw<uint32_t>());
}

std::string TReader::ReadBinary() {
  if (ReadValueType() != TValueType::vaBinary) InvalidValue();
  return ReadBytes(ReadRaw<uint32_t>());
}

// The tag is only peeked at, because methods such as ReadInteger and ReadString consume it
// themselves. The branches that call ReadRaw directly must skip it first. Empty and Null share one
// tag, so an Empty variant comes back as Null.
Variant TReader::ReadVariant() {
  switch (NextValue()) {
    case TValueType::vaNull:
      ReadValueType();
      return Variant::Null();
    case TValueType::vaInt8:
      // The cast selects the variant type that matches the stored width; it loses nothing, since
      // the tag limits the value to that range.
      return Variant(static_cast<int8_t>(ReadInteger()));
    case TValueType::vaInt16:
      return Variant(static_cast<int16_t>(ReadInteger()));
    case TValueType::vaInt32:
      return Variant(static_cast<int32_t>(ReadInteger()));
    case TValueType::vaInt64:
      return Variant(ReadInteger());
    case TValueType::vaSingle:
      ReadValueType();
      return Variant(ReadRaw<float>());
    case TValueType::vaDouble:
      ReadValueType();
      return Variant(ReadRaw<double>());
    case TValueType::vaCurrency:
      ReadValueType();
      return Variant(Currency::FromRaw(ReadRaw<int64_t>()));
    case TValueType::vaDate:
      ReadValueType();
      return Variant::FromDate(ReadRaw<double>());
    case TValueType::vaFalse:
    case TValueType::vaTrue:
      return Variant(ReadBoolean());
    case TValueType::vaUTF8String:
      return Variant(ReadString());
    case TValueType::vaBinary:
      return Variant::FromBytes(ReadBinary());
    // Identifiers, lists and collections have no variant form and are rejected here.
    default:
      InvalidValue();
  }
}

// Only a list tag or the end mark may stand between items. ReadItem has to consume its item's own
// end mark, because a zero byte left over would be taken as the end of the whole collection.
void TReader::ReadCollection(const std::function<void(TReader&)>& ReadItem) {
  if (ReadValueType() != TValueType::vaCollection) InvalidValue();
  for (TValueType type = ReadValueType(); type != TValueType::vaNull; type = ReadValueType()) {
    if (type != TValueType::vaList) InvalidValue();
    ReadItem(*this);
  }
}

}  // namespace plat
