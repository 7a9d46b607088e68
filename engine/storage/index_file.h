// TIndexFile: a table's index file on the block cache. Layout, little-endian:
//   0       512                 TIndexHeader (index_records.h)
//   512     0x6000              32 TIndexDefinition slots of 768 bytes
//   0x6200  IndexPageSize each  page 1, 2, ...; page N at
//                               0x6200 + (N - 1) x IndexPageSize
// The header and the definitions live in a TIndexDefinitions, which also
// holds the rules for adding, deleting, checking and repairing definitions;
// this class reads and writes them and raises their codes with the table's
// names. Pages are TPage buffers (page.h).
//
// Free-page chain: a freed page gets 0 keys and links the previous chain
// head through its RightNumber; NextFreePage is the head (0: empty). A new
// page is the head when there is one, else NextEndingPage (appended). The
// link that becomes the new head must be 0 or a page in use, else 8965: a
// damaged chain never hands out a page beyond the file.
//
// Opening checks the version (12035/12036), the signature (the engine's or
// the default one's digest, else 12036), IndexCount (8961) and the page size
// (8965 at use). Header and definition area are read and written under the
// file lock.
//
// Encrypted tables (the data file's Encrypted flag): the header, the
// definition area (one unit of 0x6000 bytes) and each page are enciphered
// on their own through the table (TStorageTable::Encrypt/Decrypt), so the data
// file is opened or created first.
//
// A remote table's index file opens no file: TakeRemoteDefinitions takes
// the header and the definitions the server sends, read from the reply by
// the engine core (engine/core/remote_table_info.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/buffered_file.h"
#include "engine/storage/index_definitions.h"
#include "engine/storage/page_entries.h"
#include "engine/storage/text_index_params.h"

namespace nimbra {

class TDataFile;
class TPage;

inline constexpr uint8_t kIndexFileVersion = 6;
inline constexpr int64_t kIndexFileHeaderSize = kIndexHeaderSize + kIndexDefinitionAreaSize;

class TIndexFile : public TBufferedFile {
 public:
  // The table's index file: fields, page size and encryption are the data
  // file's, taken when the file is created or opened.
  TIndexFile(TStorageTable& Table, const TDataFile& DataFile);
  // An index file on its own, never encrypted: Fields the table's field
  // definitions (kept by reference), IndexPageSize from the data header.
  TIndexFile(TStorageTable& Table, const std::vector<TFieldDefinition>& Fields, int32_t IndexPageSize);
  ~TIndexFile() override;

  // Empty file: header and definitions zeroed, version 6, the engine's
  // signature digest, NextEndingPage 1; header and definitions dirty, so
  // the creator writes them once, with the definitions it adds.
  void CreateFile() override;
  void OpenFile() override;
  void CloseFile() override;
  // For a file whose header cannot be read (closed): its definitions, when
  // its whole definition area can be read and they pass the open's strict
  // check, the index count taken as the last secondary slot in use; nothing
  // when not. The file is closed again; nothing is written.
  std::optional<TIndexDefinitionSet> SalvageDefinitions();

  // ---- The block cache's operations ---------------------------------------------
  std::unique_ptr<TBuffer> NewBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;
  void CheckFileFull() override;
  void IncBlocksUsed() override;
  int32_t MaxBufferCount() override;
  int32_t ReadAheadBufferCount() override { return 1; }
  // 0 for a page size that cannot serve pages: the cache then allocates
  // nothing from it and raises 8965.
  int32_t IOBlockSize() override;
  int32_t BufferSize() override;
  int64_t HeaderSize() override { return kIndexFileHeaderSize; }
  int32_t IOBlocksUsed() override { return FDefinitions.Header.NextEndingPage - 1; }
  int32_t LastUpdateStamp() override { return FDefinitions.Header.UpdateStamp; }
  uint8_t MRUBuffers() override { return 2; }
  uint8_t BufferExpand() override { return 4; }
  void ReadHeader() override;
  bool WriteHeader(bool ForceHeader) override;
  void UpdateHeaderStamp() override;
  // The pages are cut off; counters and root pages 0, definitions kept.
  void ClearHeader() override;
  // 8961 at the first problem.
  void CheckHeader() override;
  // Log lines go to the cursor's DoLog (nothing without a cursor).
  bool RepairHeader(TStorageCursor* Cursor, bool VerifyOnly) override;
  bool CheckForChanges() override;
  void SetUpdateStamp(int32_t Value) override;
  void SaveHeaderStateTo(std::vector<uint8_t>& State) override;
  void RestoreHeaderState(const std::vector<uint8_t>& State) override;
  void KeepOperationHeader() override { FOperationHeaderCopy = FDefinitions.Header; }
  void RestoreOperationHeader() override { FDefinitions.Header = FOperationHeaderCopy; }

