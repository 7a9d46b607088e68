/*
 * Lays out a table's data, index and BLOB files in the old formats as byte strings in memory, from
 * a description of its fields, rows and indexes. Field offsets are fixed first, since the header,
 * the definitions and the records all depend on them. Writing the records also appends their BLOB
 * chains, which moves the block counter on, so the BLOB header is filled in last. With a password,
 * definitions, records, blocks and pages are each scrambled after they are filled in. Saving to
 * disk is a separate step.
 */
#include "testkit/old_table_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "engine/storage/blob_records.h"
#include "engine/storage/index_records.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/old_data_header.h"
#include "engine/storage/old_table_layout.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/scramble.h"
#include "engine/util/text_form.h"
#include "platform/rtl/bcd.h"

namespace testkit {

using namespace nimbra;

namespace {

constexpr size_t kParameterLinkOffset = 7;
constexpr size_t kParameterDataOffset = kPageHeaderSize;
constexpr size_t kOldIndexPage = 4096;

// Works in place, with a key and seed that do not depend on the password. Each call is given the
// same seed, so how a structure is divided into calls is part of its stored form.
void ScrambleContent(uint8_t* Bytes, size_t Count) {
  ScrambleBuffer(Bytes, static_cast<int32_t>(Count), kOldContentScramble.Key, kOldContentScramble.Seed);
}

class Writer {
 public:
  // Holds a reference to the description, which must outlive the Writer. A password that is not
  // empty is what turns scrambling on.
  explicit Writer(const OldTableDescription& Table) : t_(Table), encrypted_(!Table.Password.empty()) {
    BuildFields();
  }

  OldTableFiles Files() {
    OldTableFiles out;
    // Room for the BLOB header is reserved before any record is built, because the records append
    // their blocks behind it. Without BLOB fields the string stays empty.
    out.Blob = blobFields_ > 0 ? std::string(kOldBlobHeaderSize, '\0') : std::string();
    std::string records;
    for (size_t r = 0; r < t_.Rows.size(); ++r) records += Record(r, out.Blob);
    if (blobFields_ > 0) PutBlobHeader(out.Blob);
    out.Data = DataHeader() + Definitions() + records;
    out.Index = IndexFile();
    return out;
  }

 private:
  void BuildFields() {
    uint16_t offset = kOldRecordPrefixSize;
    for (size_t i = 0; i < t_.Fields.size(); ++i) {
      const OldField& f = t_.Fields[i];
      TOldFieldDefinition d{static_cast<uint16_t>(i + 1), f.Name, "", f.DataType, f.SubType, f.Length,
                            f.Decimals, f.Decimals, offset, f.Required, f.CharCase, f.Minimum, f.Maximum, f.Default};
      // Each field takes one flag byte and then its data, so a field with 4 data bytes at offset
      // 20 puts the next one at 25. The offset after the last field is the record length.
      offset = static_cast<uint16_t>(offset + 1 + OldFieldDataSize(d, t_.Version));
      if (f.DataType == kTypeBlob) ++blobFields_;
      fields_.push_back(d);
    }
    recordLength_ = offset;
  }

  // Blocks are numbered from 1, and 0 means no block in either form. Where positions are file
  // offsets, block 3 with blocks of 512 bytes lies 1024 bytes behind the header.
  int32_t BlobPosition(int32_t Block) const {
    if (Block == 0 || !OldBlobPositionsAreOffsets(t_.Version)) return Block;
    return kOldBlobHeaderSize + (Block - 1) * t_.BlobBlockSize;
  }

  std::string DataHeader() const {
    TDataHeader h;
    h.BlobBlockSize = t_.BlobBlockSize;
    h.VersionNum = t_.Version;
    h.NextEndingRecord = static_cast<int32_t>(t_.Rows.size()) + 1;
    h.LastRecordID = static_cast<int32_t>(t_.Rows.size());
    h.RecordLength = recordLength_;
    h.FieldCount = static_cast<uint16_t>(fields_.size());
    h.BlobFieldCount = blobFields_;
    h.Description = t_.Description;
    h.Encrypted = encrypted_;
    h.LocaleID = t_.LocaleID;
    // The highest signature the records can carry: 3 rows with 2 BLOB fields give 6, the value
    // Record computes for the last BLOB field of the last row.
    h.LastBlobSignature = t_.Version >= 4 ? static_cast<int32_t>(t_.Rows.size()) * blobFields_ : 0;
    std::string out(kOldDataHeaderSize, '\0');
    EncodeOldDataHeader(h, t_.Password, reinterpret_cast<uint8_t*>(out.data()));
    return out;
  }

