/*
 * Turns the constant tables of a schema class into one flat, searchable entry, and keeps that
 * entry in an array slot chosen by class id. Entering a class builds its entry on first use and
 * raises the slot's user count; leaving lowers it, and a flush consults it. The lock covers
 * building and counting, while the accessors and the name lookup read the returned entry without
 * it. Callers must therefore pair every enter with a leave and drop the pointer afterwards.
 */
#include "marketplace/rtti_cache.h"

#include "marketplace/market_error.h"
#include "platform/rtl/text_compare.h"
#include "marketplace/xwsdl_class.h"

namespace market {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Property names are ASCII identifiers (the generator checks them), so the
// lookup at every element of a reply folds ASCII only, against names folded
// once when the entry is built. FNV-1a over the folded name.
uint32_t LowerHash(std::string_view name) {
  uint32_t hash = 2166136261u;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(LowerAscii(c));
    hash *= 16777619u;
  }
  return hash;
}

// Recurses to the root class before appending, so a position in the list is also the slot number
// that the instance's Slot() and SetObject() receive. With two inherited properties, the first own
// one lands at position 2.
void Flatten(const ClassInfo* info, std::vector<const PropInfo*>& out) {
  if (info == nullptr) return;
  Flatten(info->base, out);
  for (uint16_t i = 0; i < info->propCount; ++i) out.push_back(&info->props[i]);
}

// Fills the vectors in parallel: index i describes the same property in each of them.
std::unique_ptr<TKIVORTTIInfo> BuildEntry(const ClassInfo& info) {
  auto entry = std::make_unique<TKIVORTTIInfo>();
  entry->TypeData = &info;
  Flatten(&info, entry->PropList);
  entry->PropCnt = static_cast<int32_t>(entry->PropList.size());
  for (const PropInfo* prop : entry->PropList) {
    std::string lower(prop->name);
    for (char& c : lower) c = LowerAscii(c);
    entry->NameHashes.push_back(LowerHash(lower));
    entry->LowerNames.push_back(std::move(lower));
    // A view into the constant name, not a copy, so that table must outlive the entry. "_type"
    // gives "type"; only one underscore is dropped.
    std::string_view xml(prop->name);
    if (xml.starts_with('_')) xml.remove_prefix(1);
    entry->XmlNames.push_back(xml);
    bool attribute = false;
    // Only the attribute list of the class itself is searched, so it has to name inherited
    // attributes too.
    for (uint16_t a = 0; a < info.attributeCount && !attribute; ++a) {
      attribute = plat::CompareTextUtf8(info.attributes[a], prop->name) == 0;
    }
    entry->IsAttribute.push_back(attribute ? 1 : 0);
  }
  return entry;
}

}  // namespace

TKIVORTTICache::TKIVORTTICache() : RTTIArray(new std::unique_ptr<TKIVORTTIInfo>[kSlots]) {}

TKIVORTTICache::~TKIVORTTICache() { flush(true); }

PKIVORTTIInfo TKIVORTTICache::enterRTTI(const ClassInfo& info) {
  if (info.id >= kSlots) {
    throw EXWSDLError(std::string("Class ") + info.name + " has the class id " +
                      std::to_string(info.id) + ", outside the type cache");
  }
  std::lock_guard lock(Sync);
  std::unique_ptr<TKIVORTTIInfo>& slot = RTTIArray[info.id];
  if (!slot) {
    slot = BuildEntry(info);
  } else if (slot->TypeData != &info) {
    throw EXWSDLError(std::string("Class ") + info.name + " and class " + slot->TypeData->name +
                      " share the class id " + std::to_string(info.id));
  }
  // Counted only after both checks pass, so an enter that throws needs no leave.
  ++slot->Icpt;
  return slot.get();
}

PKIVORTTIInfo TKIVORTTICache::enterRTTI(const TXWSDLClass* instance, uint16_t id) {
  if (instance->RTTIID() != id) {
    throw EXWSDLError(std::string("Class ") + instance->ClassName() + " does not have the class id " +
                      std::to_string(id));
  }
  return enterRTTI(*instance->Info());
}

void TKIVORTTICache::leaveRTTI(uint16_t id) {
  if (id >= kSlots) return;
  std::lock_guard lock(Sync);
  if (RTTIArray[id]) --RTTIArray[id]->Icpt;
}

void TKIVORTTICache::flush(bool forced) {
  std::lock_guard lock(Sync);
  for (size_t i = 0; i < kSlots; ++i) {
    // Resetting leaves the slot null, and the next enter builds the entry again.
    if (RTTIArray[i] && (forced || RTTIArray[i]->Icpt == 0)) RTTIArray[i].reset();
  }
}

int32_t TKIVORTTICache::UsersOf(uint16_t id) {
  if (id >= kSlots) return -1;
  std::lock_guard lock(Sync);
  return RTTIArray[id] ? RTTIArray[id]->Icpt : -1;
}

int TKIVORTTICache::Kind(PKIVORTTIInfo, int) { return kTypeKindClass; }

TXWSDLClass* TKIVORTTICache::AsObject(PKIVORTTIInfo, int ppid, const TXWSDLClass* obj) {
  return obj->Slot(static_cast<size_t>(ppid));
}

const ClassInfo* TKIVORTTICache::ClassType(PKIVORTTIInfo r, int ppid) {
  return r->PropList[static_cast<size_t>(ppid)]->type;
}

void TKIVORTTICache::SetObject(PKIVORTTIInfo, int ppid, TXWSDLClass* instance,
                               std::unique_ptr<TXWSDLClass> newObj) {
  instance->SetObject(static_cast<size_t>(ppid), std::move(newObj));
}

std::string TKIVORTTICache::Name(PKIVORTTIInfo r, int ppid) {
  return r->PropList[static_cast<size_t>(ppid)]->name;
}

TXWSDLClass* TKIVORTTICache::AsVariant(PKIVORTTIInfo r, int ppid, const TXWSDLClass* instance) {
  return AsObject(r, ppid, instance);
}

// The hash and the length rule out most names cheaply; the character comparison then settles hash
// collisions. Matching uses the full property name, so a property "_type" is not found as "type".
int TKIVORTTICache::ByName(PKIVORTTIInfo r, std::string_view pName, bool* isValid) {
  const uint32_t hash = LowerHash(pName);
  for (int i = 0; i < r->PropCnt; ++i) {
    const size_t at = static_cast<size_t>(i);
    if (r->NameHashes[at] != hash || r->LowerNames[at].size() != pName.size()) continue;
    bool equal = true;
    for (size_t k = 0; k < pName.size() && equal; ++k) {
      equal = LowerAscii(pName[k]) == r->LowerNames[at][k];
    }
    if (equal) {
      if (isValid != nullptr) *isValid = true;
      return i;
    }
  }
  if (isValid != nullptr) *isValid = false;
  return -1;
}

TKIVORTTICache& RTTICache() {
  // Initialisation of a local static is thread-safe, so concurrent first callers get the same
  // cache.
  static TKIVORTTICache cache;
  return cache;
}

}  // namespace market
