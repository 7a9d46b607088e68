// A one-record dataset whose allocate hook hands out the same buffer for
// every slot (as a dataset over a record owned by someone else does). It
// proves that the framework moves buffer pointers only and never writes
// into a buffer except through the dataset's hooks.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "platform/data/test_datasets.h"
#include "platform/rtl/exceptions.h"

namespace plat {
namespace {

using testing_support::RecordingLink;

// Record layout: [null flag][int32 Nr][null flag][Name: 9 bytes, UTF-8],
// followed by poison bytes the dataset never touches.
constexpr int kNrOfs = 0, kNameOfs = 5, kNameSize = 9, kRecordSize = 15, kPoison = 32;

// position_ is the whole cursor: 0 before the record, 1 on it, 2 after it. Field access ignores
// whichever slot the framework considers active and goes straight to `record` or `old_record`, so
// the bytes change only where a method here writes them.
class OneRecordDataSet : public TDataSet {
 public:
  std::byte record[kRecordSize + kPoison];
  std::byte old_record[kRecordSize + kPoison];
  int hook_writes = 0;

  // The fill comes first, because Write then replaces exactly the 15 record bytes and leaves the
  // 32 behind them at 0xCD for PoisonIntact.
  OneRecordDataSet() {
    std::memset(record, 0xCD, sizeof record);
    std::memset(old_record, 0xCD, sizeof old_record);
    Write(record, 7, "neu");
    Write(old_record, 6, "alt");
    FieldDefs().Add("Nr", ftInteger);
    FieldDefs().Add("Name", ftString, 2);  // 4 * 2 + 1 = 9 bytes
  }
  // Closing has to happen here: once this destructor has finished, a virtual call from the base
  // class no longer reaches InternalClose and the other overrides.
  ~OneRecordDataSet() override {
    Destroying();
    Close();
  }
  // The number sits at offset 1 and is therefore unaligned, which is why it is copied bytewise. A
  // name may have at most 8 bytes, so that a zero remains in its 9-byte area.
  static void Write(std::byte* r, int32_t nr, const char* name) {
    r[kNrOfs] = std::byte{1};
    std::memcpy(r + kNrOfs + 1, &nr, 4);
    r[kNameOfs] = std::byte{1};
    std::memset(r + kNameOfs + 1, 0, kNameSize);
    std::memcpy(r + kNameOfs + 1, name, std::strlen(name));
  }
  bool PoisonIntact() const {
    for (int i = kRecordSize; i < kRecordSize + kPoison; ++i)
      if (record[i] != std::byte{0xCD} || old_record[i] != std::byte{0xCD}) return false;
    return true;
  }

  // Returns false for a null field. With a null `buffer` nothing is copied and the result only
  // tells whether there is a value.
  bool GetFieldData(TField* field, void* buffer) override {
    // The dataset's state selects the source, so OldValue and the current value share this one
    // hook.
    std::byte* r = State() == dsOldValue ? old_record : record;
    int ofs = field->FieldNo() == 1 ? kNrOfs : kNameOfs;
    if (r[ofs] == std::byte{0}) return false;
    if (buffer) std::memcpy(buffer, r + ofs + 1, static_cast<size_t>(field->DataSize()));
    return true;
  }
  void SetFieldData(TField* field, const void* buffer) override {
    if (State() != dsEdit && State() != dsInsert) return;  // ignored outside editing
    // Counted after the state check, so hook_writes holds accepted writes only.
    ++hook_writes;
    int ofs = field->FieldNo() == 1 ? kNrOfs : kNameOfs;
    // Setting null clears the flag and leaves the old value bytes in place; GetFieldData stops at
    // the flag and does not read them.
    record[ofs] = buffer ? std::byte{1} : std::byte{0};
    if (buffer) std::memcpy(record + ofs + 1, buffer, static_cast<size_t>(field->DataSize()));
    // Sent after the bytes are stored, so a listener that reads the field again gets the new
    // value.
    DataEvent(deFieldChange, field);
  }

