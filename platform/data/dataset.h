// TDataSet: the dataset framework's state machine and record-buffer window.
//
// A dataset shows the records of some storage through a window of record
// buffers. The storage is the derived class's: it answers the protected
// hooks (allocate/free buffers, read a record into a buffer, post, delete,
// bookmarks, field data). The framework never writes the contents of a
// buffer itself; it only moves buffer pointers and calls hooks. Buffers
// belong to the derived class (the allocate hook may even return one buffer
// for every slot).
//
// The window holds BufferCount buffers, where BufferCount is the largest
// BufferCount of the data links (at least 1), plus one spare. ActiveRecord
// indexes the current record's buffer; links see the window through their
// own first record.
//
// States: dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, and the
// temporary states (dsCalcFields, dsFilter, dsOldValue, dsNewValue,
// dsCurValue, dsInternalCalc) entered with SetTempState/RestoreState around
// a single read or write. Every operation that changes the state restores a
// consistent state when a hook or an event handler throws.
//
// One thread at a time uses a dataset with its fields and links.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/db_types.h"
#include "platform/data/field.h"
#include "platform/data/field_defs.h"
#include "platform/data/fields.h"
#include "platform/rtl/component.h"
#include "platform/rtl/variant.h"

namespace plat {

class TDataSet;
class TDataSource;
class TDataLink;
class TStream;

using TDataSetNotifyEvent = std::function<void(TDataSet& dataset)>;
using TFilterRecordEvent = std::function<void(TDataSet& dataset, bool& accept)>;

// The application's exception handler: receives what event handlers throw
// where the framework cannot let it propagate (filter callbacks, BLOB
// stream destructors). The default rethrows nothing and drops the error.
using TApplicationExceptionHandler = std::function<void(std::exception_ptr error)>;
void SetApplicationExceptionHandler(TApplicationExceptionHandler handler);
void HandleApplicationException(std::exception_ptr error);

class TDataSet : public TComponent {
 public:
  // Holds a temporary state for its lifetime.
  class TempStateScope {
   public:
    TempStateScope(TDataSet& ds, TDataSetState state) : ds_(ds), saved_(ds.SetTempState(state)) {}
    ~TempStateScope() { ds_.RestoreState(saved_); }
    TempStateScope(const TempStateScope&) = delete;
    TempStateScope& operator=(const TempStateScope&) = delete;

   private:
    TDataSet& ds_;
    TDataSetState saved_;
  };

  explicit TDataSet(TComponent* owner = nullptr);
  ~TDataSet() override;

