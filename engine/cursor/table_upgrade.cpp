/*
 * Brings a local table's files from an older table version to the current one, or passes the
 * request on when the cursor is remote. TTableUpgrade::Run drives one TUpgradeRun, which loads the
 * old files through a reader, writes converted data, index and BLOB files under a temporary name,
 * repairs that table and swaps it into place. The reader, the password and the converted field
 * list are shared by the writing steps, so loading, password and field conversion must come first,
 * in that order. The old files are opened read-only, and the new bytes go to the temporary table
 * until the swap.
 */
#include "engine/cursor/table_upgrade.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_password.h"
#include "engine/core/data_session.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/core/ignoring_errors.h"
#include "engine/core/locales.h"
#include "engine/core/table_swap.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_repair.h"
#include "engine/cursor/table_rewrite.h"
#include "engine/storage/blob_records.h"
#include "engine/storage/data_records.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/index_definitions.h"
#include "engine/storage/index_records.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/old_table_conversion.h"
#include "engine/storage/old_table_reader.h"
#include "engine/storage/table_file_bounds.h"
#include "engine/util/paths.h"

namespace nimbra {

namespace {

constexpr const char* kVersionText = "4.00";
constexpr const char* kUpgraded = " upgraded to latest table version 4.00";
// Byte offset, inside a parameter page, of the 32-bit link to the next page of the chain;
// WriteIndexFile stores 0 there for the last page.
constexpr size_t kParameterLinkOffset = 7;
constexpr int32_t kNewIndexPageSize = 4096;
// The new files are written in pieces of about this size.
constexpr size_t kWriteChunk = 1 << 20;

// Turns a kind into an index for the three-element arrays below, so the enumerators passed in must
// have the values 0 to 2.
size_t At(TSwapKind Kind) { return static_cast<size_t>(Kind); }

// Rounds up to a multiple of 8 for non-negative values: 508 gives 515 / 8 * 8 = 512, while 512
// stays 512.
int32_t RoundUp8(int32_t Value) { return (Value + 7) / 8 * 8; }

// The untyped pointer must be the TDataCursor that RepairNewTable registers along with this
// function; the cast checks nothing. Lines logged by the repair's own cursor thus come out on the
// cursor being upgraded.
void ForwardLog(void* Cursor, const std::string& Line) { static_cast<TDataCursor*>(Cursor)->DoLog(Line); }

void ForwardStep(void* Cursor, const std::string& Step, uint16_t Percent) {
  static_cast<TDataCursor*>(Cursor)->DoSteppedProgress(Step, Percent);
}

// One new file written front to back.
class TChunkWriter {
 public:
  // The writer keeps a reference, so the file must outlive it. Destruction does not write the
  // buffer out: callers have to call Flush before they close the file, or the tail is lost.
  explicit TChunkWriter(TEngineFile& File) : FFile(File) { FBuffer.reserve(kWriteChunk); }
  // Pieces are appended whole before the size is tested, so a flush can exceed kWriteChunk:
  // 1,048,000 buffered bytes plus a 1,000-byte record go out as one write of 1,049,000.
  void Put(const uint8_t* Bytes, size_t Count) {
    FBuffer.insert(FBuffer.end(), Bytes, Bytes + Count);
    if (FBuffer.size() >= kWriteChunk) Flush();
  }
  void Put(const std::vector<uint8_t>& Bytes) { Put(Bytes.data(), Bytes.size()); }
  void Flush() {
    if (FBuffer.empty()) return;
    // The write lands wherever the seek left the file, so the two stay together in one section.
    TEngineFileSection section(FFile);
    FFile.Seek(FPosition, 0);
    FFile.Write(FBuffer.data(), static_cast<int32_t>(FBuffer.size()));
    FPosition += static_cast<int64_t>(FBuffer.size());
    FBuffer.clear();
  }

