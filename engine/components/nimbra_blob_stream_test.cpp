// BLOB streams over a table's memo and graphic fields: opening by mode and
// state, positions and sizes, the pending modification between streams,
// and positions the cursor never sees.
#include "engine/components/nimbra_blob_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/components/global_components.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/nimbra_table.h"
#include "engine/components/testkit/article_table.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "platform/data/field.h"

namespace nimbra {
namespace {

// The constructor creates the article tables and opens table_, so every test starts on an open
// table without rows. AddRow appends and posts, which leaves the table outside edit mode: a test
// must call Edit before it asks for a writing stream.
class BlobStreamTest : public testkit::ComponentTest {
 protected:
  BlobStreamTest() {
    testkit::CreateArticleTables(dir_.path(), {&table_});
    table_.Open();
  }
  void AddRow(const std::string& Memo) {
    table_.Append();
    table_.FieldByName("Id").SetAsInteger(1);
    table_.FieldByName("Notiz").SetAsString(Memo);
    table_.Post();
  }
  // The caller owns the stream. Where a test uses the result as a temporary, the stream is
  // destroyed at the end of that statement, and only then is a written field marked as modified.
  std::unique_ptr<plat::TStream> Stream(plat::TBlobStreamMode Mode, const char* Field = "Notiz") {
    return table_.CreateBlobStream(&table_.FieldByName(Field), Mode);
  }
  // Reads from position 0 whatever the position was, and leaves it behind the last byte read. The
  // second resize cuts the string to the count Read returned, so a short read shows up as a
  // shorter string.
  static std::string ReadAll(plat::TStream& S) {
    std::string bytes(static_cast<size_t>(S.Size()), '\0');
    S.SetPosition(0);
    bytes.resize(S.Read(bytes.data(), bytes.size()));
    return bytes;
  }
  plat::TBlobField& Notiz() { return dynamic_cast<plat::TBlobField&>(table_.FieldByName("Notiz")); }

