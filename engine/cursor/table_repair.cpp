#include "engine/cursor/table_repair.h"

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <utility>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/sorted_index_build.h"
#include "engine/storage/blob_block.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/table_file_bounds.h"
#include "engine/storage/data_record.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/date_picture.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/paths.h"
#include "engine/util/text_form.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

namespace {

constexpr const char* kFixed = ", error fixed";

std::string Num(int64_t Value) { return Int64ToText(Value); }

// A record or block of the table's cache, given back on every path.
class THeldRecord {
 public:
  THeldRecord(TDataCursor& Cursor, int32_t Number) : C(Cursor) {
    if (!C.GetRecord(Number, false, 0, false, R)) C.CheckError(NIMBRA_READERR, "");
  }
  ~THeldRecord() {
    if (R != nullptr) C.PutRecord(R);
  }
  THeldRecord(const THeldRecord&) = delete;
  THeldRecord& operator=(const THeldRecord&) = delete;
  TRecord* operator->() const { return R; }
  TRecord* Release() { return std::exchange(R, nullptr); }

 private:
  TDataCursor& C;
  TRecord* R = nullptr;
};

class THeldBlock {
 public:
  // A miss reads ReadAhead blocks from Number on with one read (0: Number
  // alone).
  THeldBlock(TDataCursor& Cursor, int32_t Number, int32_t ReadAhead = 0) : C(Cursor) {
    if (!C.Block(Number, ReadAhead > 1, TBufferedFile::kDirectionForward, ReadAhead, B))
      C.CheckError(NIMBRA_READERR, "");
  }
  ~THeldBlock() {
    if (B != nullptr) C.PutBlock(B);
  }
  THeldBlock(const THeldBlock&) = delete;
  THeldBlock& operator=(const THeldBlock&) = delete;
  TBlock* operator->() const { return B; }

 private:
  TDataCursor& C;
  TBlock* B = nullptr;
};

// Read in the file's order: a miss reads the runs ahead with one read. A
// record length no record can have is refused as a fetched record's is.
std::vector<uint8_t> RecordCopy(TDataCursor& C, int32_t Number) {
  TDataFile& file = C.DataTable().DataFile();
  if (CheckRecordLength(C.DataTable().RecordSize()) != 0) file.RaiseBuffersCorrupt();
  const uint8_t* bytes = C.PeekRecord(Number, TBufferedFile::kDirectionForward);
  return std::vector<uint8_t>(bytes, bytes + C.DataTable().RecordSize());
}

// The units the header claims, but no more than the file holds: a damaged
// count never drives a walk past the file.
int32_t UnitsInFile(TBufferedFile& File) {
  if (!File.IsOpen() || File.IOBlockSize() <= 0) return 0;
  const int64_t fit = std::max<int64_t>(File.GetSize() - File.HeaderSize(), 0) / File.IOBlockSize();
  return static_cast<int32_t>(std::clamp<int64_t>(File.IOBlocksUsed(), 0, fit));
}

std::vector<const TFieldDefinition*> FieldsOf(TDataTable& Table, bool (*Wanted)(const TFieldDefinition&)) {
  std::vector<const TFieldDefinition*> fields;
  for (uint16_t pos = 1; pos <= Table.FieldCount(); ++pos)
    if (const TFieldDefinition* field = Table.GetFieldDefinitionByPos(pos); field != nullptr && Wanted(*field))
      fields.push_back(field);
  return fields;
}

bool IsBlobField(const TFieldDefinition& Field) { return Field.DataType == kTypeBlob; }
bool IsAutoIncField(const TFieldDefinition& Field) {
  return Field.DataType == kTypeInteger && Field.SubType == kSubTypeAutoInc;
}

// The index slots 0 .. IndexCount that hold a key.
std::vector<uint8_t> KeyedPositions(const TDataCursor& C) {
  std::vector<uint8_t> positions;
  for (uint8_t pos = 0; pos <= C.IndexCount(); ++pos)
    if (const TIndexDefinition* definition = C.GetIndexDefinition(pos);
        definition != nullptr && definition->KeySize != 0)
      positions.push_back(pos);
  return positions;
}

}  // namespace

