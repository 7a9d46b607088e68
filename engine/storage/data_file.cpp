/*
 * Holds a table's header and field definitions in memory, in FHeader and FFieldDefinitions, and
 * moves them between memory and file on request. Opening reads and checks the header first,
 * because its field count, encryption flag and digest decide how the definitions behind it are
 * read. Most setters only change memory and mark it dirty; WriteHeader and WriteFieldDefinitions
 * later carry the changes to the file. The block cache in the base class asks this code for record
 * length, block count and limits, all derived from FHeader, so the header must be right before
 * records are touched.
 */
#include "engine/storage/data_file.h"

#include <algorithm>

#include "engine/storage/storage_engine.h"
#include "engine/storage/storage_table.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/storage_cursor.h"
#include "engine/storage/data_header_check.h"
#include "engine/storage/data_lock_ranges.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/table_file_bounds.h"
#include "engine/util/buffers.h"
#include "engine/util/locale_compare.h"
#include "platform/rtl/clock.h"

namespace nimbra {

namespace {

constexpr uint8_t kCurrentVersion = 6;
constexpr uint8_t kBlobType = 3;
// UpdateHeader cuts a longer description to this many bytes.
constexpr size_t kDescriptionCapacity = 100;
// Memory a cached record costs beyond its own bytes; MaxBufferCount adds it to BufferSize when it
// divides the memory budget.
constexpr int64_t kRecordBufferOverhead = sizeof(TRecord);

TFieldDefinition ImplicitField(uint16_t Number, const char* Name, uint8_t DataType, uint8_t SubType,
                               uint16_t Length, uint16_t DataSize, uint16_t Offset) {
  TFieldDefinition field;
  field.FieldNum = Number;
  field.FieldName = Name;
  field.DataType = DataType;
  field.SubType = SubType;
  field.Length = Length;
  field.DataSize = DataSize;
  field.Offset = Offset;
  return field;
}

}  // namespace

// The two implicit fields lie inside the fixed start of each record: RecordID takes bytes 5 to 8
// and RecordHash bytes 9 to 24. They are members, not entries of FFieldDefinitions, so they take
// no position and do not count in FieldCount.
TDataFile::TDataFile(TStorageTable& Table)
    : TBufferedFile(Table),
      FRecordIDField(ImplicitField(kRecordIDFieldNum, "RecordID", 6, 0, 0, 4, 5)),
      FRecordHashField(ImplicitField(kRecordHashFieldNum, "RecordHash", 9, 100, 16, 16, 9)) {}

void TDataFile::RaiseTableError(uint16_t Code) {
  DataEngine().RaiseError(Code, {.DatabaseName = ProperDataDirectoryName(), .TableName = TableName()});
}

void TDataFile::ResetHeader() {
  FHeader = TDataHeader{};
  FFieldDefinitions.clear();
  FFieldsAreDirty = false;
}

// ---- Opening and closing ---------------------------------------------------------

void TDataFile::CreateFile() {
  // Once the base has created the file, the new header exists only in memory, marked dirty.
  // RecordLength gets its value later, from SetFieldDefinitions.
  TEngineFile::CreateFile();
  ResetHeader();
  FHeader.VersionNum = kCurrentVersion;
  FHeader.FileSignature = DataEngine().SignatureDigest();
  // Record numbers start at 1, so this makes IOBlocksUsed 0 for an empty table.
  FHeader.NextEndingRecord = 1;
  MarkHeaderDirty();
  InitializeBuffers();
}

void TDataFile::OpenFile() {
  // A second open returns at once and keeps the header in memory, including changes not yet
  // written.
  if (IsOpen()) return;
  TBufferedFile::OpenFile();
  ResetHeader();
  try {
    ReadHeader();
    // The header has to pass before ReadFieldDefinitions uses its FieldCount to size a read.
    if (uint16_t code = CheckDataHeaderOnOpen(DataEngine(), FHeader)) RaiseTableError(code);
    // The digest is verified before the definitions are deciphered; with the wrong password they
    // would decode to nonsense.
    if (FHeader.Encrypted) Table().VerifyDigest(FHeader.Digest);
    ReadFieldDefinitions();
  } catch (...) {
    // InitializeBuffers has not run yet, so the file is closed at the TEngineFile level. The reset
    // then drops whatever was half read before the error goes on to the caller.
    TEngineFile::CloseFile();
    ResetHeader();
    throw;
  }
  InitializeBuffers();
}

void TDataFile::CloseFile() {
  // Pointers handed out by the GetFieldDefinition methods to entries of this vector end here.
  // FHeader is not reset, so HeaderSize, which uses FHeader.FieldCount and not the vector's size,
  // still gives the right offset while the base closes.
  FFieldDefinitions.clear();
  TBufferedFile::CloseFile();
}

// ---- Block cache values ----------------------------------------------------------

std::unique_ptr<TBuffer> TDataFile::NewBuffer() {
  // Checked before each allocation, so a record length too small for the fixed part never becomes
  // a buffer.
  if (CheckRecordLength(FHeader.RecordLength) != 0) RaiseBuffersCorrupt();
  return NewSlabBuffer<TRecord>(BufferSize());
}

void TDataFile::RaiseBuffersCorrupt() { RaiseTableError(NIMBRA_FILECORRUPT); }

int32_t TDataFile::ReadAheadCount(TStorageCursor* Cursor, uint8_t Direction) {
  return Cursor != nullptr ? Cursor->CalcReadAheadCount(ReadAheadBuffers(), Direction) : 1;
}

void TDataFile::CheckFileFull() {
  // With a maximum of N records, the table is full once N are used, so record N is the last one. A
  // file of exactly the maximum size still passes; only a larger one is refused.
  if (IOBlocksUsed() >= DataEngine().MaximumNumRecords() || FileSize() > DataEngine().MaximumFileSize())
    RaiseTableError(NIMBRA_TABLEFULL);
}

void TDataFile::IncBlocksUsed() {
  ++FHeader.NextEndingRecord;
  MarkHeaderDirty();
}

int32_t TDataFile::MaxBufferCount() {
  const TStorageEngine& engine = DataEngine();
  int64_t count = engine.MaxDataBufferCount();
  // The memory budget is divided by the full cost of one buffer. While the record length is still
  // 0, the engine's count limit is used alone.
  if (BufferSize() > 0) count = engine.MaxDataBufferSize() / (BufferSize() + kRecordBufferOverhead);
  count = std::min<int64_t>(count, engine.MaxDataBufferCount());
  // This floor comes after the engine's limits and may exceed them. If a record and its overhead
  // take 1,024 bytes, a result table gets at least 16,777,216 / 1,024 = 16,384 buffers.
  if (FResultSetCache && BufferSize() > 0)
    count = std::max<int64_t>(count, kResultSetCacheBytes / (BufferSize() + kRecordBufferOverhead));
  return static_cast<int32_t>(std::clamp<int64_t>(count, 1, INT32_MAX));
}

int32_t TDataFile::ClusterSize() {
  constexpr int32_t kClusterBytes = 4096;
  // Records of 100 bytes give 4096 / 100 = 40; records of 8,000 bytes give 0, raised to 1. The
  // inner max keeps a record length of 0 from dividing by zero.
  return std::max(kClusterBytes / std::max(IOBlockSize(), 1), 1);
}

int32_t TDataFile::BufferObjectSize() { return static_cast<int32_t>(kRecordBufferOverhead); }

void TDataFile::DecodeRunBlock(uint8_t* Bytes) {
  // Deciphers exactly one record in place, the same unit AppendRecords enciphers.
  if (FHeader.Encrypted) Table().Decrypt(Bytes, static_cast<size_t>(FHeader.RecordLength));
}

void TDataFile::AppendRecords(const uint8_t* Records, int32_t Count) {
  // AppendBlocks takes the bytes for the file and the plain records separately; without encryption
  // both are the same memory.
  if (!FHeader.Encrypted || Count <= 0) return AppendBlocks(Records, Records, Count);
  const size_t length = FHeader.RecordLength;
  // The caller's records are const and must stay plain, so a copy is enciphered. The copy is a
  // member, which lets later calls reuse its capacity.
  FEnciphered.assign(Records, Records + static_cast<size_t>(Count) * length);
  // One call per record, not one for the whole run, so that a single record can later be read and
  // deciphered alone.
  for (int32_t i = 0; i < Count; ++i) Table().Encrypt(FEnciphered.data() + static_cast<size_t>(i) * length, length);
  AppendBlocks(FEnciphered.data(), Records, Count);
}

// A quarter of the cache, so reading ahead cannot claim all of it; a capacity of 3 gives 0, raised
// to 1.
int32_t TDataFile::ReadAheadBufferCount() { return std::max(BufferCapacity() / 4, 1); }

int64_t TDataFile::HeaderSize() {
  // The offset of record 1: with 10 fields, 512 + 7,680 = 8,192.
  return static_cast<int64_t>(kDataHeaderSize) + static_cast<int64_t>(kFieldDefinitionSize) * FHeader.FieldCount;
}

// ---- Header ------------------------------------------------------------------------

void TDataFile::ReadHeaderBytes() {
  uint8_t bytes[kDataHeaderSize];
  {
    TEngineFileSection section(*this);
    Seek(0, 0);
    Read(bytes, kDataHeaderSize, false);
  }
  // Replaces the whole header, so any header change not yet written is lost; write or save it
  // before calling.
  FHeader = DecodeDataHeader(bytes);
  FHeader.IsDirty = false;
  NoteLayoutOnDisk();
}

void TDataFile::ReadHeader() { ReadHeaderBytes(); }

std::optional<TBufferedFile::THeaderLayout> TDataFile::HeaderLayout() const {
  TDataHeader header = FHeader;
  // The stamp and the time change with every header write, so they are zeroed in a copy. Two
  // headers that differ only in these values then encode to the same bytes.
  header.UpdateStamp = 0;
  header.LastUpdated = 0;
  header.IsDirty = false;
  THeaderLayout layout;
  EncodeDataHeader(header, layout.data());
  return layout;
}

bool TDataFile::WriteHeader(bool ForceHeader) {
  if (!ForceHeader && !FHeader.IsDirty) return false;
  // Another user of the file notices the write by this new stamp, through CheckForChanges.
  FHeader.UpdateStamp = IncrementCounter(FHeader.UpdateStamp);
  FHeader.LastUpdated = plat::Now() - kLastUpdatedOffset;
  NoteHeaderWrite();
  uint8_t bytes[kDataHeaderSize];
  EncodeDataHeader(FHeader, bytes);
  {
    TEngineFileSection section(*this);
    Seek(0, 0);
    Write(bytes, kDataHeaderSize);
  }
  NoteLayoutOnDisk();
  Table().SetWrittenTo(true);
  // Cleared only after the write has returned; if it throws, the header stays dirty and a later
  // call tries again.
  FHeader.IsDirty = false;
  return true;
}

// Does not mark the header dirty. WriteHeader increments the stamp before storing it, so a value
// of 7 set here reaches the file as 8.
void TDataFile::SetUpdateStamp(int32_t Value) { FHeader.UpdateStamp = Value; }

void TDataFile::UpdateHeaderStamp() {
  FHeader.UpdateStamp = IncrementCounter(FHeader.UpdateStamp);
  MarkHeaderDirty();
  Table().SetWrittenTo(true);
}

void TDataFile::ClearHeader() {
  TBufferedFile::ClearHeader();
  // Only counters are reset: field layout, record length, encryption and description stay, so the
  // emptied table keeps its structure.
  FHeader.UpdateStamp = 0;
  FHeader.NextFreeRecord = 0;
  FHeader.LastRecordID = 0;
  FHeader.LastAutoIncID = 0;
  FHeader.RecordCount = 0;
  FHeader.NextEndingRecord = 1;
  MarkHeaderDirty();
}

void TDataFile::CheckHeader() {
  if (uint16_t code = CheckDataHeader(FHeader, FFieldDefinitions, GetSize())) RaiseTableError(code);
}

bool TDataFile::RepairHeader(TStorageCursor* Cursor, bool VerifyOnly) {
  FHeaderRepairRefused = false;
  const auto log = [Cursor](const std::string& Line) {
    if (Cursor != nullptr) Cursor->DoLog(Line);
  };
  // Verify, and a repair that cannot tell the field layout, work on copies:
  // nothing they recompute may reach the file.
  TDataHeader header = FHeader;
  std::vector<TFieldDefinition> fields = FFieldDefinitions;
  if (VerifyOnly) return RepairDataHeader(header, fields, GetSize(), THeaderRepairMode::Verify, log).Sound;
  std::vector<std::string> lines;
  // Lines are collected, not logged at once, because only the finished run tells whether the
  // repair will be kept.
  const TDataHeaderRepair result = RepairDataHeader(header, fields, GetSize(), THeaderRepairMode::Repair,
                                                    [&lines](const std::string& Line) { lines.push_back(Line); });
  if (result.Unfixable) {
    FHeaderRepairRefused = true;
    // The repair run may have altered the copies, so the refusal pass starts again from the
    // untouched members and logs what is really in the file.
    header = FHeader;
    fields = FFieldDefinitions;
    RepairDataHeader(header, fields, GetSize(), THeaderRepairMode::Refuse, log);
    return false;
  }
  for (const std::string& line : lines) log(line);
  FHeader = header;
  FFieldDefinitions = std::move(fields);
  if (result.CutBytes > 0) {
    TEngineFileSection section(*this);
    // A zero-byte write at the new end does the cutting. With 2 fields and 10 records of 100 bytes
    // the file should end at 512 + 1,536 + 1,000 = 3,048; at a size of 3,088, CutBytes is 40 and
    // the seek goes to 3,048.
    Seek(GetSize() - result.CutBytes, 0);
    Write(nullptr, 0);
  }
  // Without this, WriteFieldDefinitions would return early and the repaired definitions would stay
  // in memory only.
  FFieldsAreDirty = true;
  MarkHeaderDirty();
  WriteHeader(true);
  WriteFieldDefinitions();
  return result.Sound;
}

bool TDataFile::CheckForChanges() {
  const int32_t before = FHeader.UpdateStamp;
  ReadHeaderBytes();
  // Compared for inequality, not order, because the counter starts over after its largest value.
  // FHeader now holds the file's header whether or not it changed.
  return FHeader.UpdateStamp != before;
}

void TDataFile::SaveHeaderStateTo(std::vector<uint8_t>& State) {
  State.resize(kDataHeaderSize);
  EncodeDataHeader(FHeader, State.data());
}

void TDataFile::RestoreHeaderState(const std::vector<uint8_t>& State) {
  // A state shorter than a full header is ignored and FHeader stays as it was. Field definitions
  // are not part of the state.
  if (State.size() >= kDataHeaderSize) FHeader = DecodeDataHeader(State.data());
}

void TDataFile::UpdateHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
                             bool NewEncrypted, const std::array<uint8_t, 16>& NewDigest,
                             const std::string& NewDescription, int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
                             int32_t NewLastAutoIncID) {
  FHeader.LocaleID = NewLocaleID;
  FHeader.UserMajorVersion = NewUserMajorVersion;
  FHeader.UserMinorVersion = NewUserMinorVersion;
  // WriteFieldDefinitions reads this flag to decide whether to encipher, so it must be set before
  // the definitions are written.
  FHeader.Encrypted = NewEncrypted;
  FHeader.Digest = NewDigest;
  FHeader.Description = NewDescription.substr(0, kDescriptionCapacity);
  FHeader.IndexPageSize = NewIndexPageSize;
  FHeader.BlobBlockSize = NewBlobBlockSize;
  FHeader.LastAutoIncID = NewLastAutoIncID;
  MarkHeaderDirty();
}

