/*
 * Checks that memory and file streams behave alike, then what is special to each. The shared tests
 * loop over a table of factories and run the same steps on a fresh stream of each kind, in a
 * temporary folder of its own. The later tests cover saving and loading between memory and files,
 * the open modes, and the text of error messages, using files on disk and a device that refuses
 * writes.
 */
#include "platform/rtl/streams.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/exceptions.h"
#include "testkit/temp_dir.h"

namespace plat {
namespace {

using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

struct StreamKind {
  const char* name;
  std::function<std::unique_ptr<TStream>(const TempDir&)> make;
};

// Each entry makes an empty stream that can be both read and written; fmCreate is used for the
// file because it opens for both. A new stream kind added here goes through all the shared tests.
const StreamKind kKinds[] = {
    {"memory", [](const TempDir&) { return std::make_unique<TMemoryStream>(); }},
    {"file", [](const TempDir& dir) { return std::make_unique<TFileStream>(dir.file("s.bin"), fmCreate); }},
};

// Moves the position: it starts from 0 and leaves it at the end, so a test that cares about the
// position must set it again.
std::string ReadAll(TStream& s) {
  s.SetPosition(0);
  std::string bytes(static_cast<std::size_t>(s.Size()), '\0');
  s.ReadBuffer(bytes.data(), bytes.size());
  return bytes;
}

TEST(Streams, SeekSizeAndPosition) {
  for (const StreamKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    std::unique_ptr<TStream> s = kind.make(dir);
    s->WriteBuffer("Hello, world", 12);
    EXPECT_EQ(s->Position(), 12);
    EXPECT_EQ(s->Size(), 12);

    struct Seek {
      std::int64_t offset;
      TSeekOrigin origin;
      std::int64_t position;
      std::string next;  // the bytes read there (up to 5)
    };
    // The rows depend on their order, since each read moves the position for the next row. Reading
    // \"Hello\" from 0 stops at 5, so the second row's offset of 2 lands on 7; reading \"world\"
    // stops at 12, from where the fourth row's -12 returns to 0.
    const Seek seeks[] = {
        {0, TSeekOrigin::soBeginning, 0, "Hello"},
        {2, TSeekOrigin::soCurrent, 7, "world"},
        {-5, TSeekOrigin::soEnd, 7, "world"},
        {-12, TSeekOrigin::soCurrent, 0, "Hello"},
        {0, TSeekOrigin::soEnd, 12, ""},
        {20, TSeekOrigin::soBeginning, 20, ""},  // past the end is allowed
    };
    for (const Seek& seek : seeks) {
      EXPECT_EQ(s->Seek(seek.offset, seek.origin), seek.position);
      char buffer[5];
      const std::size_t n = s->Read(buffer, sizeof buffer);
      EXPECT_EQ(std::string(buffer, n), seek.next);
    }

    s->SetPosition(3);
    // Each of these would land on -1: 3 - 4 from the current position, 12 - 13 from the end, and
    // -1 from the beginning.
    EXPECT_THROW(s->Seek(-4, TSeekOrigin::soCurrent), EStreamError);
    EXPECT_THROW(s->Seek(-13, TSeekOrigin::soEnd), EStreamError);
    EXPECT_THROW(s->SetPosition(-1), EStreamError);

    // A write past the end fills the gap with zero bytes.
    s->SetPosition(14);
    s->WriteBuffer("!", 1);
    EXPECT_EQ(ReadAll(*s), std::string("Hello, world\0\0!", 15));

    s->SetPosition(10);
    s->SetSize(5);  // the position moves back to the new end
    EXPECT_EQ(s->Position(), 5);
    // Growing again must bring back zero bytes, not the old text that was cut off, and must not
    // move the position.
    s->SetSize(7);
    EXPECT_EQ(s->Position(), 5);
    EXPECT_EQ(ReadAll(*s), std::string("Hello\0\0", 7));
    EXPECT_THROW(s->SetSize(-1), EStreamError);
  }
}

TEST(Streams, ShortReadRaisesAndReadStopsAtEnd) {
  for (const StreamKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    std::unique_ptr<TStream> s = kind.make(dir);
    s->WriteBuffer("12345678", 8);
    s->SetPosition(3);
    char buffer[10];
    EXPECT_THROW(s->ReadBuffer(buffer, sizeof buffer), EReadError);
    // The failed ReadBuffer has already consumed the five bytes that were left, so the position
    // must be set back before they can be read again.
    s->SetPosition(3);
    EXPECT_EQ(s->Read(buffer, sizeof buffer), 5u);
    EXPECT_EQ(std::string(buffer, 5), "45678");
    EXPECT_EQ(s->Read(buffer, sizeof buffer), 0u);
    s->SetPosition(30);
    EXPECT_EQ(s->Read(buffer, sizeof buffer), 0u);
  }
}

TEST(Streams, CopyFromCopiesAllOrACountedPart) {
  std::string big;
  // The cast keeps the low eight bits, so the data runs through all byte values, zero included,
  // and would show a copy that stops at a zero byte.
  for (int i = 0; i < 200000; ++i) big += static_cast<char>(i * 7);  // several copy chunks
  for (const StreamKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    TempDir dir;
    TMemoryStream source;
    source.WriteBuffer(big.data(), big.size());  // the position is at the end

    std::unique_ptr<TStream> dest = kind.make(dir);
    EXPECT_EQ(dest->CopyFrom(source, 0), static_cast<std::int64_t>(big.size()));  // 0 = all, from the start
    EXPECT_EQ(ReadAll(*dest), big);

    source.SetPosition(10);
    // Emptying the destination also moves its position to 0, so the counted copy starts at its
    // beginning.
    dest->SetSize(0);
    EXPECT_EQ(dest->CopyFrom(source, 5), 5);
    EXPECT_EQ(ReadAll(*dest), big.substr(10, 5));
    EXPECT_EQ(source.Position(), 15);

    source.SetPosition(static_cast<std::int64_t>(big.size()) - 3);
    // Three bytes are left and four are asked for, so the source runs short and its read error
    // comes out of the copy.
    EXPECT_THROW(dest->CopyFrom(source, 4), EReadError);
  }
}

TEST(Streams, MemoryStreamSavesAndLoadsFiles) {
  TempDir dir;
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  TMemoryStream m;
  m.WriteBuffer(all.data(), all.size());
  m.SetPosition(100);  // saving writes everything, whatever the position
  m.SaveToFile(dir.file("bytes.bin"));
  EXPECT_EQ(ReadFile(dir.file("bytes.bin")), all);

  WriteFile(dir.file("other.bin"), "abc");
  TMemoryStream loaded;
  // Longer than the three bytes loaded next, so leftovers of the old content would show in the
  // view.
  loaded.WriteBuffer("old content", 11);
  loaded.LoadFromFile(dir.file("other.bin"));
  EXPECT_EQ(loaded.View(), "abc");
  EXPECT_EQ(loaded.Position(), 0);
  loaded.LoadFromFile(dir.file("bytes.bin"));
  EXPECT_EQ(loaded.View(), all);

  loaded.Clear();
  EXPECT_EQ(loaded.Size(), 0);
  EXPECT_THROW(loaded.LoadFromFile(dir.file("missing.bin")), EFOpenError);
}

TEST(Streams, FileOpenModes) {
  TempDir dir;
  const std::string name = dir.file("data.txt");
  WriteFile(name, "old text");
  {
    TFileStream s(name, fmOpenReadWrite | fmShareExclusive);  // share mode accepted
    EXPECT_EQ(s.Size(), 8);
    // Opening without fmCreate keeps the content and starts at 0, so only the first three of the
    // eight bytes are replaced.
    s.WriteBuffer("new", 3);
  }
  EXPECT_EQ(ReadFile(name), "new text");
  {
    TFileStream s(name, fmOpenWrite | fmShareDenyNone);
    s.Seek(0, TSeekOrigin::soEnd);
    s.WriteBuffer("!", 1);
  }
  EXPECT_EQ(ReadFile(name), "new text!");
  {
    TFileStream s(name, fmOpenRead | fmShareDenyWrite);
    char c;
    s.ReadBuffer(&c, 1);
    EXPECT_EQ(c, 'n');
    // The open itself succeeds; it is the write call on the read-only descriptor that the system
    // refuses.
    EXPECT_THROW(s.WriteBuffer("x", 1), EWriteError);  // opened for reading only
  }
  {
    TFileStream s(name, fmCreate | fmShareExclusive);  // truncates
    EXPECT_EQ(s.Size(), 0);
  }
  EXPECT_EQ(ReadFile(name), "");
}

// Runs `body`, which must raise E; returns its message.
template <typename E>
std::string MessageOf(const std::function<void()>& body) {
  // Only E is caught, so an exception of an unrelated type passes through to the test framework
  // instead of being taken for the expected one.
  try {
    body();
  } catch (const E& e) {
    return e.Message;
  }
  ADD_FAILURE() << "no exception";
  return {};
}

TEST(Streams, FailuresNameTheFileAndTheOsError) {
  TempDir dir;
  const std::string missing = dir.file("missing.txt");
  const std::string no_folder = dir.file("no/such/folder.txt");
  struct Case {
    const char* what;
    std::string message;
    std::string file;
    std::string os_error;
  };
  // The failures happen while this table is built; the loop below only inspects the messages.
  // /dev/full opens normally, even with fmCreate, and fails on writing, so those rows expect
  // EWriteError and not an open or create error.
  const Case cases[] = {
      {"open a missing file", MessageOf<EFOpenError>([&] { TFileStream s(missing, fmOpenRead); }), missing,
       "No such file or directory"},
      {"create in a missing folder", MessageOf<EFCreateError>([&] { TFileStream s(no_folder, fmCreate); }),
       no_folder, "No such file or directory"},
      {"open a folder", MessageOf<EFOpenError>([&] { TFileStream s(dir.path(), fmOpenRead); }), dir.path(),
       "Is a directory"},
      {"write to a full device", MessageOf<EWriteError>([] {
         TFileStream s("/dev/full", fmOpenWrite);
         s.WriteBuffer("data", 4);
       }),
       "/dev/full", "No space left on device"},
      {"copy to a full device", MessageOf<EWriteError>([] {
         TMemoryStream m;
         m.WriteBuffer("data", 4);
         TFileStream s("/dev/full", fmOpenWrite);
         s.CopyFrom(m, 0);
       }),
       "/dev/full", "No space left on device"},
      {"save to a full device", MessageOf<EWriteError>([] {
         TMemoryStream m;
         m.WriteBuffer("data", 4);
         m.SaveToFile("/dev/full");
       }),
       "/dev/full", "No space left on device"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(c.message.find("\"" + c.file + "\""), std::string::npos) << c.what << ": " << c.message;
    EXPECT_NE(c.message.find(c.os_error), std::string::npos) << c.what << ": " << c.message;
  }
}

}  // namespace
}  // namespace plat