// ---- The cursor's members ----------------------------------------------------------------------

bool TDataCursor::RepairTable(const TRepairOptions& Options) { return TTableRepair(*this, Options).Run(); }

void TDataCursor::GetIndexHeader(TIndexHeader& Header) const {
  if (FIsOpen && FDataTable != nullptr) FDataTable->GetIndexHeader(Header);
}

void TDataCursor::GetBlobHeader(TBlobHeader& Header) const {
  if (FIsOpen && FDataTable != nullptr) FDataTable->GetBlobHeader(Header);
}

int64_t TDataCursor::GetBlobSpaceUsed() {
  if (!FIsOpen || FDataTable->BlobFieldCount() == 0) return 0;
  return UnderReadLock([&] {
    const int64_t block_size = FDataTable->BlobBlockSize();
    const int64_t buffer_size = FDataTable->BlobBlockBufferSize();
    const int32_t blocks = UnitsInFile(FDataTable->BlobFile());
    const auto fields = FieldsOf(*FDataTable, IsBlobField);
    int64_t used = 0;
    const int32_t records = UnitsInFile(FDataTable->DataFile());
    for (int32_t n = 1; n <= records; ++n) {
      const std::vector<uint8_t> bytes = RecordCopy(*this, n);
      for (const TFieldDefinition* field : fields) {
        GetBlobSignature(field->FieldNum, bytes.data(), true);  // bounds the field
        const int32_t first = GetLEInt32(bytes.data() + field->Offset + 1);
        if (bytes[field->Offset] == 0 || first < 1 || first > blocks) continue;
        const int64_t total = THeldBlock(*this, first)->TotalLength();
        if (total > 0 && buffer_size > 0) used += (total + buffer_size - 1) / buffer_size * block_size;
      }
    }
    // The free-block chain, each block once.
    TDataBitmap seen;
    seen.SetBitCount(blocks);
    for (int32_t n = FDataTable->GetNextFreeBlockNumber(); n >= 1 && n <= blocks && !seen.BitSet(n);) {
      seen.SetBit(n);
      used += block_size;
      n = THeldBlock(*this, n)->NextNumber();
    }
    return used;
  });
}

// ---- The run ---------------------------------------------------------------------------------------

TTableRepair::TTableRepair(TDataCursor& Cursor, const TRepairOptions& Options)
    : C(Cursor),
      FOptions(Options),
      FVerifyOnly(Options.VerifyOnly),
      FWrites(!Options.VerifyOnly),
      // Verify only: recovering deleted records would change them; the run
      // verifies as without the flag.
      FForceIndexRebuild(Options.ForceIndexRebuild || (Options.RecoverDeletedRecords && !Options.VerifyOnly)),
      FRecoverDeleted(Options.RecoverDeletedRecords && !Options.VerifyOnly),
      FKey(kMaxKeySize, 0) {}

std::string TTableRepair::ClockText() {
  const auto settings = plat::FormatSettings();
  const plat::TDateTime now = plat::Now();
  return FormatDateTimeByPicture(settings->ShortDateFormat, now, TPictureKind::Date) + " " +
         FormatDateTimeByPicture(settings->LongTimeFormat, now, TPictureKind::Time);
}