double TDataFile::LastUpdated() const { return FHeader.LastUpdated + kLastUpdatedOffset; }

// ---- Field definitions -------------------------------------------------------------

void TDataFile::SetFieldDefinitions(const std::vector<TFieldDefinition>& Definitions) {
  // All limits are checked before any member changes, so a refused set leaves the old definitions
  // and header intact.
  if (Definitions.size() > kMaxFieldCount) RaiseTableError(NIMBRA_HEADERCORRUPT);
  int blobs = 0;
  int32_t length = kRecordFixedSize;
  for (const TFieldDefinition& field : Definitions) {
    if (field.DataType == kBlobType && ++blobs > kMaxBlobFieldCount) RaiseTableError(NIMBRA_BLOBLIMIT);
    // A stored field takes one byte more than its DataSize; an expression field takes no room in
    // the record. DataSize 4 and 20 add 5 + 21 = 26 bytes.
    if (!field.ExpressionField) length += field.DataSize + 1;
  }
  // Rounding comes before the limit check. A sum of 65,529 becomes 65,536 and is refused, so the
  // longest record is 65,528 bytes, which still fits the 16-bit RecordLength.
  length = RoundUpToMultiple(length, 8);
  if (length > kMaxRecordLength) RaiseTableError(NIMBRA_RECTOOBIG);
  FFieldDefinitions = Definitions;
  FHeader.FieldCount = static_cast<uint16_t>(Definitions.size());
  FHeader.BlobFieldCount = static_cast<uint16_t>(blobs);
  FHeader.RecordLength = static_cast<uint16_t>(length);
  MarkHeaderDirty();
  FFieldsAreDirty = true;
}

