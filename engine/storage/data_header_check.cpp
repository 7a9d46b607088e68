/*
 * Judges and mends a table's header and field definitions by the arithmetic that ties them to each
 * other and to the file size. Both entry points walk the fields first, summing a running offset,
 * then derive the record length from it and the record count from that length, so each step relies
 * on the one before. CheckDataHeader stops at the first broken rule and returns its code, while
 * RepairDataHeader logs its findings and goes on, correcting only in Repair mode. Neither touches
 * the file: surplus bytes are handed back as a number to cut.
 */
#include "engine/storage/data_header_check.h"

#include <algorithm>

#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/table_file_bounds.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/locale_compare.h"
#include "engine/util/paths.h"
#include "engine/util/sql_text.h"

namespace nimbra {

namespace {

constexpr size_t kMaxFieldName = 60;

// Only these types carry a length of their own; for the others a length other than 0 is an error.
bool IsSizedType(uint8_t DataType) {
  return DataType == kTypeString || DataType == kTypeBytes || DataType == kTypeVarBytes;
}

uint16_t MaxLength(const TFieldDefinition& F) { return F.SubType == kSubTypeWideChar ? 256 : 512; }

// Refreshes the values derived from type, subtype, length and decimals. It has to run again after
// one of those is corrected, because the running offset adds up DataSize. Checking and verifying
// call it too, so the caller's definitions are updated in those cases as well.
void Recompute(TFieldDefinition& F) {
  F.DataSize = CalcFieldDataSize(F.DataType, F.SubType, F.Length);
  F.DataDecimals = F.Decimals;
}

int64_t HeaderSize(const TDataHeader& H) { return 512 + 768 * int64_t{H.FieldCount}; }

bool SameNameAsOther(const std::vector<TFieldDefinition>& Fields, size_t Pos, const std::string& Name) {
  for (size_t j = 0; j < Fields.size(); ++j)
    if (j != Pos && SameTextIgnoreCase(TrimBlanks(Fields[j].FieldName), Name)) return true;
  return false;
}

// 57 becomes 64, and 64 stays 64.
int64_t RoundUp8(int64_t Value) { return (Value + 7) / 8 * 8; }

}  // namespace

// Returns 0 for a sound header. A LocaleID of 0 passes without a lookup.
uint16_t CheckDataHeader(const TDataHeader& H, std::vector<TFieldDefinition>& Fields, int64_t FileSize) {
  if (H.LocaleID != 0 && !IsValidLocaleID(static_cast<LCID>(H.LocaleID))) return NIMBRA_CANNOTLOADLDDRV;
  int64_t offset = 25;
  for (size_t i = 0; i < Fields.size(); ++i) {
    TFieldDefinition& f = Fields[i];
    Recompute(f);
    const std::string& name = f.FieldName;
    bool bad = name.empty() || !IsIdentStartChar(name[0]) || name.size() > kMaxFieldName ||
               SameNameAsOther(Fields, i, name) || f.DataType == 0;
    for (size_t j = 0; j < Fields.size() && !bad; ++j) bad = j != i && Fields[j].FieldNum == f.FieldNum;
    if (IsSizedType(f.DataType))
      bad = bad || f.Length > MaxLength(f);
    else
      bad = bad || f.Length != 0;
    bad = bad || !IsValidDefaultValue(f.Default, f.DataType) || !IsValidDefaultValue(f.Minimum, f.DataType) ||
          !IsValidDefaultValue(f.Maximum, f.DataType) || (f.Decimals != 0 && f.DataType != kTypeBCD) ||
          f.Offset != offset || f.FieldNum != i + 1;
    if (bad) return NIMBRA_HEADERCORRUPT;
    // The extra byte comes before the data: a field at 25 with 21 bytes of data has its data from
    // 26, and the next field starts at 47.
    offset += f.DataSize + 1;
  }
  // Compared in 64 bits, so a sum too large for the 16-bit field cannot match by wrapping round.
  // It also keeps a zero length away from the division below.
  if (H.RecordLength != RoundUp8(offset) || H.RecordLength == 0) return NIMBRA_HEADERCORRUPT;
  // A file shorter than its header and definitions counts as one without records.
  const int64_t area = std::max<int64_t>(0, FileSize - HeaderSize(H));
  if (area % H.RecordLength != 0) return NIMBRA_HEADERCORRUPT;
  const int64_t records = area / H.RecordLength;
  // NextEndingRecord is the number an appended record would get: 192 bytes of 64-byte records are
  // three, so it must be 4.
  if (H.NextEndingRecord != records + 1) return NIMBRA_HEADERCORRUPT;
  // 0 stands for an empty free chain; any other value must name a record within the file.
  if (H.NextFreeRecord < 0 || H.NextFreeRecord > records) return NIMBRA_HEADERCORRUPT;
  return 0;
}

TDataHeaderRepair RepairDataHeader(TDataHeader& H, std::vector<TFieldDefinition>& Fields, int64_t FileSize,
                                   THeaderRepairMode Mode, const std::function<void(const std::string&)>& Log) {
  TDataHeaderRepair result;
  // Refuse changes nothing either; it differs from plain verifying only in the suffix of its
  // messages.
  const bool VerifyOnly = Mode != THeaderRepairMode::Repair;
  const std::string fixed = ", error fixed";
  const std::string unfixable = ", error cannot be fixed";
  // Each finding: the message, then the repair suffix when repairing (a
  // refused repair names only what cannot be fixed); true when the
  // correction is to be made.
  const auto report = [&](const std::string& Text, const std::string& Suffix) {
    // Stays false even if the finding is corrected, so a repair that changed something still
    // reports an unsound header.
    result.Sound = false;
    result.Unfixable = result.Unfixable || Suffix == unfixable;
    const bool suffixed =
        Mode == THeaderRepairMode::Repair || (Mode == THeaderRepairMode::Refuse && Suffix == unfixable);
    Log(suffixed ? Text + Suffix : Text);
    return !VerifyOnly;
  };
  int64_t offset = 25;
  for (size_t i = 0; i < Fields.size(); ++i) {
    TFieldDefinition& f = Fields[i];
    Recompute(f);
    // The name tests below read this upper-cased copy, so they judge the name as it stood before
    // any correction in this pass.
    std::string start = f.FieldName;
    for (char& c : start) c = static_cast<char>(UpperCaseByte(0, static_cast<unsigned char>(c)));
    const auto named = [&](const std::string& What) {
      return "Invalid " + What + " for field " + f.FieldName.substr(0, kMaxFieldName) + " in table header";
    };
    if (start.empty()) {
      if (report("Invalid field name (blank) for field # " + std::to_string(f.FieldNum) + " in table header", fixed))
        f.FieldName = "Repaired_Fld" + std::to_string(f.FieldNum);
    } else if (!IsIdentStartChar(start[0])) {
      if (report(named("field name (first character)"), fixed)) f.FieldName = ("_" + f.FieldName).substr(0, kMaxFieldName);
    }
    if (start.size() > kMaxFieldName && report(named("field name (too long)"), fixed))
      f.FieldName.resize(kMaxFieldName);
    // Without a repair the loop runs on and logs one finding per matching field: three fields of
    // one name give two each, six in all.
    for (size_t j = 0; j < Fields.size(); ++j) {
      if (j == i || !SameTextIgnoreCase(TrimBlanks(Fields[j].FieldName), start)) continue;
      if (report(named("field name (duplicate)"), fixed))
        f.FieldName = (std::to_string(f.FieldNum) + f.FieldName).substr(0, kMaxFieldName);
      if (!VerifyOnly) break;  // the renamed field matches no other
    }
    if (f.DataType == 0) report(named("field data type (Unknown)"), unfixable);
    if (IsSizedType(f.DataType)) {
      const std::string lengthText = named("field length") + " (" + std::to_string(f.Length) + ")";
      if (f.Length > MaxLength(f)) {
        if (report(lengthText, fixed)) {
          f.Length = MaxLength(f);
          // The shorter length changes DataSize, and with it the offset expected of the next
          // field.
          Recompute(f);
        }
      } else if (f.Length == 0) {
        report(lengthText, unfixable);
      }
    } else if (f.Length != 0 && report(named("field length"), fixed)) {
      f.Length = 0;
      Recompute(f);
    }
    if (!IsValidDefaultValue(f.Default, f.DataType) && report(named("default value"), fixed)) f.Default.clear();
    if (!IsValidDefaultValue(f.Minimum, f.DataType) && report(named("minimum value"), fixed)) f.Minimum.clear();
    if (!IsValidDefaultValue(f.Maximum, f.DataType) && report(named("maximum value"), fixed)) f.Maximum.clear();
    if (f.Decimals != 0 && f.DataType != kTypeBCD && report(named("field decimals"), fixed)) {
      f.Decimals = 0;
      Recompute(f);
    }
    // The expected offset grows from the data sizes, not from the stored offsets, so one wrong
    // offset gives one finding: with Count at 99 instead of 47, Memo is still expected at 52.
    if (f.Offset != offset && report(named("field offset"), fixed)) f.Offset = static_cast<uint16_t>(offset);
    if (f.FieldNum != i + 1 && report(named("field number"), fixed)) f.FieldNum = static_cast<uint16_t>(i + 1);
    offset += f.DataSize + 1;
  }

  // A length past 16 bits cannot be stored: the fields cannot be as stated.
  const int64_t recordLength = RoundUp8(offset);
  const bool storable = recordLength <= 0xFFFF;
  // If the sum does not fit, the finding is logged as unfixable and the stored length is kept
  // rather than cut to 16 bits.
  if (H.RecordLength != recordLength &&
      report("Invalid physical record length in table header", storable ? fixed : unfixable) && storable)
    H.RecordLength = static_cast<uint16_t>(recordLength);
  if (H.RecordLength != 0) {
    const int64_t header = HeaderSize(H);
    int64_t size = FileSize;
    // With 3,018 bytes and three fields, 3,018 - 2,816 = 202, and 202 % 64 leaves 10 surplus
    // bytes.
    const int64_t surplus = size > header ? (size - header) % H.RecordLength : 0;
    if (surplus != 0 && report("Physical records not aligned on even record size boundaries", fixed)) {
      result.CutBytes = surplus;
      size -= surplus;
    }
    // The division drops a partial record anyway, so the count comes out the same whether or not
    // the surplus was taken off: 202 / 64 and 192 / 64 are both 3.
    const int64_t records = std::max<int64_t>(0, size - header) / H.RecordLength;
    if (H.NextEndingRecord != records + 1 && report("Physical record count not correct", fixed))
      H.NextEndingRecord = static_cast<int32_t>(records + 1);
    if ((H.NextFreeRecord < 0 || H.NextFreeRecord > records) && report("Invalid next free record pointer", fixed))
      H.NextFreeRecord = 0;
  } else {
    // Reached when a zero length was not replaced, either because nothing may be changed or
    // because the right one cannot be stored. No record count can be derived then.
    result.Sound = false;
  }
  uint16_t blobFields = 0;
  for (const TFieldDefinition& f : Fields) blobFields += f.DataType == kTypeBlob ? 1 : 0;
  if (H.BlobFieldCount != blobFields && report("Invalid BLOB field count in table header", fixed))
    H.BlobFieldCount = blobFields;
  // The sizes the index and BLOB files are read in: no rule can tell them.
  if (CheckIndexPageSize(H.IndexPageSize) != 0) report("Invalid index page size in table header", unfixable);
  // The block size matters only if the table has a BLOB field.
  if (blobFields > 0 && CheckBlobBlockSize(H.BlobBlockSize) != 0)
    report("Invalid BLOB block size in table header", unfixable);

  if (!VerifyOnly) {
    H.VersionNum = 6;
    // Every repair empties the free chain, even if its head is in range, since the links inside
    // the records are not examined here. The header is marked dirty even when nothing was found.
    H.NextFreeRecord = 0;
    H.IsDirty = true;
  }
  return result;
}

}  // namespace nimbra