 private:
  TEngineFile& FFile;
  std::vector<uint8_t> FBuffer;
  // File offset of the next flush. It counts bytes already written, not those still in the buffer,
  // and starts at 0 because the writer expects a newly created file.
  int64_t FPosition = 0;
};

// The old table's files, open exclusively and read-only while they are read.
class TOldFiles {
 public:
  TOldFiles(TDataEngine& Engine, std::string Prefix, bool InMemory)
      : FEngine(Engine), FPrefix(std::move(Prefix)), FInMemory(InMemory) {}
  ~TOldFiles() { Close(); }
  TOldFiles(const TOldFiles&) = delete;
  TOldFiles& operator=(const TOldFiles&) = delete;

  std::string Name(TSwapKind Kind) const { return FPrefix + SwapKindExtension(FEngine, Kind); }
  bool IsOpen(TSwapKind Kind) const { return FFiles[At(Kind)] && FFiles[At(Kind)]->IsOpen(); }
  bool Exists(TSwapKind Kind) const { return FEngine.FileExists(Name(Kind), FInMemory, false); }
  // The file object is stored only after OpenFile has returned, so a failed open leaves the slot
  // as it was and Holds does not report a file that was not opened.
  TEngineFile& Open(TSwapKind Kind) {
    auto file = std::make_unique<TEngineFile>(FEngine);
    file->SetFileName(Name(Kind));
    file->SetInMemory(FInMemory);
    file->SetExclusive(true);
    file->SetReadOnly(true);
    file->OpenFile();
    FFiles[At(Kind)] = std::move(file);
    return *FFiles[At(Kind)];
  }
  // The source of an open file, nullptr for one not opened.
  const TOldFileSource* Source(TSwapKind Kind) {
    // The source is built on first request over the file object in the same slot, so Open for that
    // kind has to come first. Later calls return the same pointer, which this object owns.
    if (!FFiles[At(Kind)]) return nullptr;
    if (!FSources[At(Kind)]) FSources[At(Kind)] = std::make_unique<TOldEngineFileSource>(*FFiles[At(Kind)]);
    return FSources[At(Kind)].get();
  }
  // Closes the files but keeps their objects, so pointers handed out by Source still point at live
  // objects. A repeated call finds nothing open, which lets Execute close early and the destructor
  // call this again.
  void Close() {
    for (auto& file : FFiles)
      if (file && file->IsOpen()) IgnoringErrors([&] { file->CloseFile(); });
  }
  // The files open now: the swap moves them under this hold.
  TSwapHolds Holds() const { return {.Data = IsOpen(TSwapKind::Data), .Index = IsOpen(TSwapKind::Index),
                                     .Blob = IsOpen(TSwapKind::Blob)}; }

 private:
  TDataEngine& FEngine;
  std::string FPrefix;
  bool FInMemory;
  std::array<std::unique_ptr<TEngineFile>, 3> FFiles;
  // Declared after FFiles so that the sources are destroyed before the files they were built over.
  std::array<std::unique_ptr<TOldEngineFileSource>, 3> FSources;
};

// The temporary table the new files are written into, in the rewrites'
// temporary database; whatever is left of it (all of it after a failure,
// nothing once the stager has moved it into place) is deleted at the end.
class TTemporaryTable {
 public:
  explicit TTemporaryTable(TDataCursor& Source)
      : FEngine(Source.DataEngine()), FSession(Source.DataSession()), FDatabase(OpenRewriteDatabase(Source)) {
    // A constructor that throws gets no destructor call, so the database opened in the initializer
    // list has to be closed here before the error goes on.
    try {
      FName = ExtractTableName(FDatabase->GetTempDataTableName(), FEngine.DataExtension());
    } catch (...) {
      IgnoringErrors([&] { FSession.CloseDataDirectory(FDatabase, true); });
      throw;
    }
  }
  ~TTemporaryTable() {
    // Must precede closing the database, because Drop still uses FDatabase to delete the table and
    // to build the file names.
    Drop();
    IgnoringErrors([&] { FSession.CloseDataDirectory(FDatabase, true); });
  }
  TTemporaryTable(const TTemporaryTable&) = delete;
  TTemporaryTable& operator=(const TTemporaryTable&) = delete;