void TDataFile::ReadFieldDefinitions() {
  const size_t count = FHeader.FieldCount;
  std::vector<uint8_t> bytes(count * kFieldDefinitionSize);
  if (!bytes.empty()) {
    TEngineFileSection section(*this);
    Seek(kDataHeaderSize, 0);
    Read(bytes.data(), static_cast<int32_t>(bytes.size()), false);
  }
  // Deciphered as one unit, since WriteFieldDefinitions enciphers it as one; going definition by
  // definition would not match.
  if (FHeader.Encrypted) Table().Decrypt(bytes.data(), bytes.size());
  FFieldDefinitions.clear();
  FFieldDefinitions.reserve(count);
  for (size_t i = 0; i < count; ++i)
    FFieldDefinitions.push_back(DecodeFieldDefinition(bytes.data() + i * kFieldDefinitionSize));
  FFieldsAreDirty = false;
}

bool TDataFile::WriteFieldDefinitions() {
  if (!FFieldsAreDirty) return false;
  std::vector<uint8_t> bytes(FFieldDefinitions.size() * kFieldDefinitionSize);
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i)
    EncodeFieldDefinition(FFieldDefinitions[i], bytes.data() + i * kFieldDefinitionSize);
  // Only the encoded bytes are enciphered; FFieldDefinitions stays plain and usable.
  if (FHeader.Encrypted) Table().Encrypt(bytes.data(), bytes.size());
  if (!bytes.empty()) {
    TEngineFileSection section(*this);
    Seek(kDataHeaderSize, 0);
    Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  if (Table().ForceBufferFlush()) Flush();
  FFieldsAreDirty = false;
  return true;
}

