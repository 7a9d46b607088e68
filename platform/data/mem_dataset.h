// TMemDataSet: a dataset whose rows live in memory.
//
// Fields come from FieldDefs, or from persistent fields created before Open.
// Open creates empty storage; Close discards the rows. Rows stay in the
// order of SortedField (one field, ascending: strings by UTF-8 bytes,
// numbers numerically, NULL first; equal keys in arrival order) or, without
// one, in insertion order. A posted insert or key edit moves the row to its
// place and the dataset stays on it.
//
// A bookmark is the row's identity: valid across inserts and deletes of
// other rows, invalid once its row is deleted.
//
// Filtering uses OnFilterRecord only (the filter expression language is the
// engine's): with Filtered on, navigation, RecNo and RecordCount see only
// accepted rows; a posted row the filter rejects is kept and the dataset
// moves to the nearest accepted row. FindFirst/Next/Prior/Last search the
// rows OnFilterRecord accepts, also while Filtered is off.
//
// SaveToFile/LoadFromFile keep the rows in a file of the dataset's own
// format (see mem_dataset_file.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/data/dataset.h"
#include "platform/data/row_store.h"

namespace plat {

class TMemDataSet : public TDataSet {
 public:
  explicit TMemDataSet(TComponent* owner = nullptr);
  ~TMemDataSet() override;

  const std::string& SortedField() const { return sorted_field_; }
  // Re-sorts the rows when open.
  void SetSortedField(const std::string& name);

  int RecordCount() override;
  int RecNo() override;
  void SetRecNo(int value) override;

  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
  bool Locate(const std::string& key_fields, const Variant& key_values, TLocateOptions options) override;
  Variant Lookup(const std::string& key_fields, const Variant& key_values, const std::string& result_fields) override;
  bool FindRecord(bool restart, bool go_forward) override;
  void SetFiltered(bool value) override;
  void SetFilterText(const std::string& value) override;
  void SetOnFilterRecord(TFilterRecordEvent handler) override;

  bool GetFieldData(TField* field, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;
  int GetBlobFieldData(int field_no, std::string& bytes) override;
  void SetBlobFieldData(TField* field, const std::string& bytes) override;
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;

  // Writes all rows to the file (through a temporary file renamed over it).
  void SaveToFile(const std::string& path);
  // Replaces the rows by the file's; a file that does not match the
  // dataset's fields or is damaged is refused and the rows stay as they were.
  void LoadFromFile(const std::string& path);

 protected:
  std::byte* AllocRecordBuffer() override;
  void FreeRecordBuffer(std::byte*& buffer) override;
  TGetResult GetRecord(std::byte* buffer, TGetMode mode, bool do_check) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return open_; }
  void InternalInitFieldDefs() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalInitRecord(std::byte* buffer) override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalAddRecord(std::byte* buffer, bool append) override;
  void InternalSetToRecord(std::byte* buffer) override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  TBookmarkFlag GetBookmarkFlag(std::byte* buffer) override;
  void SetBookmarkFlag(std::byte* buffer, TBookmarkFlag flag) override;
  void GetBookmarkData(std::byte* buffer, TBookmark& bookmark) override;
  void SetBookmarkData(std::byte* buffer, const TBookmark& bookmark) override;
  void ClearCalcFields(std::byte* buffer) override;

 private:
  using Blob = std::shared_ptr<const std::string>;
  struct Row : StoredRow {
    uint64_t id = 0;
    std::unique_ptr<std::byte[]> data;
    std::vector<Blob> blobs;
  };
  // What field reads and writes address: a data area, its BLOBs and, for
  // record buffers, the calculated area.
  struct View {
    std::byte* data = nullptr;
    std::vector<Blob>* blobs = nullptr;
    std::byte* calc = nullptr;
  };
  struct Slot {
    int offset = 0;     // of the null flag; the value follows
    int size = 0;       // value bytes
    int blob = -1;      // BLOB index, -1 for in-record values
    TFieldType type = ftUnknown;
  };
  enum class Pos { Bof, OnRow, Eof };

  void ComputeLayout();
  const Slot* SlotOf(int field_no) const;
  View BufferView(std::byte* buffer) const;
  View RowView(Row* row) const;
  bool ActiveView(View& view);
  uint64_t BufferRowId(const std::byte* buffer) const;
  void SetBufferRowId(std::byte* buffer, uint64_t id);
  std::vector<Blob>& BufferBlobs(std::byte* buffer) const;
  Row* FindRow(uint64_t id) const;
  // A row id unique in the process, so a foreign bookmark never matches.
  static uint64_t NewRowId();
  Row* CurrentRow() const;
  void LoadRow(Row* row, std::byte* buffer);
  bool Accepts(Row* row, bool search);
  bool CallFilter(Row* row);
  Row* Step(Row* from, bool forward, bool search);
  // The stored row a row with this key goes before (nullptr: the end).
  Row* PlaceFor(Row* row) const;
  int CompareKeys(const View& a, const View& b) const;
  Row* NewRowFromBuffer(std::byte* buffer);
  void FreeRows();
  Row* FindMatch(const std::vector<TField*>& fields, const std::vector<Variant>& keys, TLocateOptions options);
  bool RowMatches(Row* row, const std::vector<TField*>& fields, const std::vector<Variant>& keys,
                  TLocateOptions options);
  void Reposition(Row* row, bool center);

  // File format helpers (mem_dataset_file.cpp).
  std::string EncodeRows();
  void DecodeRows(const std::string& bytes, const std::string& path, std::vector<std::unique_ptr<Row>>& rows);

  bool open_ = false;
  std::string sorted_field_;
  int sort_field_no_ = 0;
  std::vector<Slot> slots_;  // by FieldNo - 1
  int record_size_ = 0;
  int calc_ofs_ = 0;
  int info_ofs_ = 0;
  int buffer_size_ = 0;
  int blob_count_ = 0;
  RowStore store_;
  std::unordered_map<uint64_t, std::unique_ptr<Row>> rows_;
  Pos pos_ = Pos::Bof;
  uint64_t cur_id_ = 0;
  View filter_view_;
  bool in_filter_ = false;
};

}  // namespace plat
