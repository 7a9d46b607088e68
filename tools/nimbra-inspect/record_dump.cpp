// The records and blob commands.
#include <cstring>

#include "engine/storage/error_codes.h"
#include "engine/storage/blob_records.h"
#include "engine/storage/block_content.h"
#include "engine/storage/data_record.h"
#include "engine/storage/field_types.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/table_file_bounds.h"
#include "engine/util/field_text.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/text_form.h"
#include "tools/nimbra-inspect/chain_walk.h"
#include "tools/nimbra-inspect/inspect_commands.h"

namespace nimbra::inspect {

namespace {

// Room for any value's text form in place of its stored bytes.
constexpr size_t kTextBufferSize = 128;

// The text ends at the first zero byte. When there is none, all Size bytes are taken, so a value
// that fills its field without a terminator is not read past its end.
std::string Text(const uint8_t* Value, size_t Size) {
  const void* end = std::memchr(Value, 0, Size);
  const size_t length = end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - Value) : Size;
  return QuotedText(std::string_view(reinterpret_cast<const char*>(Value), length));
}

// UTF-16 code units up to the two-byte terminator: ASCII as it is, the
// others as \uXXXX.
std::string WideText(const uint8_t* Value, size_t Size) {
  std::string out = "\"";
  // The condition i + 1 < Size leaves out a single byte left over at the end, so GetLE16 stays
  // inside the value when Size is odd.
  for (size_t i = 0; i + 1 < Size; i += 2) {
    const uint16_t unit = GetLE16(Value + i);
    if (unit == 0) break;
    // The backslash and the double quote are escaped too, since either one printed plainly would
    // be confused with an escape or with the closing quote.
    if (unit >= 0x20 && unit < 0x7F && unit != '\\' && unit != '"') {
      out += static_cast<char>(unit);
    } else {
      const std::string hex = HexBytes(Value + i, 2);  // "LO HI"
      out += "\\u" + hex.substr(3, 2) + hex.substr(0, 2);
    }
  }
  return out + "\"";
}

// A value through the engine's own buffer conversions (text replaces the
// stored bytes in the same buffer).
std::string Converted(const uint8_t* Value, size_t Size, uint8_t DataType) {
  uint8_t buffer[kTextBufferSize] = {};
  // At most 127 bytes are copied, so a larger Size cannot overrun the buffer and its last byte is
  // still zero when the conversion starts.
  std::memcpy(buffer, Value, std::min(Size, sizeof buffer - 1));
  const bool ok = DataType == kTypeFloat || DataType == kTypeBCD
                      ? NumberBufferToStr(buffer, sizeof buffer, DataType, '.')
                      : DateTimeBufferToStr(buffer, sizeof buffer, DataType, "yyyy-mm-dd", "hh:nn:ss.zzz");
  // A failed conversion is shown by the bytes at Value, not those in buffer, which the conversion
  // may already have changed.
  if (!ok) return "(no value: " + HexBytes(Value, Size) + ")";
  return reinterpret_cast<const char*>(buffer);
}

// Value holds the field's bytes as its type and length give them (the
// stored DataSize may be damaged; the record check used the same size).
std::string FieldValue(const TFieldDefinition& Field, const uint8_t* Value) {
  const size_t size = CalcFieldDataSize(Field.DataType, Field.SubType, Field.Length);
  switch (Field.DataType) {
    case kTypeString:
      return Field.SubType == kSubTypeWideChar ? WideText(Value, size) : Text(Value, size);
    case kTypeBlob:
      // The slot holds two little-endian 32-bit numbers, the block number at byte 0 and the
      // signature at byte 4.
      return "block " + std::to_string(GetLEInt32(Value)) + " signature " + std::to_string(GetLEInt32(Value + 4));
    case kTypeBoolean:
      return BooleanToAnsiStr(GetLE16(Value) != 0);
    case kTypeSmallInt:
      // The cast gives the 16 bits their sign: bytes FF FF print as -1 here and as 65535 for
      // kTypeWord.
      return std::to_string(static_cast<int16_t>(GetLE16(Value)));
    case kTypeWord:
      return std::to_string(GetLE16(Value));
    case kTypeInteger:
      return std::to_string(GetLEInt32(Value));
    case kTypeLargeInt:
      return std::to_string(static_cast<int64_t>(GetLE64(Value)));
    case kTypeFloat:
    case kTypeBCD:
    case kTypeDate:
    case kTypeTime:
    case kTypeTimeStamp:
      return Converted(Value, size, Field.DataType);
    default:
      return HexBytes(Value, size);
  }
}

// Prints one record: the fixed fields at its start, then a line for each field definition. The
// caller has already checked FieldsError; a record that cannot be read costs one error line and
// the dump goes on with the next.
void Record(const TTableFiles& Files, TReport& Report, int32_t Number) {
  Report.Line("record " + std::to_string(Number));
  TIndented nested(Report);
  std::vector<uint8_t> bytes;
  if (!Files.ReadRecord(Number, bytes)) {
    Report.Error(NIMBRA_READERR, "the record cannot be read");
    return;
  }
  // The fixed part is laid out without gaps: status at byte 0, two 4-byte numbers at 1 and 5, and
  // the 16-byte hash at 9 to 24.
  Report.Field("Status", bytes[0]);
  Report.Field("NextFreeNumber", GetLEInt32(&bytes[1]));
  Report.Field("ID", GetLEInt32(&bytes[5]));
  Report.Field("Hash", HexBytes(&bytes[9], 16));
  for (const TFieldDefinition& field : Files.Fields) {
    const std::string name = QuotedText(field.FieldName);
    // This check has to come before slot is formed, because bytes is just RecordLength long and a
    // damaged Offset would point outside it. The other fields of the record are still printed.
    if (CheckFieldInRecord(field, Files.DataHeader.RecordLength) != 0) {
      Report.Error(NIMBRA_HEADERCORRUPT, "field " + name + " passes the record");
      continue;
    }
    // The first byte of the slot is the null flag and the value starts one byte later. The value
    // is printed whatever the flag says, so bytes left behind a null remain visible.
    const uint8_t* slot = &bytes[field.Offset];
    Report.Line("field " + name + " null " + std::to_string(slot[0]) + " value " + FieldValue(field, slot + 1));
  }
}

// Each line starts with the offset of its first byte. A Length of 70 gives lines at 0, 32 and 64,
// the last with 6 bytes; a Length of 0 gives none.
void BlockData(TReport& Report, const uint8_t* Data, uint32_t Length) {
  constexpr uint32_t kPerLine = 32;
  for (uint32_t at = 0; at < Length; at += kPerLine) {
    Report.Line("data " + std::to_string(at) + " " + HexBytes(&Data[at], std::min(kPerLine, Length - at)));
  }
}

}  // namespace

