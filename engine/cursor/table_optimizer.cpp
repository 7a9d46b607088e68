#include "engine/cursor/table_optimizer.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/sorted_index_build.h"
#include "engine/cursor/table_rewrite.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/data_record.h"
#include "engine/storage/field_types.h"
#include "engine/storage/le_bytes.h"

namespace nimbra {

namespace {

// A window of records read ahead in the index's order: at most this many
// bytes of records, and of memo values read ahead for them.
constexpr size_t kWindowRecordBytes = size_t{8} << 20;
constexpr size_t kWindowMemoBytes = size_t{16} << 20;
// Chains whose first blocks lie at most this many blocks apart are read
// ahead with one read.
constexpr int32_t kMemoGapBlocks = 8;

}  // namespace

TTableOptimizer::TTableOptimizer(TDataCursor& Cursor, TOptimizeOptions Options)
    : C(Cursor), FOptions(std::move(Options)) {}

int32_t TTableOptimizer::Run() {
  CheckRewriteGuards(C);
  if (C.IsRemote()) {
    C.Remote().OptimizeTable(FOptions.IndexName, FOptions.SuppressBackups, FOptions.SendProgress);
    return 0;
  }
  const TOpenForRewrite open(C);
  C.SetIndexName(FOptions.IndexName);
  TTableRewrite rewrite(C);
  TDataCursor& target = rewrite.Create(CopyTableDefinition(C), false);
  target.SetTextIndexParams(&C.TextStopWords(), C.TextSpaceChars(), C.TextIncludeChars());
  const int32_t written = CopyRecords(target);
  target.DataTable().SetLastAutoIncID(C.DataTable().GetLastAutoIncID());
  target.DataTable().SetLastRecordID(C.DataTable().GetLastRecordID());
  rewrite.Replace(FOptions.SuppressBackups);
  if (FOptions.SendProgress && FReported != 100) C.DoProgress(100);
  return written;
}

int32_t TTableOptimizer::CopyRecords(TDataCursor& Target) {
  const int32_t total = C.RecordCount();
  const uint16_t fields = C.PhysicalFieldCount();
  std::vector<uint8_t> copy(Target.RecordSize(), 0);
  int32_t written = 0;
  // The new table's indexes are built from their sorted keys at the end (a
  // failure drops the new table).
  TSortedIndexBuild keys(Target, TSortedIndexBuild::EveryIndex(Target), {.ExpectedRecords = total});
  const std::vector<const TFieldDefinition*> stored_bytes = StoredBytesPlan(Target);
  TWindow window;
  C.SetToBegin();
  while (ReadWindow(window)) {
    ReadMemosAhead(window);
    for (size_t i = 0; i < window.Count; ++i) {
      uint8_t* record = window.Record(i);
      Target.InitRecord(copy.data());
      for (uint16_t pos = 1; pos <= fields; ++pos) {
        if (const TFieldDefinition* to = stored_bytes[pos - 1u]) {
          CopyStoredBytes(C.GetPhysicalFieldDefinitionByPos(pos), record, *to, copy.data());
          continue;
        }
        const std::vector<uint8_t>* memo = window.TakeMemo(i, pos);
        if (memo != nullptr)
          WriteBlobValue(Target, pos, copy.data(), *memo, true);
        else
          CopyFieldValue(C, pos, record, Target, pos, copy.data());
      }
      TDataCursor::PutRecordID(copy.data(), TDataCursor::GetRecordID(record));
      Target.AppendRecord(copy.data(), {.RefreshFilter = false,
                                        .SetRecordHash = true,
                                        .SkipKeyChecks = true,
                                        .SkipAutoInc = true,
                                        .CopyRecordNo = false,
                                        .CollectKeys = &keys});
      Target.FreeAllBlobs(true);
      C.FreeAllBlobs(true);
      ReportProgress(++written, total);
    }
  }
  keys.BuildAndFlush();
  return written;
}

// The new table has the old one's fields: per position, the new field
// when its bytes are copied as they stand, else nil.
std::vector<const TFieldDefinition*> TTableOptimizer::StoredBytesPlan(TDataCursor& Target) {
  std::vector<const TFieldDefinition*> plan(C.PhysicalFieldCount(), nullptr);
  const size_t from_size = std::min<size_t>(C.RecordSize(), C.DataTable().RecordSize());
  const size_t to_size = std::min<size_t>(Target.RecordSize(), Target.DataTable().RecordSize());
  for (uint16_t pos = 1; pos <= plan.size(); ++pos) {
    const TFieldDefinition& to = Target.GetPhysicalFieldDefinitionByPos(pos);
    if (CopiesStoredBytes(C.GetPhysicalFieldDefinitionByPos(pos), from_size, to, to_size)) plan[pos - 1u] = &to;
  }
  return plan;
}

// ---- Memos read ahead -------------------------------------------------------------------------

const std::vector<uint8_t>* TTableOptimizer::TWindow::TakeMemo(size_t I, uint16_t Pos) {
  const uint64_t key = MemoKey(I, Pos);
  while (NextMemo < Memos.size() && Memos[NextMemo].Key < key) ++NextMemo;
  return NextMemo < Memos.size() && Memos[NextMemo].Key == key ? &Memos[NextMemo].Value : nullptr;
}

// The window holds as many records as the table has, up to its bytes: a
// small table's optimisation fills no more memory than its records take.
bool TTableOptimizer::ReadWindow(TWindow& Window) {
  Window.RecordSize = C.RecordSize();
  Window.Count = 0;
  Window.Memos.clear();
  Window.NextMemo = 0;
  const size_t records = static_cast<size_t>(std::max(C.RecordCount(), 1));
  const size_t most = std::clamp<size_t>(kWindowRecordBytes / Window.RecordSize, 1, records);
  if (Window.Records.size() < most * Window.RecordSize) Window.Records.resize(most * Window.RecordSize);
  while (Window.Count == 0) {
    NextNumbers(Window, most);
    if (Window.Numbers.empty()) return false;
    ReadNumberedRecords(Window);
  }
  return true;
}

// The cursor walks the index's keys without reading their records (as
// GetNextRecord walks them before it reads one).
void TTableOptimizer::NextNumbers(TWindow& Window, size_t Most) {
  Window.Numbers.clear();
  C.UnderReadLock([&] {
    while (Window.Numbers.size() < Most) {
      if (C.FBOF)
        C.GotoFirst();
      else
        C.MoveBy(1);
      if (C.FEOF) return;
      Window.Numbers.push_back(C.PhysicalRecordNumber());
    }
  });
}

// In the index's order every record is a read at a random place of the
// data file; in the order of their numbers the window's records are read
// with the file's read-ahead. The bytes are those GetNextRecord gives: the
// stored record, its computed fields calculated.
void TTableOptimizer::ReadNumberedRecords(TWindow& Window) {
  const size_t count = Window.Numbers.size();
  std::vector<uint32_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = static_cast<uint32_t>(i);
  std::sort(order.begin(), order.end(),
            [&](uint32_t A, uint32_t B) { return Window.Numbers[A] < Window.Numbers[B]; });
  const size_t stored = std::min<size_t>(Window.RecordSize, C.DataTable().RecordSize());
  std::vector<uint8_t> live(count, 0);
  C.UnderReadLock([&] {
    for (const uint32_t i : order) {
      const int32_t number = Window.Numbers[i];
      if (number < 1 || number > C.PhysicalRecordsUsed()) C.RaiseIndexError(NIMBRA_INDEXCORRUPT);
      const uint8_t* bytes = C.PeekRecord(number, TBufferedFile::kDirectionForward);
      if (bytes[0] == kRecordDeleted) continue;
      uint8_t* record = Window.Record(i);
      std::memcpy(record, bytes, stored);
      std::memset(record + stored, 0, Window.RecordSize - stored);
      if (C.HasExpressionFields()) C.CalculateExpressionFields(record);
      live[i] = 1;
    }
  });
  // The live records close up in the index's order.
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (live[i] == 0) continue;
    if (kept != i) std::memcpy(Window.Record(kept), Window.Record(i), Window.RecordSize);
    ++kept;
  }
  Window.Count = kept;
}

