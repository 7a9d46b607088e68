/*
 * Opens a table's files and turns their raw bytes into headers, definitions and numbered units.
 * Open fixes the order: the data header first, because it holds the encryption flag and the unit
 * sizes, then the password, then the fields, index and BLOB parts, which are deciphered with it.
 * Each loader stores a count of units in use, and the read methods refuse numbers beyond that
 * count. A count left at 0 therefore switches off the reading of a part whose loading stopped
 * early.
 */
#include "tools/nimbra-inspect/table_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/core/get_engine.h"
#include "engine/storage/table_file_bounds.h"
#include "engine/util/os_error_map.h"
#include "engine/util/os_file.h"
#include "engine/util/paths.h"

namespace nimbra::inspect {

namespace {

std::string BaseName(const std::string& Path) { return std::filesystem::path(Path).filename().string(); }

TLoadError OpenError(const std::string& Path, int Error) {
  // strerrorname_np gives a null pointer for a number it does not know, and the number itself is
  // printed then. A missing file reads "cannot be opened (ENOENT)".
  const char* name = strerrorname_np(Error);
  return {OSErrorToEngineError(Error),
          BaseName(Path) + " cannot be opened (" + (name != nullptr ? name : std::to_string(Error)) + ")"};
}

TLoadError CutShort(const char* What, const TReadOnlyFile& File) {
  return {NIMBRA_READERR, std::string(What) + " cut short: " + BaseName(File.Path()) + " holds " +
                              std::to_string(File.Size()) + " bytes"};
}

// An accepted version gives a TLoadError with Code 0, which AddFinding drops, so callers can pass
// the result on without a test.
TLoadError VersionFinding(const char* File, uint8_t VersionNum, const TMD5Digest& Signature) {
  const uint16_t code = CheckFileVersion(GetEngine(), VersionNum, Signature);
  if (code == 0) return {};
  return {code, std::string(File) + " version " + std::to_string(VersionNum) + " with signature " +
                    MD5DigestToStr(Signature) + " is not this engine's"};
}

void AddFinding(std::vector<TLoadError>& Findings, TLoadError Finding) {
  if (Finding) Findings.push_back(std::move(Finding));
}

}  // namespace

// ---- TReadOnlyFile ------------------------------------------------------------------

TReadOnlyFile::~TReadOnlyFile() {
  // Open stores the handle only after accepting the file, so a failed Open leaves nothing to close
  // here.
  if (FHandle >= 0) ::close(FHandle);
}

bool TReadOnlyFile::Open(const std::string& Path) {
  FPath = Path;
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe, which the
  // check for a regular file then turns away. O_NOCTTY keeps a terminal from becoming the
  // controlling one.
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = S_ISREG(st.st_mode) ? errno : EACCES;
    ::close(fd);
    // errno is set after close, which may change it, because callers build their message from it.
    // A folder, which can be opened for reading, ends up here as EACCES.
    errno = error;
    return false;
  }
  FHandle = fd;
  FSize = st.st_size;
  return true;
}

