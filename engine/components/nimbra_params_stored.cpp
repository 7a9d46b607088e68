// The stored forms of a parameter collection.
#include <cstring>

#include "engine/components/engine_text.h"
#include "engine/components/nimbra_params.h"
#include "platform/data/field_type_names.h"
#include "platform/rtl/component_stream.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace nimbra {
namespace {

// Reads the raw form's fields, each checked against what the stream holds.
class TRawReader {
 public:
  explicit TRawReader(plat::TStream& Stream) : FStream(Stream) {}
  uint8_t Byte() {
    uint8_t value;
    FStream.ReadBuffer(&value, 1);
    return value;
  }
  // Reads a 32-bit length or count and accepts it only from 0 up to the bytes left in the stream.
  // It bounds the parameter count too, since a stored parameter takes more than one byte.
  uint32_t Length() {
    int32_t value;
    FStream.ReadBuffer(&value, sizeof(value));
    if (value < 0 || value > FStream.Size() - FStream.Position()) Invalid();
    return static_cast<uint32_t>(value);
  }
  // Allocates Count bytes before reading, so Count must come from Length(), which has held it to
  // the stream's remainder.
  std::string Bytes(uint32_t Count) {
    std::string bytes(Count, '\0');
    FStream.ReadBuffer(bytes.data(), Count);
    return bytes;
  }
  [[noreturn]] static void Invalid() { throw plat::EReadError("Invalid stored parameter data"); }

 private:
  plat::TStream& FStream;
};

}  // namespace

void TNIMBRAParams::WriteData(plat::TWriter& Writer) const {
  Writer.WriteCollection(Count(), [this](plat::TWriter& W, int Index) {
    // Item, not Items: a second ":Name" keeps its own spelling, while its type, value and bound
    // flag are still those of its reference.
    const TNIMBRAParam& param = Item(Index);
    W.WritePropName("DataType");
    W.WriteIdent(plat::FieldTypeName(param.DataType()));
    W.WritePropName("Name");
    W.WriteString(param.Name());
    if (!param.IsNull()) {
      W.WritePropName("Value");
      W.WriteVariant(param.Value());
    }
    W.WritePropName("Bound");
    W.WriteBoolean(param.Bound());
  });
}

void TNIMBRAParams::ReadData(plat::TReader& Reader) {
  BeginUpdate();
  try {
    Clear();
    // The fields are set directly on the new item, because the setters would go through its
    // reference and SetDataType would clear a value.
    Reader.ReadCollection([this](plat::TReader& R) {
      TNIMBRAParam& param = AddParam();
      plat::Variant value;
      bool bound = false;
      for (std::string name = R.ReadPropName(); !name.empty(); name = R.ReadPropName()) {
        if (name == "DataType") {
          const std::optional<plat::TFieldType> type = plat::FieldTypeFromName(R.ReadIdent());
          if (!type) throw plat::EReadError("Invalid property value");
          param.FDataType = *type;
        } else if (name == "Name") {
          param.FName = R.ReadString();
        } else if (name == "Value") {
          value = R.ReadVariant();
        } else if (name == "Bound") {
          bound = R.ReadBoolean();
        } else {
          R.UnknownProperty(name);
        }
      }
      // A Null Variant is stored as an empty one, so a NULL parameter looks the same whether
      // "Value" was Null or absent.
      param.FData = value.IsNull() ? plat::Variant() : value;
      param.FNull = value.IsNullOrEmpty();
      param.FBound = bound;
    });
  } catch (...) {
    // Keeps BeginUpdate and EndUpdate paired on failure. The old list is already gone, and the
    // items read so far stay.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TNIMBRAParams::ReadBinaryData(plat::TStream& Stream) {
  TRawReader raw(Stream);
  BeginUpdate();
  try {
    Clear();
    const uint32_t count = raw.Length();
    for (uint32_t i = 0; i < count; ++i) {
      const std::string name = FromEngineText(raw.Bytes(raw.Length()));
      TNIMBRAParam& param = CreateParam(static_cast<plat::TFieldType>(raw.Byte()), name);
      if (param.DataType() != plat::ftUnknown) {
        const std::string value = raw.Bytes(raw.Length());
        const auto* bytes = reinterpret_cast<const uint8_t*>(value.data());
        // SetData ends BLOB kinds at a zero byte, so they take the call that goes by size.
        if (plat::IsBlobType(param.DataType())) {
          param.SetBlobData(bytes, value.size());
        } else {
          param.SetData(bytes, value.size());
        }
      }
      // The null byte follows the value, so even a NULL parameter's value bytes are read first and
      // then dropped.
      if (raw.Byte() != 0) param.Clear();
      param.SetBound(raw.Byte() != 0);
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

}  // namespace nimbra
