/*
 * Keeps a dataset's rows in memory and serves opening, cursor moves, edits, field access and
 * searches. rows_ owns the rows by id while store_ holds the same rows in display order, so the
 * two must be kept in step. The cursor is pos_ plus cur_id_, an id and not an index, so it
 * survives inserts and sorting. Reading copies a row into a record buffer, edits change the
 * buffer, and posting copies it back. Field access asks ActiveView for the bytes that fit the
 * dataset state; filters and searches point filter_view_ at a row for that.
 */
#include "platform/data/mem_dataset.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/data/database_error.h"
#include "platform/data/db_texts.h"
#include "platform/data/field.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/text_compare.h"
#include "platform/rtl/utf8.h"

namespace plat {
namespace {

// Row ids, and so bookmarks, are unique in the process: a bookmark taken
// from another dataset never names a row of this one.
std::atomic<uint64_t> g_next_row_id{1};

// Record-info area after the calculated fields: row id (8 bytes), bookmark
// flag (1 byte, padded to 8), the buffer's BLOB list (a pointer).
constexpr int kInfoIdOfs = 0;
constexpr int kInfoFlagOfs = 8;
constexpr int kInfoBlobsOfs = 16;
// The pointer at offset 16 has eight bytes. It is copied in and out with memcpy, so the area needs
// no alignment.
constexpr int kInfoSize = 24;

// The largest record: the stored fields of one row, with room to spare for
// the calculated fields and the record-info area.
constexpr int64_t kMaxRecordSize = int64_t{1} << 28;

// Bytes of a stored value without its null flag. Text needs a terminating zero: size 20 gives 21
// bytes in Cp1252 and 81 otherwise, as a UTF-8 code point takes up to four bytes. The arithmetic
// is 64-bit so that a huge size reaches the limit check in ComputeLayout without wrapping.
int64_t NativeSize(TFieldType type, int64_t size, TStringEncoding encoding) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
      return encoding == TStringEncoding::Cp1252 ? size + 1 : 4 * size + 1;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      return 4;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
      return 8;
    case ftBCD:
      return 34;
    case ftBytes:
    case ftVarBytes:
      return size;
    default:
      return 0;
  }
}

// Values follow a one-byte flag and may lie unaligned, so they are copied out and not read through
// a cast pointer.
template <typename T>
T Load(const std::byte* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
int Compare3(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// A memo is stored as a BLOB but compared as text, so RowMatches must ask this before it asks
// IsBlob.
bool IsTextField(const TField* f) { return dynamic_cast<const TStringField*>(f) || f->DataType() == ftMemo; }

// The first `chars` code points of text.
std::string Utf8Prefix(const std::string& text, size_t chars) {
  size_t pos = 0;
  while (pos < text.size() && chars > 0) {
    NextUtf8CodePoint(text, pos);
    --chars;
  }
  return text.substr(0, pos);
}

// A memory stream over one BLOB value; a written value is stored in the
// record buffer when the stream goes.
class BlobStream : public TMemoryStream {
 public:
  // Modes other than bmWrite start with a copy of the present value and the position at 0. bmWrite
  // starts empty and counts as modified at once, so a stream closed without a write clears the
  // value.
  BlobStream(TDataSet& ds, TField& field, TBlobStreamMode mode) : ds_(ds), field_(field) {
    if (mode != bmWrite) {
      std::string bytes;
      ds.GetBlobFieldData(field.FieldNo(), bytes);
      TMemoryStream::Write(bytes.data(), bytes.size());
      SetPosition(0);
    }
    modified_ = mode == bmWrite;
  }
  // The value is stored here, so the stream must go before the dataset does and while the record
  // is still being edited or inserted. A destructor must not throw, hence the handler for errors.
  ~BlobStream() override {
    if (!modified_) return;
    try {
      ds_.SetBlobFieldData(&field_, std::string(View()));
    } catch (...) {
      HandleApplicationException(std::current_exception());
    }
  }
  std::size_t Write(const void* buffer, std::size_t count) override {
    modified_ = true;
    return TMemoryStream::Write(buffer, count);
  }
  void SetSize(std::int64_t size) override {
    // Setting the size it already has leaves the stream unmodified, and nothing is stored at the
    // end.
    if (size == Size()) return;
    modified_ = true;
    TMemoryStream::SetSize(size);
  }

 private:
  TDataSet& ds_;
  TField& field_;
  bool modified_ = false;
};

}  // namespace

TMemDataSet::TMemDataSet(TComponent* owner) : TDataSet(owner) {}

// Closes here because virtual calls made from the base destructor would no longer reach this
// class.
TMemDataSet::~TMemDataSet() {
  Destroying();
  Close();
}

// --- Layout and buffers --------------------------------------------------------

void TMemDataSet::ComputeLayout() {
  // Stored fields come first, then calculated fields, then the info area. A stored field takes a
  // flag byte, 0 for null, and its native value: an integer and a Cp1252 string of size 20 lie at
  // offsets 0 and 5 and make record_size_ 27. Slots are indexed by FieldNo minus 1.
  slots_.clear();
  record_size_ = 0;
  blob_count_ = 0;
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    TFieldDef* def = FieldDefs().Items(i);
    int no = def->FieldNo();
    if (no <= 0) continue;
    if (static_cast<size_t>(no) > slots_.size()) slots_.resize(static_cast<size_t>(no));
    Slot& s = slots_[static_cast<size_t>(no - 1)];
    s.type = def->DataType();
    // A BLOB takes no bytes in the record, just an index into the BLOB list of the buffer or row.
    if (IsBlobType(def->DataType())) {
      s.blob = blob_count_++;
      continue;
    }
    // A record buffer is addressed with int offsets; sizes that would not
    // fit are refused before any offset is computed.
    const int64_t native = NativeSize(def->DataType(), def->Size(), StringEncoding());
    if (native < 0 || record_size_ + 1 + native > kMaxRecordSize)
      DatabaseError(db_texts::kInvalidFieldSize, this);
    s.offset = record_size_;
    s.size = static_cast<int>(native);
    record_size_ += 1 + s.size;
  }
  calc_ofs_ = record_size_;
  info_ofs_ = calc_ofs_ + CalcFieldsSize();
  buffer_size_ = info_ofs_ + kInfoSize;
}

