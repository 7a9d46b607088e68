// TNIMBRABlobStream: the stream a dataset's CreateBlobStream returns, over
// one BLOB field of the dataset's active record buffer, through the engine
// cursor's BLOB operations. Bytes pass unchanged: a memo's cp1252 bytes stay
// as stored (text conversion is the memo field's).
//
// Opening (the constructor):
//   - no active record buffer: the stream stays unopened (reads give 0
//     bytes, writes and size changes do nothing);
//   - a field with a pending modification (a stream wrote it and the record
//     is not yet posted or cancelled) reuses the BLOB already open, unless
//     the dataset is in the filter or old-value state;
//   - otherwise the BLOB is opened: for reading with bmRead; with bmWrite or
//     bmReadWrite a read-only field raises "Field '%s' cannot be modified",
//     and an engine dataset outside edit, insert and set-key raises
//     "Dataset is not in edit or insert mode" (a trigger's record opens for
//     reading instead and the stream counts as a read stream, whose
//     writes and size changes do nothing);
//   - bmWrite starts empty, bmReadWrite keeps the value at position 0.
//
// Positions are 64-bit here. Seek is not limited, but a position below 0 or
// beyond 2^31 - 1 never reaches the cursor: Read there gives 0 bytes, and
// Write and SetSize raise EDatabaseError.
//
// Destruction: a stream that wrote marks the field modified, and its BLOB
// stays open until the record is posted or cancelled; an unmodified BLOB is
// freed. A modified stream then tells the dataset the field changed; an
// exception from that goes to the dataset's exception handler. A stream that
// outlives the post or cancel of its record does nothing at destruction:
// the dataset has stored or dropped its BLOB and freed the handle.
//
// One thread at a time, like its dataset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/data/db_types.h"
#include "platform/rtl/streams.h"

namespace plat {
class TField;
}

namespace nimbra {

class TNIMBRABaseDataSet;

class TNIMBRABlobStream : public plat::TStream {
 public:
  TNIMBRABlobStream(plat::TField& Field, plat::TBlobStreamMode Mode);
  ~TNIMBRABlobStream() override;

  std::size_t Read(void* Buffer, std::size_t Count) override;
  std::size_t Write(const void* Buffer, std::size_t Count) override;
  std::int64_t Seek(std::int64_t Offset, plat::TSeekOrigin Origin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t NewSize) override;
  // Cuts the BLOB at the current position.
  void Truncate();

  bool Opened() const { return FOpened; }
  bool Modified() const { return FModified; }

 private:
  void Open(plat::TBlobStreamMode Mode);
  bool ReusesOpenBlob() const;
  bool MayWrite();
  uint8_t* Record() const { return FBuffer; }
  bool Physical() const;
  // Raises unless Position is one the cursor takes.
  void CheckPosition(std::int64_t Position) const;
  void FreeUnmodifiedBlob();

  plat::TField& FField;
  TNIMBRABaseDataSet* FDataSet = nullptr;
  uint8_t* FBuffer = nullptr;
  uint16_t FFieldNo = 0;
  bool FOpened = false;
  bool FModified = false;
  // A read stream (bmRead, or a trigger's record outside edit) writes
  // nothing and marks nothing.
  bool FWritable = false;
  std::int64_t FPosition = 0;
  // The dataset's BLOB handle releases when the stream opened.
  uint64_t FOpenedAtRelease = 0;
};

}  // namespace nimbra
