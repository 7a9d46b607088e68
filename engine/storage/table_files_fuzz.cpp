// Fuzz target of whole table files read through the engine's own file
// classes: the header and definition reads with their open checks, the
// header check and verify, every record, page (TPage::Read, deciphered when
// the table is encrypted) and block (the block reader) the file claims, the
// head of each free chain taken as a new record, page or block would, and
// every BLOB field read whole through the cursor (OpenBlob, GetBlob,
// FreeBlob): the data file's records against an empty BLOB file, or records
// that name each block of the BLOB file with the block's own signature.
// table_records_fuzz covers the record decoders on their own; this target
// covers what the file classes do with the decoded values.
//
// Input: byte 0 picks the file (0 data, 1 index, 2 BLOB); byte 1 bit 0 says
// whether the table is encrypted (password "geheim"; a data file says so
// itself); bytes 2..5 are the index page size or BLOB block size
// (little-endian) of the table the index or BLOB file belongs to, whose
// fields are the fixture table's (Name string(20), Count integer, Memo
// BLOB). The rest is the file.
//
// Every failure must be an engine error, and nothing may change the file:
// reading, verifying and changes left unflushed never write.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/storage/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/blob_block.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/page.h"
#include "engine/storage/data_record.h"
#include "engine/util/field_type_codes.h"
#include "testkit/field_definition.h"
#include "testkit/memory_file.h"

