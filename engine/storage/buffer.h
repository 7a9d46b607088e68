// TBuffer: one cached block of a block-cached table file (TBufferedFile):
// a record, an index page or a BLOB block. Descendants know their kind's
// layout and encryption and override Read and Write, which move the block
// between its on-disk bytes and the in-memory content.
//
// A buffer is free (use count 0, clean), held (use count > 0), dirty
// (content changed, not yet written), queued (dirty and in the file's write
// list after PutBuffer), or flagged (ReadFlag: a flush during a running miss
// read wrote it, so its next Read must not overwrite it). Only free buffers
// are recycled or removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace nimbra {

class TBufferedFile;

class TBuffer {
 public:
  // Size is the file's BufferSize, zero-filled.
  explicit TBuffer(TBufferedFile& Owner);
  // Its content the Size bytes at Content, not zeroed (the cache
  // initializes a new buffer before use): the object and its content in
  // one slot of the file's slab (TBufferedFile::NewSlabBuffer).
  TBuffer(TBufferedFile& Owner, uint8_t* Content, int32_t Size);
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;
  virtual ~TBuffer();

  // Every buffer lies in a slot (TBufferSlab): one of its own from the
  // heap, or one of a slab, placed there by NewSlabBuffer; deleting it gives
  // the slot back either way.
  static void* operator new(size_t Bytes);
  static void* operator new(size_t, void* Slot) noexcept { return Slot; }
  static void operator delete(void* Slot) noexcept;
  static void operator delete(void*, void*) noexcept {}

 protected:
  // A kind that keeps its whole content beside the buffer bytes (an index
  // page's entries) allocates none: Size 0.
  struct TContentBeside {};
  TBuffer(TBufferedFile& Owner, TContentBeside);
  // Set by a kind whose changes all pass BeforeChange.
  void SetDefersImage() { FDefersImage = true; }

 public:

  // IsDirty, Number and min(Size, ToCopy's Size) content bytes of ToCopy.
  virtual void Copy(const TBuffer& ToCopy);
  // IsDirty and Number of ToCopy (a kind that copies its content itself).
  void CopyIdentity(const TBuffer& ToCopy) {
    FIsDirty = ToCopy.FIsDirty;
    FNumber = ToCopy.FNumber;
  }
  // Size bytes in; the buffer becomes dirty.
  virtual void CopyBuffer(const uint8_t* BufferToCopy);
  virtual void CopyToBuffer(uint8_t* BufferToCopyTo) const;
  // Zeroes the content and clears the dirty, write and read flags.
  // DefinitionPos is used by index pages only.
  virtual void Initialize(uint8_t DefinitionPos);
  // Initialize for a buffer whose first Size bytes the caller overwrites at
  // once (a block read from the file): only the bytes past Size are zeroed.
  virtual void InitializeToOverwrite(uint8_t DefinitionPos);
  // The block from its on-disk bytes, unless the buffer is held, dirty or
  // flagged (a set read flag is cleared instead). Clears IsDirty.
  virtual void Read(const uint8_t* ReadBuffer);
  // The block's on-disk bytes out, all IOBlockSize of them (zero past
  // Size); clears the write flag and IsDirty.
  virtual void Write(uint8_t* WriteBuffer);
  // True when the first Size bytes equal the other's.
  virtual bool IsEqualTo(const TBuffer& ToCompare) const;
  virtual bool IsEqualToBuffer(const uint8_t* BufferToCompare) const;
  // The whole in-memory content as bytes (into Image, whose capacity is
  // reused), and back: what an operation bracket remembers of a dirty
  // buffer and a rollback restores. Kinds that keep their content beside
  // the buffer bytes override both.
  virtual void SaveImage(std::vector<uint8_t>& Image) const;
  virtual void RestoreImage(const std::vector<uint8_t>& Image);
  // A kind whose every change of its content passes BeforeChange (index
  // pages) is remembered without an image: the image is taken at its first
  // change, and only of what changes may touch. SaveImageFrom keeps the
  // content from unit From on (a page's entry number; 1: all of it) with
  // what a rollback needs to put it back, WidenImage lowers such an image's
  // From (the units between still hold what they held); RestoreImage takes
  // either. By default both keep the whole content.
  virtual void SaveImageFrom(std::vector<uint8_t>& Image, uint32_t From) const {
    (void)From;
    SaveImage(Image);
  }
  virtual void WidenImage(std::vector<uint8_t>& Image, uint32_t From) const {
    (void)Image;
    (void)From;
  }
  bool DefersImage() const { return FDefersImage; }
  // Called before the content changes from unit From on: inside an
  // operation bracket that remembered the buffer without an image, the
  // image it needs is taken first. Outside one, or once covered, it costs
  // one comparison.
  void BeforeChange(uint32_t From = 1) {
    if (From < FCoveredFrom) CoverChange(From);
  }
  // Called before unit Unit's bytes change in place: no unit moves and no
  // other byte changes (an index page's lower-key count). Inside an
  // operation bracket whose image does not cover the unit, the unit's bytes
  // alone are kept (SaveUnit); a rollback puts them back after the image.
  void BeforeChangeInPlace(uint32_t Unit) {
    if (Unit < FCoveredFrom) CoverChangeInPlace(Unit);
  }
  // Appends unit Unit's bytes, with what puts them back, to Units;
  // RestoreUnits puts back every unit Units holds, the last kept first.
  // Only a kind that defers its image keeps units (by default nothing).
  virtual void SaveUnit(std::vector<uint8_t>& Units, uint32_t Unit) const {
    (void)Units;
    (void)Unit;
  }
  virtual void RestoreUnits(const std::vector<uint8_t>& Units) { (void)Units; }