void TTableRepair::CheckGuards() {
  C.CheckTransaction();
  C.CheckNotOpen();
  C.CheckExclusive();
  if (!FOptions.VerifyOnly) {
    C.CheckNotReadOnly();
    return;
  }
  if (C.IsRemote()) return;  // the server checks its own files
  // The open would re-create a missing index file: verify refuses instead
  // (a missing data file is the open's to report).
  TDataEngine& engine = C.DataEngine();
  const auto file = [&](const std::string& Extension) {
    auto out = std::make_unique<TEngineFile>(engine);
    out->SetFileName(C.DataDirectory().Directory() + AddFileExt(C.TableName(), engine.DataExtension(), Extension));
    out->SetInMemory(C.DataDirectory().InMemory());
    return out;
  };
  if (!file(engine.DataExtension())->Exists()) return;
  const auto index = file(engine.IndexExtension());
  if (!index->Exists()) index->OpenFile();  // raises NIMBRA_OSENOENT (11010) naming it
}

bool TTableRepair::Run() {
  CheckGuards();
  if (C.IsRemote()) return C.Remote().RepairTable(FOptions);
  if (!FOptions.SendLog) C.SetLogCallback(nullptr, nullptr);
  if (!FOptions.SendProgress) C.SetSteppedProgressCallback(nullptr, nullptr);
  C.SetRepairing(true);
  C.SetRebuildUnreadableIndex(FWrites);
  try {
    C.OpenCursor(false, false);
    Execute();
    C.CloseCursor(true);
    // A refused repair fixed nothing: it must not read as one that did.
    if (FRefused) C.CheckError(NIMBRA_HEADERCORRUPT, "");
  } catch (...) {
    try {
      C.CloseCursor(true);
    } catch (...) {
      // The run's own error is the one to report.
    }
    C.SetRepairing(false);
    C.SetRebuildUnreadableIndex(false);
    throw;
  }
  C.SetRepairing(false);
  C.SetRebuildUnreadableIndex(false);
  return FResult;
}

void TTableRepair::Execute() {
  // The upgrade repairs its new table under a temporary name: the lines
  // name the table the cursor's errors name.
  const std::string name = C.ProperTableName();
  Log(std::string(Title("Verification", "Repair")) + " of table " + name + " started at " + ClockText());
  CheckHeaders();
  if (FRefused) return;
  NoteUnreadableIndex();
  CheckTextParams();
  SelectIndex(kNoIndexPos);
  CheckRecords();
  if (FIndexValid && ChecksIndexes()) CheckIndexTrees();
  if (FForceIndexRebuild || !FIndexValid) RebuildIndexes();
  CheckCounters();
  Log(std::string(Title("Verification", "Repair")) + " of table " + name + " completed at " + ClockText());
}

// ---- Headers and text parameters ----------------------------------------------------------------

// The open re-created an index file it could not read: its indexes are
// rebuilt from the records like those of a missing one.
void TTableRepair::NoteUnreadableIndex() {
  const TDataTable& table = C.DataTable();
  if (table.UnreadableIndexError().empty()) return;
  Log("Invalid or corrupt index file ('" + table.UnreadableIndexError() + "'), error fixed");
  if (!table.UnreadableIndexDefinitionsKept())
    Log("Invalid or corrupt index definitions in index, replaced by the automatic primary index");
  FResult = false;
  FIndexValid = false;
}

void TTableRepair::CheckHeaders() {
  const std::string step = Title("Verifying headers", "Repairing headers");
  Progress(step, 0);
  TDataTable& table = C.DataTable();
  // A header no rule repairs (the field layout, the page or block size
  // unknown): the run stops here, every byte as it was.
  FRefused = !table.RepairHeaders(&C, !FWrites, FDataValid, FIndexValid, FBlobValid);
  FResult = FDataValid && FIndexValid && FBlobValid;
  if (FRefused) return;
  if (FWrites) C.ReloadTableSettings();
  FRecordsUsed = UnitsInFile(table.DataFile());
  FBlocksUsed = table.BlobFieldCount() > 0 ? UnitsInFile(table.BlobFile()) : 0;
}

