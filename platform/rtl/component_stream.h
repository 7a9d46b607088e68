// The stored form of a component's properties, and its reader and writer.
//
// A component names the properties it stores in DefineProperties; the
// writer asks each for its value, the reader hands each stored one back
// by name. The form, all integers little-endian:
//
//   properties := { name value } 0x00
//   name       := length (1 byte, 1..255) and the name's bytes
//   value      := a type byte (TValueType) and its data:
//     vaInt8 / vaInt16 / vaInt32 / vaInt64   the signed integer (1/2/4/8 bytes)
//     vaSingle / vaDouble / vaDate           IEEE float (4/8/8 bytes; a date is
//                                            days since 1899-12-30)
//     vaCurrency                             signed 64 bits, value × 10000
//     vaFalse / vaTrue / vaNull              nothing
//     vaIdent                                length (1 byte) and the text
//     vaUTF8String                           length (4 bytes) and the UTF-8 bytes
//     vaBinary                               size (4 bytes) and the bytes
//     vaCollection                           { vaList properties } 0x00
//
// Reading checks every length against what the stream still holds and
// raises EReadError for malformed bytes, unknown properties included.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/rtl/variant.h"

namespace plat {

class TComponent;
class TStream;
class TReader;
class TWriter;

enum class TValueType : uint8_t {
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaCollection = 14,
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaInt64 = 19,
  vaUTF8String = 20,
  vaDouble = 21,
};

// What DefineProperties sees: the writer or the reader.
class TFiler {
 public:
  using TReadProc = std::function<void(TReader&)>;
  using TWriteProc = std::function<void(TWriter&)>;
  using TStreamProc = std::function<void(TStream&)>;

  explicit TFiler(TStream& stream) : stream_(stream) {}
  virtual ~TFiler() = default;

  // A property of values; HasData: the writer stores it.
  virtual void DefineProperty(const std::string& Name, const TReadProc& Read, const TWriteProc& Write,
                              bool HasData) = 0;
  // A property of raw bytes (vaBinary).
  virtual void DefineBinaryProperty(const std::string& Name, const TStreamProc& Read, const TStreamProc& Write,
                                    bool HasData) = 0;
  // The component the written one is compared with (nullptr: none).
  const TComponent* Ancestor() const { return ancestor_; }

 protected:
  TStream& stream_;
  const TComponent* ancestor_ = nullptr;
};

class TWriter : public TFiler {
 public:
  explicit TWriter(TStream& stream, const TComponent* ancestor = nullptr) : TFiler(stream) { ancestor_ = ancestor; }

  // The component's defined properties, then the end of the list.
  void WriteProperties(TComponent& Component);

  void DefineProperty(const std::string& Name, const TReadProc& Read, const TWriteProc& Write,
                      bool HasData) override;
  void DefineBinaryProperty(const std::string& Name, const TStreamProc& Read, const TStreamProc& Write,
                            bool HasData) override;

  void WritePropName(const std::string& Name);
  void WriteListEnd() { WriteValueType(TValueType::vaNull); }
  void WriteInteger(int64_t Value);
  void WriteBoolean(bool Value) { WriteValueType(Value ? TValueType::vaTrue : TValueType::vaFalse); }
  void WriteIdent(const std::string& Ident);
  void WriteString(const std::string& Value);
  void WriteBinary(const std::string& Bytes);
  // Signed integers by their width (an unsigned one by the next wider),
  // floats, currency, dates, Booleans, text and bytes; Empty and Null as
  // vaNull. An array raises. ReadVariant gives the same tags back.
  void WriteVariant(const Variant& Value);
  // vaCollection, each item as a list of the properties WriteItem writes.
  void WriteCollection(int Count, const std::function<void(TWriter&, int Index)>& WriteItem);

 private:
  void WriteValueType(TValueType Type);
  template <typename T>
  void WriteRaw(T Value);
};

class TReader : public TFiler {
 public:
  explicit TReader(TStream& stream) : TFiler(stream) {}

  // Reads the properties up to the end of the list into the component,
  // between BeginLoading and Loaded.
  void ReadProperties(TComponent& Component);

  void DefineProperty(const std::string& Name, const TReadProc& Read, const TWriteProc& Write,
                      bool HasData) override;
  void DefineBinaryProperty(const std::string& Name, const TStreamProc& Read, const TStreamProc& Write,
                            bool HasData) override;

  // The next property's name; empty at the end of the list (consumed).
  std::string ReadPropName();
  TValueType ReadValueType();
  TValueType NextValue();
  int64_t ReadInteger();
  bool ReadBoolean();
  std::string ReadIdent();
  std::string ReadString();
  std::string ReadBinary();
  Variant ReadVariant();
  // Calls ReadItem once per item of a vaCollection; ReadItem reads the
  // item's properties up to its end (ReadPropName answering "").
  void ReadCollection(const std::function<void(TReader&)>& ReadItem);
  // Raises the reader's error for a property no one knows.
  [[noreturn]] void UnknownProperty(const std::string& Name);

 private:
  [[noreturn]] void InvalidValue();
  template <typename T>
  T ReadRaw();
  std::string ReadBytes(uint64_t Count);

  std::string property_;  // the property being read
  bool handled_ = false;
};

}  // namespace plat
