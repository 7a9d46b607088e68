// Objects addressed by small positive handles: a session's open databases, a
// cursor's filters and BLOB buffers, a server's sessions, cursors and
// statements.
//
// THandleObjects hands out the lowest free handle (1..capacity), maps handles
// back to objects in constant time, and frees the objects still registered
// when it is freed (FreeObjects). The table itself takes no lock: its owner
// serialises AddObject, SetObject, ClearObject, RemoveObject, ClearObjects
// and FreeObjects. LockObject and UnlockObject may run from any thread at
// any time, even while the owner adds objects: a lockable table allocates
// one lock word per handle at construction and never moves them, and the
// compare-exchange on the object's word decides who wins.
//
// A capacity below 16 counts as 16. A full table raises plat::Exception with
// "Handle objects container capacity (N) exceeded" and registers nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/util/data_bitmap.h"
#include "engine/util/sync.h"

namespace nimbra {

class THandleObject {
 public:
  THandleObject() = default;
  virtual ~THandleObject() = default;
  THandleObject(const THandleObject&) = delete;
  THandleObject& operator=(const THandleObject&) = delete;

  // The handle it is registered under; 0 when in no table.
  int32_t Handle() const { return FHandle; }
  void SetHandle(int32_t Value) { FHandle = Value; }

 private:
  int32_t FHandle = 0;
};

class THandleObjects {
 public:
  THandleObjects(int32_t MaximumSize, bool ObjectsAreLockable);
  // Frees the objects still registered.
  ~THandleObjects();
  THandleObjects(const THandleObjects&) = delete;
  THandleObjects& operator=(const THandleObjects&) = delete;

  int32_t Capacity() const { return FHandles.BitCount(); }

  // Registers Value under the lowest free handle and sets its Handle. With
  // AcquireLock on a lockable table, also takes its lock in one attempt; if
  // that fails, raises "Cannot lock new handle object (N)" and Value stays
  // registered.
  void AddObject(THandleObject* Value, bool AcquireLock);
  // Registers / unregisters Value under the handle it carries; frees nothing.
  // ClearObject leaves Value's Handle as it is.
  void SetObject(THandleObject* Value);
  void ClearObject(THandleObject* Value);
  // Unregisters Value (true when it was registered under its handle) and sets
  // its Handle to 0; with ReleaseLock also releases its lock.
  bool RemoveObject(THandleObject* Value, bool ReleaseLock);

  // Takes / releases Value's exclusive lock: WaitCount counted tries,
  // WaitTime ms apart (see AcquireWriteLock). False when the table is not
  // lockable or Value's handle is not valid.
  bool LockObject(THandleObject* Value, int32_t WaitCount, int32_t WaitTime);
  bool UnlockObject(THandleObject* Value);

  bool ObjectExists(int32_t Handle) const;
  // The object of a handle in use, else nullptr.
  THandleObject* FindObject(int32_t Handle) const;
  // The next handle in use above Handle and its object; start with 0.
  bool NextObject(int32_t& Handle, THandleObject*& HandleObject) const;

  // Unregisters every object; they keep their handle numbers.
  void ClearObjects();
  // Unregisters and deletes every object. A destructor may call RemoveObject
  // on this table.
  void FreeObjects();

  // One more than the highest handle ever stored; only grows.
  int32_t NumObjects() const { return FNumObjects.load(std::memory_order_acquire); }
  void SetNumObjects(int32_t Value);

 private:
  bool ValidHandle(int32_t Handle) const { return Handle >= 1 && Handle <= Capacity(); }
  void StoreSlot(int32_t Index, THandleObject* Object, bool FreeOld);
  void ClearSlot(int32_t Index);

  TDataBitmap FHandles;
  const bool FLockableObjects;
  bool FFreeing = false;
  std::vector<THandleObject*> FObjects;
  std::unique_ptr<TLockWord[]> FObjectLocks;  // capacity + 1 words, never moved
  std::atomic<int32_t> FNumObjects{0};
  int32_t FObjectExpandCount;
};

}  // namespace nimbra