bool TReadOnlyFile::ReadAt(int64_t Offset, uint8_t* Buffer, size_t Count) const {
  // Offset is compared with FSize first, so the subtraction cannot go negative. In a file of 600
  // bytes, 100 bytes at 512 are refused because only 88 are left.
  if (FHandle < 0 || Offset < 0 || Offset > FSize || static_cast<uint64_t>(FSize - Offset) < Count) return false;
  size_t done = 0;
  while (done < Count) {
    // pread may return fewer bytes than asked, so the loop goes on from done. A return of 0 means
    // the file has become shorter since Open, and the read fails.
    const ssize_t got = ::pread(FHandle, Buffer + done, Count - done, static_cast<off_t>(Offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// ---- TTableFiles --------------------------------------------------------------------

TTableFiles::TTableFiles(std::string DataPath) : FDataPath(std::move(DataPath)) {}

bool TTableFiles::Open(const std::optional<std::string>& Password) {
  if (!FData.Open(FDataPath)) return false;
  LoadDataHeader();
  if (DataHeaderError) {
    // Without the header neither the encryption nor any unit size is known, so the three other
    // parts get an error with the same code. Open still returns true, as the data file itself was
    // opened.
    const TLoadError needs{DataHeaderError.Code, "no data header to read it by"};
    FieldsError = IndexError = BlobError = needs;
    return true;
  }
  // The password must be settled before the loaders run, since they decipher what they read. When
  // it is missing or wrong, LoadPassword has already marked all three parts as failed.
  if (!LoadPassword(Password)) return true;
  LoadFields();
  LoadIndexFile();
  LoadBlobFile();
  return true;
}

void TTableFiles::LoadDataHeader() {
  uint8_t bytes[kDataHeaderSize];
  if (!FData.ReadAt(0, bytes, sizeof bytes)) {
    DataHeaderError = CutShort("data header", FData);
    return;
  }
  DataHeader = DecodeDataHeader(bytes);
  AddFinding(DataFindings, VersionFinding("data file", DataHeader.VersionNum, DataHeader.FileSignature));
}

bool TTableFiles::LoadPassword(const std::optional<std::string>& Password) {
  // For a plain table a given password is ignored and FPassword stays null, which makes Decipher
  // leave the bytes as they are.
  if (!DataHeader.Encrypted) return true;
  TLoadError error;
  if (!Password) {
    error = {NIMBRA_NOTSUFFTABLERIGHTS, "the table is encrypted: --password is needed"};
  } else {
    auto password = std::make_unique<TDataPassword>(GetEngine(), nullptr);
    password->Initialize(*Password);
    // The password is kept only after its digest matches, so Decipher never works with one that
    // does not fit.
    if (password->CompareDigest(DataHeader.Digest)) {
      FPassword = std::move(password);
      return true;
    }
    error = {NIMBRA_NOTSUFFTABLERIGHTS, "the password does not match the table's digest"};
  }
  FieldsError = IndexError = BlobError = error;
  return false;
}

void TTableFiles::LoadFields() {
  const uint16_t count = DataHeader.FieldCount;
  // The count is checked before the area is allocated and read, so a damaged header cannot ask for
  // more than kMaxFieldCount definitions.
  if (count > kMaxFieldCount) {
    FieldsError = {NIMBRA_HEADERCORRUPT, "FieldCount " + std::to_string(count) + " is above 1024"};
    return;
  }
  std::vector<uint8_t> area(size_t{count} * kFieldDefinitionSize);
  if (!FData.ReadAt(kDataHeaderSize, area.data(), area.size())) {
    FieldsError = CutShort("definition area", FData);
    return;
  }
  Decipher(area.data(), area.size());
  for (uint16_t i = 0; i < count; ++i) Fields.push_back(DecodeFieldDefinition(&area[size_t{i} * kFieldDefinitionSize]));
  // UnitsInUse divides by the record length, so the length must pass this check first. On failure
  // the fields stay available, but the count stays 0 and ReadRecord refuses every number. The page
  // and block sizes are handled in the same way.
  if (const uint16_t code = CheckRecordLength(DataHeader.RecordLength)) {
    RecordFindings.push_back({code, "RecordLength " + std::to_string(DataHeader.RecordLength) + " serves no records"});
    return;
  }
  FRecordsInUse = UnitsInUse(FData, kDataHeaderSize + area.size(), RecordLength(), DataHeader.NextEndingRecord,
                             "Record", NIMBRA_HEADERCORRUPT, RecordFindings);
}

void TTableFiles::LoadIndexFile() {
  const TDataEngine& engine = GetEngine();
  const std::string path = ResolveFileName(AddFileExt(FDataPath, engine.DataExtension(), engine.IndexExtension()));
  if (!FIndex.Open(path)) {
    IndexError = OpenError(path, errno);
    return;
  }
  std::vector<uint8_t> bytes(kIndexHeaderSize + kIndexDefinitionAreaSize);
  if (!FIndex.ReadAt(0, bytes.data(), bytes.size())) {
    IndexError = CutShort("index header and definitions", FIndex);
    return;
  }
  // One read fetches both parts, but they must be deciphered by separate calls because each is a
  // unit of its own.
  Decipher(bytes.data(), kIndexHeaderSize);
  Decipher(bytes.data() + kIndexHeaderSize, kIndexDefinitionAreaSize);
  // This uses Fields, so LoadFields has to run first. If that failed, the list is empty and the
  // index file is still read.
  Indexes = std::make_unique<TIndexDefinitions>(Fields, DataHeader.IndexPageSize);
  Indexes->Header = DecodeIndexHeader(bytes.data());
  // Every slot is decoded whatever IndexCount says, so a damaged count hides no definition.
  for (size_t slot = 0; slot < kIndexDefinitionCount; ++slot)
    Indexes->Slots[slot] = DecodeIndexDefinition(&bytes[kIndexHeaderSize + slot * kIndexDefinitionSize]);
  const TIndexHeader& header = Indexes->Header;
  AddFinding(IndexFindings, VersionFinding("index file", header.VersionNum, header.FileSignature));
  if (header.IndexCount > kMaxSecondaryIndexes)
    IndexFindings.push_back({NIMBRA_HEADERCORRUPT, "IndexCount " + std::to_string(header.IndexCount) + " is above 30"});
  if (const uint16_t code = CheckIndexPageSize(DataHeader.IndexPageSize)) {
    PageFindings.push_back({code, "IndexPageSize " + std::to_string(DataHeader.IndexPageSize) + " serves no pages"});
    return;
  }
  FPagesInUse = UnitsInUse(FIndex, bytes.size(), PageSize(), header.NextEndingPage, "Page", NIMBRA_HEADERCORRUPT,
                           PageFindings);
}

void TTableFiles::LoadBlobFile() {
  const TDataEngine& engine = GetEngine();
  const std::string path = ResolveFileName(AddFileExt(FDataPath, engine.DataExtension(), engine.BlobExtension()));
  // A missing file is accepted only when the header counts no BLOB fields. BlobError then stays at
  // Code 0 with the file not open, the state DumpBlobChain recognises; any other failure to open
  // is kept as an error.
  if (!FBlob.Open(path)) {
    // A table without BLOB fields may have no BLOB file.
    if (errno != ENOENT || DataHeader.BlobFieldCount > 0) BlobError = OpenError(path, errno);
    return;
  }
  uint8_t bytes[kBlobHeaderSize];
  if (!FBlob.ReadAt(0, bytes, sizeof bytes)) {
    BlobError = CutShort("BLOB header", FBlob);
    return;
  }
  Decipher(bytes, sizeof bytes);
  BlobHeader = DecodeBlobHeader(bytes);
  AddFinding(BlobFindings, VersionFinding("BLOB file", BlobHeader.VersionNum, BlobHeader.FileSignature));
  if (const uint16_t code = CheckBlobBlockSize(DataHeader.BlobBlockSize)) {
    BlockFindings.push_back({code, "BlobBlockSize " + std::to_string(DataHeader.BlobBlockSize) + " serves no blocks"});
    return;
  }
  FBlocksInUse = UnitsInUse(FBlob, kBlobHeaderSize, BlockSize(), BlobHeader.NextEndingBlock, "Block",
                            NIMBRA_HEADERCORRUPT, BlockFindings);
}

void TTableFiles::Decipher(uint8_t* Bytes, size_t Count) const {
  if (FPassword) FPassword->Decrypt(Bytes, Count);
}

// NextEnding is the number after the last unit in use. With a 512-byte header, 100-byte units and
// a file of 1162 bytes, the area is 650: 6 whole units and a finding for 50 extra bytes.
// NextEnding 5 then gives 4 units in use, while 9 asks for 8 and gives a finding and 6.
int32_t TTableFiles::UnitsInUse(const TReadOnlyFile& File, int64_t HeaderSize, uint32_t UnitSize, int32_t NextEnding,
                                const char* Unit, uint16_t Code, std::vector<TLoadError>& Findings) const {
  const int64_t area = File.Size() > HeaderSize ? File.Size() - HeaderSize : 0;
  const int64_t in_file = area / UnitSize;
  const std::string name = "NextEnding" + std::string(Unit) + " " + std::to_string(NextEnding);
  if (area % UnitSize != 0)
    Findings.push_back({Code, std::to_string(area % UnitSize) + " bytes after the last whole unit of " +
                                  std::to_string(UnitSize)});
  // Values below 1 are turned away before 1 is subtracted, so the subtraction cannot overflow.
  if (NextEnding < 1) {
    Findings.push_back({Code, name + " is below 1"});
    return 0;
  }
  if (NextEnding - 1 > in_file) {
    // The cast loses nothing, because in_file is smaller here than a 32-bit value.
    Findings.push_back({Code, name + " passes the " + std::to_string(in_file) + " units the file holds"});
    return static_cast<int32_t>(in_file);
  }
  return NextEnding - 1;
}

bool TTableFiles::ReadUnit(const TReadOnlyFile& File, int64_t HeaderSize, uint32_t UnitSize, int32_t InUse,
                           int32_t Number, std::vector<uint8_t>& Bytes) const {
  // Units are numbered from 1, so 0 and negative numbers are refused along with those past the
  // count.
  if (Number < 1 || Number > InUse) return false;
  Bytes.assign(UnitSize, 0);
  // The offset is worked out in 64 bits, as large files pass the 32-bit range. Unit 5 of 100 bytes
  // behind a 512-byte header starts at 912.
  if (!File.ReadAt(HeaderSize + int64_t{Number - 1} * UnitSize, Bytes.data(), UnitSize)) return false;
  Decipher(Bytes.data(), Bytes.size());
  return true;
}

bool TTableFiles::ReadRecord(int32_t Number, std::vector<uint8_t>& Bytes) const {
  // Records start behind the definition area, whose size depends on FieldCount; this must give the
  // same start that LoadFields passed to UnitsInUse.
  const int64_t header = kDataHeaderSize + int64_t{DataHeader.FieldCount} * kFieldDefinitionSize;
  return ReadUnit(FData, header, RecordLength(), FRecordsInUse, Number, Bytes);
}

bool TTableFiles::ReadPage(int32_t Number, std::vector<uint8_t>& Bytes) const {
  return ReadUnit(FIndex, kIndexHeaderSize + kIndexDefinitionAreaSize, PageSize(), FPagesInUse, Number, Bytes);
}

bool TTableFiles::ReadBlock(int32_t Number, std::vector<uint8_t>& Bytes) const {
  return ReadUnit(FBlob, kBlobHeaderSize, BlockSize(), FBlocksInUse, Number, Bytes);
}

TPageSettings TTableFiles::PageSettings(uint8_t Slot) const {
  TPageSettings settings;
  // SlotUsable also covers an index file that was not loaded, so Indexes can be dereferenced
  // below. An unusable slot gets the default settings.
  if (!SlotUsable(Slot)) return settings;
  const TIndexDefinition& d = Indexes->Slots[Slot];
  settings.KeySize = d.KeySize;
  settings.KeyUnique = d.KeyUnique;
  settings.KeyCompressionType = d.KeyCompressionType;
  settings.NoKeyStatistics = d.NoKeyStatistics;
  return settings;
}

// Prints nothing when the part loaded, so commands can use it directly as the condition for going
// on.
bool Loaded(TReport& Report, const TLoadError& Error) {
  if (Error) Report.Error(Error.Code, Error.Text);
  return !Error;
}

void PrintFindings(TReport& Report, const std::vector<TLoadError>& Findings) {
  for (const TLoadError& finding : Findings) Report.Error(finding.Code, finding.Text);
}

}  // namespace nimbra::inspect