const TMemDataSet::Slot* TMemDataSet::SlotOf(int field_no) const {
  if (field_no <= 0 || static_cast<size_t>(field_no) > slots_.size()) return nullptr;
  const Slot& s = slots_[static_cast<size_t>(field_no - 1)];
  // A slot of type ftUnknown counts as no field.
  return s.type == ftUnknown ? nullptr : &s;
}

// The bytes start zeroed, so the stored fields start as null. The BLOB list is an object of its
// own that the buffer owns through a pointer in the info area; copying a whole buffer bytewise
// would give one list two owners. A buffer must be freed under the layout it was allocated with,
// since info_ofs_ finds the pointer.
std::byte* TMemDataSet::AllocRecordBuffer() {
  auto* buffer = new std::byte[static_cast<size_t>(buffer_size_)]();
  auto* blobs = new std::vector<Blob>(static_cast<size_t>(blob_count_));
  std::memcpy(buffer + info_ofs_ + kInfoBlobsOfs, &blobs, sizeof blobs);
  return buffer;
}

void TMemDataSet::FreeRecordBuffer(std::byte*& buffer) {
  // The list goes first, as its address is stored in the bytes freed next.
  delete &BufferBlobs(buffer);
  delete[] buffer;
  buffer = nullptr;
}

std::vector<TMemDataSet::Blob>& TMemDataSet::BufferBlobs(std::byte* buffer) const {
  std::vector<Blob>* blobs;
  std::memcpy(&blobs, buffer + info_ofs_ + kInfoBlobsOfs, sizeof blobs);
  return *blobs;
}

uint64_t TMemDataSet::BufferRowId(const std::byte* buffer) const { return Load<uint64_t>(buffer + info_ofs_ + kInfoIdOfs); }

void TMemDataSet::SetBufferRowId(std::byte* buffer, uint64_t id) {
  std::memcpy(buffer + info_ofs_ + kInfoIdOfs, &id, sizeof id);
}

TMemDataSet::View TMemDataSet::BufferView(std::byte* buffer) const {
  return View{buffer, &BufferBlobs(buffer), buffer + calc_ofs_};
}

// A stored row keeps no calculated fields. With calc null, GetFieldData reports them as null while
// a filter or search looks at the row.
TMemDataSet::View TMemDataSet::RowView(Row* row) const { return View{row->data.get(), &row->blobs, nullptr}; }

// Ids start at 1, so id 0 names no row. Relaxed order is enough, since the number just has to be
// unique.
uint64_t TMemDataSet::NewRowId() { return g_next_row_id.fetch_add(1, std::memory_order_relaxed); }

TMemDataSet::Row* TMemDataSet::FindRow(uint64_t id) const {
  auto it = rows_.find(id);
  return it == rows_.end() ? nullptr : it->second.get();
}

// Null before the first row, after the last one, and when the row of cur_id_ is gone.
TMemDataSet::Row* TMemDataSet::CurrentRow() const { return pos_ == Pos::OnRow ? FindRow(cur_id_) : nullptr; }

// Chooses the bytes that fields read and write in the present state. False means there is no
// record to look at: GetFieldData then reports null, SetFieldData raises an error.
bool TMemDataSet::ActiveView(View& view) {
  switch (State()) {
    case dsInactive:
      return false;
    case dsCalcFields:
      if (!CalcBuffer()) return false;
      view = BufferView(CalcBuffer());
      return true;
    case dsFilter:
      view = filter_view_;
      return view.data != nullptr;
    // The stored row keeps its values until the edit is posted, so it serves the old ones. A
    // buffer not flagged bfCurrent stands for no stored row.
    case dsOldValue:
    case dsCurValue: {
      std::byte* active = ActiveBuffer();
      if (!active || IsEmpty() || GetBookmarkFlag(active) != bfCurrent) return false;
      Row* row = FindRow(BufferRowId(active));
      if (!row) return false;
      view = RowView(row);
      return true;
    }
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      view = BufferView(ActiveBuffer());
      return true;
    default:
      if (IsEmpty() || !ActiveBuffer()) return false;
      view = BufferView(ActiveBuffer());
      return true;
  }
}

