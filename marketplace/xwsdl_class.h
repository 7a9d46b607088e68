// The schema value objects: TXWSDLClass, the record base of every generated
// class, and TXWSDLArray, the list base.
//
// Construction is eager: the constructor receives the most-derived class's
// description and creates an object for every element property, in the type
// cache's order, so a new object comes with its whole tree (typed values
// null, lists empty). A record owns its element objects in slots sized once
// from the flattened property list; a list owns its items; a root object
// belongs to whoever made it. FParentClass is a plain non-owning pointer the
// reader sets. There are no public element setters: generated accessors read
// the slots, and SetObject is the one internal way to replace one.
//
// A record is null when every element that is not an attribute is null;
// attributes never make it non-null. Clear empties Xmlns and clears every
// element (typed values keep their attribute values).
//
// Objects are not shared between threads while in use; only the type cache
// is shared and it guards itself.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "marketplace/class_info.h"
#include "platform/rtl/streams.h"

namespace market {

class TXWSDLClass {
 public:
  virtual ~TXWSDLClass();
  TXWSDLClass(const TXWSDLClass&) = delete;
  TXWSDLClass& operator=(const TXWSDLClass&) = delete;

  uint16_t RTTIID() const { return info_->id; }
  const ClassInfo* Info() const { return info_; }
  const char* ClassName() const { return info_->name; }
  bool InheritsFrom(const ClassInfo& other) const { return info_->InheritsFrom(&other); }

  // Namespace URI of this object's element; empty inherits the parent's.
  const std::string& Xmlns() const;
  void SetXmlns(std::string_view xmlns);

  virtual void Clear();
  virtual bool IsNull() const;

  // The class's attribute property names, base entries first (constant).
  std::span<const char* const> _InternalPropertyAsAttibuteArray() const {
    return {info_->attributes, info_->attributeCount};
  }
  bool IsAttributeProperty(std::string_view name) const;

  // The element objects, by position in the flattened property list.
  size_t SlotCount() const { return slotCount_; }
  TXWSDLClass* Slot(size_t index) const { return slots_[index].get(); }
  // Replaces the element object at index (the old one is freed). Internal:
  // the type cache's SetObject and the construction walk use it.
  void SetObject(size_t index, std::unique_ptr<TXWSDLClass> object);

  // Copy through XML; from must be of exactly this class.
  void CopyFrom(const TXWSDLClass& from);
  // The object as UTF-16 XML text; an empty rootNode names the root after
  // the class.
  std::u16string ToUnicodeString(std::string_view rootNode = {}, bool xmlDeclaration = true,
                                 bool bom = false) const;
  void FromUnicodeString(std::u16string_view xml);

  // The object as an XML document without namespace, in the encoding
  // given, written from position 0 of the stream.
  void SaveToStream(plat::TStream& stream, std::string_view rootNode = {},
                    std::string_view encoding = "UTF-8", bool bom = false) const;
  void SaveToFile(const std::string& fileName, std::string_view rootNode = {},
                  std::string_view encoding = "UTF-8", bool bom = false) const;
  // One deflated entry, named after rootNode (trimmed) or the class, + ".xml".
  void SaveToZipFile(const std::string& fileName, std::string_view rootNode = {},
                     std::string_view encoding = "UTF-8", bool bom = false) const;
  // Clear, then fill from the document at the stream's position.
  void LoadFromStream(plat::TStream& stream);
  void LoadFromFile(const std::string& fileName);
  void LoadFromZipFile(const std::string& fileName);

  TXWSDLClass* FParentClass = nullptr;

 protected:
  explicit TXWSDLClass(const ClassInfo* info);

 private:
  const ClassInfo* info_;
  std::unique_ptr<std::string> xmlns_;  // allocated only when set
  std::unique_ptr<std::unique_ptr<TXWSDLClass>[]> slots_;
  uint32_t slotCount_ = 0;
};

class TXWSDLArray;

class TXWSDLArray_Enumerator {
 public:
  explicit TXWSDLArray_Enumerator(const TXWSDLArray& array) : FXWSDLArray(&array) {}
  bool MoveNext();
  TXWSDLClass* GetCurrent() const;

 protected:
  int FIndex = -1;
  const TXWSDLArray* FXWSDLArray;
};

class TXWSDLArray : public TXWSDLClass {
 public:
  ~TXWSDLArray() override;

  // Index errors raise plat::EListError.
  TXWSDLClass* Get(int index) const;
  // Stores item at index, freeing the element there. Storing the element
  // that is already there changes nothing.
  void Put(int index, std::unique_ptr<TXWSDLClass> item);
  // Creates an element of the registered class GetElementClassName names,
  // appends it and returns it.
  TXWSDLClass* New();
  // An index above Count is taken as Count.
  void Insert(int index, std::unique_ptr<TXWSDLClass> item);
  void Delete(int index);
  TXWSDLClass* Last() const;

  void Clear() override;
  bool IsNull() const override { return FStorage.empty(); }

  int Count() const { return static_cast<int>(FStorage.size()); }
  int LastIndex() const { return Count() - 1; }
  int Capacity() const { return static_cast<int>(FStorage.capacity()); }
  // Frees elements from the end down to value, then reserves value.
  void SetCapacity(int value);

  const char* GetElementClassName() const;
  TXWSDLArray_Enumerator GetEnumerator() const { return TXWSDLArray_Enumerator(*this); }

 protected:
  explicit TXWSDLArray(const ClassInfo* info) : TXWSDLClass(info) {}

 private:
  void CheckIndex(int index) const;

  std::vector<std::unique_ptr<TXWSDLClass>> FStorage;
};

// The typed face of a list class: generated lists derive from it and add
// nothing but their constructor.
template <class E>
class TypedArray : public TXWSDLArray {
 public:
  class Enumerator : public TXWSDLArray_Enumerator {
   public:
    using TXWSDLArray_Enumerator::TXWSDLArray_Enumerator;
    E* GetCurrent() const { return static_cast<E*>(TXWSDLArray_Enumerator::GetCurrent()); }
  };

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = E*;
    using difference_type = std::ptrdiff_t;
    using pointer = E**;
    using reference = E*;
    iterator(const TypedArray* array, int index) : array_(array), index_(index) {}
    E* operator*() const { return array_->Get(index_); }
    iterator& operator++() {
      ++index_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++index_;
      return old;
    }
    bool operator==(const iterator& other) const = default;

   private:
    const TypedArray* array_;
    int index_;
  };

  E* Get(int index) const { return static_cast<E*>(TXWSDLArray::Get(index)); }
  E* operator[](int index) const { return Get(index); }
  E* Last() const { return static_cast<E*>(TXWSDLArray::Last()); }
  E* New() { return static_cast<E*>(TXWSDLArray::New()); }
  void Put(int index, std::unique_ptr<E> item) { TXWSDLArray::Put(index, std::move(item)); }
  void Insert(int index, std::unique_ptr<E> item) { TXWSDLArray::Insert(index, std::move(item)); }
  Enumerator GetEnumerator() const { return Enumerator(*this); }
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, Count()); }

 protected:
  using TXWSDLArray::TXWSDLArray;
};

// Creates a registered class by name; raises EXWSDLError when it is not.
std::unique_ptr<TXWSDLClass> CreateRegisteredClass(std::string_view name);

}  // namespace market
