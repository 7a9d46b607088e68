/*
 * Builds, clears and tests the tree of schema value objects, and manages the elements of lists. A
 * record asks the type cache for its flattened property list and owns one slot per entry, so a
 * slot index and a property index mean the same thing throughout. Clear and IsNull walk those
 * slots and recurse into the children. Lists keep their items in a separate vector and create new
 * ones by looking up the element class by name in the registry.
 */
#include "marketplace/xwsdl_class.h"

#include "marketplace/class_registry.h"
#include "marketplace/market_error.h"
#include "marketplace/rtti_cache.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/text_compare.h"

namespace market {
namespace {

const std::string kEmpty;

}  // namespace

TXWSDLClass::TXWSDLClass(const ClassInfo* info) : info_(info) {
  RTTIEntry entry(*info);
  slotCount_ = static_cast<uint32_t>(entry->PropCnt);
  if (slotCount_ == 0) return;
  slots_ = std::make_unique<std::unique_ptr<TXWSDLClass>[]>(slotCount_);
  for (uint32_t i = 0; i < slotCount_; ++i) {
    const ClassInfo* type = entry->PropList[i]->type;
    // Creating a child runs this same constructor for the child's class, so the whole tree is
    // built here. A record type that reached itself through record properties alone would never
    // finish; a list starts empty and ends such a chain. Types without a create function leave
    // their slot null, hence the null tests in Clear and IsNull.
    if (!slots_[i] && type->create != nullptr) slots_[i].reset(type->create());
  }
}

TXWSDLClass::~TXWSDLClass() = default;

const std::string& TXWSDLClass::Xmlns() const { return xmlns_ ? *xmlns_ : kEmpty; }

void TXWSDLClass::SetXmlns(std::string_view xmlns) {
  if (xmlns.empty()) {
    xmlns_.reset();
  } else {
    xmlns_ = std::make_unique<std::string>(xmlns);
  }
}

void TXWSDLClass::Clear() {
  xmlns_.reset();
  for (uint32_t i = 0; i < slotCount_; ++i) {
    if (slots_[i]) slots_[i]->Clear();
  }
}

bool TXWSDLClass::IsNull() const {
  RTTIEntry entry(*info_);
  for (uint32_t i = 0; i < slotCount_; ++i) {
    if (entry->IsAttribute[i] == 0 && slots_[i] && !slots_[i]->IsNull()) return false;
  }
  return true;
}

bool TXWSDLClass::IsAttributeProperty(std::string_view name) const {
  for (const char* attribute : _InternalPropertyAsAttibuteArray()) {
    if (plat::CompareTextUtf8(attribute, name) == 0) return true;
  }
  return false;
}

void TXWSDLClass::SetObject(size_t index, std::unique_ptr<TXWSDLClass> object) {
  if (index >= slotCount_) {
    throw plat::EListError("List index out of bounds (" + std::to_string(index) + ")");
  }
  // The caller's pointer and the slot would both delete the same object, so the caller's claim is
  // dropped before anything is freed.
  if (object.get() == slots_[index].get()) {
    object.release();  // already held here: keep it, own it once
    return;
  }
  slots_[index] = std::move(object);
}

bool TXWSDLArray_Enumerator::MoveNext() {
  // FIndex starts at -1, so an empty list compares -1 >= -1 and stops at once, and a list of two
  // yields indexes 0 and 1.
  if (FIndex >= FXWSDLArray->Count() - 1) return false;
  ++FIndex;
  return true;
}

TXWSDLClass* TXWSDLArray_Enumerator::GetCurrent() const { return FXWSDLArray->Get(FIndex); }

TXWSDLArray::~TXWSDLArray() = default;

void TXWSDLArray::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) {
    throw plat::EListError("List index out of bounds (" + std::to_string(index) + ")");
  }
}

TXWSDLClass* TXWSDLArray::Get(int index) const {
  CheckIndex(index);
  return FStorage[static_cast<size_t>(index)].get();
}

void TXWSDLArray::Put(int index, std::unique_ptr<TXWSDLClass> item) {
  CheckIndex(index);
  auto& slot = FStorage[static_cast<size_t>(index)];
  if (item.get() == slot.get()) {
    item.release();  // the element already there: nothing to free, nothing to store
    return;
  }
  // New, Insert and Put all keep null out of FStorage, so callers of Get can rely on a real
  // object.
  if (!item) throw EXWSDLError("TXWSDLArray.Put : Item is nil");
  slot = std::move(item);
}

std::unique_ptr<TXWSDLClass> CreateRegisteredClass(std::string_view name) {
  const ClassInfo* info = FindRegisteredClass(name);
  if (info == nullptr || info->create == nullptr) {
    throw EXWSDLError("Class " + std::string(name) + " is not registered");
  }
  return std::unique_ptr<TXWSDLClass>(info->create());
}

TXWSDLClass* TXWSDLArray::New() {
  // The element is created before the vector grows, so an unregistered class throws and leaves
  // Count as it was.
  FStorage.push_back(CreateRegisteredClass(GetElementClassName()));
  return FStorage.back().get();
}

void TXWSDLArray::Insert(int index, std::unique_ptr<TXWSDLClass> item) {
  if (index < 0) throw plat::EListError("List index out of bounds (" + std::to_string(index) + ")");
  if (!item) throw EXWSDLError("TXWSDLArray.Insert : Item is nil");
  // With three items, index 99 becomes 3 and the item is appended.
  const size_t at = std::min(static_cast<size_t>(index), FStorage.size());
  FStorage.insert(FStorage.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
}

void TXWSDLArray::Delete(int index) {
  CheckIndex(index);
  FStorage.erase(FStorage.begin() + index);
}

TXWSDLClass* TXWSDLArray::Last() const { return Get(Count() - 1); }

void TXWSDLArray::Clear() { FStorage.clear(); }

void TXWSDLArray::SetCapacity(int value) {
  if (value < 0) throw plat::EListError("List capacity out of bounds (" + std::to_string(value) + ")");
  // reserve alone never drops items, so a smaller value has to shrink the list first.
  if (static_cast<size_t>(value) < FStorage.size()) FStorage.resize(static_cast<size_t>(value));
  FStorage.reserve(static_cast<size_t>(value));
}

const char* TXWSDLArray::GetElementClassName() const {
  return Info()->element != nullptr ? Info()->element->name : "TXWSDLClass";
}

}  // namespace market