  // ---- Definitions ------------------------------------------------------------------
  void ReadIndexDefinitions();
  bool WriteIndexDefinitions(bool Force);
  // A remote table: the header and the definitions its server sent, taken
  // over whole (not dirty).
  void TakeRemoteDefinitions(const TIndexHeader& Header,
                             const std::array<TIndexDefinition, kIndexDefinitionCount>& Slots);
  // The data file may have been opened after this object was made: its
  // page size becomes this file's.
  void TakeDataFileSettings();
  const TIndexHeader& Header() const { return FDefinitions.Header; }
  const TIndexDefinition& GetIndexDefinition(uint8_t IndexPos) const { return FDefinitions.Slots.at(IndexPos); }
  // The settings pages of IndexPos use; zero beyond the 32 slots or for an
  // empty slot, 8965 for a slot whose values would overrun the key buffers.
  TPageSettings PageSettings(uint8_t IndexPos);
  uint8_t IndexCount() const { return FDefinitions.Header.IndexCount; }
  // Marks the header dirty when the count changes.
  void SetIndexCount(uint8_t Value);
  // Slot IndexPos (0..31) as given, its root page 0; header and definitions
  // dirty. UpdateIndexDefinition replaces only the name and the key fields
  // with their descending flags; definitions dirty.
  void SetIndexDefinition(uint8_t IndexPos, const TIndexDefinition& Definition);
  void UpdateIndexDefinition(uint8_t IndexPos, const TIndexDefinition& Definition);
  bool IndexesAreDirty() const { return FIndexesAreDirty; }
  // The definitions are written at the next flush.
  void SetIndexesDirty() { FIndexesAreDirty = true; }
  bool HeaderIsDirty() const { return FDefinitions.Header.IsDirty; }
  bool AutoPrimaryIndex() const { return FDefinitions.AutoPrimaryIndex(); }
  // The engine's codes (9487, 9993, 10010, 10022, 10027, 12292) naming the
  // table and the index; nothing changes on an error.
  void AddPrimaryIndex(const TIndexDefinition& Definition);
  void AddSecondaryIndex(const TIndexDefinition& Definition);
  void DeleteIndex(uint8_t IndexPos, bool AdjustIndexDefinitions);
  bool IndexExists(const std::string& Name) const { return FDefinitions.IndexExists(Name); }

  int32_t GetRootPageNumber(uint8_t IndexPos) const { return FDefinitions.Header.RootPages.at(IndexPos); }
  void SetRootPageNumber(uint8_t IndexPos, int32_t Value);
  int32_t GetDataRootPageNumber(uint8_t IndexPos) const { return FDefinitions.Header.DataRootPages.at(IndexPos); }
  void SetDataRootPageNumber(uint8_t IndexPos, int32_t Value);
  // The chain head, or NextEndingPage when the chain is empty.
  int32_t GetNextFreePageNumber() const;
  void SetNextFreePageNumber(int32_t Value);

  // ---- Pages ------------------------------------------------------------------------
  // A new page of IndexPos's index, held (give it back with PutBuffer),
  // empty and dirty, with PageType set: the free chain's head or a page
  // appended at the end. A head that holds keys, or links to itself or past
  // the pages in use, is a damaged chain: 8965, nothing handed out.
  TPage* AllocatePage(TStorageCursor* Cursor, uint8_t IndexPos, uint8_t PageType);
  // Links a held page into the free chain and gives it back.
  void DeallocatePage(TPage* Page);
  // A page by number, held; false when the table changed (refresh, retry).
  bool GetPage(TStorageCursor* Cursor, uint8_t IndexPos, int32_t PageNumber, TPage*& Page);

  // True when the data file says the table is encrypted.
  bool Encrypted() const;

  // ---- Full-text parameters (the type 4 chain from DataRootPages[31]) ----------
  // False when the chain does not exist (the caller takes the engine's
  // defaults); 8965 for a damaged chain: a page out of range, a loop, or a
  // stream the reader refuses.
  bool ReadTextIndexParams(TStorageCursor* Cursor, TTextIndexParams& Params);
  // Writes the stream over the chain, taking new type 4 pages when it ends
  // and freeing the pages it no longer needs; the chain's first page becomes
  // the data root. 8965 when a stop word does not fit a page (nothing
  // changes then).
  void WriteTextIndexParams(TStorageCursor* Cursor, const TTextIndexParams& Params);

  // The engine's error Code naming the table, its database and IndexName.
  [[noreturn]] void RaiseCode(uint16_t Code, const std::string& IndexName = {}) const;

 private:
  std::optional<THeaderLayout> HeaderLayout() const override;
  void CheckPageSize();
  void MarkHeaderDirty() { FDefinitions.Header.IsDirty = true; }

  const TDataFile* FDataFile = nullptr;
  int32_t FIndexPageSize;
  TIndexDefinitions FDefinitions;
  TIndexHeader FOperationHeaderCopy;  // the header when the running operation began
  bool FIndexesAreDirty = false;
};

}  // namespace nimbra
