/*
 * Keeps a table's index file: its header, its area of 32 definition slots and the pages behind
 * them. Opening decodes header and slots into FDefinitions, where the rules for them are applied;
 * changes stay in memory until WriteHeader and WriteIndexDefinitions encode them back, encrypted
 * when the data file is. Two separate marks steer this, the header's IsDirty and FIndexesAreDirty
 * for the slots, so a change to both needs both writes. New pages come from a chain of freed pages
 * or from the end of the file, and the full-text parameters are stored in a page chain of their
 * own.
 */
#include "engine/storage/index_file.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/storage_engine.h"
#include "engine/storage/storage_table.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/storage_cursor.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/page.h"
#include "engine/storage/table_file_bounds.h"

namespace nimbra {

namespace {
// The cache's bookkeeping per page object besides its buffer.
constexpr int32_t kPageObjectSize = static_cast<int32_t>(sizeof(TPage));
}  // namespace

// FDefinitions refers to the data file's field list and FDataFile points at the data file itself,
// so DataFile must outlive this object.
TIndexFile::TIndexFile(TStorageTable& Table, const TDataFile& DataFile)
    : TBufferedFile(Table),
      FDataFile(&DataFile),
      FIndexPageSize(DataFile.IndexPageSize()),
      FDefinitions(DataFile.FieldDefinitions(), DataFile.IndexPageSize()) {}

// Serves a table without a data file: the page size given here then stays in force, because
// TakeDataFileSettings has nothing to take it from, and the file counts as not encrypted. Fields
// must outlive this object.
TIndexFile::TIndexFile(TStorageTable& Table, const std::vector<TFieldDefinition>& Fields, int32_t IndexPageSize)
    : TBufferedFile(Table), FIndexPageSize(IndexPageSize), FDefinitions(Fields, IndexPageSize) {}

TIndexFile::~TIndexFile() = default;

// Callers depend on RaiseError leaving by an exception. WriteTextIndexParams, for instance, uses a
// page right after the line that raises when GetPage failed.
void TIndexFile::RaiseCode(uint16_t Code, const std::string& IndexName) const {
  DataEngine().RaiseError(
      Code, {.DatabaseName = ProperDataDirectoryName(), .TableName = TableName(), .IndexName = IndexName});
}

void TIndexFile::RaiseBuffersCorrupt() { RaiseCode(NIMBRA_INDEXCORRUPT); }

bool TIndexFile::Encrypted() const { return FDataFile != nullptr && FDataFile->Encrypted(); }

// The page size is held twice, here for the buffers and in FDefinitions for the key size limit,
// and both must change together. Runs before each open or create because the data file's value may
// differ from the one seen at construction.
void TIndexFile::TakeDataFileSettings() {
  if (FDataFile == nullptr) return;
  FIndexPageSize = FDataFile->IndexPageSize();
  FDefinitions.SetIndexPageSize(FIndexPageSize);
}

void TIndexFile::CheckPageSize() {
  if (CheckIndexPageSize(FIndexPageSize) != 0) RaiseBuffersCorrupt();
}

void TIndexFile::CreateFile() {
  TakeDataFileSettings();
  // Comes before the base class creates anything, so an invalid page size raises without leaving a
  // new file behind.
  CheckPageSize();
  TBufferedFile::CreateFile();
  FDefinitions.Header = TIndexHeader{};
  FDefinitions.Slots = {};
  FDefinitions.Header.VersionNum = kIndexFileVersion;
  FDefinitions.Header.FileSignature = DataEngine().SignatureDigest();
  // Page numbers start at 1, since 0 stands for "none" in the root pages and in the free chain.
  FDefinitions.Header.NextEndingPage = 1;
  MarkHeaderDirty();
  FIndexesAreDirty = true;
  InitializeBuffers();
}

// Reads the header first because it says whether the version fits and how many slots to decode.
// The definitions are not put through CheckHeader here, so a file with damaged ones can still be
// opened and repaired; PageSettings refuses a damaged slot when it is used.
void TIndexFile::OpenFile() {
  TakeDataFileSettings();
  TBufferedFile::OpenFile();
  try {
    FDefinitions.Header = TIndexHeader{};
    FDefinitions.Slots = {};
    ReadHeader();
    const TIndexHeader& h = FDefinitions.Header;
    if (uint16_t code = CheckFileVersion(DataEngine(), h.VersionNum, h.FileSignature)) RaiseCode(code);
    if (h.IndexCount > kMaxSecondaryIndexes) RaiseCode(NIMBRA_HEADERCORRUPT);
    ReadIndexDefinitions();
  } catch (...) {
    // A failed open must not leave the file open. The original exception goes on to the caller.
    CloseFile();
    throw;
  }
  InitializeBuffers();
}

// Recovers definitions when the file's header cannot be relied on: it reads the definition area
// alone and works out the index count itself. The result is all or nothing, and this object's own
// definitions are left untouched.
std::optional<TIndexDefinitionSet> TIndexFile::SalvageDefinitions() {
  TakeDataFileSettings();
  TBufferedFile::OpenFile();
  std::vector<uint8_t> area(kIndexDefinitionAreaSize);
  const bool whole = GetSize() >= static_cast<int64_t>(kIndexHeaderSize + area.size());
  if (whole) {
    TEngineFileSection section(*this);
    Seek(kIndexHeaderSize, 0);
    Read(area.data(), static_cast<int32_t>(area.size()), false);
  }
  // Calls the base class on purpose: this class's CloseFile would also clear the slots in memory.
  TBufferedFile::CloseFile();
  if (!whole) return std::nullopt;
  if (Encrypted()) Table().Decrypt(area.data(), area.size());
  // The copy brings along the field list and page size that the check needs. Its header is
  // replaced by a blank one, so stale page pointers play no part.
  TIndexDefinitions found(FDefinitions);
  found.Header = TIndexHeader{};
  for (uint8_t pos = 0; pos < kIndexDefinitionCount; ++pos)
    found.Slots[pos] = DecodeIndexDefinition(area.data() + pos * kIndexDefinitionSize);
  // The highest slot with a key size sets the count, not the number of filled slots: with sizes in
  // slots 1, 2 and 4 the count is 4.
  for (uint8_t pos = 1; pos <= kMaxSecondaryIndexes; ++pos)
    if (found.Slots[pos].KeySize != 0) found.Header.IndexCount = pos;
  if (found.CheckHeader() != 0) return std::nullopt;
  return TIndexDefinitionSet{found.Header.IndexCount, found.Slots};
}

// Definition changes not yet written are lost here, so WriteIndexDefinitions has to run before.
void TIndexFile::CloseFile() {
  FDefinitions.Slots = {};
  TBufferedFile::CloseFile();
}

std::unique_ptr<TBuffer> TIndexFile::NewBuffer() {
  CheckPageSize();
  return std::make_unique<TPage>(*this);
}

// Gives 0 for an invalid page size instead of raising; BufferSize passes the 0 on and
// MaxBufferCount tests for it before dividing.
int32_t TIndexFile::IOBlockSize() { return CheckIndexPageSize(FIndexPageSize) == 0 ? FIndexPageSize : 0; }

int32_t TIndexFile::BufferSize() {
  const int32_t size = IOBlockSize();
  return size == 0 ? 0 : size - static_cast<int32_t>(kPageHeaderSize);
}

void TIndexFile::CheckFileFull() {
  if (FileSize() > DataEngine().MaximumFileSize()) RaiseCode(NIMBRA_TABLEFULL);
}

// Moves the end of the file on by one page. AllocatePage only reads NextEndingPage and does not
// advance it.
void TIndexFile::IncBlocksUsed() {
  ++FDefinitions.Header.NextEndingPage;
  MarkHeaderDirty();
}

// Takes the stricter of the two engine limits, but at least 1. If a page with its object costs
// 4000 bytes, a size limit of 1000000 allows 250 pages and a count limit of 100 then wins; a size
// limit of 3000 gives 0, which is raised to 1.
int32_t TIndexFile::MaxBufferCount() {
  const int32_t count_cap = DataEngine().MaxIndexBufferCount();
  const int32_t buffer_size = BufferSize();
  if (buffer_size <= 0) return std::max(count_cap, 1);
  const int32_t by_size = DataEngine().MaxIndexBufferSize() / (buffer_size + kPageObjectSize);
  return std::max(std::min(by_size, count_cap), 1);
}

// ---- Header and definitions ----------------------------------------------------------

void TIndexFile::ReadHeader() {
  uint8_t bytes[kIndexHeaderSize];
  {
    // Seek and Read stay within one section because the read depends on the position just set. The
    // braces end the section before the decryption.
    TEngineFileSection section(*this);
    Seek(0, 0);
    Read(bytes, kIndexHeaderSize, false);
  }
  if (Encrypted()) Table().Decrypt(bytes, kIndexHeaderSize);
  FDefinitions.Header = DecodeIndexHeader(bytes);
  FDefinitions.Header.IsDirty = false;
  NoteLayoutOnDisk();
}

std::optional<TBufferedFile::THeaderLayout> TIndexFile::HeaderLayout() const {
  // Works on a copy with the stamp and the dirty flag cleared, so two layouts differ only when
  // something else in the header does.
  TIndexHeader header = FDefinitions.Header;
  header.UpdateStamp = 0;
  header.IsDirty = false;
  THeaderLayout layout;
  EncodeIndexHeader(header, layout.data());
  return layout;
}

bool TIndexFile::WriteHeader(bool ForceHeader) {
  if (!ForceHeader && !FDefinitions.Header.IsDirty) return false;
  // Each write advances the stamp, which is how CheckForChanges notices it. This must precede the
  // encoding or the old stamp would go to disk.
  FDefinitions.Header.UpdateStamp = IncrementCounter(FDefinitions.Header.UpdateStamp);
  NoteHeaderWrite();
  uint8_t bytes[kIndexHeaderSize];
  EncodeIndexHeader(FDefinitions.Header, bytes);
  if (Encrypted()) Table().Encrypt(bytes, kIndexHeaderSize);
  {
    TEngineFileSection section(*this);
    Seek(0, 0);
    Write(bytes, kIndexHeaderSize);
  }
  NoteLayoutOnDisk();
  Table().SetWrittenTo(true);
  // Cleared only after the write has returned, so a write that throws leaves the header dirty for
  // another try.
  FDefinitions.Header.IsDirty = false;
  return true;
}

void TIndexFile::SetUpdateStamp(int32_t Value) { FDefinitions.Header.UpdateStamp = Value; }

void TIndexFile::UpdateHeaderStamp() {
  FDefinitions.Header.UpdateStamp = IncrementCounter(FDefinitions.Header.UpdateStamp);
  MarkHeaderDirty();
  Table().SetWrittenTo(true);
}

// Empties the index trees but keeps the indexes: page pointers and roots are reset, while
// IndexCount and the slots stay as they are.
void TIndexFile::ClearHeader() {
  TBufferedFile::ClearHeader();
  TIndexHeader& h = FDefinitions.Header;
  h.VersionNum = kIndexFileVersion;
  h.UpdateStamp = 0;
  h.NextEndingPage = 1;
  h.NextFreePage = 0;
  h.RootPages = {};
  h.DataRootPages = {};
  MarkHeaderDirty();
}

// Replaces the header in memory with the one on disk, so header changes not yet written are lost.
// The slots are not read again; after true the caller needs ReadIndexDefinitions to bring them in
// line.
bool TIndexFile::CheckForChanges() {
  const int32_t before = FDefinitions.Header.UpdateStamp;
  ReadHeader();
  return FDefinitions.Header.UpdateStamp != before;
}

void TIndexFile::TakeRemoteDefinitions(const TIndexHeader& Header,
                                       const std::array<TIndexDefinition, kIndexDefinitionCount>& Slots) {
  FDefinitions.Header = Header;
  // Both marks are cleared because these values were not changed here; without force, neither
  // write function will put them into the file.
  FDefinitions.Header.IsDirty = false;
  FDefinitions.Slots = Slots;
  FIndexesAreDirty = false;
}

void TIndexFile::ReadIndexDefinitions() {
  std::vector<uint8_t> area(kIndexDefinitionAreaSize);
  {
    TEngineFileSection section(*this);
    Seek(kIndexHeaderSize, 0);
    Read(area.data(), static_cast<int32_t>(area.size()), false);
  }
  if (Encrypted()) Table().Decrypt(area.data(), area.size());
  FDefinitions.Slots = {};
  // Limits the loop to slots 0 to 30, whatever count the header holds. Slots above the count stay
  // empty even if the area has bytes for them, and the full-text slot is read separately because
  // IndexCount does not include it.
  const uint8_t count = std::min<uint8_t>(FDefinitions.Header.IndexCount, kMaxSecondaryIndexes);
  for (uint8_t pos = 0; pos <= count; ++pos)
    FDefinitions.Slots[pos] = DecodeIndexDefinition(area.data() + pos * kIndexDefinitionSize);
  FDefinitions.Slots[kTextIndexPos] = DecodeIndexDefinition(area.data() + kTextIndexPos * kIndexDefinitionSize);
  FIndexesAreDirty = false;
}

bool TIndexFile::WriteIndexDefinitions(bool Force) {
  if (!Force && !FIndexesAreDirty) return false;
  // Starts from zeros so that slots above IndexCount are blanked on disk. A removed index left
  // there would be found again by SalvageDefinitions, which goes by the key sizes in the area.
  // IndexCount must therefore be right before this runs.
  std::vector<uint8_t> area(kIndexDefinitionAreaSize, 0);
  const uint8_t count = std::min<uint8_t>(FDefinitions.Header.IndexCount, kMaxSecondaryIndexes);
  for (uint8_t pos = 0; pos <= count; ++pos)
    EncodeIndexDefinition(FDefinitions.Slots[pos], area.data() + pos * kIndexDefinitionSize);
  EncodeIndexDefinition(FDefinitions.Slots[kTextIndexPos], area.data() + kTextIndexPos * kIndexDefinitionSize);
  if (Encrypted()) Table().Encrypt(area.data(), area.size());
  {
    TEngineFileSection section(*this);
    Seek(kIndexHeaderSize, 0);
    Write(area.data(), static_cast<int32_t>(area.size()));
  }
  if (Table().ForceBufferFlush()) Flush();
  FIndexesAreDirty = false;
  return true;
}

void TIndexFile::CheckHeader() {
  if (uint16_t code = FDefinitions.CheckHeader()) RaiseCode(code);
}

bool TIndexFile::RepairHeader(TStorageCursor* Cursor, bool VerifyOnly) {
  const bool clean = FDefinitions.RepairHeader(VerifyOnly, [Cursor](const std::string& Line) {
    if (Cursor != nullptr) Cursor->DoLog(Line);
  });
  // Set after each repair run, even one without findings, so the next WriteIndexDefinitions writes
  // the slots. The return value tells whether anything was found, not whether it was fixed.
  if (!VerifyOnly) FIndexesAreDirty = true;
  return clean;
}

// Saves the header only, in its unencrypted form; the definition slots are not part of the state.
void TIndexFile::SaveHeaderStateTo(std::vector<uint8_t>& State) {
  State.resize(kIndexHeaderSize);
  EncodeIndexHeader(FDefinitions.Header, State.data());
}

// State must come from SaveHeaderStateTo: the decoder gets a bare pointer and no length.
void TIndexFile::RestoreHeaderState(const std::vector<uint8_t>& State) {
  FDefinitions.Header = DecodeIndexHeader(State.data());
}

TPageSettings TIndexFile::PageSettings(uint8_t IndexPos) {
  // An empty slot is no error and gives default settings, while a filled slot that fails
  // SlotUsable raises. The range test has to come first, as it protects the array access.
  if (IndexPos >= kIndexDefinitionCount || FDefinitions.Slots[IndexPos].KeySize == 0) return {};
  if (!FDefinitions.SlotUsable(IndexPos)) RaiseBuffersCorrupt();
  const TIndexDefinition& d = FDefinitions.Slots[IndexPos];
  return {d.KeySize, d.KeyUnique, d.KeyCompressionType, d.NoKeyStatistics};
}

void TIndexFile::AddPrimaryIndex(const TIndexDefinition& Definition) {
  if (uint16_t code = FDefinitions.AddPrimaryIndex(Definition)) RaiseCode(code, "Primary");
  FIndexesAreDirty = true;
}

void TIndexFile::AddSecondaryIndex(const TIndexDefinition& Definition) {
  if (uint16_t code = FDefinitions.AddSecondaryIndex(Definition)) RaiseCode(code, Definition.IndexName);
  FIndexesAreDirty = true;
}

void TIndexFile::SetIndexCount(uint8_t Value) {
  if (FDefinitions.Header.IndexCount == Value) return;
  FDefinitions.Header.IndexCount = Value;
  MarkHeaderDirty();
}

// The slot's root page is 0 after this, so a caller that wants to keep a tree sets the root page
// afterwards. UpdateIndexDefinition is the one that leaves the tree in place.
void TIndexFile::SetIndexDefinition(uint8_t IndexPos, const TIndexDefinition& Definition) {
  FDefinitions.SetDefinition(IndexPos, Definition);
  FIndexesAreDirty = true;
}

void TIndexFile::UpdateIndexDefinition(uint8_t IndexPos, const TIndexDefinition& Definition) {
  FDefinitions.UpdateDefinition(IndexPos, Definition);
  FIndexesAreDirty = true;
}

void TIndexFile::DeleteIndex(uint8_t IndexPos, bool AdjustIndexDefinitions) {
  FDefinitions.DeleteIndex(IndexPos, AdjustIndexDefinitions);
  FIndexesAreDirty = true;
}

void TIndexFile::SetRootPageNumber(uint8_t IndexPos, int32_t Value) {
  // Uses at(), so a position outside the slots throws instead of writing over other header fields.
  // An unchanged value does not make the header dirty.
  int32_t& slot = FDefinitions.Header.RootPages.at(IndexPos);
  if (slot == Value) return;
  slot = Value;
  MarkHeaderDirty();
}

void TIndexFile::SetDataRootPageNumber(uint8_t IndexPos, int32_t Value) {
  int32_t& slot = FDefinitions.Header.DataRootPages.at(IndexPos);
  if (slot == Value) return;
  slot = Value;
  MarkHeaderDirty();
}

int32_t TIndexFile::GetNextFreePageNumber() const {
  const TIndexHeader& h = FDefinitions.Header;
  return h.NextFreePage != 0 ? h.NextFreePage : h.NextEndingPage;
}

void TIndexFile::SetNextFreePageNumber(int32_t Value) {
  if (FDefinitions.Header.NextFreePage == Value) return;
  FDefinitions.Header.NextFreePage = Value;
  MarkHeaderDirty();
}

// ---- Pages ---------------------------------------------------------------------------

bool TIndexFile::GetPage(TStorageCursor* Cursor, uint8_t IndexPos, int32_t PageNumber, TPage*& Page) {
  TBuffer* buffer = nullptr;
  const bool got = GetBuffer(Cursor, IndexPos, PageNumber, false, kDirectionNone, buffer);
  Page = static_cast<TPage*>(buffer);
  return got;
}

// Takes the head of the free chain, or the page at the end when the chain is empty. With the chain
// 7, 3 the first call gives page 7 and makes 3 the head, the second gives 3 and leaves 0, and the
// third uses NextEndingPage. The page is returned still held, and the caller must release it with
// PutBuffer.
TPage* TIndexFile::AllocatePage(TStorageCursor* Cursor, uint8_t IndexPos, uint8_t PageType) {
  const int32_t head = FDefinitions.Header.NextFreePage;
  if (head != 0 && !FDefinitions.IsValidPageNumber(head)) RaiseBuffersCorrupt();
  const int32_t number = head != 0 ? head : FDefinitions.Header.NextEndingPage;
  TPage* page = nullptr;
  if (!GetPage(Cursor, IndexPos, number, page)) return nullptr;
  if (head != 0) {
    const int32_t next = page->Entries().RightNumber();
    // A freed page holds no keys: one with keys is a live page a damaged
    // chain leads to, and handing it out would overwrite it.
    if (next == head || !FDefinitions.IsValidPageNumber(next) || page->Entries().NumberOfKeys() != 0) {
      // Releases the page before raising, since no caller will get hold of it to do so.
      PutBuffer(page);
      RaiseBuffersCorrupt();
    }
    SetNextFreePageNumber(next);
  }
  // Drops the old content and takes the settings of the new page's index.
  const int32_t kept_number = page->Number();
  page->ChangeEntries();
  page->Initialize(IndexPos);
  page->SetNumber(kept_number);
  page->ChangeEntries().SetPageType(PageType);
  page->SetIsDirty(true);
  return page;
}

// Puts the page at the front of the free chain and releases it, so the caller must not touch it
// afterwards. The key count of 0 is what AllocatePage later demands of a free page.
void TIndexFile::DeallocatePage(TPage* Page) {
  TPageEntries& entries = Page->ChangeEntries();
  entries.SetNumberOfKeys(0);
  // Must read the old head before SetNextFreePageNumber replaces it; otherwise the page would link
  // to itself and the rest of the chain would be lost.
  entries.SetRightNumber(FDefinitions.Header.NextFreePage);
  Page->SetIsDirty(true);
  SetNextFreePageNumber(Page->Number());
  PutBuffer(Page);
}

// ---- Full-text parameters --------------------------------------------------------------

bool TIndexFile::ReadTextIndexParams(TStorageCursor* Cursor, TTextIndexParams& Params) {
  // A data root of 0 means that no parameters are stored and gives false. A chain that exists but
  // cannot be followed or unpacked raises instead.
  int32_t next = GetDataRootPageNumber(kTextIndexPos);
  if (next == 0) return false;
  // Every step takes a page in use; more steps than pages is a loop.
  int32_t steps_left = IOBlocksUsed();
  // One page is held at a time. The entries handed to UnpackTextIndexParams belong to it and are
  // good only until the next one is asked for.
  TPage* held = nullptr;
  auto release = [&] {
    if (held != nullptr) PutBuffer(held);
    held = nullptr;
  };
  // The callback returns null both at the regular end of the chain and on damage; this flag keeps
  // the two apart.
  bool fault = false;
  const bool unpacked = UnpackTextIndexParams(
      [&]() -> const TPageEntries* {
        release();
        if (next == 0) return nullptr;
        if (!FDefinitions.IsValidPageNumber(next) || steps_left-- <= 0) {
          fault = true;
          return nullptr;
        }
        TPage* page = nullptr;
        if (!GetPage(Cursor, kTextIndexPos, next, page) || page == nullptr) {
          fault = true;
          return nullptr;
        }
        held = page;
        next = page->Entries().RightNumber();
        return &page->Entries();
      },
      Params);
  release();
  if (fault || !unpacked) RaiseBuffersCorrupt();
  return true;
}

void TIndexFile::WriteTextIndexParams(TStorageCursor* Cursor, const TTextIndexParams& Params) {
  std::vector<std::vector<uint8_t>> areas;
  // Packing comes before any page is touched, so parameters that do not fit leave the stored chain
  // as it was.
  if (!PackTextIndexParams(Params, static_cast<uint32_t>(BufferSize()), areas)) RaiseBuffersCorrupt();
  // The pages of the present chain, in order, bounded by the pages in use.
  std::vector<int32_t> chain;
  // Collects the page numbers up front because the loop below overwrites the links between the
  // pages.
  for (int32_t next = GetDataRootPageNumber(kTextIndexPos); next != 0;) {
    if (!FDefinitions.IsValidPageNumber(next) || chain.size() >= static_cast<size_t>(IOBlocksUsed()))
      RaiseBuffersCorrupt();
    chain.push_back(next);
    TPage* page = nullptr;
    if (!GetPage(Cursor, kTextIndexPos, next, page)) RaiseBuffersCorrupt();
    next = page->Entries().RightNumber();
    PutBuffer(page);
  }
  std::vector<TPage*> pages;
  for (size_t i = 0; i < areas.size(); ++i) {
    TPage* page = nullptr;
    // Old pages are used again first. With a chain of 5, 6, 7 and two areas, pages 5 and 6 are
    // rewritten and 7 is freed at the end; with four areas a page is allocated after 7.
    if (i < chain.size()) {
      if (!GetPage(Cursor, kTextIndexPos, chain[i], page)) RaiseBuffersCorrupt();
    } else {
      page = AllocatePage(Cursor, kTextIndexPos, ptTextParams);
      if (page == nullptr) RaiseBuffersCorrupt();
    }
    TPageEntries& entries = page->ChangeEntries();
    entries.SetPageType(ptTextParams);
    entries.SetNumberOfKeys(0);
    entries.SetLeftNumber(0);
    entries.SetRightNumber(0);
    entries.Data() = areas[i];
    page->SetIsDirty(true);
    // A page's link can be set only once its successor's number is known, which is why the pages
    // stay held until the whole chain stands.
    if (!pages.empty()) pages.back()->ChangeHeader().SetRightNumber(page->Number());
    pages.push_back(page);
  }
  // Needs at least one page, so packing has to yield at least one area.
  SetDataRootPageNumber(kTextIndexPos, pages.front()->Number());
  for (TPage* page : pages) PutBuffer(page);
  // Surplus pages are freed last, when neither the data root nor a link of the new chain leads to
  // them any more.
  for (size_t i = areas.size(); i < chain.size(); ++i) {
    TPage* page = nullptr;
    if (!GetPage(Cursor, kTextIndexPos, chain[i], page)) RaiseBuffersCorrupt();
    DeallocatePage(page);
  }
}

}  // namespace nimbra