void TTableRepair::CheckTextParams() {
  try {
    C.GetTextIndexParams();
  } catch (const std::exception&) {
    Log(!FWrites ? "Invalid or corrupt text indexing parameters in index"
                    : "Invalid or corrupt text indexing parameters in index, error fixed");
    if (FWrites) {
      plat::TStringList words;
      TCharSet space{}, include{};
      TDataEngine::GetDefaultTextIndexParams(words, space, include);
      C.SetTextIndexParams(&words, space, include);
    }
    FIndexValid = false;
  }
  Progress(Title("Verifying headers", "Repairing headers"), 100);
}

// ---- Records ---------------------------------------------------------------------------------------

void TTableRepair::CheckRecords() {
  FBlobFields = C.DataTable().BlobFieldCount() > 0 ? FieldsOf(C.DataTable(), IsBlobField) : decltype(FBlobFields){};
  FAutoIncFields = FieldsOf(C.DataTable(), IsAutoIncField);
  FPositions = KeyedPositions(C);
  if (!FBlobFields.empty()) FBlockOffsetBitmap.SetBitCount(FBlocksUsed);
  FRecordIDs.reserve(static_cast<size_t>(std::max(FRecordsUsed, 0)));
  if (ChecksIndexes() && FIndexValid) FKeyCheck.emplace(C, FPositions, FRecordsUsed);
  const std::string step = Title("Verifying record, index, and BLOB data", "Repairing record, index, and BLOB data");
  uint16_t reported = 0;
  for (int32_t n = 1; n <= FRecordsUsed; ++n) {
    CheckRecord(n);
    // A span of records whose keys filled the budget: the indexes are
    // walked for them before the next span's keys are collected.
    if (FKeyCheck && n == FKeyCheck->SpanEnd() && n < FRecordsUsed) {
      CheckCollectedKeys(-1, nullptr);
      FKeyCheck->NextSpan();
    }
    StepProgress(step, n, FRecordsUsed, reported);
  }
  if (reported != 100) Progress(step, 100);
  AssignNewRecordIDs();
}

void TTableRepair::CheckRecord(int32_t Number) {
  std::vector<uint8_t> bytes = RecordCopy(C, Number);
  const std::vector<uint8_t> stored = bytes;
  const int32_t id = TDataCursor::GetRecordID(bytes.data());
  try {
    CheckRecordID(Number, id);
    if (bytes[0] == kRecordDeleted && FRecoverDeleted) {
      bytes[0] = 0;
      PutLEInt32(bytes.data() + 1, 0);
    }
    const bool deleted = bytes[0] == kRecordDeleted;
    if (deleted) {
      // The chains of deleted records are kept for reuse.
      if (!CheckBlobFields(Number, id, bytes)) FResult = false;
    } else {
      CheckLiveRecord(Number, id, bytes);
    }
    if (!FWrites || (!deleted && bytes == stored)) return;
    THeldRecord record(C, Number);
    std::copy(bytes.begin(), bytes.end(), record->Buffer());
    record->SetIsDirty(true);
    if (deleted) C.DeallocateRecord(record.Release());  // the head of the new free-record chain
  } catch (const std::exception& e) {
    Log("Unexpected error '" + std::string(e.what()) + "'" + Title(" during verification", " during repair") +
        " for physical record # " + Num(Number) + " (logical record ID of " + Num(id) + "), " +
        Title("continuing with verification", "continuing with repair"));
    FResult = false;
  }
}

void TTableRepair::CheckRecordID(int32_t Number, int32_t ID) {
  if (ID != 0 && FRecordIDs.insert(ID).second) {
    FLargestID = std::max(FLargestID, ID);
    return;
  }
  Log("Record ID " + Num(ID) + " for physical record # " + Num(Number) + " is invalid" + (!FWrites ? "" : kFixed));
  FNeedNewID.push_back(Number);
  FResult = false;
}