  std::string Definitions() const {
    const size_t size = OldFieldDefinitionSize(t_.Version);
    std::string out(size * fields_.size(), '\0');
    for (size_t i = 0; i < fields_.size(); ++i) {
      uint8_t* p = reinterpret_cast<uint8_t*>(out.data()) + i * size;
      EncodeOldFieldDefinition(fields_[i], t_.Version, p);
      if (encrypted_) ScrambleContent(p, size);
    }
    return out;
  }

  std::string Record(size_t Row, std::string& Blob) {
    std::string out(recordLength_, '\0');
    uint8_t* rec = reinterpret_cast<uint8_t*>(out.data());
    PutLEInt32(rec + 5, static_cast<int32_t>(Row + 1));
    int32_t k = 0;
    for (size_t i = 0; i < fields_.size(); ++i) {
      const TOldFieldDefinition& f = fields_[i];
      const OldValue& v = t_.Rows[Row].at(i);
      // Counted before the null test, so a signature depends on the field's place and not on which
      // values are null. The second BLOB field of the second row gets 1 * 2 + 2 = 4 even when the
      // first one is null.
      if (f.DataType == kTypeBlob) ++k;
      // A null field keeps its flag byte and data at zero.
      if (v.Null) continue;
      rec[f.Offset] = 1;
      uint8_t* data = rec + f.Offset + 1;
      if (f.DataType == kTypeBlob) {
        const int32_t signature = static_cast<int32_t>(Row) * blobFields_ + k;
        PutLEInt32(data, BlobPosition(AppendBlob(Blob, v.Text, signature)));
        if (t_.Version >= 4) PutLEInt32(data + 4, signature);
      } else {
        PutValue(f, v, t_.Version, data);
      }
    }
    // Must come after the last value is stored, as it covers the whole record including the flags
    // and the record number.
    if (encrypted_) ScrambleContent(rec, out.size());
    return out;
  }

  static void PutValue(const TOldFieldDefinition& f, const OldValue& v, uint8_t Version, uint8_t* data) {
    // Version 5 stores a BCD field as packed BCD bytes; for the other versions the switch below
    // writes the scaled integer itself as 64 bits.
    if (f.DataType == kTypeBCD && Version == 5) {
      TBcd bcd;
      CurrToBCDValue(f.Decimals, bcd, ScaledInt64ToCurr(v.Int));
      const auto bytes = plat::BcdToBytes(bcd);
      std::memcpy(data, bytes.data(), bytes.size());
      return;
    }
    switch (f.DataType) {
      case kTypeFloat: case kTypeTimeStamp:
        PutLEDouble(data, v.Real); break;
      case kTypeBoolean: case kTypeSmallInt: case kTypeWord:
        PutLE16(data, static_cast<uint16_t>(v.Int)); break;
      case kTypeDate: case kTypeInteger: case kTypeTime:
        PutLEInt32(data, static_cast<int32_t>(v.Int)); break;
      case kTypeBCD: case kTypeLargeInt:
        PutLE64(data, static_cast<uint64_t>(v.Int)); break;
      default:
        // Text longer than the field is cut off, and shorter text leaves the zeros the record was
        // filled with.
        std::memcpy(data, v.Text.data(), std::min<size_t>(v.Text.size(), OldFieldDataSize(f, Version)));
    }
  }

  // Appends Text's chain of blocks; returns its first block number.
  int32_t AppendBlob(std::string& Blob, const std::string& Text, int32_t Signature) {
    const size_t area = static_cast<size_t>(t_.BlobBlockSize) - kBlockHeaderSize;
    // Rounds up, with at least one block, so an empty text still gets a block of length 0. With an
    // area of 500 bytes, a text of 1200 takes 3 blocks holding 500, 500 and 200.
    const size_t blocks = std::max<size_t>(1, (Text.size() + area - 1) / area);
    const int32_t first = ++lastBlock_;
    // A chain takes consecutive numbers: with lastBlock_ at 4, three blocks become 5, 6 and 7, and
    // lastBlock_ ends at 7.
    lastBlock_ += static_cast<int32_t>(blocks) - 1;
    for (size_t b = 0; b < blocks; ++b) {
      const int32_t number = first + static_cast<int32_t>(b);
      const size_t length = std::min(area, Text.size() - std::min(Text.size(), b * area));
      // The links name the previous and the next block, with 0 at both ends of the chain. Each
      // block repeats the signature and the size of the whole text, while the length is its own
      // share.
      TBlockHeader h{BlobPosition(b == 0 ? 0 : number - 1), BlobPosition(b + 1 < blocks ? number + 1 : 0),
                     static_cast<uint16_t>(length), Signature, static_cast<int32_t>(Text.size())};
      std::string block(static_cast<size_t>(t_.BlobBlockSize), '\0');
      uint8_t* p = reinterpret_cast<uint8_t*>(block.data());
      EncodeBlockHeader(h, p);
      if (length > 0) std::memcpy(p + kBlockHeaderSize, Text.data() + b * area, length);
      if (encrypted_) {
        // Header and content are scrambled separately, the content together with its zero padding.
        ScrambleContent(p, kBlockHeaderSize);
        ScrambleContent(p + kBlockHeaderSize, block.size() - kBlockHeaderSize);
      }
      Blob += block;
    }
    return first;
  }