  TDataDirectory& Database() const { return *FDatabase; }
  const std::string& Name() const { return FName; }
  std::string Prefix() const { return FDatabase->Directory() + FName; }
  std::string FileName(TSwapKind Kind) const { return Prefix() + SwapKindExtension(FEngine, Kind); }

  TEngineFile& Create(TSwapKind Kind) {
    auto file = std::make_unique<TEngineFile>(FEngine);
    file->SetFileName(FileName(Kind));
    file->SetInMemory(FDatabase->InMemory());
    file->SetExclusive(true);
    file->CreateFile();
    // Set only once CreateFile has succeeded, so Drop does not delete a file that this object
    // failed to create.
    FMade[At(Kind)] = true;
    FFiles[At(Kind)] = std::move(file);
    return *FFiles[At(Kind)];
  }
  // Unlike Drop, this lets a close error through, so the upgrade stops before the repair and the
  // swap. Each writer calls it when its file is complete, since the file was created exclusively
  // and the repair opens the table through a cursor of its own.
  void Close(TSwapKind Kind) {
    auto& file = FFiles[At(Kind)];
    if (file && file->IsOpen()) file->CloseFile();
  }
  // Every file of the table closed and deleted.
  void Drop() {
    for (auto& file : FFiles)
      if (file && file->IsOpen()) IgnoringErrors([&] { file->CloseFile(); });
    // Opened by the repair, the table may still be listed by its database.
    if (FMade[At(TSwapKind::Data)] && FMade[At(TSwapKind::Index)])
      IgnoringErrors([&] { FDatabase->DeleteDataTable(FName); });
    // Covers what the table deletion above did not: a table that failed before its index file was
    // made, or single files left over. The existence test skips files already deleted or moved
    // away by the swap.
    for (TSwapKind kind : {TSwapKind::Data, TSwapKind::Index, TSwapKind::Blob}) {
      if (!FMade[At(kind)]) continue;
      IgnoringErrors([&] {
        if (FEngine.FileExists(FileName(kind), FDatabase->InMemory(), false))
          FEngine.DeleteFile(FileName(kind), FDatabase->InMemory());
      });
      FMade[At(kind)] = false;
    }
  }

 private:
  TDataEngine& FEngine;
  TDataSession& FSession;
  TDataDirectory* FDatabase;
  std::string FName;
  std::array<std::unique_ptr<TEngineFile>, 3> FFiles;
  std::array<bool, 3> FMade{};
};

}  // namespace

// One upgrade run; TTableUpgrade::Run drives it.
class TUpgradeRun {
 public:
  // FOld is initialized from FEngine, so FEngine must stay declared before it. FName keeps the
  // cursor's name unchanged for messages, while the file prefix uses the name with blanks trimmed
  // and the extension removed.
  TUpgradeRun(TDataCursor& Cursor, TUpgradeOptions Options)
      : C(Cursor),
        FOptions(Options),
        FEngine(Cursor.DataEngine()),
        FName(Cursor.TableName()),
        FOld(FEngine,
             Cursor.DataDirectory().Directory() + ExtractTableName(TrimBlanks(Cursor.TableName()), FEngine.DataExtension()),
             Cursor.DataDirectory().InMemory()) {}

  bool Execute();

 private:
  void Log(const std::string& Line) const {
    if (FOptions.SendLog) C.DoLog(Line);
  }
  void Progress(const std::string& Step, uint16_t Percent) const {
    if (FOptions.SendProgress) C.DoSteppedProgress(Step, Percent);
  }
  void StepProgress(const std::string& Step, int64_t Done, int64_t Total, uint16_t& Reported) const;
  // The old data file, opened exclusively (11013 while it is open
  // elsewhere); 11010 when the table has none.
  TEngineFile& OpenOldData();
  // nullptr when the data file is not there.
  TEngineFile* TryOpenOldData();
  // The version byte of the old data file (opened here); 12036 when the file
  // is too short to hold one.
  uint8_t ReadVersion();
  void LoadOldTable();
  void TakePassword();
  void ConvertFields();
  TDataHeader NewDataHeader() const;
  // Works in place and does nothing for an unencrypted table. Callers pass one complete unit at a
  // time (the field definitions, a record, an index page, a BLOB block) after its last change. The
  // data file's header is written without it.
  void Encrypt(uint8_t* Bytes, size_t Count) const {
    if (FPassword != nullptr) FPassword->Encrypt(Bytes, Count);
  }
  void WriteDataFile(TTemporaryTable& Temp);
  void WriteIndexFile(TTemporaryTable& Temp);
  void WriteBlobFile(TTemporaryTable& Temp);
  void RepairNewTable(TTemporaryTable& Temp);
  void SwapIn(TTemporaryTable& Temp);

