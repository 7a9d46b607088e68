/*
 * Keeps an ordered list of strings, each with an optional object pointer, and offers it as text
 * lines and as name=value pairs. The base class does its work through virtual calls for access,
 * insertion and comparison; the list class stores the items and adds sorting, duplicate rules and
 * object ownership. A sorted list finds lines and insertion places by binary search, so its items
 * must stay ordered by the current comparison. Changes are reported through one handler, and an
 * update bracket merges those made inside it into a single report.
 */
#include "platform/rtl/string_list.h"

#include <algorithm>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/text_compare.h"

namespace plat {

namespace {

constexpr std::string_view kLineBreak = "\r\n";

// Runs `body` between BeginUpdate and EndUpdate, also when it throws.
template <typename Body>
void WithUpdate(TStrings& list, Body body) {
  list.BeginUpdate();
  try {
    body();
  } catch (...) {
    list.EndUpdate();
    throw;
  }
  list.EndUpdate();
}

[[noreturn]] void RaiseSortedListError() {
  throw EListError("Operation not allowed on sorted list");
}

}  // namespace

// ---- TStrings ----

TStrings::~TStrings() = default;

int TStrings::AddObject(std::string s, TObject* object) {
  const int index = Count();
  InsertObject(index, std::move(s), object);
  return index;
}

void TStrings::Assign(const TStrings& source) {
  if (&source == this) return;
  WithUpdate(*this, [&] {
    Clear();
    AddStrings(source);
  });
}

void TStrings::AddStrings(const TStrings& source) {
  // Read once before the loop: adding a list to itself would otherwise raise the count it is
  // running towards and not end.
  const int count = source.Count();
  WithUpdate(*this, [&] {
    for (int i = 0; i < count; ++i) AddObject(source.Strings(i), source.Objects(i));
  });
}

int TStrings::IndexOf(std::string_view s) const {
  for (int i = 0; i < Count(); ++i) {
    if (CompareStrings(Strings(i), s) == 0) return i;
  }
  return -1;
}

int TStrings::IndexOfObject(const TObject* object) const {
  for (int i = 0; i < Count(); ++i) {
    if (Objects(i) == object) return i;
  }
  return -1;
}

std::string TStrings::Text() const {
  // The last line gets a break too, so an empty list gives \"\" while a list of one empty line
  // gives a single break.
  std::string text;
  for (int i = 0; i < Count(); ++i) {
    text += Strings(i);
    text += kLineBreak;
  }
  return text;
}

void TStrings::SetText(std::string_view text) {
  WithUpdate(*this, [&] {
    Clear();
    std::size_t start = 0;
    while (start < text.size()) {
      // Cuts at CR, LF or CR LF. \"a\\r\\n\\nb\" gives \"a\", \"\" and \"b\": the first break
      // takes two characters, the second one. A break at the very end adds no empty line after it.
      std::size_t end = text.find_first_of("\r\n", start);
      if (end == std::string_view::npos) end = text.size();
      Add(std::string(text.substr(start, end - start)));
      // Step over the line break: CR LF counts as one.
      start = end;
      if (start < text.size()) {
        const bool crlf = text[start] == '\r' && start + 1 < text.size() && text[start + 1] == '\n';
        start += crlf ? 2 : 1;
      }
    }
  });
}

std::string TStrings::Names(int index) const {
  const std::string& line = Strings(index);
  // The first '=' divides the line, so \"a=b=c\" has the name \"a\" and the value \"b=c\". A line
  // without '=' has neither.
  const std::size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

std::string TStrings::ValueFromIndex(int index) const {
  const std::string& line = Strings(index);
  const std::size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

int TStrings::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& line = Strings(i);
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos && CompareStrings(std::string_view(line).substr(0, eq), name) == 0) return i;
  }
  return -1;
}

std::string TStrings::Values(std::string_view name) const {
  const int index = IndexOfName(name);
  return index < 0 ? std::string() : ValueFromIndex(index);
}

void TStrings::SetValues(std::string_view name, std::string_view value) {
  const int index = IndexOfName(name);
  // An empty value means removal, so this method does not store a line such as \"name=\"; when the
  // name is absent nothing happens.
  if (value.empty()) {
    if (index >= 0) Delete(index);
    return;
  }
  std::string line = std::string(name) + "=" + std::string(value);
  if (index < 0) {
    Add(std::move(line));
  } else {
    SetStrings(index, std::move(line));
  }
}

void TStrings::BeginUpdate() {
  if (update_count_++ == 0) SetUpdateState(true);
}

void TStrings::EndUpdate() {
  if (update_count_ == 0) return;
  // Nested brackets only count down; the outermost one reports. The count is already 0 when
  // SetUpdateState runs, so a change reported from there is not held back again.
  if (--update_count_ == 0) SetUpdateState(false);
}

int TStrings::CompareStrings(std::string_view a, std::string_view b) const { return CompareTextUtf8(a, b); }

void TStrings::SetUpdateState(bool) {}

void TStrings::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

// ---- TStringList ----

TStringList::~TStringList() {
  if (owns_objects_) {
    for (Item& item : items_) delete item.object;
  }
}

const std::string& TStringList::Strings(int index) const {
  CheckIndex(index);
  return items_[static_cast<std::size_t>(index)].text;
}

void TStringList::SetStrings(int index, std::string s) {
  if (sorted_) RaiseSortedListError();
  CheckIndex(index);
  items_[static_cast<std::size_t>(index)].text = std::move(s);
  Changed();
}

