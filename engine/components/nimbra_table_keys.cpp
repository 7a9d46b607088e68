// TNIMBRATable's keys and ranges over the key buffers of the dataset.
#include <cstring>

#include "engine/components/dataset_texts.h"
#include "engine/components/nimbra_table.h"
#include "engine/storage/le_bytes.h"
#include "platform/data/database_error.h"

namespace nimbra {

namespace texts = dataset_texts;

namespace {
// A key buffer opens with a header: byte 0 is the in-use flag, and four bytes in stands the number
// of key fields entered, as a little-endian 32-bit integer.
constexpr size_t kFieldCountOffset = 4;
}  // namespace

// Reads the count in the buffer being edited, so it is valid only between SetKey (or a range edit)
// and the Post or Cancel that ends it; otherwise it raises.
int TNIMBRATable::KeyFieldCount() {
  if (State() != plat::dsSetKey) DatabaseError(texts::kNotEditing, this);
  return GetLEInt32(EditedKeyBuffer() + kFieldCountOffset);
}

void TNIMBRATable::SetKeyFieldCount(int Value) {
  if (State() != plat::dsSetKey) DatabaseError(texts::kNotEditing, this);
  PutLEInt32(EditedKeyBuffer() + kFieldCountOffset, Value);
}

// Fills one key slot through the ordinary index fields, which write into the selected buffer while
// the state is dsSetKey. Slot 0 is the search key, 1 and 2 the range's start and end. Values go to
// the index fields in index order, and there may be no more of them than the index has.
void TNIMBRATable::SetKeyFields(int Slot, const std::vector<plat::Variant>& Values) {
  if (IndexFieldCount() == 0) DatabaseError(texts::kNoIndexFields, this);
  SelectKeyBuffer(Slot);
  ClearKeyBuffer(Slot);
  {
    TempStateScope scope(*this, plat::dsSetKey);
    for (size_t i = 0; i < Values.size(); ++i) IndexFields(static_cast<int>(i))->SetValue(Values[i]);
  }
  // Set after the clear. SetRange({2}, {4}) leaves count 1 and flag 1 in both slots.
  PutLEInt32(KeyBuffer(Slot) + kFieldCountOffset, static_cast<int32_t>(Values.size()));
  KeyBuffer(Slot)[0] = 1;
  SelectKeyBuffer(0);
}

// The key comes from slot 0, compared over its count of fields. GotoKey asks for an exact match;
// GotoNearest sets SoftSeek and ignores the result.
bool TNIMBRATable::FindOnKey(bool SoftSeek) {
  std::vector<uint8_t> found(RecordSize() + 1u, 0);
  return Handle()->Find(false, KeyRecord(0), GetLEInt32(KeyBuffer(0) + kFieldCountOffset), SoftSeek, 0,
                        found.data());
}

bool TNIMBRATable::GotoKey() {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  bool found = FindOnKey(false);
  // A miss skips both the resync and AfterScroll, so the current record stays.
  if (found) found = ResyncToCursor();
  if (found) DoAfterScroll();
  return found;
}

void TNIMBRATable::GotoNearest() {
  CheckBrowseMode();
  CursorPosChanged();
  FindOnKey(true);
  Resync(false, true);
  DoAfterScroll();
}

bool TNIMBRATable::FindKey(const std::vector<plat::Variant>& Values) {
  CheckBrowseMode();
  SetKeyFields(0, Values);
  return GotoKey();
}

void TNIMBRATable::FindNearest(const std::vector<plat::Variant>& Values) {
  CheckBrowseMode();
  SetKeyFields(0, Values);
  GotoNearest();
}

// Slots 1 and 2 hold the range as entered, 3 and 4 the one last applied. Equal pairs mean nothing
// changed, and the position is kept.
void TNIMBRATable::ApplyRange() {
  CheckBrowseMode();
  if (Handle() == nullptr) return;
  const size_t size = RecordSize() + kKeyBufferHeaderSize;
  if (std::memcmp(KeyBuffer(1), KeyBuffer(3), size) == 0 && std::memcmp(KeyBuffer(2), KeyBuffer(4), size) == 0)
    return;
  // A side whose flag is 0 is passed as null and stays open: start 4 without an end gives rows 4
  // and 5 of five.
  const bool start = KeyBuffer(1)[0] != 0;
  const bool end = KeyBuffer(2)[0] != 0;
  Handle()->SetRange(false, start ? KeyRecord(1) : nullptr, GetLEInt32(KeyBuffer(1) + kFieldCountOffset),
                     end ? KeyRecord(2) : nullptr, GetLEInt32(KeyBuffer(2) + kFieldCountOffset));
  std::memcpy(KeyBuffer(3), KeyBuffer(1), size);
  std::memcpy(KeyBuffer(4), KeyBuffer(2), size);
  First();
}

void TNIMBRATable::CancelRange() {
  CheckBrowseMode();
  UpdateCursorPos();
  if (Handle() == nullptr || !Handle()->RangeInEffect()) return;
  Handle()->ResetRange();
  // The applied copies go too; otherwise the same range entered again would look unchanged to
  // ApplyRange.
  for (int slot = 1; slot <= 4; ++slot) ClearKeyBuffer(slot);
  Resync(false, false);
}

void TNIMBRATable::SetRange(const std::vector<plat::Variant>& StartValues, const std::vector<plat::Variant>& EndValues) {
  CheckBrowseMode();
  SetKeyFields(1, StartValues);
  SetKeyFields(2, EndValues);
  ApplyRange();
}

// ---- Master/detail ------------------------------------------------------------------------

void TNIMBRATable::SetMasterSource(plat::TDataSource* Value) {
  CheckMasterSource(*this, Value);
  FMasterLink.SetDataSource(Value);
}

// Start and end are the same key, so the detail shows the rows equal to the master's fields.
void TNIMBRATable::ApplyLinkRange() {
  const std::vector<plat::TField*>& master = FMasterLink.Fields();
  SelectKeyBuffer(1);
  ClearKeyBuffer(1);
  {
    TempStateScope scope(*this, plat::dsSetKey);
    for (size_t i = 0; i < master.size(); ++i) IndexFields(static_cast<int>(i))->Assign(*master[i]);
  }
  SelectKeyBuffer(0);
  KeyBuffer(1)[0] = 1;
  PutLEInt32(KeyBuffer(1) + kFieldCountOffset, static_cast<int32_t>(master.size()));
  const size_t size = RecordSize() + kKeyBufferHeaderSize;
  std::memcpy(KeyBuffer(2), KeyBuffer(1), size);
  // ApplyRange needs browse mode and jumps to the first row. In other states the range is set
  // directly, and the applied copies are kept in step here.
  if (State() == plat::dsBrowse) return ApplyRange();
  Handle()->SetRange(false, KeyRecord(1), static_cast<int32_t>(master.size()), KeyRecord(2),
                     static_cast<int32_t>(master.size()));
  std::memcpy(KeyBuffer(3), KeyBuffer(1), size);
  std::memcpy(KeyBuffer(4), KeyBuffer(2), size);
}

// The link fields are filled before the base call, so an OnNewRecord handler already sees them.
void TNIMBRATable::DoOnNewRecord() {
  if (MasterLinked()) {
    const std::vector<plat::TField*>& master = FMasterLink.Fields();
    for (size_t i = 0; i < master.size() && static_cast<int>(i) < IndexFieldCount(); ++i)
      IndexFields(static_cast<int>(i))->Assign(*master[i]);
  }
  TNIMBRADBDataSet::DoOnNewRecord();
}

}  // namespace nimbra