void DumpRecords(const TTableFiles& Files, TReport& Report, int32_t From, int32_t To) {
  if (!Loaded(Report, Files.DataHeaderError) || !Loaded(Report, Files.FieldsError)) return;
  PrintFindings(Report, Files.RecordFindings);
  const int32_t in_use = Files.RecordsInUse();
  // The pair 0 and 0 asks for all records. In a table without records this becomes 1 to 0, which
  // prints nothing.
  if (From == 0 && To == 0) {
    From = 1;
    To = in_use;
  }
  if (From < 1 || To > in_use) Report.Line("records in use: 1.." + std::to_string(in_use));
  // The range is cut to the records in use: with 10 in use, a request for 5 to 20 prints the line
  // "records in use: 1..10" and then records 5 to 10.
  for (int32_t number = std::max(From, 1); number <= std::min(To, in_use); ++number) Record(Files, Report, number);
}

void DumpBlobChain(const TTableFiles& Files, TReport& Report, int32_t First) {
  // No open file and no error together mean that the table has no need of a BLOB file. This must
  // be tested before Loaded, which would let that state through as a success.
  if (!Files.HasBlobFile() && !Files.BlobError) {
    Report.Line("the table has no BLOB file");
    return;
  }
  if (!Loaded(Report, Files.BlobError)) return;
  PrintFindings(Report, Files.BlockFindings);
  Report.Line("chain from block " + std::to_string(First));
  TIndented nested(Report);
  TUnitSet seen(Files.BlocksInUse());
  std::vector<uint8_t> bytes;
  int32_t previous = 0;
  int64_t total = 0;
  int32_t total_length = 0;
  bool from_middle = false;
  // The callback shows one block and hands back its successor. It sets next just before returning
  // true, so a block that cannot be read or has a bad Length supplies no link to follow.
  const int32_t blocks = WalkChain(Report, "block", First, seen, NIMBRA_MEMOCORRUPT, [&](int32_t number, int32_t& next) {
    Report.Line("block " + std::to_string(number));
    TIndented block_lines(Report);
    if (!Files.ReadBlock(number, bytes)) {
      Report.Error(NIMBRA_READERR, "the block cannot be read");
      return false;
    }
    TBlockContent content(bytes.data(), Files.BlockSize() - kBlockHeaderSize);
    const TBlockHeader header = DecodeBlockHeader(bytes.data());
    Report.Field("PrevNumber", header.PrevNumber);
    Report.Field("NextNumber", header.NextNumber);
    Report.Field("Length", header.Length);
    Report.Field("Signature", header.Signature);
    Report.Field("TotalLength", header.TotalLength);
    // Zero can stand for "no block yet" because block numbers start at 1. The first block shown
    // has no predecessor to compare with, and it alone supplies the TotalLength used at the end.
    if (previous == 0) {
      // Asked to start inside a chain: the rest of it is shown, nothing is wrong.
      from_middle = header.PrevNumber != 0;
      if (from_middle) Report.Line("not the first block of its chain");
      total_length = header.TotalLength;
    } else if (header.PrevNumber != previous) {
      // A wrong back link is reported but does not stop the walk, so the data behind it is still
      // shown.
      Report.Error(NIMBRA_MEMOCORRUPT, "PrevNumber " + std::to_string(header.PrevNumber) + " where the chain came from " +
                                           std::to_string(previous));
    }
    // The length must be accepted before BlockData runs, which trusts it and would otherwise read
    // past the end of bytes.
    if (!content.Valid()) {
      Report.Error(NIMBRA_MEMOCORRUPT, "Length " + std::to_string(header.Length) + " passes the block's " +
                                           std::to_string(content.BufferSize()) + " data bytes");
      return false;
    }
    BlockData(Report, bytes.data() + kBlockHeaderSize, header.Length);
    total += header.Length;
    previous = number;
    next = header.NextNumber;
    return true;
  });
  Report.Field("blocks", blocks);
  Report.Field("bytes", total);
  // The sum is compared only for a chain shown from its first block, as a start in the middle
  // leaves earlier blocks uncounted. Blocks of 100, 100 and 40 bytes under a TotalLength of 250
  // give an error naming 240 and 250.
  if (blocks > 0 && !from_middle && total != total_length)
    Report.Error(NIMBRA_MEMOCORRUPT, "the blocks hold " + std::to_string(total) + " bytes, TotalLength says " +
                                         std::to_string(total_length));
}

}  // namespace nimbra::inspect