TBookmarkFlag TMemDataSet::GetBookmarkFlag(std::byte* buffer) {
  return static_cast<TBookmarkFlag>(buffer[info_ofs_ + kInfoFlagOfs]);
}

void TMemDataSet::SetBookmarkFlag(std::byte* buffer, TBookmarkFlag flag) {
  buffer[info_ofs_ + kInfoFlagOfs] = static_cast<std::byte>(flag);
}

void TMemDataSet::GetBookmarkData(std::byte* buffer, TBookmark& bookmark) {
  uint64_t id = BufferRowId(buffer);
  bookmark.assign(reinterpret_cast<const char*>(&id), sizeof id);
}

void TMemDataSet::SetBookmarkData(std::byte* buffer, const TBookmark& bookmark) {
  uint64_t id = 0;
  // A bookmark of another size leaves id 0, which FindRow does not find.
  if (bookmark.size() == sizeof id) std::memcpy(&id, bookmark.data(), sizeof id);
  SetBufferRowId(buffer, id);
}

void TMemDataSet::ClearCalcFields(std::byte* buffer) {
  std::memset(buffer + calc_ofs_, 0, static_cast<size_t>(CalcFieldsSize()));
}

// Zero bytes make the stored fields null. The calculated fields are not touched here;
// ClearCalcFields does that.
void TMemDataSet::InternalInitRecord(std::byte* buffer) {
  std::memset(buffer, 0, static_cast<size_t>(record_size_));
  auto& blobs = BufferBlobs(buffer);
  std::fill(blobs.begin(), blobs.end(), nullptr);
  SetBufferRowId(buffer, 0);
}

// BLOBs are shared with the row, not copied: a later edit puts a new string into the buffer and
// leaves the row's alone. Calculated fields come last because they may depend on the stored fields
// just loaded.
void TMemDataSet::LoadRow(Row* row, std::byte* buffer) {
  std::memcpy(buffer, row->data.get(), static_cast<size_t>(record_size_));
  BufferBlobs(buffer) = row->blobs;
  SetBufferRowId(buffer, row->id);
  SetBookmarkFlag(buffer, bfCurrent);
  GetCalcFields(buffer);
}

// --- Opening and closing ----------------------------------------------------------

void TMemDataSet::InternalInitFieldDefs() {
  if (FieldDefs().Count() == 0) InitFieldDefsFromFields();
}

// The steps build on each other: definitions, fields made from them, binding, then the layout. The
// sort field is looked up after that, as it needs a field with its number. A failure there leaves
// open_ unset.
void TMemDataSet::InternalOpen() {
  InternalInitFieldDefs();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  ComputeLayout();
  sort_field_no_ = 0;
  if (!sorted_field_.empty()) {
    TField& f = FieldByName(sorted_field_);
    if (f.FieldNo() <= 0) DatabaseErrorFmt(db_texts::kFieldNotFound, {sorted_field_}, this);
    sort_field_no_ = f.FieldNo();
  }
  SetBookmarkSize(sizeof(uint64_t));
  pos_ = Pos::Bof;
  open_ = true;
}

void TMemDataSet::InternalClose() {
  FreeRows();
  open_ = false;
}

void TMemDataSet::FreeRows() {
  // store_ holds plain pointers to the rows, so it lets go of them before rows_ frees them.
  store_.Clear();
  rows_.clear();
  pos_ = Pos::Bof;
  cur_id_ = 0;
}

// --- Reading records ----------------------------------------------------------------

bool TMemDataSet::CallFilter(Row* row) {
  // Saved and put back, so that a handler which leads to another filter call or search gets its
  // own row back.
  View saved = filter_view_;
  filter_view_ = RowView(row);
  bool accept = true;
  {
    TempStateScope temp(*this, dsFilter);
    // An exception from the handler goes to InternalHandleException. If that returns, accept
    // stands as the handler left it, which is true by default.
    try {
      OnFilterRecord()(*this, accept);
    } catch (...) {
      InternalHandleException(std::current_exception());
    }
  }
  filter_view_ = saved;
  return accept;
}

bool TMemDataSet::Accepts(Row* row, bool search) {
  if (!OnFilterRecord()) return true;
  // A search uses the handler even while Filtered is off, so FindRecord can step through matching
  // rows of an unfiltered dataset.
  if (!search && !Filtered()) return true;
  return CallFilter(row);
}