  // --- Opening and state -------------------------------------------------
  void Open();
  void Close();
  bool Active() const { return state_ != dsInactive; }
  void SetActive(bool value);
  TDataSetState State() const { return state_; }
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }
  void CheckActive() const;
  void CheckInactive() const;
  bool IsEmpty() const { return record_count_ == 0; }
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }

  // --- Fields -------------------------------------------------------------
  TFieldDefs& FieldDefs() { return *field_defs_; }
  TIndexDefs& IndexDefs() { return *index_defs_; }
  TFields& Fields() { return fields_; }
  const TFields& Fields() const { return fields_; }
  int FieldCount() const { return fields_.Count(); }
  TField* FindField(const std::string& name) const { return fields_.FindField(name); }
  TField& FieldByName(const std::string& name) const { return fields_.FieldByName(name); }
  TField& FieldByNumber(int field_no) const { return fields_.FieldByNumber(field_no); }
  // The fields named in "a;b;c" (each must exist).
  std::vector<TField*> GetFieldList(const std::string& names) const;
  // Reads one field's value, or for "a;b" an array of values.
  Variant FieldValues(const std::string& names) const;
  void SetFieldValues(const std::string& names, const Variant& value);
  // Default fields were made from the field definitions at open.
  bool DefaultFields() const { return default_fields_; }
  // Brings the field definitions up to date (opening the cursor briefly when
  // closed).
  void InitFieldDefs();
  // Refreshes the index definitions from the storage (none here).
  virtual void UpdateIndexDefs() { index_defs_->SetUpdated(true); }
  // How the dataset's native string buffers are encoded.
  virtual TStringEncoding StringEncoding() const { return TStringEncoding::Utf8; }

  // --- Navigation ---------------------------------------------------------
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int MoveBy(int distance);
  void Refresh();
  virtual int RecordCount();
  virtual int RecNo();
  virtual void SetRecNo(int value);
  virtual bool IsSequenced() { return true; }

  // --- Editing -------------------------------------------------------------
  void Insert();
  void Append();
  void Edit();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  void CheckBrowseMode();
  // Collects pending control edits into the fields (deUpdateRecord).
  void UpdateRecord();
  void InsertRecord(const std::vector<Variant>& values);
  void AppendRecord(const std::vector<Variant>& values);
  bool CanModify() { return GetCanModify(); }

  // --- Bookmarks ----------------------------------------------------------
  // The current record's bookmark; empty when there is none.
  TBookmark Bookmark();
  void SetBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
  bool BookmarkAvailable();
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // Missing bookmarks: both 0, only the first 1, only the second -1.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);

  // --- Searching and filtering -------------------------------------------
  virtual bool Locate(const std::string& key_fields, const Variant& key_values, TLocateOptions options);
  virtual Variant Lookup(const std::string& key_fields, const Variant& key_values, const std::string& result_fields);
  virtual bool FindRecord(bool restart, bool go_forward);
  bool FindFirst() { return found_ = FindRecord(true, true); }
  bool FindLast() { return found_ = FindRecord(true, false); }
  bool FindNext() { return found_ = FindRecord(false, true); }
  bool FindPrior() { return found_ = FindRecord(false, false); }
  bool Found() const { return found_; }
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool value);
  const std::string& Filter() const { return filter_text_; }
  virtual void SetFilterText(const std::string& value);
  TFilterOptions FilterOptions() const { return filter_options_; }
  virtual void SetFilterOptions(TFilterOptions value);
  const TFilterRecordEvent& OnFilterRecord() const { return on_filter_record_; }
  virtual void SetOnFilterRecord(TFilterRecordEvent handler);

  // --- BLOBs ----------------------------------------------------------------
  // Reads the whole BLOB of a field of the active record; answers its size.
  virtual int GetBlobFieldData(int field_no, std::string& bytes);
  // Writes the whole BLOB of a field of the active record (edit or insert).
  virtual void SetBlobFieldData(TField* field, const std::string& bytes);
  // A stream over a BLOB field of the active record: bmRead, bmWrite (starts
  // empty) or bmReadWrite (keeps the value, position 0). Writing needs edit
  // or insert mode. The value is stored when the stream is destroyed; an
  // error then goes to the application exception handler.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);

  // --- Block reading --------------------------------------------------------
  // A size above 0 puts a browsing dataset into dsBlockRead: it scrolls
  // without telling its links (for reading many rows fast); 0 ends it.
  int BlockReadSize() const { return block_read_size_; }
  virtual void SetBlockReadSize(int value);

  // --- Long reads -----------------------------------------------------------
  // A read of many rows one after the other (a grid reading every row)
  // between BeginLongRead and EndLongRead: the dataset may keep what each
  // read takes and gives back (a table's read lock) across the reads, so
  // the handlers that run meanwhile (calculated fields, field texts) must
  // not write to its table. Pairs nest; the last EndLongRead ends it, and
  // closing the dataset ends it too.
  virtual void BeginLongRead() {}
  virtual void EndLongRead() {}

  // --- Controls -----------------------------------------------------------
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ != 0; }

  // --- Buffers and services for derived datasets and fields ---------------
  std::byte* ActiveBuffer() const;
  std::byte* CalcBuffer() const { return calc_buffer_; }
  // The spare buffer past the window.
  std::byte* TempBuffer() const { return buffers_.empty() ? nullptr : buffers_[record_count_]; }
  int BufferCount() const { return buffer_count_; }
  int ActiveRecord() const { return active_record_; }
  int WindowRecordCount() const { return record_count_; }
  std::byte* Buffer(int index) const { return buffers_.at(static_cast<size_t>(index)); }
  // Σ(DataSize + 1) of the calculated fields.
  int CalcFieldsSize() const { return calc_fields_size_; }
  void CalculateFields(std::byte* buffer);
  void Resync(bool exact, bool center);
  void CursorPosChanged() { current_record_ = -1; }
  void UpdateCursorPos();
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  void DataEvent(TDataEvent event, const void* info = nullptr, int scroll = 0);
  void UpdateBufferCount();

  // Field data (called by the fields): answer false for NULL. The form by
  // number reads the data field with that FieldNo.
  virtual bool GetFieldData(TField* field, void* buffer) = 0;
  virtual bool GetFieldData(int field_no, void* buffer) { return GetFieldData(&FieldByNumber(field_no), buffer); }
  // Writes a field's native value (nullptr: NULL) and notifies.
  virtual void SetFieldData(TField* field, const void* buffer) = 0;
  // A field's value in one of the temporary value states, and writing it.
  virtual Variant GetStateFieldValue(TDataSetState state, TField* field);
  virtual void SetStateFieldValue(TDataSetState state, TField* field, const Variant& value);
  // The field class the dataset uses for a type (nullptr: none).
  virtual TFieldClass GetFieldClass(TFieldType type) const { return DefaultFieldClass(type); }
  // The field is a key field of the current index.
  virtual bool IsIndexField(const TField* field) const {
    (void)field;
    return false;
  }

  // The master's data source of a detail dataset (nullptr: none).
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // The data sources that show this dataset.
  const std::vector<TDataSource*>& DataSources() const { return data_sources_; }

  // --- Events ---------------------------------------------------------------
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;

 protected:
  // --- Storage hooks -----------------------------------------------------
  virtual std::byte* AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(std::byte*& buffer) = 0;
  virtual TGetResult GetRecord(std::byte* buffer, TGetMode mode, bool do_check) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalInitRecord(std::byte* buffer) = 0;
  virtual void InternalPost() { CheckRequiredFields(); }
  virtual void InternalDelete() = 0;
  virtual void InternalAddRecord(std::byte* buffer, bool append) = 0;
  virtual void InternalSetToRecord(std::byte* buffer) = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalCancel() {}
  virtual void InternalRefresh() {}
  virtual void InternalHandleException(std::exception_ptr error) { HandleApplicationException(error); }
  virtual TBookmarkFlag GetBookmarkFlag(std::byte* buffer) = 0;
  virtual void SetBookmarkFlag(std::byte* buffer, TBookmarkFlag flag) = 0;
  virtual void GetBookmarkData(std::byte* buffer, TBookmark& bookmark) = 0;
  virtual void SetBookmarkData(std::byte* buffer, const TBookmark& bookmark) = 0;
  virtual void InitRecord(std::byte* buffer);
  virtual void ClearCalcFields(std::byte* buffer) { (void)buffer; }
  virtual bool GetCanModify() { return true; }
  virtual void OpenCursor(bool info_query);
  virtual void CloseCursor();
  virtual bool GetCurrentRecord(std::byte* buffer) {
    (void)buffer;
    return false;
  }
  // Fill the window from the cursor; a dataset may batch its reads around
  // them.
  virtual int GetNextRecords();
  virtual int GetPriorRecords();
  virtual int GetRecordSize() const { return 0; }
  virtual void CloseBlob(TField* field) { (void)field; }
  virtual void DoBeforeClose() { Fire(BeforeClose); }
  // The fields the dataset made at its open, unbound, at the end of its
  // close: destroyed here; a dataset that can use them again at its next
  // open takes them out of the field list instead.
  virtual void ReleaseDefaultFields() { DestroyFields(); }

  void DoBeforeScroll() { Fire(BeforeScroll); }
  void DoAfterScroll() { Fire(AfterScroll); }
  // Event steps the derived datasets may extend.
  virtual void DoOnNewRecord();
  virtual void DoBeforeDelete();

  // Services.
  void CreateFields();
  void DestroyFields();
  void BindFields(bool binding);
  void InitFieldDefsFromFields();
  void CheckRequiredFields();
  void CheckCanModifyOrFail();
  void ClearBuffers();
  void FreeFieldBuffers();
  void SetState(TDataSetState value);
  void SetBufListSize(int value);
  void SetBufferCount(int value);
  void GetCalcFields(std::byte* buffer);
  bool HasCalcFields() const { return calc_fields_size_ > 0 || has_calc_fields_; }
  int BookmarkSize() const { return bookmark_size_; }
  void SetBookmarkSize(int size) { bookmark_size_ = size; }

 private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TFields;
  friend class TField;

  bool GetNextRecord();
  bool GetPriorRecord();
  void MoveBuffer(int from, int to);
  void ActivateBuffers();
  void SetCurrentRecord(int index);
  void BeginInsertAppend();
  void EndInsertAppend();
  void DoInternalOpen();
  void Fire(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  void AdjustFirstRecord(int delta);
  void RecordAdd(const std::vector<Variant>& values, bool append);
  // Puts the dataset back into browse mode after a failed step.
  void RecoverToBrowse();

  TDataSetState state_ = dsInactive;
  bool modified_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool found_ = false;
  bool default_fields_ = false;
  bool has_calc_fields_ = false;
  bool internal_open_complete_ = false;
  int temp_depth_ = 0;
  int field_handler_depth_ = 0;  // a field's OnValidate or OnChange runs
  std::vector<std::byte*> buffers_;
  int buffer_count_ = 0;
  int record_count_ = 0;
  int active_record_ = 0;
  int current_record_ = -1;
  std::byte* calc_buffer_ = nullptr;
  int calc_fields_size_ = 0;
  int bookmark_size_ = 0;
  int disable_count_ = 0;
  int block_read_size_ = 0;
  TDataSetState disable_state_ = dsInactive;
  bool silenced_ = false;
  TBookmark disable_bookmark_;
  int disable_active_record_ = 0;
  std::unique_ptr<TFieldDefs> field_defs_;
  std::unique_ptr<TIndexDefs> index_defs_;
  TFields fields_;
  std::vector<TDataSource*> data_sources_;
  bool filtered_ = false;
  std::string filter_text_;
  TFilterOptions filter_options_ = 0;
  TFilterRecordEvent on_filter_record_;
};

}  // namespace plat
