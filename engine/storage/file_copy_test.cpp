// The engine's copy format: golden bytes, piece framing, progress, and the
// damaged copies a restore must refuse.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/storage_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/copy_format.h"
#include "engine/storage/engine_file.h"
#include "testkit/golden.h"
#include "testkit/engine_error_code.h"
#include "testkit/temp_dir.h"

namespace nimbra {
namespace {

using testkit::EngineErrorCode;

// The seed is fixed, so equal sizes give equal bytes and a shorter pattern is the start of a
// longer one. The bytes are 0 to 6: they can't begin the copy marker, whose first byte is 0x90,
// and they never equal the 'o' that tests use as old target contents.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>((x >> 16) % 7);  // compressible, not trivial
  }
  return s;
}

// Builds the length prefix of a piece in the byte order ReadPiece expects. Going through uint32_t
// lets a negative length be stored too: -5 becomes FB FF FF FF.
std::string LittleEndian32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16), static_cast<char>(u >> 24)};
}

// The 17-byte header of a compressed copy: 16 marker bytes, then the level. A test cuts it to 16
// bytes to lose the level.
std::string Marker(uint8_t level) {
  return std::string(reinterpret_cast<const char*>(CopyMarker().data()), kCopyMarkerSize) +
         static_cast<char>(level);
}

// A reference stream made by zlib directly at level 6, so it matches engine copies of that level
// only. compress2 takes the capacity in size and leaves the real length there, hence the resize.
std::string ZlibCompress(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                      data.size(), 6),
            Z_OK);
  out.resize(size);
  return out;
}

// Every test gets its own engine_, and with it an empty set of memory files. A memory file
// outlives the object that made it and stays reachable by name until DeleteFile, so tests that
// loop over the same names delete them each round.
class FileCopyTest : public ::testing::Test {
 protected:
  // A memory file holding bytes, open.
  std::unique_ptr<TEngineFile> MemoryFile(const std::string& name, const std::string& bytes) {
    // The position is left behind the last byte written. Appending can go on from there, but a
    // test that reads from the start must seek first.
    auto f = std::make_unique<TEngineFile>(engine_);
    f->SetInMemory(true);
    f->SetFileName(name);
    f->CreateFile();
    if (!bytes.empty()) f->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    return f;
  }
  // Reads from the start whatever the position was, and leaves it moved.
  std::string Contents(TEngineFile& f) {
    std::string s(static_cast<size_t>(f.GetSize()), '\0');
    f.Seek(0, 0);
    if (!s.empty()) f.Read(s.data(), static_cast<int32_t>(s.size()), false);
    return s;
  }
  std::string Contents(const std::string& memory_name) {
    TEngineFile f(engine_);
    f.SetInMemory(true);
    f.SetFileName(memory_name);
    f.OpenFile();
    return Contents(f);
  }

  testkit::TempDir dir_;
  TStorageEngine engine_;
};

// CopyOut writes the header before its first read, and that read returns 0 bytes, so no piece
// follows and the copy is 16 + 1 = 17 bytes.
TEST_F(FileCopyTest, CompressedCopyOfAnEmptyFileIsTheMarkerAndLevel) {
  TEngineFile source(engine_);
  source.SetFileName(dir_.file("empty.dat"));
  source.CreateFile();
  source.CopyToFile(dir_.file("empty.cpy"), 6, nullptr, nullptr, 0);
  EXPECT_GOLDEN_BYTES(testkit::ReadFile(dir_.file("empty.cpy")), "90 05 2B 0A 6B B0 5E 65 DD BF A8 DE C3 01 B4 7E 06");

  // Restoring it writes nothing (and keeps no old bytes).
  testkit::WriteFile(dir_.file("old.dat"), "old");
  TEngineFile target(engine_);
  target.SetFileName(dir_.file("old.dat"));
  target.OpenFile();
  // The copy ends where a piece length would start, which counts as a clean end. The target is
  // then cut at position 0, and that is what removes "old".
  target.CopyFromFile(dir_.file("empty.cpy"), nullptr, nullptr, 0);
  EXPECT_EQ(target.GetSize(), 0);
}