// Finds the nearest accepted row after or before from, not counting from itself. A null from
// starts at the first row, or at the last when going backwards. The result is null when the rows
// run out.
TMemDataSet::Row* TMemDataSet::Step(Row* from, bool forward, bool search) {
  StoredRow* r;
  if (from)
    r = forward ? store_.Next(from) : store_.Prior(from);
  else
    r = forward ? store_.At(0) : (store_.Size() ? store_.At(store_.Size() - 1) : nullptr);
  while (r && !Accepts(static_cast<Row*>(r), search)) r = forward ? store_.Next(r) : store_.Prior(r);
  return static_cast<Row*>(r);
}

// Moves the cursor as mode asks and loads the row reached. Running off an end sets Eof or Bof, and
// a turn there works: gmPrior after Eof gives the last accepted row, gmNext after Bof the first.
TGetResult TMemDataSet::GetRecord(std::byte* buffer, TGetMode mode, bool) {
  Row* cur = CurrentRow();
  // A cursor whose row is gone falls back to the start, so gmNext reads the first row and gmPrior
  // reports grBOF.
  if (pos_ == Pos::OnRow && !cur) pos_ = Pos::Bof;
  Row* row = nullptr;
  switch (mode) {
    case gmCurrent:
      // The current row may no longer pass the filter, for instance after an edit; it is then
      // refused and not skipped.
      if (!cur || !Accepts(cur, false)) return grError;
      row = cur;
      break;
    case gmNext:
      if (pos_ == Pos::Eof) return grEOF;
      row = Step(cur, true, false);
      if (!row) {
        pos_ = Pos::Eof;
        return grEOF;
      }
      break;
    case gmPrior:
      if (pos_ == Pos::Bof) return grBOF;
      row = Step(pos_ == Pos::Eof ? nullptr : cur, false, false);
      if (!row) {
        pos_ = Pos::Bof;
        return grBOF;
      }
      break;
  }
  pos_ = Pos::OnRow;
  cur_id_ = row->id;
  LoadRow(row, buffer);
  return grOK;
}

void TMemDataSet::InternalFirst() { pos_ = Pos::Bof; }
void TMemDataSet::InternalLast() { pos_ = Pos::Eof; }

void TMemDataSet::InternalSetToRecord(std::byte* buffer) {
  Row* row = FindRow(BufferRowId(buffer));
  if (row) {
    pos_ = Pos::OnRow;
    cur_id_ = row->id;
  } else {
    pos_ = Pos::Bof;
  }
}

void TMemDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  if (!BookmarkValid(bookmark)) DatabaseError(db_texts::kRecordNotFound, this);
  // BookmarkValid has checked the size, so the copy stays within the bookmark.
  std::memcpy(&cur_id_, bookmark.data(), sizeof cur_id_);
  pos_ = Pos::OnRow;
}

// Sets the cursor first, because Resync fills the record buffers from there. The callers put
// DoBeforeScroll and DoAfterScroll around it.
void TMemDataSet::Reposition(Row* row, bool center) {
  pos_ = Pos::OnRow;
  cur_id_ = row->id;
  Resync(true, center);
}

// --- Writing records -----------------------------------------------------------------

