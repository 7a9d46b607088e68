// String lists: TStrings, the interface every list of text lines offers, and
// TStringList, the list that holds them (optionally sorted).
//
// Lines are UTF-8 text, each with an optional object pointer. Indices run
// from 0 to Count() - 1; any other index raises EListError.
//
// Comparison: every search and sort goes through the virtual CompareStrings,
// which ignores case by default (CompareTextUtf8, ICU simple case folding);
// TStringList::SetCaseSensitive(true) switches to byte order. Derived lists
// (such as a locale-aware list) override CompareStrings, Find or Sort.
//
// Text: Text() ends every line with CR LF; SetText splits on CR LF, LF or a
// lone CR, and a line break at the very end adds no empty line.
//
// Names and values: a line "Name=Value" has the name before its first "=".
//
// Change notification: OnChange runs after each change; between BeginUpdate
// and the matching EndUpdate it is held back and runs once at the end, and
// only if something changed.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/rtl/object.h"

namespace plat {

class TStrings {
 public:
  TStrings() = default;
  TStrings(const TStrings&) = delete;
  TStrings& operator=(const TStrings&) = delete;
  virtual ~TStrings();

  virtual int Count() const = 0;
  virtual const std::string& Strings(int index) const = 0;
  virtual void SetStrings(int index, std::string s) = 0;
  virtual TObject* Objects(int index) const = 0;
  virtual void SetObjects(int index, TObject* object) = 0;

  // Inserts before `index` (0..Count()).
  void Insert(int index, std::string s) { InsertObject(index, std::move(s), nullptr); }
  virtual void InsertObject(int index, std::string s, TObject* object) = 0;
  // Appends (a sorted list inserts in order); returns the line's index.
  int Add(std::string s) { return AddObject(std::move(s), nullptr); }
  virtual int AddObject(std::string s, TObject* object);
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;

  // Replaces the lines (and objects) with those of `source`.
  virtual void Assign(const TStrings& source);
  void AddStrings(const TStrings& source);

  // Index of the first line equal to `s` under CompareStrings, or -1.
  virtual int IndexOf(std::string_view s) const;
  int IndexOfObject(const TObject* object) const;

  std::string Text() const;
  void SetText(std::string_view text);

  // The name of line `index` ("" when it has no "="), the value of the first
  // line named `name` ("" when there is none), and the value of line `index`.
  std::string Names(int index) const;
  std::string Values(std::string_view name) const;
  std::string ValueFromIndex(int index) const;
  // Sets the value of the line named `name`, adding "name=value" when there
  // is none; an empty value deletes the line. Replacing a line goes through
  // SetStrings, which a sorted TStringList refuses.
  void SetValues(std::string_view name, std::string_view value);
  int IndexOfName(std::string_view name) const;

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return update_count_; }

  // -1, 0 or 1; case-insensitive unless a derived list says otherwise.
  virtual int CompareStrings(std::string_view a, std::string_view b) const;

 protected:
  // Called with true when the first BeginUpdate starts an update and with
  // false when the last EndUpdate ends it.
  virtual void SetUpdateState(bool updating);
  // Raises EListError naming the index unless 0 <= index < Count().
  void CheckIndex(int index) const;

 private:
  int update_count_ = 0;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList : public TStrings {
 public:
  TStringList() = default;
  ~TStringList() override;

  int Count() const override { return static_cast<int>(items_.size()); }
  const std::string& Strings(int index) const override;
  // Raises EListError on a sorted list.
  void SetStrings(int index, std::string s) override;
  TObject* Objects(int index) const override;
  // An owning list deletes the object it replaces.
  void SetObjects(int index, TObject* object) override;

  // Raises EListError on a sorted list (the order decides the place).
  void InsertObject(int index, std::string s, TObject* object) override;
  // On a sorted list: the line's place in the order; an equal line already
  // present is returned by dupIgnore (which stores nothing: the caller keeps
  // `object`), added again by dupAccept and raises EListError with dupError.
  int AddObject(std::string s, TObject* object) override;
  void Delete(int index) override;
  void Clear() override;
  // Also takes over Sorted, Duplicates and CaseSensitive of a TStringList.
  // A list that owns its objects cannot take another list's objects
  // (EListError), as both would delete them.
  void Assign(const TStrings& source) override;

  int IndexOf(std::string_view s) const override;
  // Binary search of a sorted list: true when found, `index` the match (with
  // dupAccept the first of equal lines) or else the insertion point.
  virtual bool Find(std::string_view s, int& index) const;
  // Sorts by CompareStrings; equal lines keep their order.
  virtual void Sort();

  bool Sorted() const { return sorted_; }
  // Turning sorting on sorts the list.
  void SetSorted(bool sorted);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates duplicates) { duplicates_ = duplicates; }
  bool CaseSensitive() const { return case_sensitive_; }
  // A sorted list sorts again under the new comparison.
  void SetCaseSensitive(bool case_sensitive);
  // When true, the list deletes an object when its line is deleted, when the
  // list is cleared or destroyed, and when the object is replaced.
  bool OwnsObjects() const { return owns_objects_; }
  void SetOwnsObjects(bool owns) { owns_objects_ = owns; }

  int CompareStrings(std::string_view a, std::string_view b) const override;

  std::function<void()> OnChange;

 protected:
  void SetUpdateState(bool updating) override;
  // Runs OnChange now, or at the end of the current update.
  void Changed();

 private:
  struct Item {
    std::string text;
    TObject* object = nullptr;
  };

  void InsertItem(int index, std::string s, TObject* object);

  std::vector<Item> items_;
  bool sorted_ = false;
  TDuplicates duplicates_ = TDuplicates::dupIgnore;
  bool case_sensitive_ = false;
  bool owns_objects_ = false;
  bool changed_during_update_ = false;
};

}  // namespace plat
