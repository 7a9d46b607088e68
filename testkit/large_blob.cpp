/*
 * Builds a one-memo table under an engine whose file reads are recorded, appends a single record
 * with a random value, then reads it back through a second cursor. The first cursor ends with its
 * scope before the second is opened. The read of the whole value comes first and is the one judged
 * by the recorded file reads. The piecewise read follows on the same cursor and record buffer and
 * adds only to the allocation maximum and the comparison of contents.
 */
#include "testkit/large_blob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "testkit/allocation_watch.h"
#include "testkit/fault_file.h"
#include "testkit/record_table.h"
#include "testkit/test_database.h"

namespace testkit {

using namespace nimbra;

namespace {

constexpr size_t kPiece = size_t{1} << 20;
constexpr uint16_t kMemo = 1;

// The size is also the seed, so a case gets the same bytes on every run. The last step copies only
// what is left: for a Size of 13 it takes 8 bytes, then 5.
std::string RandomBytes(size_t Size) {
  std::mt19937_64 random(Size);
  std::string bytes(Size, '\0');
  for (size_t at = 0; at < Size; at += 8) {
    const uint64_t value = random();
    std::memcpy(bytes.data() + at, &value, std::min<size_t>(8, Size - at));
  }
  return bytes;
}

// Asks for a full piece even at the end of the value and expects the returned count to shrink: a
// value of 2.5 MiB gives counts of 1 MiB, 1 MiB and 512 KiB.
void CheckPieces(TDataCursor& Cursor, uint8_t* Record, const std::string& Value) {
  int32_t size = 0;
  Cursor.OpenBlob(kMemo, Record, kBlobRead, false, false, size);
  ASSERT_EQ(static_cast<size_t>(size), Value.size());
  std::string piece(kPiece, '\0');
  for (size_t at = 0; at < Value.size(); at += kPiece) {
    int32_t got = 0;
    Cursor.GetBlob(kMemo, Record, static_cast<int32_t>(at), reinterpret_cast<uint8_t*>(piece.data()),
                   static_cast<int32_t>(kPiece), got, false);
    ASSERT_EQ(static_cast<size_t>(got), std::min(kPiece, Value.size() - at)) << at;
    ASSERT_EQ(piece.compare(0, static_cast<size_t>(got), Value, at, static_cast<size_t>(got)), 0) << at;
  }
  Cursor.FreeBlob(kMemo, Record, false, false);
}

}  // namespace

void CheckLargeBlob(const std::string& Folder, const LargeBlobCase& Case) {
  TDataEngine engine;
  engine.Initialize("nimbra.lck");
  engine.SetMaxBlobBufferSize(Case.BlobCacheSize);
  auto plan = InstallFaultFiles(engine);
  TestDatabase db(engine, Folder);
  CreateRecordTable(db.Directory(), {.Name = "Gross",
                                     .Fields = {{.Name = "Memo",
                                                 .DataType = kTypeBlob,
                                                 .SubType = kSubTypeMemo,
                                                 .Compression = Case.Compression}},
                                     .BlobBlockSize = Case.BlockSize});
  const std::string value = RandomBytes(Case.Size);
  const bool watched = AllocationSizesObservable();
  size_t largest = 0;
  {
    auto cursor = OpenTableCursor(db.Directory(), "Gross", {.Exclusive = false});
    Row row(*cursor);
    largest = LargestAllocationDuring([&] {
      row.SetMemo("Memo", value);
      cursor->AppendRecord(row.data());
      cursor->FreeAllBlobs(true);
    });
  }
  auto cursor = OpenTableCursor(db.Directory(), "Gross", {.Exclusive = false});
  cursor->SetCurrentRecord(1);
  Row row(*cursor);
  ASSERT_EQ(cursor->GetCurrentRecord(row.data(), false), 0);
  // Drops what was recorded while the table was created, written and opened, so the counts below
  // belong to the whole read alone.
  plan->ClearRecords();
  std::string read;
  largest = std::max(largest, LargestAllocationDuring([&] { read = row.Memo("Memo"); }));
  // Compared as a bool because EXPECT_EQ would print both values, megabytes of random bytes, when
  // they differ.
  EXPECT_TRUE(read == value) << "the value read back whole differs";
  size_t blob_reads = 0;
  int64_t longest = 0;
  for (const IORecord& r : plan->Records(FaultOp::Read)) {
    if (r.FileName.ends_with(".blb")) ++blob_reads;
    longest = std::max(longest, r.Length);
  }
  const size_t blocks = Case.Size / static_cast<size_t>(Case.BlockSize);
  // On average a read must bring in more than 16 blocks. For 16 MiB in blocks of 4096 bytes that
  // is 4096 blocks, so at most 255 reads pass.
  EXPECT_LT(blob_reads * 16, blocks) << "reads of the BLOB file for " << blocks << " blocks";
  EXPECT_GE(longest, int64_t{16} * Case.BlockSize) << "the longest read";
  read.clear();
  read.shrink_to_fit();
  largest = std::max(largest, LargestAllocationDuring([&] { CheckPieces(*cursor, row.data(), value); }));
  if (watched) {
    EXPECT_LE(largest, 2 * Case.Size) << "the largest single allocation";
  }
}

}  // namespace testkit