  TNIMBRATable table_;
};

TEST_F(BlobStreamTest, TheModeDecidesWhatTheStreamStartsWith) {
  AddRow("alt");
  table_.Edit();
  EXPECT_EQ(Stream(plat::bmWrite)->Size(), 0);  // a write stream starts empty
  table_.Cancel();
  table_.Edit();
  auto read_write = Stream(plat::bmReadWrite);
  EXPECT_EQ(read_write->Position(), 0);
  EXPECT_EQ(ReadAll(*read_write), "alt");
  // The stream must be gone before the field is checked, because marking happens at destruction.
  read_write.reset();
  EXPECT_FALSE(Notiz().Modified());  // nothing written, nothing marked
  table_.Cancel();
  EXPECT_EQ(ReadAll(*Stream(plat::bmRead)), "alt");
}

TEST_F(BlobStreamTest, WritingBeyondTheEndFillsTheGapAndAnEqualSizeMarksNothing) {
  AddRow("ab");
  table_.Edit();
  {
    auto s = Stream(plat::bmReadWrite);
    s->SetSize(2);
    EXPECT_FALSE(dynamic_cast<TNIMBRABlobStream&>(*s).Modified());
  }
  EXPECT_FALSE(Notiz().Modified());
  {
    auto s = Stream(plat::bmReadWrite);
    // Two bytes past the end of the 2-byte value is position 4. Writing "cd" there gives 6 bytes,
    // with zeros at positions 2 and 3. The expected string needs its explicit length, as the
    // literal would otherwise end at the first zero.
    EXPECT_EQ(s->Seek(2, plat::TSeekOrigin::soEnd), 4);
    s->WriteBuffer("cd", 2);
    EXPECT_EQ(ReadAll(*s), std::string("ab\0\0cd", 6));
  }
  EXPECT_TRUE(Notiz().Modified());
  table_.Post();
  EXPECT_EQ(Notiz().AsString(), std::string("ab\0\0cd", 6));
}

TEST_F(BlobStreamTest, AModifiedBlobStaysOpenUntilPostOrCancel) {
  AddRow("alt");
  table_.Edit();
  Stream(plat::bmWrite)->WriteBuffer("neu", 3);
  EXPECT_EQ(ReadAll(*Stream(plat::bmRead)), "neu");  // the second stream reuses the open BLOB
  // A stream that reuses the modified BLOB and writes nothing must not disturb it, and Cancel must
  // still bring back "alt".
  Stream(plat::bmReadWrite)->Seek(0, plat::TSeekOrigin::soEnd);
  table_.Cancel();
  EXPECT_EQ(Notiz().AsString(), "alt");
  table_.Edit();
  auto s = Stream(plat::bmReadWrite);
  s->Seek(0, plat::TSeekOrigin::soEnd);
  s->WriteBuffer("!", 1);
  // Destroying the stream before Post marks the field in time for the record to be stored with
  // "alt!".
  s.reset();
  table_.Post();
  EXPECT_EQ(Notiz().AsString(), "alt!");
}

// A stream that outlives the post or cancel of its record must not mark the
// field afterwards: the BLOB it wrote is stored (or dropped) and freed, and
// the next edit's stream must open the field anew, not a freed handle.
TEST_F(BlobStreamTest, AStreamThatOutlivesPostOrCancelLeavesTheNextEditAlone) {
  AddRow("alt");
  for (const bool post : {true, false}) {
    SCOPED_TRACE(post ? "post" : "cancel");
    table_.Edit();
    auto stale = Stream(plat::bmWrite);
    stale->WriteBuffer("neu", 3);
    if (post) {
      table_.Post();
    } else {
      table_.Cancel();
    }
    const std::string stored = post ? "neu" : "alt";
    // The new edit begins before the old stream is destroyed, so a late mark would land on this
    // edit and fail the check below.
    table_.Edit();
    stale.reset();
    EXPECT_FALSE(Notiz().Modified());
    auto next = Stream(plat::bmReadWrite);
    EXPECT_EQ(ReadAll(*next), stored);
    next->Seek(0, plat::TSeekOrigin::soEnd);
    next->WriteBuffer("!", 1);
    next.reset();
    table_.Post();
    EXPECT_EQ(Notiz().AsString(), stored + "!");
    // Prepares the next turn. The post turn ends with "neu!", and writing "alt" back gives the
    // cancel turn the stored value it expects.
    table_.Edit();
    Stream(plat::bmWrite)->WriteBuffer(post ? "alt" : "neu", 3);
    table_.Post();
  }
}

TEST_F(BlobStreamTest, GraphicBytesPassUntouched) {
  std::string image;
  // 600 bytes run through all 256 byte values twice and then 88 more, so zero bytes and values
  // above 127 are both covered.
  for (int i = 0; i < 600; ++i) image.push_back(static_cast<char>(i % 256));
  AddRow("");
  table_.Edit();
  Stream(plat::bmWrite, "Bild")->WriteBuffer(image.data(), image.size());
  table_.Post();
  EXPECT_EQ(ReadAll(*Stream(plat::bmRead, "Bild")), image);
}

TEST_F(BlobStreamTest, StatesAndPositionsTheCursorMustNotSee) {
  {
    auto s = Stream(plat::bmRead);  // an empty table: no active record
    char c = 0;
    EXPECT_FALSE(dynamic_cast<TNIMBRABlobStream&>(*s).Opened());
    EXPECT_EQ(s->Read(&c, 1), 0u);
  }
  AddRow("abc");
  EXPECT_EQ(testkit::DatabaseErrorText([&] { Stream(plat::bmWrite); }), "Dataset is not in edit or insert mode");
  table_.Edit();
  auto s = Stream(plat::bmReadWrite);
  char c = 0;
  s->Seek(-1, plat::TSeekOrigin::soBeginning);
  EXPECT_EQ(s->Read(&c, 1), 0u);
  EXPECT_NE(testkit::DatabaseErrorText([&] { s->Write("x", 1); }), "");
  // 2^31 is 2147483648, one more than the largest position the cursor takes. Seek accepts it, as
  // it does -1, and only the calls after it refuse.
  const int64_t beyond = int64_t{1} << 31;
  s->Seek(beyond, plat::TSeekOrigin::soBeginning);
  EXPECT_EQ(s->Read(&c, 1), 0u);
  EXPECT_NE(testkit::DatabaseErrorText([&] { s->Write("x", 1); }), "");
  EXPECT_NE(testkit::DatabaseErrorText([&] { s->SetSize(beyond); }), "");
  EXPECT_NE(testkit::DatabaseErrorText([&] { s->SetSize(-1); }), "");
  // ReadAll moves back to position 0, which shows that the refused calls neither changed the value
  // nor left the stream unusable.
  EXPECT_EQ(ReadAll(*s), "abc");
}

}  // namespace
}  // namespace nimbra