int TMemDataSet::CompareKeys(const View& a, const View& b) const {
  // Null sorts before any value, and two nulls are equal. Without a sort slot, or with a BLOB as
  // the sort field, all rows count as equal: a stable sort then keeps their order and PlaceFor
  // puts new rows at the end.
  const Slot* s = SlotOf(sort_field_no_);
  if (!s || s->blob >= 0) return 0;
  const std::byte* pa = a.data + s->offset;
  const std::byte* pb = b.data + s->offset;
  bool na = pa[0] == std::byte{0}, nb = pb[0] == std::byte{0};
  if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
  ++pa;
  ++pb;
  switch (s->type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid: {
      // Text is ordered by byte value, without locale or case folding: Zug comes before alt.
      int c = std::strcmp(reinterpret_cast<const char*>(pa), reinterpret_cast<const char*>(pb));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case ftSmallint:
      return Compare3(Load<int16_t>(pa), Load<int16_t>(pb));
    case ftWord:
      return Compare3(Load<uint16_t>(pa), Load<uint16_t>(pb));
    case ftBoolean:
      // Any nonzero word is true, so 1 and 65535 are equal.
      return Compare3(Load<uint16_t>(pa) != 0, Load<uint16_t>(pb) != 0);
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      return Compare3(Load<int32_t>(pa), Load<int32_t>(pb));
    case ftLargeint:
      return Compare3(Load<int64_t>(pa), Load<int64_t>(pb));
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
      return Compare3(Load<double>(pa), Load<double>(pb));
    case ftBCD: {
      // BCD keys are compared by their value as currency, not by their bytes.
      auto bcd = [](const std::byte* p) {
        return BcdToCurr(BcdFromBytes(std::span(reinterpret_cast<const uint8_t*>(p), kBcdSize)));
      };
      return Compare3(bcd(pa), bcd(pb));
    }
    default: {
      int c = std::memcmp(pa, pb, static_cast<size_t>(s->size));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
  }
}

// The first row with a greater key, or null for the end. Equal keys count as before, so a new 3
// among 1, 3, 3, 5 goes in front of the 5 and behind the older threes. The store must already be
// sorted by the same comparison.
TMemDataSet::Row* TMemDataSet::PlaceFor(Row* row) const {
  View key = RowView(row);
  return static_cast<Row*>(store_.FirstNotBefore(
      [&](const StoredRow* r) { return CompareKeys(RowView(static_cast<Row*>(const_cast<StoredRow*>(r))), key) <= 0; }));
}

// rows_ takes ownership, but the caller must still link the row into store_. The copy ends at
// record_size_, so calculated fields and the info area are not kept.
TMemDataSet::Row* TMemDataSet::NewRowFromBuffer(std::byte* buffer) {
  auto row = std::make_unique<Row>();
  row->id = NewRowId();
  row->data = std::make_unique<std::byte[]>(static_cast<size_t>(record_size_));
  std::memcpy(row->data.get(), buffer, static_cast<size_t>(record_size_));
  row->blobs = BufferBlobs(buffer);
  Row* p = row.get();
  rows_.emplace(p->id, std::move(row));
  return p;
}

void TMemDataSet::InternalPost() {
  std::byte* buffer = ActiveBuffer();
  Row* row;
  if (State() == dsEdit) {
    row = FindRow(BufferRowId(buffer));
    if (!row) DatabaseError(db_texts::kRecordNotFound, this);
    // Compared before the copy below, which overwrites the old key.
    bool moved = sort_field_no_ && CompareKeys(RowView(row), BufferView(buffer)) != 0;
    std::memcpy(row->data.get(), buffer, static_cast<size_t>(record_size_));
    row->blobs = BufferBlobs(buffer);
    if (moved) {
      // The row leaves the store before PlaceFor searches it: with its new key in the old place it
      // would break the order the search relies on.
      store_.EraseRow(row);
      store_.InsertBefore(PlaceFor(row), row);
    }
  } else {
    // With bfInserted the buffer carries the id of the row to insert in front of. If that row is
    // not found, before is null and the new row goes to the end. A sort field overrides the flag.
    TBookmarkFlag flag = GetBookmarkFlag(buffer);
    Row* before = flag == bfInserted ? FindRow(BufferRowId(buffer)) : nullptr;
    row = NewRowFromBuffer(buffer);
    if (sort_field_no_)
      store_.InsertBefore(PlaceFor(row), row);
    else if (flag == bfBOF)
      store_.Insert(0, row);
    else
      store_.InsertBefore(before, row);
  }
  pos_ = Pos::OnRow;
  cur_id_ = row->id;
}

void TMemDataSet::InternalAddRecord(std::byte* buffer, bool append) {
  Row* row = NewRowFromBuffer(buffer);
  Row* cur = CurrentRow();
  // A null neighbour means the end, so an insert without a current row appends as well.
  store_.InsertBefore(sort_field_no_ ? PlaceFor(row) : (append ? nullptr : cur), row);
  pos_ = Pos::OnRow;
  cur_id_ = row->id;
}

void TMemDataSet::InternalDelete() {
  Row* row = FindRow(BufferRowId(ActiveBuffer()));
  if (!row) DatabaseError(db_texts::kRecordNotFound, this);
  // Fetched while the row is still linked. The cursor goes to this successor, or to Eof when the
  // last row is deleted, from where gmPrior finds the new last row.
  auto* next = static_cast<Row*>(store_.Next(row));
  store_.EraseRow(row);
  rows_.erase(row->id);
  if (next) {
    pos_ = Pos::OnRow;
    cur_id_ = next->id;
  } else {
    pos_ = Pos::Eof;
  }
}

// --- Field data -----------------------------------------------------------------------

bool TMemDataSet::GetFieldData(TField* field, void* buffer) {
  // False means null, and a null buffer asks for nothing more than that. A BLOB field gets just
  // this answer here; its bytes come from GetBlobFieldData. The value starts one byte after its
  // flag.
  View v;
  if (!ActiveView(v)) return false;
  if (field->FieldKind() == fkCalculated) {
    if (!v.calc) return false;
    const std::byte* p = v.calc + field->Offset();
    if (p[0] == std::byte{0}) return false;
    if (buffer) std::memcpy(buffer, p + 1, static_cast<size_t>(field->DataSize()));
    return true;
  }
  const Slot* s = SlotOf(field->FieldNo());
  if (!s) return false;
  if (s->blob >= 0) return (*v.blobs)[static_cast<size_t>(s->blob)] != nullptr;
  const std::byte* p = v.data + s->offset;
  if (p[0] == std::byte{0}) return false;
  if (buffer) std::memcpy(buffer, p + 1, static_cast<size_t>(s->size));
  return true;
}

void TMemDataSet::SetFieldData(TField* field, const void* buffer) {
  // A null buffer sets the field to null. The checks run before the first byte is written, so a
  // refused call leaves the record as it was.
  TDataSetState st = State();
  if (st != dsEdit && st != dsInsert && st != dsSetKey && st != dsCalcFields && st != dsFilter &&
      st != dsNewValue && st != dsInternalCalc)
    DatabaseError(db_texts::kNotEditing, this);
  bool calc = field->FieldKind() == fkCalculated;
  // While calculated fields are computed, the stored fields may not change.
  if (!calc && st == dsCalcFields) DatabaseError(db_texts::kNotEditing, this);
  // Read-only fields stay writable in filter state because FindMatch puts its search key in
  // through the field.
  if (!calc && field->ReadOnly() && st != dsFilter && st != dsSetKey)
    DatabaseErrorFmt(db_texts::kFieldReadOnly, {field->DisplayName()}, this);
  if (!buffer && field->IsBlob()) return SetBlobFieldData(field, {});
  View v;
  if (!ActiveView(v)) DatabaseError(db_texts::kNotEditing, this);
  // A search key set in filter state is not validated, as it never becomes the record's value.
  if (st != dsFilter) field->Validate(buffer);
  std::byte* p;
  size_t size;
  if (calc) {
    if (!v.calc) DatabaseError(db_texts::kNotEditing, this);
    p = v.calc + field->Offset();
    size = static_cast<size_t>(field->DataSize());
  } else {
    const Slot* s = SlotOf(field->FieldNo());
    if (!s || s->blob >= 0) DatabaseErrorFmt(db_texts::kUnsupportedFieldType, {field->FieldName()}, this);
    p = v.data + s->offset;
    size = static_cast<size_t>(s->size);
  }
  p[0] = buffer ? std::byte{1} : std::byte{0};
  if (buffer)
    std::memcpy(p + 1, buffer, size);
  else
    std::memset(p + 1, 0, size);
  // Computing a calculated field or setting a search key raises no change event.
  if (st != dsCalcFields && st != dsFilter && st != dsNewValue) DataEvent(deFieldChange, field);
}

// A field that is no BLOB, a missing record and a null BLOB all give empty bytes and 0.
int TMemDataSet::GetBlobFieldData(int field_no, std::string& bytes) {
  bytes.clear();
  View v;
  const Slot* s = SlotOf(field_no);
  if (!s || s->blob < 0 || !ActiveView(v)) return 0;
  const Blob& blob = (*v.blobs)[static_cast<size_t>(s->blob)];
  if (blob) bytes = *blob;
  return static_cast<int>(bytes.size());
}

void TMemDataSet::SetBlobFieldData(TField* field, const std::string& bytes) {
  TDataSetState st = State();
  if (st != dsEdit && st != dsInsert) DatabaseError(db_texts::kNotEditing, this);
  if (field->ReadOnly()) DatabaseErrorFmt(db_texts::kFieldReadOnly, {field->DisplayName()}, this);
  const Slot* s = SlotOf(field->FieldNo());
  if (!s || s->blob < 0) DatabaseErrorFmt(db_texts::kNotBlobField, {field->DisplayName()}, this);
  // An empty value is stored as null and reads back as null. Otherwise the buffer gets a new
  // string, and the stored row keeps the old one until the post.
  BufferBlobs(ActiveBuffer())[static_cast<size_t>(s->blob)] =
      bytes.empty() ? nullptr : std::make_shared<const std::string>(bytes);
  if (auto* blob = dynamic_cast<TBlobField*>(field)) blob->SetModified(true);
  DataEvent(deFieldChange, field);
}

std::unique_ptr<TStream> TMemDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  const Slot* s = SlotOf(field->FieldNo());
  if (!s || s->blob < 0) DatabaseErrorFmt(db_texts::kNotBlobField, {field->DisplayName()}, this);
  // Checked when the stream is opened, so the caller gets the error at once. SetBlobFieldData
  // checks again when the stream goes, where an error can reach just the application's handler.
  if (mode != bmRead) {
    if (State() != dsEdit && State() != dsInsert) DatabaseError(db_texts::kNotEditing, this);
    if (field->ReadOnly()) DatabaseErrorFmt(db_texts::kFieldReadOnly, {field->DisplayName()}, this);
  }
  return std::make_unique<BlobStream>(*this, *field, mode);
}

// --- Counting, bookmarks ------------------------------------------------------------

int TMemDataSet::RecordCount() {
  CheckActive();
  // Without an active filter the store knows the number; with one, the handler runs for the rows
  // in turn, so the call costs a full pass.
  if (!Filtered() || !OnFilterRecord()) return static_cast<int>(store_.Size());
  int n = 0;
  for (Row* r = Step(nullptr, true, false); r; r = Step(r, true, false)) ++n;
  return n;
}

int TMemDataSet::RecNo() {
  CheckActive();
  // While calculated fields are computed, the record at hand is in CalcBuffer and need not be the
  // active one.
  std::byte* buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (!buffer || IsEmpty() || GetBookmarkFlag(buffer) != bfCurrent) return -1;
  Row* row = FindRow(BufferRowId(buffer));
  if (!row) return -1;
  if (!Filtered() || !OnFilterRecord()) return static_cast<int>(store_.IndexOf(row)) + 1;
  // Counts the accepted rows in front: if the filter passes rows 2, 5 and 9, the last of them has
  // number 3.
  int n = 1;
  for (Row* r = Step(row, false, false); r; r = Step(r, false, false)) ++n;
  return n;
}

void TMemDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  if (value < 1 || value == RecNo()) return;
  Row* row = nullptr;
  if (!Filtered() || !OnFilterRecord()) {
    row = static_cast<Row*>(store_.At(static_cast<size_t>(value - 1)));
  } else {
    row = Step(nullptr, true, false);
    // A value past the last accepted row ends in null, and the cursor stays where it is.
    for (int i = 1; row && i < value; ++i) row = Step(row, true, false);
  }
  if (!row) return;
  DoBeforeScroll();
  Reposition(row, true);
  DoAfterScroll();
}

