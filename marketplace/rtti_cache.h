// The process-wide type-information cache: per schema class, its element
// properties flattened (inherited first, declaration order), built once from
// the class's constant tables and indexed directly by the 16-bit class id.
//
// Every walk follows one pattern: enterRTTI, read the entry unlocked through
// the accessors, leaveRTTI (RTTIEntry does both). One mutex guards only the
// slot operations. An entry never changes once built; a flush that is not
// forced frees only entries without users (Icpt 0), so a running walk keeps
// its entry. A forced flush (at destruction) frees everything.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "marketplace/class_info.h"

namespace market {

class TXWSDLClass;

struct TKIVORTTIInfo {
  int32_t Icpt = 0;  // walks that entered and have not left
  int32_t Kind = 0;  // kept from the original layout; never filled
  const ClassInfo* TypeData = nullptr;
  std::vector<const PropInfo*> PropList;
  int32_t PropCnt = 0;
  // Built with the entry, so that lookups never lower-case per call.
  std::vector<std::string> LowerNames;
  std::vector<uint32_t> NameHashes;
  std::vector<std::string_view> XmlNames;  // the name without one leading "_"
  std::vector<uint8_t> IsAttribute;
};
using PKIVORTTIInfo = TKIVORTTIInfo*;

// The type kind every listed property has.
inline constexpr int kTypeKindClass = 7;

class TKIVORTTICache {
 public:
  static constexpr size_t kSlots = kMaxClassIds;

  TKIVORTTICache();
  ~TKIVORTTICache();
  TKIVORTTICache(const TKIVORTTICache&) = delete;
  TKIVORTTICache& operator=(const TKIVORTTICache&) = delete;

  // Raises EXWSDLError for an id of kMaxClassIds or more, and when the slot
  // is held by another class with the same id.
  PKIVORTTIInfo enterRTTI(const ClassInfo& info);
  PKIVORTTIInfo enterRTTI(const TXWSDLClass* instance, uint16_t id);
  void leaveRTTI(uint16_t id);
  void flush(bool forced);

  // Icpt of a slot, -1 when it holds no entry (for tests and diagnostics).
  int32_t UsersOf(uint16_t id);

  // Accessors on an entry the caller holds; Ppid is a position in PropList.
  static int Kind(PKIVORTTIInfo r, int ppid);
  static TXWSDLClass* AsObject(PKIVORTTIInfo r, int ppid, const TXWSDLClass* obj);
  static const ClassInfo* ClassType(PKIVORTTIInfo r, int ppid);
  static void SetObject(PKIVORTTIInfo r, int ppid, TXWSDLClass* instance,
                        std::unique_ptr<TXWSDLClass> newObj);
  static std::string Name(PKIVORTTIInfo r, int ppid);
  // Can only yield the object reference: every listed property is an object.
  static TXWSDLClass* AsVariant(PKIVORTTIInfo r, int ppid, const TXWSDLClass* instance);
  // Position of the first property whose name equals pName ignoring (ASCII)
  // case, or -1.
  static int ByName(PKIVORTTIInfo r, std::string_view pName, bool* isValid = nullptr);

 private:
  std::mutex Sync;
  std::unique_ptr<std::unique_ptr<TKIVORTTIInfo>[]> RTTIArray;
};

// The one cache of the process, made on first use.
TKIVORTTICache& RTTICache();

// Enters a class's entry for the scope of a walk and leaves it at the end,
// also on an exception.
class RTTIEntry {
 public:
  explicit RTTIEntry(const ClassInfo& info) : info_(info), entry_(RTTICache().enterRTTI(info)) {}
  ~RTTIEntry() { RTTICache().leaveRTTI(info_.id); }
  RTTIEntry(const RTTIEntry&) = delete;
  RTTIEntry& operator=(const RTTIEntry&) = delete;

  PKIVORTTIInfo get() const { return entry_; }
  PKIVORTTIInfo operator->() const { return entry_; }

 private:
  const ClassInfo& info_;
  PKIVORTTIInfo entry_;
};

}  // namespace market