  // Records the position one past the last block used, so it has to run after all records have
  // appended their chains.
  void PutBlobHeader(std::string& Blob) const {
    uint8_t* p = reinterpret_cast<uint8_t*>(Blob.data());
    EncodeOldBlobHeader({0, t_.Version, 0, BlobPosition(lastBlock_ + 1)}, p);
    if (encrypted_) ScrambleContent(p, kOldBlobHeaderSize);
  }

  std::string IndexFile() const {
    TOldIndexPage page;
    // The first index in the list is not counted: 3 indexes give 2, and an empty list gives 0 as
    // well.
    page.IndexCount = static_cast<uint8_t>(t_.Indexes.empty() ? 0 : t_.Indexes.size() - 1);
    for (const OldIndex& x : t_.Indexes) page.Indexes.push_back(IndexDefinition(x));
    page.TextFieldCount = static_cast<uint8_t>(t_.TextFields.size());
    std::copy(t_.TextFields.begin(), t_.TextFields.end(), page.TextFields.begin());
    page.FirstParameterPage = t_.ParameterPages.empty() ? 0 : PageNumber(0);
    page.NoUserPrimary = t_.NoUserPrimary;
    // With parameter pages the definitions are padded to a full page, so that page N starts at N *
    // 4096. Without them the file ends right after the definitions.
    const size_t size = t_.ParameterPages.empty() ? OldIndexDefinitionsPageSize(t_.Version) : kOldIndexPage;
    std::string out(size, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(out.data());
    EncodeOldIndexPage(page, t_.Version, p);
    if (encrypted_) ScrambleContent(p, OldIndexDefinitionsPageSize(t_.Version));
    for (size_t n = 0; n < t_.ParameterPages.size(); ++n) {
      const size_t at = static_cast<size_t>(PageNumber(n)) * kOldIndexPage;
      // Page numbers may leave gaps or run backwards, so the file grows only as needed and the
      // gaps stay zero. Page 5 starts at 20480 and needs a file of 24576 bytes. Number 0 would
      // overwrite the definitions.
      if (out.size() < at + kOldIndexPage) out.resize(at + kOldIndexPage, '\0');
      out.replace(at, kOldIndexPage, ParameterPage(n));
    }
    return out;
  }

  // By default the parameter pages follow the definitions page, from number 1 on. When numbers are
  // given there must be one for each page, since at() throws on a missing one.
  int32_t PageNumber(size_t N) const {
    return t_.ParameterPageNumbers.empty() ? static_cast<int32_t>(N + 1) : t_.ParameterPageNumbers.at(N);
  }

  static TOldIndexDefinition IndexDefinition(const OldIndex& x) {
    TOldIndexDefinition d{x.Name, x.KeySize, x.Descending, x.CaseInsensitive, x.Unique, x.KeyCompression,
                          static_cast<uint8_t>(x.KeyFields.size()), {}};
    std::copy(x.KeyFields.begin(), x.KeyFields.end(), d.KeyFields.begin());
    return d;
  }

  std::string ParameterPage(size_t N) const {
    std::string page(kOldIndexPage, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(page.data());
    const bool last = N + 1 == t_.ParameterPages.size();
    p[0] = ptTextParams;
    // Pages are chained in list order, whatever their numbers, and a link of 0 ends the chain.
    PutLEInt32(p + kParameterLinkOffset, last ? 0 : PageNumber(N + 1));
    const std::string& text = t_.ParameterPages[N];
    std::memcpy(p + kParameterDataOffset, text.data(), std::min(text.size(), page.size() - kParameterDataOffset));
    if (encrypted_) ScrambleContent(p, page.size());
    return page;
  }

  const OldTableDescription& t_;
  const bool encrypted_;
  std::vector<TOldFieldDefinition> fields_;
  uint16_t recordLength_ = 0;
  uint16_t blobFields_ = 0;
  int32_t lastBlock_ = 0;
};

void WriteFile(const std::string& Path, const std::string& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + Path);
}

}  // namespace

OldTableFiles WriteOldTable(const OldTableDescription& Table) { return Writer(Table).Files(); }

void SaveOldTable(const std::string& Folder, const std::string& Name, const OldTableFiles& Files) {
  const std::string base = Folder + "/" + Name;
  WriteFile(base + ".dat", Files.Data);
  WriteFile(base + ".idx", Files.Index);
  // The bytes are empty only for a table without BLOB fields; if it has one, at least the header
  // is there, even when all its values are null.
  if (!Files.Blob.empty()) WriteFile(base + ".blb", Files.Blob);
}

}  // namespace testkit
