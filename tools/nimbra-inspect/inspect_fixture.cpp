/*
 * Builds a small table with three records as raw data, index and BLOB file images in memory and
 * writes them to a folder, plain or enciphered. WriteFixture calls BuildFixtureTable, which shapes
 * each header, record, block and page with the helpers above it and adds them in file order
 * through Append. The numbers are set by hand and refer to each other across the files: record
 * numbers in the index pages, block numbers in the records, chain heads and counts in the headers.
 * A change to one record therefore has to be carried through to its keys, blocks and header
 * fields.
 */
#include "tools/nimbra-inspect/inspect_fixture.h"

#include <cstring>

#include "engine/core/data_password.h"
#include "engine/core/get_engine.h"
#include "engine/core/data_engine.h"
#include "engine/storage/blob_records.h"
#include "engine/storage/data_record.h"
#include "engine/storage/data_records.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/index_records.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/page_entries.h"
#include "engine/util/field_type_codes.h"
#include "platform/rtl/datetime.h"
#include "testkit/temp_dir.h"

namespace nimbra::inspect {

namespace {

constexpr uint16_t kRecordLength = 64;
constexpr int32_t kPageSize = 1024;
constexpr int32_t kBlockSize = 512;
constexpr size_t kRecordsAt = kDataHeaderSize + 3 * kFieldDefinitionSize;

// DataSize is calculated rather than given, so it agrees with the check in DumpFields. Offset is
// given by hand and must match the byte positions that Record writes.
TFieldDefinition Field(uint16_t Number, const char* Name, uint8_t Type, uint8_t SubType, uint16_t Length,
                       uint16_t Offset) {
  TFieldDefinition f;
  f.FieldNum = Number;
  f.FieldName = Name;
  f.DataType = Type;
  f.SubType = SubType;
  f.Length = Length;
  f.DataSize = CalcFieldDataSize(Type, SubType, Length);
  f.Offset = Offset;
  return f;
}

// Each piece carries the length reached so far ("Tischbein 0; ", "Tischbein 13; ", and so on), so
// no two pieces are alike and blocks joined in the wrong order would change the text.
std::string Memo() {
  std::string text;
  while (text.size() < 1000) text += "Tischbein " + std::to_string(text.size()) + "; ";
  return text.substr(0, 1000);
}

// Record bytes: status, link, ID, then the three fields; the hash is the
// MD5 of bytes 25.. with the BLOB field blanked.
std::vector<uint8_t> Record(uint8_t Status, int32_t Link, int32_t ID, const char* Name, std::optional<int32_t> Count,
                            int32_t MemoBlock, int32_t MemoSignature) {
  std::vector<uint8_t> r(kRecordLength, 0);
  r[0] = Status;
  PutLEInt32(&r[1], Link);
  PutLEInt32(&r[5], ID);
  // Byte 25 marks Name as set and the text follows from 26. A name longer than 21 bytes would run
  // into the flag of Count at 47.
  r[25] = 1;
  std::memcpy(&r[26], Name, std::strlen(Name));
  // Without a value both the flag and the four bytes stay zero, which is how a null Count is
  // stored.
  if (Count) {
    r[47] = 1;
    PutLEInt32(&r[48], *Count);
  }
  // The copy has to be taken before the memo reference is written, or block number and signature
  // would enter the hash.
  std::vector<uint8_t> hashed(r.begin() + 25, r.end());
  if (MemoBlock != 0) {
    r[52] = 1;
    PutLEInt32(&r[53], MemoBlock);
    PutLEInt32(&r[57], MemoSignature);
  }
  PutDigestBytes(&r[9], MD5Buffer(hashed.data(), hashed.size()));
  return r;
}

// Data may hold at most kBlockSize - kBlockHeaderSize bytes; a longer text would be copied past
// the end of the buffer.
std::vector<uint8_t> Block(int32_t Prev, int32_t Next, const std::string& Data, int32_t Signature, int32_t Total) {
  std::vector<uint8_t> b(kBlockSize, 0);
  EncodeBlockHeader({Prev, Next, static_cast<uint16_t>(Data.size()), Signature, Total}, b.data());
  std::memcpy(&b[kBlockHeaderSize], Data.data(), Data.size());
  return b;
}

// Keys and Records run in parallel, and each key is inserted at its list position, so the caller
// has to pass the keys already in index order.
std::vector<uint8_t> Page(const TPageSettings& Settings, uint8_t Type, const std::vector<std::vector<uint8_t>>& Keys,
                          const std::vector<int32_t>& Records) {
  TPageEntries entries(Settings, kPageSize - kPageHeaderSize);
  entries.SetPageType(Type);
  for (size_t i = 0; i < Keys.size(); ++i) {
    uint32_t k = static_cast<uint32_t>(i);
    entries.InsertKey(Keys[i].data(), k);
    entries.SetRecordNumber(k, Records[i]);
    entries.UpdateCompression(k, true, false);
  }
  std::vector<uint8_t> block(kPageSize, 0);
  entries.Pack(block.data());
  return block;
}

// One flag byte and 21 bytes of text padded with zeros, the same layout as bytes 25 to 46 of a
// record. The length of 22 has to equal the primary index's KeySize.
std::vector<uint8_t> NameKey(const char* Name) {
  std::vector<uint8_t> key(22, 0);
  key[0] = 1;
  std::memcpy(&key[1], Name, std::strlen(Name));
  return key;
}

// Flag, four bytes of Count and four of the record ID make up the KeySize of 9. The ID keeps keys
// with equal counts apart, and a null count leaves the flag 0, which puts it ahead of the set
// ones.
std::vector<uint8_t> CountKey(std::optional<int32_t> Count, int32_t RecordID) {
  std::vector<uint8_t> key(9, 0);
  if (Count) {
    key[0] = 1;
    IntegerToKey(*Count, &key[1]);
  }
  IntegerToKey(RecordID, &key[5]);
  return key;
}

struct TFixtureFiles {
  std::vector<uint8_t> Data;
  std::vector<uint8_t> Index;
  std::vector<uint8_t> Blob;
};

// Unit is taken by value, so enciphering does not touch the caller's buffer. Each call enciphers
// one unit by itself, which makes the split into calls part of the file format: joining two
// records in one call would change the bytes.
void Append(std::vector<uint8_t>& File, std::vector<uint8_t> Unit, const TDataPassword* Cipher) {
  if (Cipher != nullptr) Cipher->Encrypt(Unit.data(), Unit.size());
  File.insert(File.end(), Unit.begin(), Unit.end());
}

TFixtureFiles BuildFixtureTable(const std::optional<std::string>& Password) {
  std::unique_ptr<TDataPassword> cipher;
  if (Password) {
    cipher = std::make_unique<TDataPassword>(GetEngine(), nullptr);
    cipher->Initialize(*Password);
  }
  const TDataPassword* c = cipher.get();
  const TMD5Digest signature = MD5String("NIMBRA_SIG");
  TFixtureFiles files;

  TDataHeader h;
  h.UpdateStamp = 5;
  h.VersionNum = 6;
  h.FileSignature = signature;
  // Record 3 is the deleted one and heads the free chain, and 4 is the first number past the end.
  // RecordCount is 2 because it leaves out the deleted record, while LastRecordID still covers it.
  h.NextFreeRecord = 3;
  h.NextEndingRecord = 4;
  h.LastRecordID = 3;
  h.RecordCount = 2;
  h.RecordLength = kRecordLength;
  h.FieldCount = 3;
  h.BlobFieldCount = 1;
  h.BlobBlockSize = kBlockSize;
  h.LastBlobSignature = 1;
  h.IndexPageSize = kPageSize;
  // A fixed date keeps the printed header the same on every run.
  h.LastUpdated = plat::EncodeDate(2026, 1, 1) - kLastUpdatedOffset;
  h.Encrypted = c != nullptr;
  if (c != nullptr) h.Digest = c->StoredDigest();
  // The data header does not go through Append and so stays plain even with a password: its
  // Encrypted flag and digest can be read before there is a key. The BLOB and index headers are
  // enciphered.
  files.Data.assign(kDataHeaderSize, 0);
  EncodeDataHeader(h, files.Data.data());
  std::vector<uint8_t> fields(3 * kFieldDefinitionSize, 0);
  EncodeFieldDefinition(Field(1, "Name", kTypeString, 0, 20, 25), &fields[0]);
  EncodeFieldDefinition(Field(2, "Count", kTypeInteger, 0, 0, 47), &fields[kFieldDefinitionSize]);
  EncodeFieldDefinition(Field(3, "Memo", kTypeBlob, kSubTypeMemo, 0, 52), &fields[2 * kFieldDefinitionSize]);
  Append(files.Data, fields, c);
  Append(files.Data, Record(0, 0, 1, "Tisch", 3, 1, 1), c);
  Append(files.Data, Record(0, 0, 2, "Stuhl", std::nullopt, 0, 0), c);
  // Keeps its name and count, but has no key in either index. Its link of 0 leaves it as the only
  // record on the free chain.
  Append(files.Data, Record(kRecordDeleted, 0, 3, "Bank", 7, 0, 0), c);

  TBlobHeader b;
  b.UpdateStamp = 4;
  b.VersionNum = 6;
  b.FileSignature = signature;
  b.NextFreeBlock = 4;
  b.NextEndingBlock = 5;
  std::vector<uint8_t> blob_header(kBlobHeaderSize, 0);
  EncodeBlobHeader(b, blob_header.data());
  Append(files.Blob, blob_header, c);
  const std::string memo = Memo();
  // The 1000 bytes are split into 494, 494 and 12 over blocks 1 to 3. Only the first block carries
  // the signature and total length, and that signature has to equal the one in the record of
  // "Tisch".
  Append(files.Blob, Block(0, 2, memo.substr(0, 494), 1, 1000), c);
  Append(files.Blob, Block(1, 3, memo.substr(494, 494), 0, 0), c);
  Append(files.Blob, Block(2, 0, memo.substr(988), 0, 0), c);
  // Block 4 is empty and unlinked; NextFreeBlock points to it as the whole free chain.
  Append(files.Blob, Block(0, 0, "", 0, 0), c);

  TIndexHeader ih;
  ih.UpdateStamp = 3;
  ih.VersionNum = 6;
  ih.FileSignature = signature;
  ih.NextFreePage = 3;
  ih.NextEndingPage = 4;
  ih.IndexCount = 1;
  ih.RootPages[0] = 1;
  ih.RootPages[1] = 2;
  std::vector<uint8_t> index_header(kIndexHeaderSize, 0);
  EncodeIndexHeader(ih, index_header.data());
  Append(files.Index, index_header, c);
  TIndexDefinition primary;
  primary.KeySize = 22;
  primary.KeyUnique = true;
  primary.KeyCompressionType = icFull;
  primary.KeyFieldCount = 1;
  primary.KeyFields[0] = 1;
  TIndexDefinition by_count;
  by_count.IndexName = "ByCount";
  by_count.KeySize = 9;
  by_count.KeyCompressionType = icNone;
  by_count.KeyFieldCount = 1;
  by_count.KeyFields[0] = 2;
  std::vector<uint8_t> definitions(kIndexDefinitionAreaSize, 0);
  EncodeIndexDefinition(primary, &definitions[0]);
  EncodeIndexDefinition(by_count, &definitions[kIndexDefinitionSize]);
  // The remaining slots are written through the encoder as default definitions, so that each slot
  // in the area holds an encoded one.
  for (size_t slot = 2; slot < kIndexDefinitionCount; ++slot)
    EncodeIndexDefinition(TIndexDefinition{}, &definitions[slot * kIndexDefinitionSize]);
  Append(files.Index, definitions, c);
  // Pages follow in number order: 1 is the root of the primary index, 2 that of ByCount and 3 the
  // free page. "Stuhl" sorts before "Tisch", hence the record numbers 2, 1.
  Append(files.Index, Page({22, true, icFull, false}, ptRootLeaf, {NameKey("Stuhl"), NameKey("Tisch")}, {2, 1}), c);
  Append(files.Index,
         Page({9, false, icNone, false}, ptRootLeaf, {CountKey(std::nullopt, 2), CountKey(3, 1)}, {2, 1}), c);
  Append(files.Index, Page({9, false, icNone, false}, ptRootLeaf, {}, {}), c);
  return files;
}

}  // namespace

// Returns the path of the data file, whose name the index and BLOB files share. The text is built
// from the full byte range, so zero bytes do not cut it short.
std::string WriteFixture(const std::string& Folder, const std::optional<std::string>& Password) {
  const TFixtureFiles Files = BuildFixtureTable(Password);
  auto text = [](const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); };
  testkit::WriteFile(Folder + "/Fixture.dat", text(Files.Data));
  testkit::WriteFile(Folder + "/Fixture.idx", text(Files.Index));
  testkit::WriteFile(Folder + "/Fixture.blb", text(Files.Blob));
  return Folder + "/Fixture.dat";
}

}  // namespace nimbra::inspect