namespace {

using namespace nimbra;

// Bounds the work per input; the file classes bound their own walks.
constexpr int32_t kMaxUnits = 16;
constexpr size_t kParamsSize = 6;

// Runs Step; an engine error ends only that step.
template <typename F>
void Step(F&& Call) {
  try {
    Call();
  } catch (const ENIMBRAEngineError&) {
  }
}

// Opens File (the in-memory Name), then its header check and verify.
void OpenAndCheck(TBufferedFile& File, const char* Name, TDataCursor& Cursor) {
  File.SetInMemory(true);
  File.SetFileName(Name);
  File.OpenFile();
  Step([&] { File.CheckHeader(); });
  Step([&] { File.RepairHeader(&Cursor, true); });
}

// Use on block Number of File, held from the cache and given back; the
// number one past the end is skipped (fetching it would append a block).
template <typename F>
void WithBlock(TBufferedFile& File, TDataCursor& Cursor, int32_t Number, F&& Use) {
  Step([&] {
    TBuffer* buffer = nullptr;
    if (Number == File.IOBlocksUsed() + 1 || !File.GetBuffer(&Cursor, 0, Number, false, 0, buffer)) return;
    try {
      Use(*buffer);
    } catch (...) {
      File.PutBuffer(buffer);
      throw;
    }
    File.PutBuffer(buffer);
  });
}

// Block data through the block reader: a Length past the data area refused.
void ReadBlockData(TBlobFile& File, TBlock& Block) {
  std::vector<uint8_t> data(static_cast<size_t>(File.BufferSize()));
  Block.GetBlockData(0, static_cast<uint32_t>(data.size()), data.data());
}

void ReadData(TDataTable& Table, TDataCursor& Cursor) {
  TDataFile file(Table);
  OpenAndCheck(file, "Moebel.dat", Cursor);
  const int32_t records = std::min(file.IOBlocksUsed(), kMaxUnits);
  for (int32_t n = 1; n <= records; ++n) WithBlock(file, Cursor, n, [](TBuffer&) {});
  // The free chains' heads as a new record or block takes them (the link
  // is checked; the change stays in memory).
  WithBlock(file, Cursor, file.NextFreeRecordNumber(),
            [&](TBuffer& Head) { file.TakeFreeRecord(static_cast<TRecord&>(Head)); });
  file.CloseFile();
}

void ReadIndex(TDataFile& Data, TDataTable& Table, TDataCursor& Cursor) {
  TIndexFile file(Table, Data);
  OpenAndCheck(file, "Moebel.idx", Cursor);
  const int32_t pages = std::min(file.IOBlocksUsed(), kMaxUnits);
  // Each page as a page of the primary, a secondary and the full-text index.
  for (uint8_t pos : {uint8_t{0}, file.IndexCount(), kTextIndexPos}) {
    for (int32_t n = 1; n <= pages; ++n) {
      Step([&] {
        TPage* page = nullptr;
        if (file.GetPage(&Cursor, pos, n, page)) file.PutBuffer(page);
      });
    }
    file.FreeBuffers();
  }
  Step([&] {
    TTextIndexParams params;
    file.ReadTextIndexParams(&Cursor, params);
  });
  Step([&] {
    if (TPage* page = file.AllocatePage(&Cursor, 0, ptRootLeaf)) file.PutBuffer(page);
  });
  file.CloseFile();
}

void ReadBlob(TDataFile& Data, TDataTable& Table, TDataCursor& Cursor) {
  TBlobFile file(Table, Data);
  OpenAndCheck(file, "Moebel.blb", Cursor);
  const int32_t blocks = std::min(file.IOBlocksUsed(), kMaxUnits);
  for (int32_t n = 1; n <= blocks; ++n)
    WithBlock(file, Cursor, n, [&](TBuffer& Block) { ReadBlockData(file, static_cast<TBlock&>(Block)); });
  WithBlock(file, Cursor, file.NextFreeBlockNumber(),
            [&](TBuffer& Head) { file.TakeFreeBlock(static_cast<TBlock&>(Head)); });
  file.CloseFile();
}

// Every BLOB field of Record read whole through the cursor, and freed.
void ReadBlobFields(TDataTable& Table, TDataCursor& Cursor, std::vector<uint8_t> Record) {
  Record.resize(Table.RecordSize(), 0);
  for (uint16_t pos = 1; pos <= Table.FieldCount(); ++pos) {
    const TFieldDefinition* field = Table.GetFieldDefinitionByPos(pos);
    if (field == nullptr || field->DataType != kTypeBlob) continue;
    Step([&] {
      int32_t size = 0;
      Cursor.OpenBlob(pos, Record.data(), kBlobRead, true, true, size);
      std::vector<uint8_t> value(static_cast<size_t>(size));
      int32_t got = 0;
      Step([&] { Cursor.GetBlob(pos, Record.data(), 0, value.data(), size, got, true); });
      Cursor.FreeBlob(pos, Record.data(), true, true);
    });
  }
}

std::vector<TFieldDefinition> FixtureFields() {
  return {testkit::FieldDefinition(1, "Name", kTypeString, 0, 20, 25),
          testkit::FieldDefinition(2, "Count", kTypeInteger, 0, 0, 47),
          testkit::FieldDefinition(3, "Memo", kTypeBlob, kSubTypeMemo, 0, 52)};
}

// The input data file's records against an empty BLOB file.
void ReadRecordBlobs(TDataTable& Table, TDataCursor& Cursor) {
  TDataFile& data = Table.DataFile();
  data.SetInMemory(true);
  data.SetFileName("Moebel.dat");
  data.OpenFile();
  TBlobFile& blob = Table.BlobFile();
  blob.SetInMemory(true);
  blob.SetFileName("Moebel.blb");
  Step([&] { blob.CreateFile(); });
  const int32_t records = std::min(data.IOBlocksUsed(), kMaxUnits);
  for (int32_t n = 1; n <= records; ++n)
    WithBlock(data, Cursor, n, [&](TBuffer& Record) {
      ReadBlobFields(Table, Cursor, std::vector<uint8_t>(Record.Buffer(), Record.Buffer() + Record.Size()));
    });
}

// Records naming each block of the input BLOB file, with its signature.
void ReadChainBlobs(TDataTable& Table, TDataCursor& Cursor, bool Encrypted, int32_t BlockSize) {
  TDataFile& data = Table.DataFile();
  data.SetInMemory(true);
  data.SetFileName("Moebel.dat");
  data.CreateFile();
  data.SetFieldDefinitions(FixtureFields());
  data.UpdateHeader(0, 0, 0, Encrypted, Table.DataPassword().StoredDigest(), "", 1024, BlockSize, 0);
  TBlobFile& blob = Table.BlobFile();
  blob.SetInMemory(true);
  blob.SetFileName("Moebel.blb");
  blob.OpenFile();
  const int32_t blocks = std::min(blob.IOBlocksUsed(), kMaxUnits);
  const TFieldDefinition& memo = *Table.GetFieldDefinitionByPos(3);
  for (int32_t n = 1; n <= blocks; ++n) {
    int32_t signature = 0;
    WithBlock(blob, Cursor, n, [&](TBuffer& Block) { signature = static_cast<TBlock&>(Block).Signature(); });
    std::vector<uint8_t> record(Table.RecordSize(), 0);
    record[memo.Offset] = 1;
    PutLEInt32(record.data() + memo.Offset + 1, n);
    PutLEInt32(record.data() + memo.Offset + 5, signature);
    ReadBlobFields(Table, Cursor, record);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < kParamsSize) return 0;
  const uint8_t kind = Data[0] % 3;
  const bool encrypted = (Data[1] & 1) != 0;
  const int32_t unit_size = GetLEInt32(Data + 2);
  const std::string bytes(reinterpret_cast<const char*>(Data) + kParamsSize, Size - kParamsSize);
  const char* names[] = {"Moebel.dat", "Moebel.idx", "Moebel.blb"};

  TDataEngine engine;
  engine.Initialize("nimbra.lck");
  TDataSession& session = *engine.StartDataSession();
  session.AddPassword("geheim");
  TDataDirectory& directory = *session.OpenDataDirectory("Memory", "", false, true, false);
  TDataTable table(directory, "Moebel");
  table.DataPassword().Initialize("geheim");
  // Bound as a server binds a cursor to a table another holder opened; it
  // stays unpositioned, as a repairing cursor does.
  TDataCursor cursor(directory, false);
  cursor.SetRepairing(true);
  cursor.SetExclusive(true);
  cursor.SetDataTable(&table);
  cursor.OpenCursor(false, true);
  testkit::PutMemoryFile(engine, names[kind], bytes);
  Step([&] {
    if (kind == 0) {
      ReadData(table, cursor);
      return;
    }
    // The table the file belongs to, as its data file describes it.
    TDataFile data(table);
    data.SetInMemory(true);
    data.SetFileName("Moebel.dat");
    data.CreateFile();
    data.SetFieldDefinitions(FixtureFields());
    data.UpdateHeader(0, 0, 0, encrypted, table.DataPassword().StoredDigest(), "", kind == 1 ? unit_size : 1024,
                      kind == 2 ? unit_size : 512, 0);
    if (kind == 1)
      ReadIndex(data, table, cursor);
    else
      ReadBlob(data, table, cursor);
    data.CloseFile();
  });
  // The BLOBs, read by the cursor from the table's own files.
  Step([&] {
    if (kind == 0) ReadRecordBlobs(table, cursor);
    if (kind == 2) ReadChainBlobs(table, cursor, encrypted, unit_size);
  });
  if (testkit::GetMemoryFile(engine, names[kind]) != bytes) std::abort();  // reading and verifying wrote
  return 0;
}