TFieldDefinition* TDataFile::GetFieldDefinitionByPos(uint16_t FieldIndex) {
  if (FieldIndex == kRecordIDFieldNum) return &FRecordIDField;
  if (FieldIndex == kRecordHashFieldNum) return &FRecordHashField;
  // Positions count from 1 while the vector counts from 0, so 0 is never a valid position.
  if (FieldIndex == 0 || FieldIndex > FFieldDefinitions.size()) return nullptr;
  return &FFieldDefinitions[FieldIndex - 1];
}

TFieldDefinition* TDataFile::GetFieldDefinitionByNumber(uint16_t FieldNum) {
  if (FieldNum == kRecordIDFieldNum) return &FRecordIDField;
  if (FieldNum == kRecordHashFieldNum) return &FRecordHashField;
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i) {
    if (FFieldDefinitions[i].FieldNum == FieldNum) {
      // A field's number can differ from its position, so the position is set from where the field
      // was found.
      FFieldDefinitions[i].FieldPos = static_cast<uint16_t>(i + 1);
      return &FFieldDefinitions[i];
    }
  }
  return nullptr;
}

TFieldDefinition* TDataFile::GetFieldDefinitionByName(const std::string& NameOfField) {
  const uint16_t number = GetFieldNumber(NameOfField);
  if (number == 0) return nullptr;
  TFieldDefinition* field = GetFieldDefinitionByPos(number);
  // GetFieldNumber returned a position inside the vector, so field is not null here. The implicit
  // fields have no position to set.
  if (number != kRecordIDFieldNum && number != kRecordHashFieldNum) field->FieldPos = number;
  return field;
}