void TTableRepair::CheckLiveRecord(int32_t Number, int32_t ID, std::vector<uint8_t>& Bytes) {
  const TMD5Digest hash = C.CalcRecordHash(Bytes.data());
  if (hash != TDataCursor::GetRecordHash(Bytes.data())) {
    Log("Checksum for physical record # " + Num(Number) + " (logical record ID of " + Num(ID) +
        ") is invalid and the data is most likely corrupted" + (!FWrites ? "" : kFixed));
    if (FWrites) TDataCursor::PutRecordHash(Bytes.data(), hash);
    FResult = false;
  }
  ++FLiveCount;
  if (ChecksIndexes() && FIndexValid) CheckIndexKeys(Number, Bytes);
  for (const TFieldDefinition* field : FAutoIncFields) {
    std::array<uint8_t, 8> value{};
    bool blank = true;
    C.GetPhysicalField(field->FieldNum, Bytes.data(), value.data(), blank);
    if (!blank) FLargestAutoInc = std::max(FLargestAutoInc, GetLEInt32(value.data()));
  }
  const bool blobs_sound = CheckBlobFields(Number, ID, Bytes);
  if (!blobs_sound) {
    FResult = false;
    // A memo that cannot be read whole no longer matches its full-text keys.
    for (const TFieldDefinition* field : FBlobFields)
      if (C.IsTextIndexField(field->FieldNum)) FIndexValid = false;
  }
  // A memo whose chain failed is not read for its words: the rebuild
  // reads it once it is repaired.
  if (!ChecksIndexes() || !FIndexValid || !blobs_sound) return;
  try {
    std::vector<uint8_t> scratch = Bytes;
    if (!C.VerifyTextIndexKeys(scratch.data(), Number)) FIndexValid = false;
  } catch (const std::exception&) {
    FIndexValid = false;
  }
}

void TTableRepair::CheckIndexKeys(int32_t Number, const std::vector<uint8_t>& Bytes) {
  try {
    FKeyCheck->AddRecord(Bytes.data(), Number);
  } catch (const std::exception&) {
    FIndexValid = false;
  }
  SelectIndex(kNoIndexPos);
}

void TTableRepair::CheckCollectedKeys(int32_t ExpectedCount, const std::string* Step) {
  const uint8_t count = C.IndexCount();
  uint16_t reported = 0;
  for (uint8_t pos : FPositions) {
    if (!FIndexValid) break;
    try {
      if (!FKeyCheck->CheckIndex(pos, ExpectedCount)) FIndexValid = false;
    } catch (const std::exception&) {
      FIndexValid = false;
    }
    if (Step != nullptr && count > 0) StepProgress(*Step, pos, count, reported);
  }
  SelectIndex(kNoIndexPos);
  if (Step != nullptr && count > 0 && reported != 100) Progress(*Step, 100);
}

bool TTableRepair::CheckBlobFields(int32_t Number, int32_t ID, std::vector<uint8_t>& Bytes) {
  bool sound = true;
  for (const TFieldDefinition* field : FBlobFields) {
    const int32_t signature = C.GetBlobSignature(field->FieldNum, Bytes.data(), true);  // bounds the field
    uint8_t* value = Bytes.data() + field->Offset;
    int32_t first = GetLEInt32(value + 1);
    const bool blank = value[0] == 0;
    const bool out_of_file = first < 0 || first > FBlocksUsed;
    if (out_of_file || (first == 0 && !blank)) {
      Log("Invalid BLOB offset into BLOB file for physical record # " + Num(Number) +
          (!FWrites ? " (logical record ID of " + Num(ID) + ")" : "(logical record ID of " + Num(ID) + "), error fixed"));
      first = 0;
      sound = false;
    } else if (first != 0 && !CheckBlobChain(first, ID, Number, signature)) {
      sound = false;
    }
    if (!FWrites) continue;
    PutLEInt32(value + 1, first);
    if (first == 0) value[0] = 0;
  }
  return sound;
}

// ---- BLOB chains -----------------------------------------------------------------------------------

