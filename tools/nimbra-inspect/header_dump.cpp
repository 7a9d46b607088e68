// The header, fields and indexes commands.
#include <filesystem>

#include "engine/storage/error_codes.h"
#include "engine/storage/data_header_check.h"
#include "engine/storage/field_types.h"
#include "engine/storage/table_file_bounds.h"
#include "engine/util/text_form.h"
#include "tools/nimbra-inspect/inspect_commands.h"

namespace nimbra::inspect {

namespace {

// Keeps only the last part of the path, so "/tmp/x/Fixture.dat" gives "data file Fixture.dat" and
// the output does not depend on the folder the table lies in.
std::string FileLabel(const char* Kind, const TReadOnlyFile& File) {
  return std::string(Kind) + " " + std::filesystem::path(File.Path()).filename().string();
}

// Turns the digest into its sixteen bytes first, so that the hex text follows the byte order of
// MD5DigestToBytes.
std::string Digest(const TMD5Digest& Value) {
  uint8_t bytes[16];
  MD5DigestToBytes(Value, bytes);
  return HexBytes(bytes, sizeof bytes);
}

// The space goes before every value but the first, so {1, 2, 0} gives "1 2 0" with nothing
// trailing, and a count of zero gives an empty text.
std::string Numbers(const int32_t* Values, size_t Count) {
  std::string text;
  for (size_t i = 0; i < Count; ++i) text += (i > 0 ? " " : "") + std::to_string(Values[i]);
  return text;
}

void DataHeader(const TTableFiles& Files, TReport& Report) {
  // Printed before the load check, so the report names the file even when its header could not be
  // read.
  Report.Line(FileLabel("data file", Files.DataFile()));
  TIndented nested(Report);
  if (!Loaded(Report, Files.DataHeaderError)) return;
  PrintFindings(Report, Files.DataFindings);
  const TDataHeader& h = Files.DataHeader;
  Report.Field("UpdateStamp", h.UpdateStamp);
  Report.Field("VersionNum", h.VersionNum);
  Report.Field("FileSignature", Digest(h.FileSignature));
  Report.Field("NextFreeRecord", h.NextFreeRecord);
  Report.Field("NextEndingRecord", h.NextEndingRecord);
  Report.Field("LastRecordID", h.LastRecordID);
  Report.Field("LastAutoIncID", h.LastAutoIncID);
  Report.Field("RecordCount", h.RecordCount);
  Report.Field("RecordLength", h.RecordLength);
  Report.Field("FieldCount", h.FieldCount);
  Report.Field("BlobFieldCount", h.BlobFieldCount);
  Report.Field("BlobBlockSize", h.BlobBlockSize);
  Report.Field("LastBlobSignature", h.LastBlobSignature);
  Report.Field("IndexPageSize", h.IndexPageSize);
  // The header holds the date with kLastUpdatedOffset taken off, as BuildFixtureTable also writes
  // it; adding it back gives the value to format.
  const double local = h.LastUpdated + kLastUpdatedOffset;
  std::string when = "(not a date)";
  // Only values strictly inside the range are formatted as a date. Damaged values outside it, and
  // NaN, which fails both comparisons, keep "(not a date)", while the raw number is printed in
  // either case.
  if (local > -693593.0 && local < 2958466.0) when = "(" + DateTimeToAnsiStr(true, local) + ")";
  Report.Field("LastUpdated", FloatToAnsiStr(h.LastUpdated) + " " + when);
  Report.Field("Description", QuotedText(h.Description));
  Report.Field("Encrypted", h.Encrypted ? 1 : 0);
  Report.Field("Digest", HexBytes(h.Digest.data(), h.Digest.size()));
  Report.Field("LocaleID", h.LocaleID);
  Report.Field("UserMajorVersion", h.UserMajorVersion);
  Report.Field("UserMinorVersion", h.UserMinorVersion);
  Report.Field("IsDirty", h.IsDirty ? 1 : 0);
}

void IndexHeader(const TTableFiles& Files, TReport& Report) {
  // The path can be empty, and FileLabel would then leave a label ending in a bare space, so the
  // plain words are used.
  Report.Line(Files.IndexFile().Path().empty() ? "index file" : FileLabel("index file", Files.IndexFile()));
  TIndented nested(Report);
  // Guards the dereference of Files.Indexes below; nothing from the index may be read before this
  // check.
  if (!Loaded(Report, Files.IndexError)) return;
  PrintFindings(Report, Files.IndexFindings);
  const TIndexHeader& h = Files.Indexes->Header;
  Report.Field("UpdateStamp", h.UpdateStamp);
  Report.Field("VersionNum", h.VersionNum);
  Report.Field("FileSignature", Digest(h.FileSignature));
  Report.Field("NextFreePage", h.NextFreePage);
  Report.Field("NextEndingPage", h.NextEndingPage);
  Report.Field("IndexCount", h.IndexCount);
  // Prints the root of every slot, also of those beyond IndexCount, so a stray page number in an
  // unused slot can be seen.
  Report.Field("RootPages", Numbers(h.RootPages.data(), h.RootPages.size()));
  Report.Field("DataRootPages", Numbers(h.DataRootPages.data(), h.DataRootPages.size()));
  Report.Field("IsDirty", h.IsDirty ? 1 : 0);
}

// Tells three cases apart: a table without a BLOB file gets one line, one whose BLOB file failed
// to load gets the heading and the error, and the others get the header's fields.
void BlobHeader(const TTableFiles& Files, TReport& Report) {
  if (!Files.HasBlobFile() && !Files.BlobError) {
    Report.Line("BLOB file none");
    return;
  }
  Report.Line(Files.BlobFile().Path().empty() ? "BLOB file" : FileLabel("BLOB file", Files.BlobFile()));
  TIndented nested(Report);
  if (!Loaded(Report, Files.BlobError)) return;
  PrintFindings(Report, Files.BlobFindings);
  const TBlobHeader& h = Files.BlobHeader;
  Report.Field("UpdateStamp", h.UpdateStamp);
  Report.Field("VersionNum", h.VersionNum);
  Report.Field("FileSignature", Digest(h.FileSignature));
  Report.Field("NextFreeBlock", h.NextFreeBlock);
  Report.Field("NextEndingBlock", h.NextEndingBlock);
  Report.Field("IsDirty", h.IsDirty ? 1 : 0);
}

// A slot that keys records or holds pages must fit the table; a definition
// without key fields and pages (the full-text slot of a table without text
// fields) drives nothing.
bool SlotDrivesKeys(const TIndexDefinition& D, int32_t RootPage) { return D.KeyFieldCount != 0 || RootPage != 0; }

// Slot indexes the definitions and both root arrays, so it has to be a valid position in all
// three. DumpIndexes passes 0 to the clamped count and kTextIndexPos.
void IndexDefinition(const TTableFiles& Files, TReport& Report, uint8_t Slot) {
  const TIndexDefinition& d = Files.Indexes->Slots[Slot];
  const TIndexHeader& h = Files.Indexes->Header;
  Report.Line("index " + std::to_string(Slot));
  TIndented nested(Report);
  // An unused slot is not held to the rules for keys. For a slot in use the error comes first and
  // the fields still follow, so the values that caused it can be read.
  if (SlotDrivesKeys(d, h.RootPages[Slot]) && !Files.SlotUsable(Slot))
    Report.Error(NIMBRA_INDEXCORRUPT, "KeySize, KeyFieldCount or KeyFields cannot serve keys of this table");
  Report.Field("IndexName", QuotedText(d.IndexName));
  Report.Field("KeySize", d.KeySize);
  Report.Field("KeyDescending", d.KeyDescending ? 1 : 0);
  Report.Field("KeyCaseInsensitive", d.KeyCaseInsensitive ? 1 : 0);
  Report.Field("KeyUnique", d.KeyUnique ? 1 : 0);
  Report.Field("KeyCompressionType", d.KeyCompressionType);
  Report.Field("KeyFieldCount", d.KeyFieldCount);
  std::string fields, descending;
  // KeyFieldCount comes from the file and may exceed the arrays. The clamp keeps the loop inside
  // them, while the KeyFieldCount line above still shows the stored number.
  const size_t count = std::min<size_t>(d.KeyFieldCount, kMaxKeyFields);
  for (size_t i = 0; i < count; ++i) {
    fields += (i > 0 ? " " : "") + std::to_string(d.KeyFields[i]);
    descending += (i > 0 ? " " : "") + std::to_string(d.KeyDescendingFields[i] ? 1 : 0);
  }
  Report.Field("KeyFields", fields);
  Report.Field("KeyDescendingFields", descending);
  Report.Field("NoKeyStatistics", d.NoKeyStatistics ? 1 : 0);
  Report.Field("IndexChanged", d.IndexChanged ? 1 : 0);
  Report.Field("RemoveIndex", d.RemoveIndex ? 1 : 0);
  Report.Field("RootPage", h.RootPages[Slot]);
  Report.Field("DataRootPage", h.DataRootPages[Slot]);
}

}  // namespace

// Each part checks its own load error and returns alone, so one broken file does not hide the
// headers of the other two.
void DumpHeaders(const TTableFiles& Files, TReport& Report) {
  DataHeader(Files, Report);
  IndexHeader(Files, Report);
  BlobHeader(Files, Report);
}

// Prints each definition as stored, with errors ahead of its values, then runs the engine's check
// over the whole layout. Without a loaded header and fields there is nothing to compare, so it
// stops at once.
void DumpFields(const TTableFiles& Files, TReport& Report) {
  if (!Loaded(Report, Files.DataHeaderError) || !Loaded(Report, Files.FieldsError)) return;
  for (size_t i = 0; i < Files.Fields.size(); ++i) {
    const TFieldDefinition& f = Files.Fields[i];
    // Numbered by position from 1. The stored FieldNum is printed separately, so a definition
    // whose number differs from its position stands out.
    Report.Line("field " + std::to_string(i + 1));
    TIndented nested(Report);
    if (CheckFieldInRecord(f, Files.DataHeader.RecordLength) != 0)
      Report.Error(NIMBRA_HEADERCORRUPT, "the field's bytes pass RecordLength " +
                                             std::to_string(Files.DataHeader.RecordLength));
    // DataSize can be derived from the type, subtype and length, so the stored value is checked
    // against a fresh calculation. Both numbers go into the error line.
    const uint16_t data_size = CalcFieldDataSize(f.DataType, f.SubType, f.Length);
    if (f.DataSize != data_size)
      Report.Error(NIMBRA_HEADERCORRUPT, "DataSize " + std::to_string(f.DataSize) + ", the type and length give " +
                                             std::to_string(data_size));
    Report.Field("FieldNum", f.FieldNum);
    Report.Field("FieldName", QuotedText(f.FieldName));
    Report.Field("Description", QuotedText(f.Description));
    Report.Field("DataType", f.DataType);
    Report.Field("SubType", f.SubType);
    Report.Field("Length", f.Length);
    Report.Field("Decimals", f.Decimals);
    Report.Field("DataSize", f.DataSize);
    Report.Field("DataDecimals", f.DataDecimals);
    Report.Field("Offset", f.Offset);
    Report.Field("Required", f.Required ? 1 : 0);
    Report.Field("CharCase", f.CharCase);
    Report.Field("Minimum", QuotedText(f.Minimum));
    Report.Field("Maximum", QuotedText(f.Maximum));
    Report.Field("Default", QuotedText(f.Default));
    Report.Field("Compression", f.Compression);
    Report.Field("Hidden", f.Hidden ? 1 : 0);
  }
  // What each field's lines cannot show alone: a layout the engine refuses
  // to open (fields of no type or no length, offsets that do not follow).
  std::vector<TFieldDefinition> fields = Files.Fields;  // the check recomputes sizes
  // A code of 0 means the layout passed. The file size is handed over too, so the check can also
  // weigh the header against the real length of the data file.
  if (const uint16_t code = CheckDataHeader(Files.DataHeader, fields, Files.DataFile().Size()))
    Report.Error(code, "the header and field definitions fail the engine's header check");
}

void DumpIndexes(const TTableFiles& Files, TReport& Report) {
  if (!Loaded(Report, Files.IndexError)) return;
  PrintFindings(Report, Files.IndexFindings);
  // IndexCount is read from the file, so it is clamped before it drives the loop.
  const uint8_t count = std::min<uint8_t>(Files.Indexes->Header.IndexCount, kMaxSecondaryIndexes);
  // The bound is inclusive because slot 0 is the primary index and IndexCount counts only the
  // secondary ones: a count of 1 prints slots 0 and 1.
  for (uint8_t slot = 0; slot <= count; ++slot) IndexDefinition(Files, Report, slot);
  // The text slot has a fixed position outside the counted range, so it is printed on its own
  // whatever IndexCount says.
  IndexDefinition(Files, Report, kTextIndexPos);
  if (Files.FieldsError) return;  // the check compares with the fields
  if (const uint16_t code = Files.Indexes->CheckHeader())
    Report.Error(code, "the index definitions fail the engine's header check");
}

}  // namespace nimbra::inspect
