// stream: a table stream (engine/cursor/table_stream.h) item by item, read
// with the format's own reader, so that a cut or bad item is reported with
// the detail text the load would raise and the offset where it starts.
#include <fstream>
#include <iterator>

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/table_stream.h"
#include "engine/storage/md5.h"
#include "engine/util/field_type_codes.h"
#include "tools/nimbra-inspect/inspect_commands.h"

namespace nimbra::inspect {

namespace {

// Prints a stream from front to back through one reader, whose position is the shared state: each
// method must consume exactly its own item for the next to start in the right place. Header comes
// first because the field list it reads drives Record and Value. The bool results mean "go on";
// after the first false nothing more is read, as the start of the next item is unknown.
class TStreamDump {
 public:
  TStreamDump(const std::vector<uint8_t>& Bytes, uint8_t Mode, TReport& Report)
      : FBytes(Bytes), FMode(Mode), FReport(Report), FReader(Bytes.data(), Bytes.size()) {}

  void Run() {
    if (!Header()) return;
    for (int32_t Number = 1; !FReader.AtEnd(); ++Number) {
      if (!Record(Number)) return;
    }
  }

 private:
  bool Failed(TStreamItem Item, size_t At) {
    if (Item == TStreamItem::None) return false;
    FReport.Error(NIMBRA_LOADSTREAMERROR, std::string(StreamItemDetail(Item)) + " at offset " + std::to_string(At));
    return true;
  }

  bool Header() {
    const TMD5Digest Default = DefaultStreamSignature();
    const TMD5Digest Own = TDataEngine().SignatureDigest();
    // A stream too short for a signature skips this part, and ReadHeader below then reports the
    // error.
    if (FBytes.size() >= kStreamSignatureSize) {
      const TMD5Digest Found = GetSignature();
      const char* Kind = Found == Default ? "default" : Found == Own ? "this engine's" : "foreign";
      FReport.Field("signature", HexBytes(FBytes.data(), kStreamSignatureSize) + " (" + Kind + ")");
    }
    // Both signatures are accepted. A foreign one is still printed above before it fails here.
    const TStreamItem Item = FReader.ReadHeader({Own, Default});
    if (FBytes.size() >= 24 && Item != TStreamItem::Signature) FReport.Field("version", FReader.Version());
    // ReadHeader reads several items in one call, so the offset is taken from the reader after the
    // failure; the other reads note their offset beforehand.
    if (Failed(Item, FReader.Position())) return false;
    FReport.Field("fields", static_cast<int64_t>(FReader.Fields().size()));
    TIndented In(FReport);
    for (const TStreamField& F : FReader.Fields()) {
      FReport.Line("field " + QuotedText(F.Name) + " type " + std::to_string(F.DataType) + " size " +
                   std::to_string(F.DataSize) + " decimals " + std::to_string(F.DataDecimals));
    }
    return true;
  }

  // Copies 16 bytes without a check of its own, so Header calls it only after testing the size.
  TMD5Digest GetSignature() const {
    uint8_t Raw[16];
    std::copy(FBytes.begin(), FBytes.begin() + 16, Raw);
    return MD5DigestFromBytes(Raw);
  }

  bool Record(int32_t Number) {
    FReport.Line("record " + std::to_string(Number) + " at " + std::to_string(FReader.Position()));
    TIndented In(FReport);
    // Records carry a header of their own in every mode but 0; in mode 0 the field values start at
    // once.
    if (FMode != 0) {
      TStreamRecordHeader H;
      const size_t At = FReader.Position();
      if (Failed(FReader.ReadRecordHeader(H), At)) return false;
      FReport.Line("number " + std::to_string(H.RecordNumber) + " id " + std::to_string(H.RecordID) + " hash " +
                   MD5DigestToStr(H.RecordHash) + " status " + std::to_string(H.Status));
    }
    for (const TStreamField& F : FReader.Fields()) {
      if (!Value(F)) return false;
    }
    return true;
  }

  bool Value(const TStreamField& F) {
    size_t At = FReader.Position();
    bool Present = false;
    if (Failed(FReader.ReadNullFlag(Present), At)) return false;
    // Nothing is read after the flag of a null field, so the next item is the following field's
    // flag.
    if (!Present) {
      FReport.Field(F.Name, "NULL");
      return true;
    }
    // The offset is taken again after the flag, so a bad value is reported where the value itself
    // starts.
    At = FReader.Position();
    // A BLOB's length comes out of the stream, while any other value takes the DataSize of its
    // field definition.
    if (F.DataType == kTypeBlob) {
      const uint8_t* Content = nullptr;
      int32_t Length = 0;
      if (Failed(FReader.ReadBlob(Content, Length), At)) return false;
      FReport.Field(F.Name, "blob length " + std::to_string(Length));
      return true;
    }
    const uint8_t* Bytes = nullptr;
    if (Failed(FReader.ReadValue(F.DataSize, Bytes), At)) return false;
    if (F.DataType == kTypeString) {
      const std::string_view Raw(reinterpret_cast<const char*>(Bytes), F.DataSize);
      // Without a zero byte find returns npos, and substr then keeps the whole value.
      FReport.Field(F.Name, QuotedText(Raw.substr(0, Raw.find('\0'))));
    } else {
      FReport.Field(F.Name, HexBytes(Bytes, F.DataSize));
    }
    return true;
  }

  // The bytes are held by reference and FReader points into the same buffer, so the caller's
  // vector must outlive this object and stay unchanged.
  const std::vector<uint8_t>& FBytes;
  uint8_t FMode;
  TReport& FReport;
  TTableStreamReader FReader;
};

}  // namespace

// False means only that the file could not be opened. A damaged stream still returns true, with
// its error in the report.
bool DumpStream(const std::string& Path, uint8_t Mode, TReport& Report) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) return false;
  const std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  Report.Field("size", static_cast<int64_t>(Bytes.size()));
  TStreamDump(Bytes, Mode, Report).Run();
  return true;
}

}  // namespace nimbra::inspect