bool TTableRepair::Claim(int32_t Block) {
  if (FBlockOffsetBitmap.BitSet(Block)) return false;
  FBlockOffsetBitmap.SetBit(Block);
  return true;
}

bool TTableRepair::CheckBlobChain(int32_t& FirstBlock, int32_t RecordID, int32_t RecordNum, int32_t Signature) {
  if (FirstBlock == 0) return true;
  const auto fail = [&](const std::string& Text) {
    Log(RecordLine(Text, RecordNum, RecordID));
    return false;
  };
  // The chains of records in physical order mostly lie in the file's
  // order: a miss reads the blocks after it with the same read.
  const int32_t read_ahead = TBufferedFile::kMaxRunReadBytes / std::max<int32_t>(C.BlobBlockSize(), 1);
  int64_t total = 0;
  {
    THeldBlock first(C, FirstBlock, read_ahead);
    if (first->Signature() != Signature) {
      if (!FOptions.FixBlobSignatures) {
        if (FWrites) FirstBlock = 0;
        return fail("Invalid BLOB offset in BLOB file for physical record # ");
      }
      if (FWrites) first->SetSignature(Signature);
    }
    // A block another chain claimed keeps its links.
    if (!Claim(FirstBlock)) {
      if (FWrites) FirstBlock = 0;
      return fail("Invalid BLOB offset in BLOB file for physical record # ");
    }
    total = first->TotalLength();
    if (FWrites) first->SetPrevNumber(0);
  }
  // Blocks past the value's total are spare: the BLOB writer keeps a
  // chain's blocks for reuse when a value shrinks or is emptied. They are
  // walked and claimed, not counted.
  bool sound = true;
  const int64_t buffer_size = C.DataTable().BlobBlockBufferSize();
  int64_t sum = 0;
  int32_t current = FirstBlock;
  for (;;) {
    THeldBlock block(C, current, read_ahead);
    if (sum < total) {
      const int64_t expected = std::min(buffer_size, total - sum);
      if (block->Length() != expected) {
        sound = fail("Invalid block size in BLOB file for physical record # ");
        if (FWrites) block->SetLength(static_cast<uint16_t>(expected));
      }
      sum += !FWrites ? block->Length() : expected;
    }
    const int32_t next = block->NextNumber();
    if (next == 0) break;
    const char* broken = nullptr;
    if (next < 0 || next > FBlocksUsed) {
      broken = "Invalid intra-block pointer in BLOB file for physical record # ";
    } else if (!Claim(next)) {
      broken = "Recursive intra-block pointer in BLOB file for physical record # ";
    }
    if (broken != nullptr) {
      sound = fail(broken);
      if (FWrites) block->SetNextNumber(0);
      break;
    }
    if (FWrites) THeldBlock(C, next)->SetPrevNumber(current);
    current = next;
  }
  if (sum == total) return sound;
  if (FWrites) THeldBlock(C, FirstBlock)->SetTotalLength(static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX)));
  return fail("BLOB size mismatch in BLOB file for physical record # ");
}

// ---- Record IDs, indexes, counters ---------------------------------------------------------------

// New IDs go above every ID the records hold and above LastRecordID; past
// the largest ID the first unused ones are taken.
void TTableRepair::AssignNewRecordIDs() {
  TDataTable& table = C.DataTable();
  const int32_t last = table.GetLastRecordID();
  FBadNextRecordID = last < FLargestID || last == INT32_MAX;
  FOldLastRecordID = last;
  int64_t next = std::max<int64_t>(FLargestID, last == INT32_MAX ? 0 : last);
  for (int32_t number : FNeedNewID) {
    do {
      next = next >= INT32_MAX ? 1 : next + 1;
    } while (FRecordIDs.count(static_cast<int32_t>(next)) != 0);
    const auto id = static_cast<int32_t>(next);
    FRecordIDs.insert(id);
    FLargestID = std::max(FLargestID, id);
    if (!FWrites) continue;
    THeldRecord record(C, number);
    record->SetID(id);
    // A key on the record ID now differs from the index's.
    FIndexValid = false;
  }
  if (FWrites && (FBadNextRecordID || !FNeedNewID.empty())) table.SetLastRecordID(FLargestID);
}

