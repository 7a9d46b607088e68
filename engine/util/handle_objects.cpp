/*
 * Keeps a table of objects keyed by handle, using a bitmap for the handles in use, a vector of
 * object pointers and, on a lockable table, an array of lock words. Registration finds a clear
 * bit, sets it, stores the pointer and writes the number into the object; removal clears the bit
 * and the slot together. Lookups and walks start from the bitmap, so bit and slot must stay in
 * step. Lock words share the handle as index but live outside the vector, so growing the vector
 * never moves them.
 */
#include "engine/util/handle_objects.h"

#include <string>
#include <utility>

#include "engine/util/buffers.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {
namespace {

constexpr int32_t kMinimumCapacity = 16;

}  // namespace

THandleObjects::THandleObjects(int32_t MaximumSize, bool ObjectsAreLockable)
    : FLockableObjects(ObjectsAreLockable) {
  const int32_t capacity = MaximumSize < kMinimumCapacity ? kMinimumCapacity : MaximumSize;
  FHandles.SetBitCount(capacity);
  // Growth step of the pointer vector: a capacity of 64 gives 4. The minimum capacity of 16 keeps
  // the step at 1 or more.
  FObjectExpandCount = capacity / kMinimumCapacity;
  if (FLockableObjects) {
    // One word more than the capacity, so a handle indexes its word directly; handle 64 uses word
    // 64 and word 0 serves no handle.
    FObjectLocks = std::make_unique<TLockWord[]>(static_cast<size_t>(capacity) + 1);
    for (int32_t i = 0; i <= capacity; ++i) FObjectLocks[static_cast<size_t>(i)].store(0);
  }
}

THandleObjects::~THandleObjects() { FreeObjects(); }

void THandleObjects::SetNumObjects(int32_t Value) {
  if (Value <= NumObjects()) return;
  // With a step of 4, a Value of 6 grows the vector to 8 slots, so the next two handles need no
  // resize.
  const int32_t wanted = RoundUpToMultiple(Value, FObjectExpandCount);
  if (static_cast<size_t>(wanted) > FObjects.size()) {
    FObjects.resize(static_cast<size_t>(wanted), nullptr);
  }
  // Stored after the resize, because UnlockObject reads this count from other threads.
  FNumObjects.store(Value, std::memory_order_release);
}

void THandleObjects::StoreSlot(int32_t Index, THandleObject* Object, bool FreeOld) {
  const size_t slot = static_cast<size_t>(Index);
  if (Object == nullptr) {
    if (slot >= FObjects.size()) return;
    THandleObject* old = std::exchange(FObjects[slot], nullptr);
    if (FreeOld) delete old;
    return;
  }
  // Storing the same pointer again must not delete it, or the slot would hold a freed object.
  if (FreeOld && slot < FObjects.size() && FObjects[slot] != Object) delete FObjects[slot];
  SetNumObjects(Index + 1);
  FObjects[slot] = Object;
}

void THandleObjects::ClearSlot(int32_t Index) {
  FHandles.ClearBit(Index);
  StoreSlot(Index, nullptr, false);
}

void THandleObjects::AddObject(THandleObject* Value, bool AcquireLock) {
  int32_t handle = 0;
  if (!FHandles.NextBitClear(handle)) {
    throw plat::Exception("Handle objects container capacity (" + std::to_string(Capacity()) +
                          ") exceeded");
  }
  FHandles.SetBit(handle);
  StoreSlot(handle, Value, true);
  Value->SetHandle(handle);
  // The word can still be held from an earlier holder of this handle, since ClearSlot does not
  // touch locks.
  if (AcquireLock && FLockableObjects && !LockObject(Value, 1, 0)) {
    throw plat::Exception("Cannot lock new handle object (" + std::to_string(handle) + ")");
  }
}

void THandleObjects::SetObject(THandleObject* Value) {
  if (Value == nullptr || !ValidHandle(Value->Handle())) return;
  FHandles.SetBit(Value->Handle());
  StoreSlot(Value->Handle(), Value, false);
}

void THandleObjects::ClearObject(THandleObject* Value) {
  if (Value == nullptr || !ValidHandle(Value->Handle())) return;
  ClearSlot(Value->Handle());
}

bool THandleObjects::RemoveObject(THandleObject* Value, bool ReleaseLock) {
  if (Value == nullptr) return false;
  const int32_t handle = Value->Handle();
  // Reset even when the checks below fail and the result is false.
  Value->SetHandle(0);
  // Only the object registered under the handle is removed: an object that
  // was cleared keeps its old number, which may since belong to another.
  if (!ValidHandle(handle) || !FHandles.BitSet(handle) || FindObject(handle) != Value) {
    return false;
  }
  ClearSlot(handle);
  // While FreeObjects runs, a destructor that removes another registered object leaves that
  // object's lock word as it is.
  if (ReleaseLock && FLockableObjects && !FFreeing) {
    ReleaseWriteLock(FObjectLocks[static_cast<size_t>(handle)]);
  }
  return true;
}

bool THandleObjects::LockObject(THandleObject* Value, int32_t WaitCount, int32_t WaitTime) {
  if (!FLockableObjects || Value == nullptr || !ValidHandle(Value->Handle())) return false;
  // A negative count becomes 0 tries instead of wrapping to a huge unsigned number.
  const uint32_t tries = WaitCount < 0 ? 0 : static_cast<uint32_t>(WaitCount);
  return AcquireWriteLock(FObjectLocks[static_cast<size_t>(Value->Handle())], tries, WaitTime);
}

bool THandleObjects::UnlockObject(THandleObject* Value) {
  if (!FLockableObjects || Value == nullptr || !ValidHandle(Value->Handle()) ||
      Value->Handle() >= NumObjects()) {
    return false;
  }
  return ReleaseWriteLock(FObjectLocks[static_cast<size_t>(Value->Handle())]);
}

bool THandleObjects::ObjectExists(int32_t Handle) const {
  return ValidHandle(Handle) && FHandles.BitSet(Handle);
}

THandleObject* THandleObjects::FindObject(int32_t Handle) const {
  if (!ObjectExists(Handle) || static_cast<size_t>(Handle) >= FObjects.size()) return nullptr;
  return FObjects[static_cast<size_t>(Handle)];
}

bool THandleObjects::NextObject(int32_t& Handle, THandleObject*& HandleObject) const {
  // Searching on a copy leaves both arguments unchanged when no further handle is in use.
  int32_t next = Handle < 0 ? 0 : Handle;
  if (!FHandles.NextBitSet(next)) return false;
  Handle = next;
  HandleObject = FindObject(next);
  return true;
}

void THandleObjects::ClearObjects() {
  int32_t handle = 0;
  THandleObject* object = nullptr;
  while (NextObject(handle, object)) ClearSlot(handle);
}

void THandleObjects::FreeObjects() {
  struct FreeingScope {
    bool& flag;
    explicit FreeingScope(bool& f) : flag(f) { flag = true; }
    ~FreeingScope() { flag = false; }
  } scope(FFreeing);
  int32_t handle = 0;
  THandleObject* object = nullptr;
  while (NextObject(handle, object)) {
    ClearSlot(handle);
    delete object;  // its destructor may call RemoveObject: the bit is already clear
  }
}

}  // namespace nimbra
