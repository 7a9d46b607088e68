// The backup command: a backup file's header and each table section (the
// layout is documented in engine/core/database_backup.h), each copy plain
// or compressed with its level and pieces. Every field is read with a
// bounds check; where the file breaks, an error line names the offset and
// the dump stops.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/core/get_engine.h"
#include "engine/storage/copy_format.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/md5.h"
#include "engine/util/text_form.h"
#include "tools/nimbra-inspect/inspect_commands.h"
#include "tools/nimbra-inspect/table_files.h"

namespace nimbra::inspect {

namespace {

// A reader over the file that reports where it breaks.
class TCursorReader {
 public:
  TCursorReader(const TReadOnlyFile& File, TReport& Report) : FFile(File), FReport(Report) {}

  // After the first break each further read returns false without a report, so one fault gives one
  // error line. The position moves only on success, so the reported offset is where the failing
  // field starts.
  bool Bytes(uint8_t* Buffer, size_t Count, std::string_view What) {
    if (FFailed) return false;
    if (!FFile.ReadAt(FAt, Buffer, Count)) return Break(NIMBRA_READERR, What);
    FAt += static_cast<int64_t>(Count);
    return true;
  }
  std::optional<int32_t> Int32(std::string_view What) {
    uint8_t b[4];
    if (!Bytes(b, 4, What)) return std::nullopt;
    return GetLEInt32(b);
  }
  std::optional<int64_t> Int64(std::string_view What) {
    uint8_t b[8];
    if (!Bytes(b, 8, What)) return std::nullopt;
    return static_cast<int64_t>(GetLE64(b));
  }
  // One length byte, then that many characters, 0 to 255. If the text is cut off, the offset is
  // that of the text: a length byte at 40 gives a break at 41.
  std::optional<std::string> Short(std::string_view What) {
    uint8_t length = 0;
    if (!Bytes(&length, 1, What)) return std::nullopt;
    std::string text(length, '\0');
    if (length > 0 && !Bytes(reinterpret_cast<uint8_t*>(text.data()), length, What)) return std::nullopt;
    return text;
  }
  bool Skip(int64_t Count, std::string_view What) {
    if (FFailed) return false;
    // Compares with the bytes left instead of adding to FAt, since a huge Count from a broken file
    // could overflow the sum. With 1000 bytes and the position at 82, 918 is the largest skip
    // accepted. A negative Count would move the cursor back.
    if (Count < 0 || Count > FFile.Size() - FAt) return Break(NIMBRA_READERR, What);
    FAt += Count;
    return true;
  }
  // Also called from outside for values that were read but make no sense; the offset then lies
  // behind the value. It returns false so that a caller can return its result directly.
  bool Break(uint16_t Code, std::string_view What) {
    FReport.Error(Code, std::string(What) + " breaks at offset " + std::to_string(FAt));
    FFailed = true;
    return false;
  }
  int64_t At() const { return FAt; }
  bool Failed() const { return FFailed; }