// The size is exactly 2 * 65536. The third read of the source returns nothing, and it must not add
// an empty third piece.
TEST_F(FileCopyTest, TwoPiecesFrameStreamsOfWholePieces) {
  const std::string data = Pattern(131072);
  auto source = MemoryFile("Memory/big.dat", data);
  source->CopyToFile("Memory/big.cpy", 6, nullptr, nullptr, 0);
  const std::string copy = Contents("Memory/big.cpy");
  ASSERT_GT(copy.size(), 17u + 8u);
  EXPECT_EQ(copy.substr(0, 17), Marker(6));
  // Walks the pieces from behind the 17-byte header; each is a 4-byte length followed by that many
  // stream bytes, and the last must end exactly at the end of the copy.
  size_t at = 17;
  int pieces = 0;
  while (at < copy.size()) {
    int32_t length;
    std::memcpy(&length, copy.data() + at, 4);  // the test host is little-endian
    ASSERT_GT(length, 0);
    ASSERT_LE(at + 4 + static_cast<size_t>(length), copy.size());
    // The 16 spare bytes let a slightly too long piece inflate, so that it shows up as a wrong
    // size below.
    std::string inflated(65536 + 16, '\0');
    uLongf size = inflated.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &size,
                         reinterpret_cast<const Bytef*>(copy.data() + at + 4), static_cast<uLong>(length)),
              Z_OK);
    EXPECT_EQ(size, 65536u);
    EXPECT_EQ(inflated.substr(0, size), data.substr(65536 * pieces, 65536));
    // Each piece is the stream a new deflate stream gives, though the copy
    // keeps one stream for all of them.
    EXPECT_EQ(copy.substr(at + 4, static_cast<size_t>(length)), ZlibCompress(data.substr(65536 * pieces, 65536)));
    at += 4 + static_cast<size_t>(length);
    ++pieces;
  }
  EXPECT_EQ(pieces, 2);

  auto target = MemoryFile("Memory/back.dat", "");
  target->CopyFromFile("Memory/big.cpy", nullptr, nullptr, 0);
  EXPECT_EQ(Contents(*target), data);
}

// The sizes surround the piece limit: none, one byte, exactly one piece, one byte more, and 200000
// = 3 * 65536 + 3392. Level 0 writes no header, so the copy must equal the source byte for byte.
TEST_F(FileCopyTest, PlainCopyEqualsItsSource) {
  for (const size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{65537}, size_t{200000}}) {
    SCOPED_TRACE(size);
    const std::string data = Pattern(size);
    auto source = MemoryFile("Memory/p.dat", data);
    source->CopyToFile("Memory/p.cpy", 0, nullptr, nullptr, 0);
    EXPECT_EQ(Contents("Memory/p.cpy"), data);
    auto target = MemoryFile("Memory/q.dat", "");
    target->CopyFromFile("Memory/p.cpy", nullptr, nullptr, 0);
    EXPECT_EQ(Contents(*target), data);
    // The files are closed before their names are deleted, and the next size creates them afresh.
    source.reset();
    target.reset();
    for (const char* name : {"Memory/p.dat", "Memory/p.cpy", "Memory/q.dat"}) engine_.DeleteFile(name, true);
  }
}

void RecordPercent(void* client, std::string_view, uint16_t percent) {
  static_cast<std::vector<int>*>(client)->push_back(percent);
}

// Four pieces bring the percentage to 25, 50, 75 and 100. With step 50, 25 is below 0 + 50 and 75
// below 50 + 50, so only 50 and 100 are reported. The last 100 of each row comes from Finish,
// which reports without looking at the step.
TEST_F(FileCopyTest, ProgressCadence) {
  auto source = MemoryFile("Memory/four.dat", Pattern(4 * 65536));
  struct Case {
    uint16_t step;
    std::vector<int> calls;
  };
  const Case cases[] = {
      {0, {0, 25, 50, 75, 100, 100}},
      {50, {0, 50, 100, 100}},
      {100, {0, 100, 100}},
  };
  for (const Case& c : cases) {
    std::vector<int> calls;
    // The name carries the step because the copies of earlier rounds are still there.
    source->CopyToFile("Memory/four" + std::to_string(c.step) + ".cpy", 1, &calls, RecordPercent, c.step);
    EXPECT_EQ(calls, c.calls) << "step " << c.step;
  }
}