uint16_t TDataFile::GetFieldNumber(const std::string& NameOfField) {
  // The implicit names are tested first, so a table field with the same name cannot be reached by
  // name.
  if (SameTextIgnoreCase(NameOfField, FRecordIDField.FieldName)) return kRecordIDFieldNum;
  if (SameTextIgnoreCase(NameOfField, FRecordHashField.FieldName)) return kRecordHashFieldNum;
  for (size_t i = 0; i < FFieldDefinitions.size(); ++i)
    if (SameTextIgnoreCase(NameOfField, FFieldDefinitions[i].FieldName)) return static_cast<uint16_t>(i + 1);
  return 0;
}

void TDataFile::UpdateFieldDefinitionByPos(uint16_t FieldIndex, const TFieldDefinition& Definition) {
  // A position outside the table is ignored without an error, and nothing becomes dirty.
  if (FieldIndex == 0 || FieldIndex > FFieldDefinitions.size()) return;
  TFieldDefinition& field = FFieldDefinitions[FieldIndex - 1];
  // Only values that do not affect the record layout are copied, so existing records and
  // RecordLength remain valid.
  field.FieldNum = Definition.FieldNum;
  field.FieldName = Definition.FieldName;
  field.SubType = Definition.SubType;
  field.Description = Definition.Description;
  field.Required = Definition.Required;
  field.Minimum = Definition.Minimum;
  field.Maximum = Definition.Maximum;
  field.Default = Definition.Default;
  FFieldsAreDirty = true;
}