 private:
  const TReadOnlyFile& FFile;
  TReport& FReport;
  int64_t FAt = 0;
  bool FFailed = false;
};

// One copy: plain (its size in bytes) or compressed (level and pieces,
// each with its stored length and the size it inflates to).
void DumpCopy(TCursorReader& In, TReport& Report, const TReadOnlyFile& File, int64_t Size) {
  // Peeks through File, not the cursor: a plain copy may be shorter than the marker, and a failed
  // peek must neither move the position nor count as a break. An empty copy has no marker and is
  // plain.
  uint8_t marker[kCopyMarkerSize] = {};
  const bool compressed = Size > 0 && File.ReadAt(In.At(), marker, kCopyMarkerSize) &&
                          std::memcmp(marker, CopyMarker().data(), kCopyMarkerSize) == 0;
  if (!compressed) {
    Report.Field("copy", "plain");
    In.Skip(Size, "the plain copy");
    return;
  }
  In.Skip(kCopyMarkerSize, "the marker");
  uint8_t level = 0;
  if (!In.Bytes(&level, 1, "the level")) return;
  Report.Field("copy", "compressed");
  Report.Field("level", level);
  TIndented pieces(Report);
  std::vector<uint8_t> stored;
  TDataEngine& engine = GetEngine();
  // Size is the size after inflating, and the stored length is not recorded as a whole, so the
  // pieces are walked until their inflated sizes add up to Size.
  for (int64_t done = 0, n = 1; done < Size; ++n) {
    const auto length = In.Int32("a piece length");
    if (!length) return;
    // Checked before the buffer is resized, so a corrupt length cannot ask for a huge allocation.
    if (*length < 1 || *length > kCopyMaxStoredPiece) {
      In.Break(NIMBRA_READERR, "piece " + std::to_string(n) + " length " + std::to_string(*length));
      return;
    }
    stored.resize(static_cast<size_t>(*length));
    // The offset of the piece's data, behind its length. In the tests' backup the copy starts at
    // 82 and piece 1 at 103: 16 bytes of marker, 1 of level and 4 of length.
    const int64_t start = In.At();
    if (!In.Bytes(stored.data(), stored.size(), "piece " + std::to_string(n))) return;
    // Each piece must inflate to the full piece size, except the last, which holds what remains of
    // Size.
    const auto want = static_cast<size_t>(std::min<int64_t>(kCopyPieceSize, Size - done));
    try {
      const std::vector<uint8_t> inflated = engine.Decompress(stored.data(), stored.size(), want);
      Report.Line("piece " + std::to_string(n) + " at " + std::to_string(start) + ": " + std::to_string(*length) +
                  " bytes, inflates to " + std::to_string(inflated.size()));
      if (inflated.size() != want) {
        In.Break(NIMBRA_READERR, "piece " + std::to_string(n) + " inflates short");
        return;
      }
    } catch (const std::exception&) {
      In.Break(NIMBRA_UNCOMPRESS, "piece " + std::to_string(n) + " does not inflate");
      return;
    }
    done += static_cast<int64_t>(want);
  }
}

// Reads one file of a section: name, BLOB field count if asked for, size, copy. BlobFields is
// non-null only for the data file, the one that stores the count. False means that the dump must
// stop, with the reason already reported.
bool DumpFile(TCursorReader& In, TReport& Report, const TReadOnlyFile& File, const char* Kind,
              std::optional<int32_t>* BlobFields) {
  const auto name = In.Short(std::string(Kind) + " name");
  if (!name) return false;
  Report.Field(std::string(Kind) + " file", QuotedText(*name));
  TIndented file(Report);
  if (BlobFields != nullptr) {
    *BlobFields = In.Int32("the BLOB field count");
    if (!*BlobFields) return false;
    Report.Field("BLOB fields", **BlobFields);
  }
  const auto size = In.Int64("the size");
  if (!size) return false;
  Report.Field("size", *size);
  if (*size < 0) return In.Break(NIMBRA_BADSIGNATURE, "a negative size");
  DumpCopy(In, Report, File, *size);
  // DumpCopy returns nothing; the reader's failed state tells whether it broke off.
  return !In.Failed();
}

}  // namespace

// False means only that the file could not be opened. A break further in returns true, since its
// error line is already in the report.
bool DumpBackup(const std::string& Path, TReport& Report) {
  TReadOnlyFile file;
  if (!file.Open(Path)) return false;
  TCursorReader in(file, Report);
  uint8_t digest[16];
  if (!in.Bytes(digest, 16, "the signature")) return true;
  const TMD5Digest found = GetDigestBytes(digest);
  const bool known = found == MD5Buffer("NIMBRA_SIG", 10) || found == GetEngine().SignatureDigest();
  Report.Field("signature", HexBytes(digest, 16) + (known ? "" : " (foreign)"));
  // Needs no return here: the break makes the read of the version below fail silently, which ends
  // the dump.
  if (!known) in.Break(NIMBRA_BADSIGNATURE, "the signature");
  const auto version = in.Int64("the version");
  if (!version) return true;
  Report.Field("version", *version);
  uint8_t date[8];
  if (!in.Bytes(date, 8, "the date")) return true;
  Report.Field("date", DateTimeToAnsiStr(true, GetLEDouble(date)));
  const auto description = in.Short("the description");
  if (!description) return true;
  Report.Field("description", QuotedText(*description));
  const auto count = in.Int32("the table count");
  if (!count) return true;
  Report.Field("tables", *count);
  if (*count < 0) {
    in.Break(NIMBRA_BADSIGNATURE, "a negative table count");
    return true;
  }
  {
    TIndented names(Report);
    // The count comes from the file and is not used to reserve memory; with a count too large the
    // loop ends at the first name that cannot be read.
    for (int32_t i = 0; i < *count; ++i) {
      const auto name = in.Short("a table name");
      if (!name) return true;
      Report.Line(QuotedText(*name));
    }
  }
  for (int32_t i = 0; i < *count; ++i) {
    Report.Line("section " + std::to_string(i + 1));
    TIndented section(Report);
    std::optional<int32_t> blob_fields;
    if (!DumpFile(in, Report, file, "data", &blob_fields)) return true;
    if (!DumpFile(in, Report, file, "index", nullptr)) return true;
    // A true result for the data file means that blob_fields was set, so it can be dereferenced.
    // The BLOB file is present only when the table has BLOB fields.
    if (*blob_fields > 0 && !DumpFile(in, Report, file, "BLOB", nullptr)) return true;
  }
  // Reached only when all sections were read, so a difference here means extra bytes, never
  // missing ones.
  if (in.At() != file.Size()) {
    Report.Error(NIMBRA_BADSIGNATURE, std::to_string(file.Size() - in.At()) + " bytes after the last section");
  }
  return true;
}

}  // namespace nimbra::inspect
