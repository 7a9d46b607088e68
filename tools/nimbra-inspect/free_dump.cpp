// The free command: the free-record, free-page and free-block chains.
#include "engine/storage/error_codes.h"
#include "engine/storage/data_record.h"
#include "engine/storage/le_bytes.h"
#include "tools/nimbra-inspect/chain_walk.h"
#include "tools/nimbra-inspect/inspect_commands.h"

namespace nimbra::inspect {

namespace {

// Returns false in every case, so that a step callback can report the failure and hand it back in
// one statement; a step that could read its unit returns true.
bool Unreadable(TReport& Report, const std::string& Unit, int32_t Number) {
  Report.Error(NIMBRA_READERR, Unit + " " + std::to_string(Number) + " cannot be read");
  return false;
}

// Follows the deleted records from the header's NextFreeRecord. The heading is printed before the
// load checks, so the section appears even when the data header or the fields could not be loaded.
void FreeRecords(const TTableFiles& Files, TReport& Report) {
  Report.Line("free-record chain");
  TIndented nested(Report);
  if (!Loaded(Report, Files.DataHeaderError) || !Loaded(Report, Files.FieldsError)) return;
  PrintFindings(Report, Files.RecordFindings);
  Report.Field("NextFreeRecord", Files.DataHeader.NextFreeRecord);
  // The set belongs to this walk alone. Pages and blocks are numbered separately and get sets of
  // their own below.
  TUnitSet seen(Files.RecordsInUse());
  std::vector<uint8_t> bytes;
  WalkChain(Report, "record", Files.DataHeader.NextFreeRecord, seen, NIMBRA_FILECORRUPT,
            [&](int32_t number, int32_t& next) {
              if (!Files.ReadRecord(number, bytes)) return Unreadable(Report, "record", number);
              // The link is the four bytes right after the status byte. In the table built by
              // inspect_fixture.cpp the head is record 3 with link 0, so its line ends in "next
              // 0".
              next = GetLEInt32(&bytes[1]);
              Report.Line("record " + std::to_string(number) + " status " + std::to_string(bytes[0]) + " next " +
                          std::to_string(next));
              // A wrong status is reported but does not end the walk: next is already set and the
              // callback still returns true, so the rest of the chain is shown too.
              if (bytes[0] != kRecordDeleted)
                Report.Error(NIMBRA_FILECORRUPT, "record " + std::to_string(number) + " is on the chain but not deleted");
              return true;
            });
}

void FreePages(const TTableFiles& Files, TReport& Report) {
  Report.Line("free-page chain");
  TIndented nested(Report);
  // Has to come before the uses of Files.Indexes, which is dereferenced from here on.
  if (!Loaded(Report, Files.IndexError)) return;
  PrintFindings(Report, Files.PageFindings);
  Report.Field("NextFreePage", Files.Indexes->Header.NextFreePage);
  TUnitSet seen(Files.PagesInUse());
  std::vector<uint8_t> bytes;
  WalkChain(Report, "page", Files.Indexes->Header.NextFreePage, seen, NIMBRA_INDEXCORRUPT,
            [&](int32_t number, int32_t& next) {
              if (!Files.ReadPage(number, bytes)) return Unreadable(Report, "page", number);
              const TPageHeader header = DecodePageHeader(bytes.data());
              // Free pages are chained through the header's right-hand link, the field that
              // DecodePageHeader returns as RightNumber.
              next = header.RightNumber;
              Report.Line("page " + std::to_string(number) + " type " + std::to_string(header.PageType) + " keys " +
                          std::to_string(header.NumberOfKeys) + " next " + std::to_string(next));
              return true;
            });
}

void FreeBlocks(const TTableFiles& Files, TReport& Report) {
  Report.Line("free-block chain");
  TIndented nested(Report);
  // "None" needs both conditions. When there is no BLOB file but an error is set, the code goes on
  // to Loaded instead of passing the table off as one without BLOBs.
  if (!Files.HasBlobFile() && !Files.BlobError) {
    Report.Line("none: the table has no BLOB file");
    return;
  }
  if (!Loaded(Report, Files.BlobError)) return;
  PrintFindings(Report, Files.BlockFindings);
  Report.Field("NextFreeBlock", Files.BlobHeader.NextFreeBlock);
  TUnitSet seen(Files.BlocksInUse());
  std::vector<uint8_t> bytes;
  WalkChain(Report, "block", Files.BlobHeader.NextFreeBlock, seen, NIMBRA_MEMOCORRUPT,
            [&](int32_t number, int32_t& next) {
              if (!Files.ReadBlock(number, bytes)) return Unreadable(Report, "block", number);
              const TBlockHeader header = DecodeBlockHeader(bytes.data());
              // Only the next link is followed; the prev link is printed as stored and not
              // compared with the block before.
              next = header.NextNumber;
              Report.Line("block " + std::to_string(number) + " prev " + std::to_string(header.PrevNumber) + " next " +
                          std::to_string(next));
              return true;
            });
}

}  // namespace

// Each chain checks its own file and returns by itself, so a damaged index does not keep the
// record and block chains from being shown.
void DumpFreeChains(const TTableFiles& Files, TReport& Report) {
  FreeRecords(Files, Report);
  FreePages(Files, Report);
  FreeBlocks(Files, Report);
}

}  // namespace nimbra::inspect