// The last span's keys, and every tree's count of the live records.
void TTableRepair::CheckIndexTrees() {
  const std::string step = Title("Verifying index data", "Repairing index data");
  if (FLiveCount > 0) return CheckCollectedKeys(FLiveCount, &step);
  if (C.IndexCount() > 0) Progress(step, 100);
}

void TTableRepair::RebuildIndexes() {
  // An index found broken makes the result false also when the rebuild
  // was asked for anyway.
  if (!FIndexValid) FResult = false;
  if (!FWrites) {
    Log("Indexes do not match record data and are invalid");
    return;
  }
  if (!FForceIndexRebuild) Log("Indexes do not match record data and are invalid, starting to fix indexes");
  // The emptied index file loses the parameter pages: they are written
  // again at the close.
  plat::TStringList words;
  const TLocaleStringList& stored = C.TextStopWords();
  for (int i = 0; i < stored.Count(); ++i) words.Add(stored.Strings(i));
  C.SetTextIndexParams(&words, C.TextSpaceChars(), C.TextIncludeChars());
  C.DataTable().EmptyIndex();
  const std::string step = FForceIndexRebuild ? "Rebuilding indexes" : "Repairing indexes";
  uint16_t reported = 0;
  if (!RebuildSorted(step, reported)) {
    for (int32_t n = 1; n <= FRecordsUsed; ++n) {
      std::vector<uint8_t> bytes = RecordCopy(C, n);
      if (bytes[0] != kRecordDeleted) RebuildRecordKeys(n, bytes);
      StepProgress(step, n, FRecordsUsed, reported);
    }
  }
  if (reported != 100) Progress(step, 100);
  SelectIndex(kNoIndexPos);
  if (FForceIndexRebuild) return;
  Log("Invalid indexes fixed");
  FResult = false;
}

// Where every record's keys can be built and no unique index would hold a
// key twice, the indexes are built from their sorted keys. Otherwise (false)
// the emptied indexes are left to the visit of every record, which reports
// and fixes each record that fails.
bool TTableRepair::RebuildSorted(const std::string& Step, uint16_t& Reported) {
  try {
    TSortedIndexBuild build(C, FPositions, {.CheckUnique = true, .ExpectedRecords = FLiveCount});
    for (int32_t n = 1; n <= FRecordsUsed && !build.Refused(); ++n) {
      const std::vector<uint8_t> bytes = RecordCopy(C, n);
      if (bytes[0] != kRecordDeleted) build.AddRecord(bytes.data(), n);
      StepProgress(Step, n, FRecordsUsed, Reported);
    }
    if (!build.Build()) return false;
  } catch (const std::exception&) {
    SelectIndex(kNoIndexPos);
    C.DataTable().EmptyIndex();
    return false;
  }
  for (int32_t n = 1; n <= FRecordsUsed; ++n) {
    std::vector<uint8_t> bytes = RecordCopy(C, n);
    if (bytes[0] == kRecordDeleted) continue;
    try {
      C.AddStoredTextIndexKeys(bytes.data(), n);
    } catch (const std::exception& e) {
      Log("Unexpected error '" + std::string(e.what()) + "' during rebuild of index keys" + KeysWhere(n, bytes) +
          "continuing with repair");
      FResult = false;
    }
  }
  return true;
}

std::string TTableRepair::KeysWhere(int32_t Number, const std::vector<uint8_t>& Bytes) const {
  const int32_t id = TDataCursor::GetRecordID(Bytes.data());
  return " for physical record # " + Num(Number) + " (logical record ID of " + Num(id) + "), ";
}

