// BLOB values as block chains of a table's real BLOB file, written with the
// file's own primitives, for tests that need stored BLOBs before the
// cursor's BLOB operations exist. Linked only by tests.
//
// A value is stored as a new chain: each block is the head of the free-block
// chain (taken off it) or a block appended at the end; its data area is
// filled with PutBlockData, PrevNumber / NextNumber link the chain, and the
// first block carries the signature (the data file's NextBlobSignature) and
// the TotalLength. An empty value stores no block (first block 0). Nothing
// is flushed: run it inside a change of the record driver, which flushes.
// The record's field slot takes the result through PutBlobField.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nimbra {
class TBlobFile;
class TDataFile;
class TStorageCursor;
struct TFieldDefinition;
}  // namespace nimbra

namespace testkit {

struct StoredBlob {
  int32_t FirstBlock = 0;
  int32_t Signature = 0;
};

StoredBlob WriteBlob(nimbra::TStorageCursor* Cursor, nimbra::TDataFile& DataFile, nimbra::TBlobFile& BlobFile,
                     std::string_view Value);

// The value of the chain from FirstBlock; fails the test (and returns what
// was read) when the first block's signature is not Signature, a link leaves
// the file or the chain is longer than the file.
std::string ReadBlob(nimbra::TStorageCursor* Cursor, nimbra::TBlobFile& BlobFile, int32_t FirstBlock,
                     int32_t Signature);

// Puts every block of the chain from FirstBlock on the free-block chain,
// first block first (so the last one becomes the head).
void FreeBlob(nimbra::TStorageCursor* Cursor, nimbra::TBlobFile& BlobFile, int32_t FirstBlock);

// A BLOB field's slot in a record: null byte 1, first block, signature.
void PutBlobField(const nimbra::TFieldDefinition& Field, uint8_t* Record, const StoredBlob& Blob);
StoredBlob GetBlobField(const nimbra::TFieldDefinition& Field, const uint8_t* Record);

}  // namespace testkit