// The filter is not asked: a bookmark on a row that is filtered out is still valid.
bool TMemDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (!Active() || bookmark.size() != sizeof(uint64_t)) return false;
  uint64_t id;
  std::memcpy(&id, bookmark.data(), sizeof id);
  return FindRow(id) != nullptr;
}

int TMemDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() || b.empty()) return TDataSet::CompareBookmarks(a, b);
  if (!BookmarkValid(a) || !BookmarkValid(b)) return 0;
  uint64_t ia, ib;
  std::memcpy(&ia, a.data(), sizeof ia);
  std::memcpy(&ib, b.data(), sizeof ib);
  // Compares places in the store and not ids, which tell just the order of creation and say
  // nothing about a sorted store.
  return Compare3(store_.IndexOf(FindRow(ia)), store_.IndexOf(FindRow(ib)));
}

// --- Searching and filtering -----------------------------------------------------------

bool TMemDataSet::RowMatches(Row* row, const std::vector<TField*>& fields, const std::vector<Variant>& keys,
                             TLocateOptions options) {
  // In filter state the fields' own getters read the row through filter_view_, so neither the
  // cursor nor a record buffer has to move.
  View saved = filter_view_;
  filter_view_ = RowView(row);
  TempStateScope temp(*this, dsFilter);
  bool match = true;
  try {
    for (size_t i = 0; match && i < fields.size(); ++i) {
      TField* f = fields[i];
      // Missing keys count as Null: two fields with one key match rows whose second field is null.
      const Variant& key = i < keys.size() ? keys[i] : Variant::Null();
      if (key.IsNullOrEmpty() || f->IsNull()) {
        match = key.IsNullOrEmpty() && f->IsNull();
      } else if (IsTextField(f)) {
        std::string value = f->AsString(), k = key.AsString();
        // A partial key applies to the last field alone. Hamburg is cut to the three code points
        // of the key Ham before the comparison; counting code points keeps a multi-byte letter
        // whole.
        if ((options & loPartialKey) && i + 1 == fields.size()) value = Utf8Prefix(value, Utf8Length(k));
        match = (options & loCaseInsensitive) ? CompareTextUtf8(value, k) == 0 : value == k;
      } else if (f->DataType() == ftBoolean) {
        match = f->AsBoolean() == key.AsBoolean();
      } else if (f->IsBlob() || f->DataType() == ftBytes || f->DataType() == ftVarBytes) {
        match = f->Value().AsBytes() == key.AsBytes();
      } else {
        // Comparing as double lets the key have another numeric type than the field: an integer 12
        // matches a currency value of 12.
        match = f->Value().AsDouble() == key.AsDouble();
      }
    }
  } catch (...) {
    filter_view_ = saved;
    throw;
  }
  filter_view_ = saved;
  return match;
}