void TTableRepair::RebuildRecordKeys(int32_t Number, std::vector<uint8_t>& Bytes) {
  const std::string where = KeysWhere(Number, Bytes);
  try {
    for (uint8_t pos : FPositions) {
      if (!C.GetIndexKeyUnique(pos)) continue;
      SelectIndex(pos);
      std::fill(FKey.begin(), FKey.end(), 0);
      C.GetKeyValues(Bytes.data(), FKey.data());
      if (C.KeyExists(FKey.data())) C.RaiseDuplicateKey();
    }
    for (uint8_t pos : FPositions) {
      SelectIndex(pos);
      std::fill(FKey.begin(), FKey.end(), 0);
      C.GetKeyValues(Bytes.data(), FKey.data());
      C.InsertKey(FKey.data(), Number);
    }
    SelectIndex(kNoIndexPos);
    C.AddStoredTextIndexKeys(Bytes.data(), Number);
    return;
  } catch (const ENIMBRAEngineError& e) {
    SelectIndex(kNoIndexPos);
    if (e.ErrorCode() != NIMBRA_KEYVIOL) {
      Log("Unexpected error '" + std::string(e.what()) + "' during rebuild of index keys" + where + "continuing with repair");
      FResult = false;
      return;
    }
  } catch (const std::exception& e) {
    SelectIndex(kNoIndexPos);
    Log("Unexpected error '" + std::string(e.what()) + "' during rebuild of index keys" + where + "continuing with repair");
    FResult = false;
    return;
  }
  Log("Error rebuilding index keys" + where + "error fixed but physical record deleted");
  FResult = false;
  try {
    C.DiscardRecord(Number);
    --FLiveCount;
  } catch (const std::exception& e) {
    Log("Unexpected error '" + std::string(e.what()) + "' during rebuild of index keys" + where + "continuing with repair");
  }
}

void TTableRepair::CheckCounters() {
  TDataTable& table = C.DataTable();
  const std::string fixed = !FWrites ? "" : kFixed;
  if (FBadNextRecordID) {
    Log("Invalid next available record ID of " + Num(FOldLastRecordID) + fixed);
    FResult = false;
  }
  const int32_t last_auto_inc = table.GetLastAutoIncID();
  if (last_auto_inc < FLargestAutoInc || last_auto_inc == INT32_MAX) {
    Log("Invalid next available auto-increment value of " + Num(last_auto_inc) + fixed);
    if (FWrites) table.SetLastAutoIncID(FLargestAutoInc);
    FResult = false;
  }
  const int32_t count = table.RecordCount();
  if (count == FLiveCount) return;
  if (FRecoverDeleted) {
    Log("Record count adjusted to reflect undeleted records");
  } else {
    Log("Invalid total record count of " + Num(count) + fixed);
  }
  if (FWrites) table.SetRecordCount(FLiveCount);
  FResult = false;
}

// ---- Helpers ---------------------------------------------------------------------------------------

std::string TTableRepair::RecordLine(const std::string& Text, int32_t Number, int32_t ID) const {
  return Text + Num(Number) + " (logical record ID of " + Num(ID) + ")" + (!FWrites ? "" : ", error fixed");
}

void TTableRepair::Log(const std::string& Line) { C.DoLog(Line); }

void TTableRepair::Progress(const std::string& Step, uint16_t Percent) { C.DoSteppedProgress(Step, Percent); }

void TTableRepair::StepProgress(const std::string& Step, int64_t Done, int64_t Total, uint16_t& Reported) {
  if (Total <= 0) return;
  const auto percent = static_cast<uint16_t>(std::clamp<int64_t>(Done * 100 / Total, 0, 100));
  const uint16_t step = std::max<uint16_t>(C.ProgressPercent(), 1);
  if (percent < Reported + step) return;
  Reported = percent;
  Progress(Step, percent);
}

void TTableRepair::SelectIndex(uint8_t Position) { C.InternalSetIndexPos(Position); }

}  // namespace nimbra