TObject* TStringList::Objects(int index) const {
  CheckIndex(index);
  return items_[static_cast<std::size_t>(index)].object;
}

void TStringList::SetObjects(int index, TObject* object) {
  CheckIndex(index);
  TObject* old = items_[static_cast<std::size_t>(index)].object;
  items_[static_cast<std::size_t>(index)].object = object;
  // Storing the same pointer again must not delete it, as the list would then keep a dangling one.
  if (owns_objects_ && old != object) delete old;
  Changed();
}

void TStringList::InsertObject(int index, std::string s, TObject* object) {
  if (sorted_) RaiseSortedListError();
  // Unlike CheckIndex, this lets index equal Count(), which appends.
  if (index < 0 || index > Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  InsertItem(index, std::move(s), object);
}

int TStringList::AddObject(std::string s, TObject* object) {
  int index = Count();
  // An unsorted list appends and does not look at the duplicate rule. In a sorted one Find sets
  // the index even when it finds nothing, and that is where the line goes. With dupIgnore the
  // existing line's index comes back and the new object is not stored.
  if (sorted_ && Find(s, index)) {
    switch (duplicates_) {
      case TDuplicates::dupIgnore:
        return index;
      case TDuplicates::dupError:
        throw EListError("String list does not allow duplicates");
      case TDuplicates::dupAccept:
        break;
    }
  }
  InsertItem(index, std::move(s), object);
  return index;
}

void TStringList::InsertItem(int index, std::string s, TObject* object) {
  items_.insert(items_.begin() + index, Item{std::move(s), object});
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  TObject* object = items_[static_cast<std::size_t>(index)].object;
  items_.erase(items_.begin() + index);
  if (owns_objects_) delete object;
  Changed();
}

void TStringList::Clear() {
  if (items_.empty()) return;
  std::vector<Item> old;
  // The items are moved out first, so the list is already empty while the objects' destructors
  // run.
  old.swap(items_);
  if (owns_objects_) {
    for (Item& item : old) delete item.object;
  }
  Changed();
}

void TStringList::Assign(const TStrings& source) {
  if (&source == this) return;
  if (owns_objects_) {
    // Two lists would otherwise hold the same objects and this one would delete them. The check
    // comes before any change, so a refused source leaves the list as it was.
    for (int i = 0; i < source.Count(); ++i) {
      if (source.Objects(i) != nullptr) throw EListError("A list that owns its objects cannot take another list's objects");
    }
  }
  const auto* list = dynamic_cast<const TStringList*>(&source);
  if (list == nullptr) {
    TStrings::Assign(source);
    return;
  }
  WithUpdate(*this, [&] {
    Clear();
    sorted_ = list->sorted_;
    duplicates_ = list->duplicates_;
    case_sensitive_ = list->case_sensitive_;
    // Copied as they stand, without inserting one by one: the sort flag and comparison setting
    // came along, so the order still fits them.
    items_ = list->items_;
    if (!items_.empty()) Changed();
  });
}

int TStringList::IndexOf(std::string_view s) const {
  if (!sorted_) return TStrings::IndexOf(s);
  int index = 0;
  return Find(s, index) ? index : -1;
}

bool TStringList::Find(std::string_view s, int& index) const {
  bool found = false;
  int lo = 0;
  int hi = Count() - 1;
  while (lo <= hi) {
    // Narrows down to the first line not less than s. In a, b, b, c a search for b hits index 1,
    // goes on to the left, rejects a and ends at 1. Unless duplicates are accepted the first hit
    // is final: setting lo to mid with hi at mid - 1 ends the loop. Searching a, c for b finds
    // nothing and gives 1, the place to insert it.
    const int mid = lo + (hi - lo) / 2;
    const int c = CompareStrings(items_[static_cast<std::size_t>(mid)].text, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        if (duplicates_ != TDuplicates::dupAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

void TStringList::Sort() {
  if (items_.size() < 2) return;
  // Stable, so lines that compare equal keep their order, and each object moves with its line.
  std::stable_sort(items_.begin(), items_.end(),
                   [this](const Item& a, const Item& b) { return CompareStrings(a.text, b.text) < 0; });
  Changed();
}

void TStringList::SetSorted(bool sorted) {
  if (sorted == sorted_) return;
  if (sorted) Sort();
  sorted_ = sorted;
}

void TStringList::SetCaseSensitive(bool case_sensitive) {
  if (case_sensitive == case_sensitive_) return;
  case_sensitive_ = case_sensitive;
  // The old order may be wrong under the new comparison, and Find would then miss lines.
  if (sorted_) Sort();
}

int TStringList::CompareStrings(std::string_view a, std::string_view b) const {
  return case_sensitive_ ? CompareStrUtf8(a, b) : CompareTextUtf8(a, b);
}

void TStringList::SetUpdateState(bool updating) {
  if (updating) {
    changed_during_update_ = false;
  } else if (changed_during_update_) {
    changed_during_update_ = false;
    Changed();
  }
}

void TStringList::Changed() {
  if (UpdateCount() > 0) {
    changed_during_update_ = true;
    return;
  }
  if (OnChange) {
    // Runs a copy, so a handler that replaces or clears OnChange does not destroy the function
    // being executed.
    const std::function<void()> handler = OnChange;
    handler();
  }
}

}  // namespace plat