TMemDataSet::Row* TMemDataSet::FindMatch(const std::vector<TField*>& fields, const std::vector<Variant>& keys,
                                         TLocateOptions options) {
  // The short way needs one exact, non-null key on the sort field. Partial and case-insensitive
  // keys do not follow the store's byte order, so they take the scan below.
  if (options == 0 && fields.size() == 1 && sort_field_no_ > 0 && fields[0]->FieldNo() == sort_field_no_ &&
      !keys[0].IsNullOrEmpty()) {
    // Binary search on the sort key: write the key in native form first.
    std::vector<std::byte> key_data(static_cast<size_t>(record_size_) + 1);
    std::vector<Blob> key_blobs(static_cast<size_t>(blob_count_));
    View key{key_data.data(), &key_blobs, nullptr};
    View saved = filter_view_;
    filter_view_ = key;
    try {
      // In filter state SetValue writes through filter_view_ into the scratch record, which brings
      // the key into the stored form that CompareKeys reads.
      TempStateScope temp(*this, dsFilter);
      fields[0]->SetValue(keys[0]);
    } catch (...) {
      filter_view_ = saved;
      throw;
    }
    filter_view_ = saved;
    // Unlike PlaceFor this asks for less than, not less or equal, and so lands on the first of
    // several equal keys. The loop then goes through the equals until one passes the filter.
    auto* r = static_cast<Row*>(store_.FirstNotBefore(
        [&](const StoredRow* s) { return CompareKeys(RowView(static_cast<Row*>(const_cast<StoredRow*>(s))), key) < 0; }));
    for (; r && CompareKeys(RowView(r), key) == 0; r = static_cast<Row*>(store_.Next(r)))
      if (Accepts(r, false)) return r;
    return nullptr;
  }
  for (Row* r = Step(nullptr, true, false); r; r = Step(r, true, false))
    if (RowMatches(r, fields, keys, options)) return r;
  return nullptr;
}