// A backup holding a stored copy followed by the next item.
TEST_F(FileCopyTest, SkippingAndRestoringFromABackup) {
  for (const uint8_t level : {uint8_t{0}, uint8_t{6}}) {
    SCOPED_TRACE(int{level});
    const std::string data = Pattern(131072);
    auto source = MemoryFile("Memory/s.dat", data);
    auto backup = MemoryFile("Memory/b.bkp", "HEAD");
    // CopyTo writes at the backup's current position, 4, right behind "HEAD".
    source->CopyTo(*backup, level, nullptr, nullptr, 0);
    backup->Write("NEXT", 4);

    backup->Seek(4, 0);
    // The count is in restored bytes, not stored ones: for level 6 the skip inflates pieces until
    // 131072 bytes are counted, for level 0 it just moves the position.
    backup->SkipFrom(*backup, 131072);
    char next[4];
    backup->Read(next, 4, false);
    EXPECT_EQ(std::string(next, 4), "NEXT");

    auto target = MemoryFile("Memory/r.dat", std::string(300000, 'o'));  // longer than the copy
    backup->Seek(4, 0);
    target->CopyFrom(*backup, 131072, nullptr, nullptr, 0);
    EXPECT_EQ(Contents(*target), data);
    // The restore stops once its total is reached and leaves the backup at "NEXT", so the next
    // item can be read without a seek.
    EXPECT_EQ(backup->GetPos(), backup->GetSize() - 4);
    source.reset();
    backup.reset();
    target.reset();
    for (const char* name : {"Memory/s.dat", "Memory/b.bkp", "Memory/r.dat"}) engine_.DeleteFile(name, true);
  }
}

// 70000 bytes make one full piece and one of 4464, and the target is longer than both together, so
// only the final cut can remove its tail.
TEST_F(FileCopyTest, RestoringOverALongerFileLeavesExactlyTheCopy) {
  for (const uint8_t level : {uint8_t{0}, uint8_t{9}}) {
    const std::string data = Pattern(70000);
    auto source = MemoryFile("Memory/x.dat", data);
    const std::string copy = "Memory/x" + std::to_string(level) + ".cpy";
    source->CopyToFile(copy, level, nullptr, nullptr, 0);
    auto target = MemoryFile("Memory/y" + std::to_string(level) + ".dat", std::string(200000, 'o'));
    target->CopyFromFile(copy, nullptr, nullptr, 0);
    EXPECT_EQ(Contents(*target), data) << int{level};
  }
  // On disk too: the file is cut, not just the logical size.
  auto source = MemoryFile("Memory/small.dat", "abc");
  source->CopyToFile("Memory/small.cpy", 6, nullptr, nullptr, 0);
  testkit::WriteFile(dir_.file("long.dat"), std::string(5000, 'o'));
  TEngineFile target(engine_);
  target.SetFileName(dir_.file("long.dat"));
  target.OpenFile();
  // The name is looked up where the target lives. This target is on disk, so the memory copy isn't
  // found, and the stored bytes have to be put into a disk file first.
  EXPECT_EQ(EngineErrorCode([&] { target.CopyFromFile("Memory/small.cpy", nullptr, nullptr, 0); }), NIMBRA_OSENOENT);
  TEngineFile disk_copy(engine_);
  disk_copy.SetFileName(dir_.file("small.cpy"));
  disk_copy.CreateFile();
  const std::string stored = Contents("Memory/small.cpy");
  disk_copy.Write(stored.data(), static_cast<int32_t>(stored.size()));
  disk_copy.CloseFile();
  target.CopyFromFile(dir_.file("small.cpy"), nullptr, nullptr, 0);
  // Closed first, because the file is then read from outside the engine.
  target.CloseFile();
  EXPECT_EQ(testkit::ReadFile(dir_.file("long.dat")), "abc");
}

// Only a full 16-byte match counts as a marker. Five bytes, forty other bytes and 15 marker bytes
// all fail it; the position goes back to the start and the bytes tested are restored as data.
TEST_F(FileCopyTest, ShortOrUnmarkedCopiesArePlainData) {
  for (const std::string& bytes : {std::string("short"), std::string(40, 'z'),
                                   std::string(reinterpret_cast<const char*>(CopyMarker().data()), 15)}) {
    auto copy = MemoryFile("Memory/c.cpy", bytes);
    copy.reset();
    auto target = MemoryFile("Memory/t.dat", std::string(100, 'o'));
    target->CopyFromFile("Memory/c.cpy", nullptr, nullptr, 0);
    EXPECT_EQ(Contents(*target), bytes);
    target.reset();
    engine_.DeleteFile("Memory/c.cpy", true);
    engine_.DeleteFile("Memory/t.dat", true);
  }
}