  void IncUseCount() { ++FUseCount; }
  // Never below 0.
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }
  void ClearUseCount() { FUseCount = 0; }

  TBufferedFile& BufferedFile() const { return FBufferedFile; }
  uint8_t* Buffer() { return FContent; }
  const uint8_t* Buffer() const { return FContent; }
  uint32_t UseCount() const { return FUseCount; }
  bool IsDirty() const { return FIsDirty; }
  // Marking a buffer dirty also gives it a new Version.
  void SetIsDirty(bool Value);
  // Changes whenever the content may have changed (read, initialised,
  // marked dirty, restored): a holder of a private copy compares it to tell
  // whether its copy is still current. Unique within the file.
  uint64_t Version() const { return FVersion; }
  void NewVersion();
  bool WriteFlag() const { return FWriteFlag; }
  void SetWriteFlag(bool Value) { FWriteFlag = Value; }
  bool ReadFlag() const { return FReadFlag; }
  void SetReadFlag(bool Value) { FReadFlag = Value; }
  int32_t Number() const { return FNumber; }
  void SetNumber(int32_t Value) { FNumber = Value; }
  int32_t Size() const { return FSize; }
  // Grows the allocation to Value (new bytes zero); it never shrinks.
  void SetSize(int32_t Value);
  TBuffer* NextBuffer() const { return FNextBuffer; }
  TBuffer* PrevBuffer() const { return FPrevBuffer; }
  // Used since it went to the front of its file's chain (see TBufferedFile).
  bool Referenced() const { return FReferenced; }
  // Detached from its file by FreeBuffers or a rollback while held: no
  // longer found, never written, freed at its last PutBuffer.
  bool Orphan() const { return FOrphan; }
  // Made for a file whose blocks are IOBlockSize bytes on disk and
  // BufferSize in memory: a buffer kept for reuse serves only such a file.
  bool MadeFor(int32_t IOBlockSize, int32_t BufferSize) const {
    return FMadeFor.first == IOBlockSize && FMadeFor.second == BufferSize;
  }

 private:
  friend class TBufferedFile;

  void CoverChange(uint32_t From);
  void CoverChangeInPlace(uint32_t Unit);

  TBufferedFile& FBufferedFile;
  bool FIsDirty = false;
  bool FWriteFlag = false;
  bool FReadFlag = false;
  uint32_t FUseCount = 0;
  int32_t FNumber = 0;
  // FCapacity bytes: FOwnedContent's, or beside the object in its slot.
  uint8_t* FContent = nullptr;
  int32_t FCapacity = 0;
  std::unique_ptr<uint8_t[]> FOwnedContent;
  int32_t FSize = 0;
  TBuffer* FNextBuffer = nullptr;
  TBuffer* FPrevBuffer = nullptr;
  // Used since the chain's end last passed it: the victim search then
  // passes it to the front once more instead of recycling it.
  bool FReferenced = false;
  bool FOrphan = false;
  std::pair<int32_t, int32_t> FMadeFor;  // the file's IOBlockSize and BufferSize at construction
  bool FDoomed = false;  // marked for removal by AdjustBuffers
  size_t FCacheIndex = 0;  // its place among its file's cached buffers
  uint64_t FVersion = 0;
  // The running operation of its file that remembered it, and where.
  uint64_t FOperation = 0;
  size_t FImageIndex = 0;
  bool FDefersImage = false;
  // A change from this unit on needs no image taken (0: none needs one).
  uint32_t FCoveredFrom = 0;
};

}  // namespace nimbra