bool TMemDataSet::Locate(const std::string& key_fields, const Variant& key_values, TLocateOptions options) {
  CheckBrowseMode();
  std::vector<TField*> fields = GetFieldList(key_fields);
  if (fields.empty()) DatabaseError(db_texts::kNoFieldsForLocate, this);
  // A single value becomes a list of one, so FindMatch has one form to deal with.
  std::vector<Variant> keys = key_values.IsArray() ? key_values.AsArray() : std::vector<Variant>{key_values};
  DoBeforeScroll();
  Row* row = FindMatch(fields, keys, options);
  // A miss leaves the cursor alone, but DoBeforeScroll has run by then.
  if (!row) return false;
  Reposition(row, true);
  DoAfterScroll();
  return true;
}

Variant TMemDataSet::Lookup(const std::string& key_fields, const Variant& key_values,
                            const std::string& result_fields) {
  CheckBrowseMode();
  std::vector<TField*> fields = GetFieldList(key_fields);
  if (fields.empty()) DatabaseError(db_texts::kNoFieldsForLocate, this);
  std::vector<Variant> keys = key_values.IsArray() ? key_values.AsArray() : std::vector<Variant>{key_values};
  Row* row = FindMatch(fields, keys, 0);
  if (!row) return Variant::Null();
  // The row is loaded into a spare buffer and not viewed directly, because LoadRow also computes
  // the calculated fields, which may be among the results. The cursor stays put.
  std::byte* buffer = AllocRecordBuffer();
  View saved = filter_view_;
  Variant result;
  try {
    LoadRow(row, buffer);
    filter_view_ = BufferView(buffer);
    TempStateScope temp(*this, dsFilter);
    result = FieldValues(result_fields);
  } catch (...) {
    filter_view_ = saved;
    FreeRecordBuffer(buffer);
    throw;
  }
  filter_view_ = saved;
  FreeRecordBuffer(buffer);
  return result;
}

bool TMemDataSet::FindRecord(bool restart, bool go_forward) {
  CheckBrowseMode();
  DoBeforeScroll();
  // Brings the cursor to the active record, since filling the record buffers can leave it on
  // another row.
  UpdateCursorPos();
  // On a restart the direction picks the end to start from: the first row going forward, the last
  // going back.
  Row* from = restart ? nullptr : CurrentRow();
  Row* row = Step(from, go_forward, true);
  if (!row) return false;
  Reposition(row, true);
  DoAfterScroll();
  return true;
}

void TMemDataSet::SetFiltered(bool value) {
  if (!Active()) return TDataSet::SetFiltered(value);
  CheckBrowseMode();
  TDataSet::SetFiltered(value);
  // The current row may not pass the new filter, so the dataset starts again at the first accepted
  // row.
  First();
}

void TMemDataSet::SetFilterText(const std::string& value) {
  // Filtering works through the handler; just an empty text is accepted.
  if (!value.empty()) DatabaseError(db_texts::kFilterTextNotSupported, this);
  TDataSet::SetFilterText(value);
}

void TMemDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  bool refilter = Active() && Filtered();
  if (refilter) CheckBrowseMode();
  TDataSet::SetOnFilterRecord(std::move(handler));
  if (refilter) First();
}

void TMemDataSet::SetSortedField(const std::string& name) {
  // While closed the name is merely kept; InternalOpen looks the field up.
  if (!Active()) {
    sorted_field_ = name;
    return;
  }
  CheckBrowseMode();
  int field_no = 0;
  if (!name.empty()) {
    TField& f = FieldByName(name);
    if (f.FieldNo() <= 0) DatabaseErrorFmt(db_texts::kFieldNotFound, {name}, this);
    field_no = f.FieldNo();
  }
  sorted_field_ = name;
  // Must be set before the sort, as CompareKeys takes its field from here.
  sort_field_no_ = field_no;
  // Dropping the sort keeps the rows in the order they have now.
  if (!field_no) return;
  std::vector<Row*> rows;
  store_.ForEach([&](StoredRow* r) { rows.push_back(static_cast<Row*>(r)); });
  // Stable, so rows with equal keys keep their previous order.
  std::stable_sort(rows.begin(), rows.end(), [&](Row* a, Row* b) { return CompareKeys(RowView(a), RowView(b)) < 0; });
  store_.Clear();
  for (Row* r : rows) store_.Insert(store_.Size(), r);
  // The current record is still known by its id, so just the buffers around it are filled again
  // from the new order.
  UpdateCursorPos();
  Resync(false, false);
}

}  // namespace plat