// ---- Counters ------------------------------------------------------------------------

void TDataFile::SetRecordCount(int32_t Value) {
  // Setting the same value again does not dirty the header, which spares a needless write; the
  // other counter setters do the same.
  if (FHeader.RecordCount == Value) return;
  FHeader.RecordCount = Value;
  MarkHeaderDirty();
}

void TDataFile::IncRecordCount() {
  ++FHeader.RecordCount;
  MarkHeaderDirty();
}

void TDataFile::DecRecordCount() {
  --FHeader.RecordCount;
  MarkHeaderDirty();
}

int32_t TDataFile::NextFreeRecordNumber() const {
  return FHeader.NextFreeRecord != 0 ? FHeader.NextFreeRecord : FHeader.NextEndingRecord;
}

void TDataFile::SetNextFreeRecordNumber(int32_t Value) {
  if (FHeader.NextFreeRecord == Value) return;
  FHeader.NextFreeRecord = Value;
  MarkHeaderDirty();
}

void TDataFile::SetLastRecordID(int32_t Value) {
  if (FHeader.LastRecordID == Value) return;
  FHeader.LastRecordID = Value;
  MarkHeaderDirty();
}

int32_t TDataFile::NextRecordID() {
  // The ID is stored as the last one used before it is returned, so the next call gives a
  // different one.
  FHeader.LastRecordID = IncrementCounter(FHeader.LastRecordID);
  MarkHeaderDirty();
  return FHeader.LastRecordID;
}

void TDataFile::SetLastAutoIncID(int32_t Value) {
  if (FHeader.LastAutoIncID == Value) return;
  FHeader.LastAutoIncID = Value;
  MarkHeaderDirty();
}

void TDataFile::SetLastBlobSignature(int32_t Value) {
  if (FHeader.LastBlobSignature == Value) return;
  FHeader.LastBlobSignature = Value;
  MarkHeaderDirty();
}

int32_t TDataFile::NextBlobSignature() {
  FHeader.LastBlobSignature = IncrementCounter(FHeader.LastBlobSignature);
  MarkHeaderDirty();
  return FHeader.LastBlobSignature;
}

// ---- Free-record chain -----------------------------------------------------------