  TDataCursor& C;
  const TUpgradeOptions FOptions;
  TDataEngine& FEngine;
  const std::string FName;
  TOldFiles FOld;
  // Null until LoadOldTable. It reads through sources owned by FOld, so it is declared after FOld
  // and destroyed first.
  std::unique_ptr<TOldTableReader> FReader;
  // Obtained from the session and not deleted here; stays null when the old table is not
  // encrypted.
  TDataPassword* FPassword = nullptr;
  // Filled by ConvertFields; the new header, the record conversion and the index definitions all
  // take the new layout from here.
  TUpgradedFields FFields;
};

// Returns false, with nothing written, when the table is already at the current version or a
// higher one; failures leave as exceptions. The old data file, opened by ReadVersion, stays open
// exclusively through the steps up to the swap.
bool TUpgradeRun::Execute() {
  const uint8_t version = ReadVersion();
  if (version == kCurrentTableVersion) {
    Log(FName + " is already at the highest table version of " + kVersionText + ", upgrade aborted");
    return false;
  }
  if (version > kCurrentTableVersion) {
    Log(FName + " is already at a higher table version then the current engine version, upgrade aborted");
    return false;
  }
  Log("Upgrade of table " + FName + " to version " + kVersionText + " started at " + TTableRepair::ClockText());
  LoadOldTable();
  TakePassword();
  ConvertFields();
  {
    // The inner scope makes the temporary table clean up its leftovers before the completion line
    // is logged, and also when one of the steps throws.
    TTemporaryTable temp(C);
    WriteDataFile(temp);
    WriteIndexFile(temp);
    if (FReader->Header().Header.BlobFieldCount > 0) WriteBlobFile(temp);
    RepairNewTable(temp);
    SwapIn(temp);
    FOld.Close();
  }
  Log("Upgrade of table " + FName + " to version " + kVersionText + " completed at " + TTableRepair::ClockText());
  return true;
}

void TUpgradeRun::StepProgress(const std::string& Step, int64_t Done, int64_t Total, uint16_t& Reported) const {
  // An empty total reports nothing here; the writing methods send their own final 100 in that
  // case.
  if (Total <= 0) return;
  const auto percent = static_cast<uint16_t>(std::clamp<int64_t>(Done * 100 / Total, 0, 100));
  // The cursor's setting is the least advance between two reports, with 0 treated as 1. With a
  // setting of 5 and a total of 200, item 9 is 4 percent and stays silent, item 10 is 5 percent
  // and is reported, and the next report comes at 10 percent.
  const uint16_t step = std::max<uint16_t>(C.ProgressPercent(), 1);
  if (percent < Reported + step && percent != 100) return;
  // 100 passes the test above whatever the step, so this is what keeps it from being sent twice.
  if (percent == Reported) return;
  Reported = percent;
  Progress(Step, percent);
}

// Another process's swap of the table moves its data file away before the
// new one arrives: a data file missing here sends the upgrade to the
// table's recovery, which refuses with 11013 while that swap runs (or
// finishes an interrupted one), and the open is tried once more.
TEngineFile& TUpgradeRun::OpenOldData() {
  if (TEngineFile* data = TryOpenOldData()) return *data;
  C.DataDirectory().RecoverTableSwap(C.TableName(), true);
  if (TEngineFile* data = TryOpenOldData()) return *data;
  C.RaiseCursorError(NIMBRA_OSENOENT);
}

TEngineFile* TUpgradeRun::TryOpenOldData() {
  if (!FOld.Exists(TSwapKind::Data)) return nullptr;
  try {
    return &FOld.Open(TSwapKind::Data);
  } catch (const ENIMBRAEngineError& e) {
    if (e.ErrorCode() != NIMBRA_OSENOENT) throw;  // gone between the look and the open
  }
  return nullptr;
}

uint8_t TUpgradeRun::ReadVersion() {
  TEngineFile& data = OpenOldData();
  uint8_t bytes[kOldDataHeaderSize] = {};
  int32_t got = 0;
  {
    TEngineFileSection section(data);
    data.Seek(0, 0);
    got = data.Read(bytes, static_cast<int32_t>(sizeof bytes), true);
  }
  // The version is the ninth byte, at offset 8, so 8 bytes read are too few and 9 are enough.
  if (got <= 8) C.RaiseCursorError(NIMBRA_BADSIGNATURE);
  return bytes[8];
}

// ReadVersion has already opened the data file. A missing index or BLOB file is not opened, so its
// source reaches the reader as nullptr.
void TUpgradeRun::LoadOldTable() {
  if (FOld.Exists(TSwapKind::Index)) FOld.Open(TSwapKind::Index);
  if (FOld.Exists(TSwapKind::Blob)) FOld.Open(TSwapKind::Blob);
  FReader = std::make_unique<TOldTableReader>(
      FEngine, C.ProperDataDirectoryName(), C.ProperTableName(),
      TOldTableSources{FOld.Source(TSwapKind::Data), FOld.Source(TSwapKind::Index), FOld.Source(TSwapKind::Blob)});
  FReader->Load(FEngine.SignatureDigest());
  // Done before any new file is created, so an error raised here costs no rewriting and leaves no
  // temporary files.
  FReader->CheckBlobPositions();
}

void TUpgradeRun::TakePassword() {
  const TOldDataHeader& old = FReader->Header();
  if (!old.Header.Encrypted) return;
  TDataSession& session = C.DataSession();
  // Asks again after each password that does not match, until the session holds the right one or
  // AskForPassword returns false, which ends the upgrade with a rights error.
  while (!session.CheckForPassword(old.Password))
    if (!session.AskForPassword()) C.RaiseCursorError(NIMBRA_NOTSUFFTABLERIGHTS);
  FPassword = session.GetDataPassword(old.Password);
}

void TUpgradeRun::ConvertFields() {
  const std::string step = "Upgrading field definitions for " + FName;
  Progress(step, 0);
  TLocaleSettings settings;
  // The locale comes from the old table's header rather than from the current user, so the field
  // definitions are converted with the settings the table was stored under.
  TEngineLocales::GetDefaultLocaleSettings(static_cast<LCID>(FReader->Header().Header.LocaleID), settings);
  FFields = UpgradeFieldDefinitions(FReader->Fields(), FReader->Version(), settings,
                                    [this](const std::string& Line) { Log(Line); });
  // A failed conversion is returned as a code with the field's name; it is raised here so that the
  // error can also name the database and table.
  if (FFields.Code != 0)
    FEngine.RaiseError(FFields.Code, {.DatabaseName = C.ProperDataDirectoryName(),
                                      .TableName = C.ProperTableName(),
                                      .FieldName = FFields.FieldName});
  Progress(step, 100);
}

TDataHeader TUpgradeRun::NewDataHeader() const {
  TDataHeader h = FReader->Header().Header;  // the current form of the old header's values
  h.VersionNum = kCurrentTableVersion;
  h.FileSignature = FEngine.SignatureDigest();
  h.RecordLength = FFields.RecordLength;
  // Zero even though WriteDataFile puts the records behind this header; the repair runs over the
  // file before the swap.
  h.RecordCount = 0;
  // Must match the rounding in WriteBlobFile, which lays out the blocks at this size: an old size
  // of 508 becomes 512 in both places.
  h.BlobBlockSize = RoundUp8(h.BlobBlockSize);
  // For versions up to 3 the last signature is computed as one for each BLOB field of each record
  // position: 2 BLOB fields and a next ending record of 11 give 2 * 10 = 20.
  if (FReader->Version() <= 3) h.LastBlobSignature = h.BlobFieldCount * (h.NextEndingRecord - 1);
  h.IndexPageSize = kNewIndexPageSize;
  h.Digest = FPassword != nullptr ? FPassword->StoredDigest() : std::array<uint8_t, 16>{};
  h.IsDirty = false;
  return h;
}

// Lays the file out as header, field definitions, then records, with no gaps. The record loop
// hashes, then encrypts, then writes, and that order matters because the hash is stored inside the
// record.
void TUpgradeRun::WriteDataFile(TTemporaryTable& Temp) {
  TChunkWriter out(Temp.Create(TSwapKind::Data));
  const TDataHeader header = NewDataHeader();
  std::vector<uint8_t> bytes(kDataHeaderSize, 0);
  EncodeDataHeader(header, bytes.data());
  out.Put(bytes);
  bytes.assign(kFieldDefinitionSize * FFields.Fields.size(), 0);
  for (size_t i = 0; i < FFields.Fields.size(); ++i)
    EncodeFieldDefinition(FFields.Fields[i], bytes.data() + i * kFieldDefinitionSize);
  Encrypt(bytes.data(), bytes.size());
  out.Put(bytes);
  out.Flush();
  Log("Field definitions of " + FName + kUpgraded);

  const std::string step = "Upgrading records for " + FName;
  Progress(step, 0);
  const TOldTableReader& reader = *FReader;
  // The callback translates block numbers stored in old records with the same reader function that
  // WriteBlobFile uses for the free block, so both files refer to blocks in the same numbering.
  const TRecordUpgrade upgrade{.Version = reader.Version(),
                               .Old = &reader.Fields(),
                               .New = &FFields,
                               .BlobFieldCount = header.BlobFieldCount,
                               .BlobBlockNumber = [&reader](int32_t Stored) { return reader.BlobBlockNumber(Stored); }};
  const int32_t count = reader.RecordCount();
  const auto field_count = static_cast<uint16_t>(FFields.Fields.size());
  // Kept outside the loop so that their storage is reused from record to record.
  std::vector<uint8_t> old, record, scratch;
  int32_t lost = 0;
  uint16_t reported = 0;
  for (int32_t n = 1; n <= count; ++n) {
    reader.ReadRecord(n, old);
    lost += UpgradeRecord(upgrade, old.data(), n, record);
    // Computed over the converted, still unencrypted record in the new field layout.
    TMD5Digest hash;
    if (const uint16_t code = TDataCursor::CalcFieldsRecordHash(record.data(), scratch, hash, FFields.Fields.data(),
                                                                field_count, FFields.RecordLength))
      C.RaiseCursorError(code);
    TDataCursor::PutRecordHash(record.data(), hash);
    Encrypt(record.data(), record.size());
    out.Put(record);
    StepProgress(step, n, count, reported);
  }
  out.Flush();
  Temp.Close(TSwapKind::Data);
  // With no records the loop reports nothing, so the step is finished here; otherwise the last
  // record has already reported 100.
  if (reported != 100) Progress(step, 100);
  Log(std::to_string(count) + " records of " + FName + kUpgraded);
  if (lost > 0)
    Log(std::to_string(lost) + " BCD values of " + FName + " lay outside the currency range and have been set to NULL");
}

// Writes the header, the definition area and the copied parameter pages, but no key pages from the
// old file.
void TUpgradeRun::WriteIndexFile(TTemporaryTable& Temp) {
  const std::string step = "Upgrading index definitions for " + FName;
  Progress(step, 0);
  TChunkWriter out(Temp.Create(TSwapKind::Index));
  const TOldTableReader& reader = *FReader;
  const std::vector<int32_t>& pages = reader.ParameterPages();
  TIndexHeader header;
  header.UpdateStamp = reader.IndexPage().UpdateStamp;
  header.VersionNum = kCurrentTableVersion;
  header.FileSignature = FEngine.SignatureDigest();
  header.NextFreePage = 0;
  // One past the last page written: three parameter pages take the numbers 1 to 3 and give 4, none
  // gives 1.
  header.NextEndingPage = static_cast<int32_t>(pages.size()) + 1;
  header.IndexCount = reader.HasIndexFile() ? reader.IndexPage().IndexCount : 0;
  // The full-text slot's root points at the first copied parameter page, or is 0 when there is
  // none.
  header.DataRootPages[kTextIndexPos] = pages.empty() ? 0 : 1;
  std::vector<uint8_t> bytes(kIndexHeaderSize, 0);
  EncodeIndexHeader(header, bytes.data());
  Encrypt(bytes.data(), bytes.size());
  out.Put(bytes);

  TIndexSlots slots{};
  if (reader.HasIndexFile()) {
    slots = UpgradeIndexDefinitions(reader.IndexPage(), reader.Version(), FFields.Fields);
  } else {
    // No old index file: the automatic primary index and the empty
    // full-text slot, for the repair to build.
    slots[0] = TIndexDefinitions::AutomaticPrimaryIndex();
    slots[kTextIndexPos] = TIndexDefinitions::TextIndex();
  }
  bytes.assign(kIndexDefinitionAreaSize, 0);
  // IndexCount leaves out the primary index in slot 0, hence the inclusive bound: a count of 2
  // encodes slots 0, 1 and 2. The loop stops short of the full-text slot, which is encoded
  // separately below, and unused slots stay zero.
  for (uint8_t pos = 0; pos <= header.IndexCount && pos < kTextIndexPos; ++pos)
    EncodeIndexDefinition(slots[pos], bytes.data() + pos * kIndexDefinitionSize);
  EncodeIndexDefinition(slots[kTextIndexPos], bytes.data() + kTextIndexPos * kIndexDefinitionSize);
  Encrypt(bytes.data(), bytes.size());
  out.Put(bytes);

  // Version 5's parameter pages become pages 1, 2, ... with their links
  // renumbered, so the chain stays readable.
  for (size_t i = 0; i < pages.size(); ++i) {
    reader.ReadParameterPage(pages[i], bytes);
    // Page i takes the number i + 1, so its successor is i + 2: with three pages the links become
    // 2, 3 and 0. The link is part of the encrypted bytes and has to be set before Encrypt.
    PutLEInt32(bytes.data() + kParameterLinkOffset, i + 1 < pages.size() ? static_cast<int32_t>(i + 2) : 0);
    Encrypt(bytes.data(), bytes.size());
    out.Put(bytes);
  }
  out.Flush();
  Temp.Close(TSwapKind::Index);
  Progress(step, 100);
  if (reader.HasIndexFile()) Log("Index definitions of " + FName + kUpgraded);
}

void TUpgradeRun::WriteBlobFile(TTemporaryTable& Temp) {
  TChunkWriter out(Temp.Create(TSwapKind::Blob));
  const TOldTableReader& reader = *FReader;
  TBlobHeader header;
  header.UpdateStamp = reader.BlobHeader().UpdateStamp;
  header.VersionNum = kCurrentTableVersion;
  header.FileSignature = FEngine.SignatureDigest();
  // The head of the free chain is stored in the old numbering and must be translated just like the
  // block references in the records.
  header.NextFreeBlock = reader.BlobBlockNumber(reader.BlobHeader().FreeBlock);
  header.NextEndingBlock = reader.EndingBlock();
  std::vector<uint8_t> bytes(kBlobHeaderSize, 0);
  EncodeBlobHeader(header, bytes.data());
  Encrypt(bytes.data(), bytes.size());
  out.Put(bytes);
  Log("BLOB header of " + FName + kUpgraded);

  const std::string step = "Upgrading BLOB blocks for " + FName;
  Progress(step, 0);
  const auto block_size = static_cast<size_t>(RoundUp8(reader.Header().Header.BlobBlockSize));
  // The ending block is one past the last and numbering starts at 1, so an ending block of 6 means
  // 5 blocks.
  const int32_t blocks = reader.EndingBlock() - 1;
  TBlockHeader block_header;
  std::vector<uint8_t> data;
  std::vector<uint8_t> block(block_size, 0);
  uint16_t reported = 0;
  for (int32_t b = 1; b <= blocks; ++b) {
    reader.ReadBlock(b, block_header, data);
    // The buffer is shared by all blocks; without clearing, a short block would carry bytes of the
    // previous one in its tail.
    std::fill(block.begin(), block.end(), uint8_t{0});
    EncodeBlockHeader(block_header, block.data());
    // Copies no more than fits behind the block header. The subtraction is unsigned, so the block
    // size must not be smaller than kBlockHeaderSize. Room gained by rounding the size up stays
    // zero.
    std::memcpy(block.data() + kBlockHeaderSize, data.data(), std::min(data.size(), block_size - kBlockHeaderSize));
    Encrypt(block.data(), block.size());
    out.Put(block);
    StepProgress(step, b, blocks, reported);
  }
  out.Flush();
  Temp.Close(TSwapKind::Blob);
  if (reported != 100) Progress(step, 100);
  Log(std::to_string(blocks) + " BLOB blocks of " + FName + kUpgraded);
}

// Needs the temporary files closed, because this second cursor opens them exclusively. The cursor
// is local, so it is gone before SwapIn handles the files.
void TUpgradeRun::RepairNewTable(TTemporaryTable& Temp) {
  TDataCursor repair(Temp.Database(), true);
  repair.SetTableName(Temp.Name());
  // Errors raised by the repair then carry the name of the user's table, not the temporary one.
  repair.SetErrorTableName(C.ProperTableName());
  repair.SetExclusive(true);
  if (FOptions.SendLog) repair.SetLogCallback(&C, ForwardLog);
  if (FOptions.SendProgress) repair.SetSteppedProgressCallback(&C, ForwardStep);
  repair.RepairTable({.VerifyOnly = false,
                      .FixBlobSignatures = true,
                      .SendProgress = FOptions.SendProgress,
                      .SendLog = FOptions.SendLog,
                      .ForceIndexRebuild = false,
                      .RecoverDeletedRecords = false});
}

void TUpgradeRun::SwapIn(TTemporaryTable& Temp) {
  TDataDirectory& own = C.DataDirectory();
  const TSwapMode mode = own.InMemory() ? TSwapMode::Aside : TSwapMode::Upgrade;
  TTableStager stager(FEngine, own.Directory(), ExtractTableName(TrimBlanks(C.TableName()), FEngine.DataExtension()),
                      own.InMemory(), mode);
  // The BLOB flag uses the same test as Execute does for writing the BLOB file, so the two
  // conditions must change together.
  stager.CopyTableFiles(Temp.Prefix(), Temp.Database().InMemory(), FReader->Header().Header.BlobFieldCount > 0);
  stager.Stage();
  // On disk the old files stay held until they are under the upgrade
  // names: meanwhile no other process or session can open the table and
  // convert it a second time. The in-memory database removes them instead,
  // which a hold would prevent.
  if (own.InMemory()) FOld.Close();
  // For an in-memory table the files were closed just above, so all holds are false; on disk they
  // name the old files still open, which Execute closes after the swap.
  stager.Swap(FOld.Holds());
}

TTableUpgrade::TTableUpgrade(TDataCursor& Cursor, TUpgradeOptions Options) : C(Cursor), FOptions(Options) {}

// Returns true after a local upgrade or once the remote call has returned, and false when the
// local table was not older than the current version.
bool TTableUpgrade::Run() {
  CheckRewriteGuards(C);
  if (C.IsRemote()) {
    C.Remote().UpgradeTable(FOptions.SendProgress, FOptions.SendLog);
    return true;
  }
  // Settles an earlier interrupted swap before the version is read, so that the run does not start
  // from a half-replaced set of files.
  C.DataDirectory().RecoverTableSwap(C.TableName(), true);
  // The run is a temporary destroyed at the end of this condition, so its files are closed before
  // the callbacks below are cleared.
  if (!TUpgradeRun(C, FOptions).Execute()) return false;
  // Reached after a completed local upgrade; the remote path and the false result return earlier
  // and leave both callbacks set.
  C.SetLogCallback(nullptr, nullptr);
  C.SetSteppedProgressCallback(nullptr, nullptr);
  return true;
}

}  // namespace nimbra