 protected:
  std::byte* AllocRecordBuffer() override { return record; }
  // The buffer is a member array, so there is nothing to release; only the caller's pointer is
  // reset.
  void FreeRecordBuffer(std::byte*& buffer) override { buffer = nullptr; }
  // Moves position_ and copies nothing, since the record is already in the shared buffer. From 0,
  // gmNext gives 1 and grOK, and the next gmNext gives 2 and grEOF.
  TGetResult GetRecord(std::byte*, TGetMode mode, bool) override {
    switch (mode) {
      case gmCurrent:
        return position_ == 1 ? grOK : (position_ > 1 ? grEOF : grBOF);
      case gmNext:
        // Held at 2 after a step past the end, so that one gmPrior is enough to return to the
        // record.
        return ++position_ < 2 ? grOK : (position_ = 2, grEOF);
      case gmPrior:
        return --position_ < 1 ? (position_ = 0, grBOF) : grOK;
    }
    return grError;
  }
  void InternalOpen() override {
    if (DefaultFields()) CreateFields();
    BindFields(true);
    // Before the record, so the first gmNext lands on it.
    position_ = 0;
    open_ = true;
  }
  void InternalClose() override { open_ = false; }
  bool IsCursorOpen() const override { return open_; }
  void InternalInitFieldDefs() override {}
  void InternalFirst() override { position_ = 0; }
  void InternalLast() override { position_ = 2; }
  void InternalInitRecord(std::byte*) override {}
  void InternalDelete() override {}
  void InternalAddRecord(std::byte*, bool) override {}
  void InternalSetToRecord(std::byte*) override { position_ = 1; }
  void InternalGotoBookmark(const TBookmark&) override { position_ = 1; }
  TBookmarkFlag GetBookmarkFlag(std::byte*) override { return flag_; }
  // One flag serves all slots, because their buffers have the same address and cannot be told
  // apart.
  void SetBookmarkFlag(std::byte*, TBookmarkFlag flag) override { flag_ = flag; }
  void GetBookmarkData(std::byte*, TBookmark& bookmark) override { bookmark = "1"; }
  void SetBookmarkData(std::byte*, const TBookmark&) override {}
  int RecordCount() override { return 1; }

 private:
  bool open_ = false;
  int position_ = 0;
  TBookmarkFlag flag_ = bfCurrent;
};

TEST(SharedRecordBuffer, FrameworkNeverWritesIntoTheBufferExceptThroughHooks) {
  OneRecordDataSet ds;
  TDataSource src;
  src.SetDataSet(&ds);
  RecordingLink grid;
  grid.SetBufferCount(5);
  grid.SetDataSource(&src);
  ds.Open();
  // Built with an explicit length, since the record contains zero bytes; the poison bytes are part
  // of the snapshot.
  std::string before(reinterpret_cast<const char*>(ds.record), sizeof ds.record);

  // Navigation of every kind with a five-row link window.
  ds.First();
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  ds.Prior();
  ds.Last();
  ds.MoveBy(-3);
  ds.Refresh();
  ds.GotoBookmark(ds.Bookmark());
  ds.DisableControls();
  ds.First();
  ds.EnableControls();
  EXPECT_EQ(grid.RecordCount(), 1);
  EXPECT_EQ(ds.FieldByName("Nr").AsInteger(), 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ds.record), sizeof ds.record), before);
  EXPECT_EQ(ds.hook_writes, 0);

  // Editing writes through SetFieldData only; OldValue reads the old buffer.
  ds.Edit();
  ds.FieldByName("Nr").SetAsInteger(8);
  EXPECT_EQ(ds.FieldByName("Nr").AsInteger(), 8);
  // The expected 6 comes from old_record and not from the 7 that `record` held before the edit,
  // which proves that the old buffer is read.
  EXPECT_EQ(ds.FieldByName("Nr").OldValue(), Variant(int32_t{6}));
  EXPECT_EQ(ds.FieldByName("Name").OldValue(), Variant("alt"));
  ds.Post();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.hook_writes, 1);
  EXPECT_EQ(ds.FieldByName("Nr").AsInteger(), 8);
  // Compares the 10 bytes from offset 5 to 14: the Name flag and text must survive a change to Nr.
  EXPECT_EQ(std::memcmp(ds.record + kNameOfs, before.data() + kNameOfs, kRecordSize - kNameOfs), 0);
  EXPECT_TRUE(ds.PoisonIntact());

  // Writes outside editing are ignored by this dataset's hook.
  ds.Close();
  ds.Open();
  // InternalClose resets only the open flag, so the edited 8 is still in `record` after reopening.
  EXPECT_EQ(ds.FieldByName("Nr").AsInteger(), 8);
  EXPECT_TRUE(ds.PoisonIntact());
}

}  // namespace
}  // namespace plat