void TDataFile::TakeFreeRecord(const TRecord& Record) {
  const int32_t next = Record.NextFreeNumber();
  // With NextEndingRecord 11 and record 4 at the head, links 0 to 10 pass, except 4 itself; 11 is
  // past the last record. A record linked to itself would be handed out again and again.
  const bool link_sound = next == 0 || (next > 0 && next < FHeader.NextEndingRecord && next != Record.Number());
  // Raised before the head moves, so a bad link leaves the header unchanged.
  if (Record.Status() != kRecordDeleted || !link_sound) RaiseBuffersCorrupt();
  SetNextFreeRecordNumber(next);
}

void TDataFile::FreeRecord(TRecord& Record) {
  Record.SetStatus(kRecordDeleted);
  // The old head must be stored in the record before the head is replaced, or the rest of the
  // chain is lost. With head 7, freeing record 3 links 3 to 7 and makes 3 the head; on an empty
  // chain the link is 0, which marks the end.
  Record.SetNextFreeNumber(FHeader.NextFreeRecord);
  SetNextFreeRecordNumber(Record.Number());
}

// ---- Locks ---------------------------------------------------------------------------

namespace {
bool LockOn(TEngineFile& File, const TLockRegion& Region, bool LockIt) {
  return File.LockRegion(Region.Offset, Region.Length, LockIt);
}
}  // namespace

bool TDataFile::LockRecord(int32_t RecordToLock) {
  return LockOn(*this, RecordLockRegion(DataEngine(), RecordToLock), true);
}
bool TDataFile::UnlockRecord(int32_t RecordToUnlock) {
  // The region is computed just as in LockRecord, so the unlock covers exactly the bytes that were
  // locked.
  return LockOn(*this, RecordLockRegion(DataEngine(), RecordToUnlock), false);
}
// Record n's byte lies below record n - 1's: Last's byte starts the run.
bool TDataFile::LockRecords(int32_t First, int32_t Last) {
  // Records 5 to 8 give a run of 4 bytes starting at record 8's offset. Last is widened to 64 bits
  // first so the count cannot overflow.
  return LockBytes(RecordLockRegion(DataEngine(), Last).Offset, static_cast<int64_t>(Last) - First + 1);
}
bool TDataFile::UnlockRecords(int32_t First, int32_t Last) {
  return UnlockBytes(RecordLockRegion(DataEngine(), Last).Offset, static_cast<int64_t>(Last) - First + 1);
}
bool TDataFile::LockTable() { return LockOn(*this, TableLockRegion(DataEngine()), true); }
bool TDataFile::UnlockTable() { return LockOn(*this, TableLockRegion(DataEngine()), false); }
bool TDataFile::LockSemaphore(int32_t SemaphoreToLock) {
  return LockOn(*this, SemaphoreLockRegion(DataEngine(), SemaphoreToLock), true);
}
bool TDataFile::UnlockSemaphore(int32_t SemaphoreToUnlock) {
  return LockOn(*this, SemaphoreLockRegion(DataEngine(), SemaphoreToUnlock), false);
}

// ---- A remote table --------------------------------------------------------------------------

void TDataFile::TakeRemoteHeader(TDataHeader Header, std::vector<TFieldDefinition> Definitions) {
  FHeader = std::move(Header);
  // The values came from the server and there is no local file to write them to, so nothing may
  // count as pending.
  FHeader.IsDirty = false;
  FFieldDefinitions = std::move(Definitions);
  FFieldsAreDirty = false;
}

void TDataFile::SetVariableTableInfo(const TVariableTableInfo& Info) {
  // Added as unsigned because a signed overflow would be undefined. 40 records used gives 41, and
  // IOBlocksUsed returns 40 again.
  FHeader.NextEndingRecord = static_cast<int32_t>(static_cast<uint32_t>(Info.RecordsUsed) + 1);
  FHeader.LastAutoIncID = Info.LastAutoIncID;
  // Stored in the same form as in a file header, so LastUpdated() adds the offset back and returns
  // the time the server sent.
  FHeader.LastUpdated = Info.LastUpdated - kLastUpdatedOffset;
  FHeader.RecordCount = Info.RecordCount;
}

}  // namespace nimbra