// In the index's order every memo is a read at a random place of the BLOB
// file. The window's memos are read in the order of their chains' first
// blocks instead, each group of chains lying close together fetched with
// one read ahead, and kept for the copy; what the budget leaves is read
// in its turn. A first block outside the file is left to its turn, where
// the read raises as it always did.
void TTableOptimizer::ReadMemosAhead(TWindow& Window) {
  std::vector<TMemoRef> refs = MemoRefs(Window);
  std::sort(refs.begin(), refs.end(), [](const TMemoRef& A, const TMemoRef& B) { return A.Block < B.Block; });
  // A group's read stays within the size of a walk's read-ahead.
  const int32_t span = std::max<int32_t>(1, TBufferedFile::kMaxRunReadBytes / std::max<int32_t>(C.BlobBlockSize(), 1));
  size_t bytes = 0;
  for (size_t first = 0; first < refs.size() && bytes < kWindowMemoBytes;) {
    size_t last = first;
    while (last + 1 < refs.size() && refs[last + 1].Block - refs[last].Block <= kMemoGapBlocks &&
           refs[last + 1].Block - refs[first].Block < span)
      ++last;
    ReadBlocksAhead(C, refs[first].Block, refs[last].Block - refs[first].Block + 1);
    for (size_t k = first; k <= last && bytes < kWindowMemoBytes; ++k) {
      std::vector<uint8_t> value = ReadBlobValue(C, refs[k].Pos, Window.Record(refs[k].Record), true);
      bytes += value.size();
      Window.Memos.push_back({TWindow::MemoKey(refs[k].Record, refs[k].Pos), std::move(value)});
    }
    first = last + 1;
  }
  std::sort(Window.Memos.begin(), Window.Memos.end(),
            [](const TWindow::TMemo& A, const TWindow::TMemo& B) { return A.Key < B.Key; });
}

std::vector<TTableOptimizer::TMemoRef> TTableOptimizer::MemoRefs(TWindow& Window) {
  std::vector<TMemoRef> refs;
  const int32_t blocks = C.PhysicalBlocksUsed();
  for (uint16_t pos = 1; pos <= C.PhysicalFieldCount(); ++pos) {
    const TFieldDefinition& field = C.GetPhysicalFieldDefinitionByPos(pos);
    if (field.DataType != kTypeBlob) continue;
    for (size_t i = 0; i < Window.Count; ++i) {
      const uint8_t* value = Window.Record(i) + field.Offset;
      const int32_t block = GetLEInt32(value + 1);
      if (value[0] != 0 && block >= 1 && block <= blocks) refs.push_back({block, i, pos});
    }
  }
  return refs;
}

void TTableOptimizer::ReportProgress(int32_t Done, int32_t Total) {
  if (!FOptions.SendProgress || Total <= 0) return;
  const auto percent = static_cast<uint16_t>(static_cast<int64_t>(Done) * 100 / Total);
  if (percent - FReported >= C.ProgressPercent()) {
    C.DoProgress(percent);
    FReported = percent;
  }
}

}  // namespace nimbra