// Each row is a copy stored at the start of a backup, the total asked for and the error expected.
// It runs through restore and skip, and mostly through a restore by file name, and must fail with
// the same code each time.
TEST_F(FileCopyTest, DamagedCopiesAreRefused) {
  const std::string piece = ZlibCompress(Pattern(1000));
  // One byte more than a piece may inflate to, which makes it an inflation error and not a wrong
  // length.
  const std::string too_long = ZlibCompress(std::string(65537, 'a'));
  struct Case {
    const char* what;
    std::string stored;
    int64_t total;
    uint16_t code;
  };
  // With a total of 2000, the good 1000-byte piece fails the piece size check, as 2000 bytes were
  // wanted. The oversized piece has all its 131073 bytes present, so the length limit alone
  // refuses it, while the lengths of the cut piece and of 5000 exceed the bytes left.
  const Case cases[] = {
      {"plain copy ends early", Pattern(500), 1000, NIMBRA_READERR},
      {"compressed copy ends early", Marker(6) + LittleEndian32(static_cast<int32_t>(piece.size())) + piece, 2000,
       NIMBRA_READERR},
      {"piece cut short", Marker(6) + LittleEndian32(static_cast<int32_t>(piece.size())) + piece.substr(0, 10), 1000,
       NIMBRA_READERR},
      {"length cut short", Marker(6) + "\x10\x00", 1000, NIMBRA_READERR},
      {"level missing", Marker(6).substr(0, 16), 1000, NIMBRA_READERR},
      {"negative length", Marker(6) + LittleEndian32(-5) + piece, 1000, NIMBRA_READERR},
      {"zero length", Marker(6) + LittleEndian32(0) + piece, 1000, NIMBRA_READERR},
      {"oversized piece", Marker(6) + LittleEndian32(131073) + std::string(131073, 'a'), 1000, NIMBRA_READERR},
      {"length past the end", Marker(6) + LittleEndian32(5000) + piece, 1000, NIMBRA_READERR},
      {"over-long inflation", Marker(6) + LittleEndian32(static_cast<int32_t>(too_long.size())) + too_long, 65537,
       NIMBRA_UNCOMPRESS},
      {"corrupt stream", Marker(6) + LittleEndian32(8) + "garbage!", 1000, NIMBRA_UNCOMPRESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto backup = MemoryFile("Memory/bad.bkp", c.stored);
    auto target = MemoryFile("Memory/t.dat", std::string(5000, 'o'));
    std::string name;
    backup->Seek(0, 0);
    EXPECT_EQ(EngineErrorCode([&] { target->CopyFrom(*backup, c.total, nullptr, nullptr, 0); }, &name), c.code);
    // The error names the damaged source, not the target.
    EXPECT_EQ(name, "Memory/bad.bkp");
    // The target holds what was restored before the fault, never a tail of its old bytes;
    // a copy refused at its header has not touched it.
    const bool refused_at_header = std::string(c.what) == "level missing";
    const std::string old_bytes(5000, 'o');
    const auto check_target = [&] {
      if (refused_at_header) {
        EXPECT_EQ(Contents(*target), old_bytes);
      } else {
        // No valid data here contains 'o', so finding one would mean that old contents survived.
        EXPECT_EQ(Contents(*target).find('o'), std::string::npos);
      }
    };
    check_target();
    backup->Seek(0, 0);
    EXPECT_EQ(EngineErrorCode([&] { target->SkipFrom(*backup, c.total); }), c.code);
    // A restore by file name has no total to miss and reads to the end of the copy. These two rows
    // are complete copies in that view and would succeed, so they are left out.
    if (c.total != 2000 && std::string(c.what) != "plain copy ends early") {
      backup.reset();
      target->Seek(0, 0);
      // The first restore cut the target, so it's filled again to give the second check old bytes
      // to look for.
      target->Write(old_bytes.data(), static_cast<int32_t>(old_bytes.size()));
      EXPECT_EQ(EngineErrorCode([&] { target->CopyFromFile("Memory/bad.bkp", nullptr, nullptr, 0); }), c.code);
      check_target();
    }
    target.reset();
    backup.reset();
    engine_.DeleteFile("Memory/bad.bkp", true);
    engine_.DeleteFile("Memory/t.dat", true);
  }
}

TEST_F(FileCopyTest, RefusedTargetsAndMissingSources) {
  auto source = MemoryFile("Memory/a.dat", "abc");
  auto busy = MemoryFile("Memory/busy.dat", "");
  // The target name belongs to a file that is still open, so creating the copy over it is refused.
  EXPECT_EQ(EngineErrorCode([&] { source->CopyToFile("Memory/busy.dat", 0, nullptr, nullptr, 0); }), NIMBRA_OSEACCES);
  std::string name;
  EXPECT_EQ(EngineErrorCode([&] { source->CopyFromFile("Memory/none.cpy", nullptr, nullptr, 0); }, &name), NIMBRA_OSENOENT);
  // For a missing copy the error carries the name of the file being restored, unlike the damaged
  // copies above.
  EXPECT_EQ(name, "Memory/a.dat");
  // Opening the copy fails before the target is positioned or cut, so its contents stay.
  EXPECT_EQ(Contents(*source), "abc");
}

}  // namespace
}  // namespace nimbra
