/*
 * Tests the engine's B-trees against a model: random inserts, deletes and replacements go to a
 * real table and to a sorted multiset, and after each batch both must agree. RunModel picks a seed
 * and lets a ModelRunner execute the batches. Except for full-text keys, a second table receives
 * the same key changes one by one, and its index pages must equal the first table's. The checks
 * cover tree structure, walks, ranks, searches and ranges. Counters of the tree operations are
 * summed over the runs, so that UnusedPaths can name those that were not reached.
 */
#include "testkit/btree_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/page.h"
#include "engine/util/data_bitmap.h"
#include "testkit/engine_error_code.h"
#include "testkit/index_table.h"
#include "testkit/tree_check.h"

namespace testkit {

using namespace nimbra;

// Each row gives name, kind, index page size, compression and whether key statistics are left out.
// Small pages hold few keys, so splits and merges come after few operations. The name also feeds
// the seed: renaming a row changes its random run.
std::vector<ModelConfig> ModelConfigs() {
  return {
      {"integer, 1,024-byte pages", ModelKind::Integer, 1024, icNone, false},
      {"integer, 4,096-byte pages", ModelKind::Integer, 4096, icNone, false},
      {"integer, 16,384-byte pages", ModelKind::Integer, 16384, icNone, false},
      {"CHAR(300), three entries per internal page", ModelKind::Wide, 1024, icNone, false},
      {"CHAR(20), many equal values", ModelKind::Text, 1024, icNone, false},
      {"two fields, the first descending", ModelKind::TwoField, 1024, icNone, false},
      {"case-insensitive CHAR(20)", ModelKind::CaseInsensitive, 1024, icNone, false},
      {"integer without key statistics", ModelKind::Integer, 1024, icNone, true},
      {"CHAR(300), duplicate bytes", ModelKind::Wide, 1024, icDuplicateByte, false},
      {"CHAR(300), trailing bytes", ModelKind::Wide, 1024, icTrailingByte, false},
      {"CHAR(300), full compression", ModelKind::Wide, 1024, icFull, false},
      {"CHAR(20) not unique, full compression", ModelKind::Text, 1024, icFull, false},
      {"identical full-text keys", ModelKind::FullText, 1024, icFull, true},
  };
}

// Adds field by field, so a new counter must be added here, and in UnusedPaths if the tests should
// insist on reaching it.
void AddCounters(TBTreeCounters& Sum, const TBTreeCounters& Add) {
  Sum.Restarts += Add.Restarts;
  Sum.RootLeafSplits += Add.RootLeafSplits;
  Sum.LeafSplits += Add.LeafSplits;
  Sum.InternalSplits += Add.InternalSplits;
  Sum.RootInternalSplits += Add.RootInternalSplits;
  Sum.CompressedMovesRight += Add.CompressedMovesRight;
  Sum.CompressedMovesLeft += Add.CompressedMovesLeft;
  Sum.MergesIntoLeft += Add.MergesIntoLeft;
  Sum.BalancesWithLeft += Add.BalancesWithLeft;
  Sum.MergesIntoRight += Add.MergesIntoRight;
  Sum.BalancesWithRight += Add.BalancesWithRight;
  Sum.RootCollapsesToLeaf += Add.RootCollapsesToLeaf;
  Sum.RootCollapsesToInternal += Add.RootCollapsesToInternal;
  Sum.FreedLeaves += Add.FreedLeaves;
  Sum.RootsEmptied += Add.RootsEmptied;
}

// Returns the names of the tree operations whose count is still 0. Restarts is summed by
// AddCounters but not listed here, so a run without restarts is not reported.
std::vector<std::string> UnusedPaths(const TBTreeCounters& C) {
  const std::pair<const char*, uint32_t> paths[] = {
      {"root leaf split", C.RootLeafSplits},
      {"leaf split", C.LeafSplits},
      {"internal split", C.InternalSplits},
      {"root internal split", C.RootInternalSplits},
      {"compressed entries moved right", C.CompressedMovesRight},
      {"compressed entries moved left", C.CompressedMovesLeft},
      {"merge into left", C.MergesIntoLeft},
      {"balance with left", C.BalancesWithLeft},
      {"merge into right", C.MergesIntoRight},
      {"balance with right", C.BalancesWithRight},
      {"root collapse to a leaf", C.RootCollapsesToLeaf},
      {"root collapse to an internal page", C.RootCollapsesToInternal},
      {"freed leaf", C.FreedLeaves},
      {"root emptied", C.RootsEmptied},
  };
  std::vector<std::string> unused;
  for (const auto& [name, count] : paths)
    if (count == 0) unused.push_back(name);
  return unused;
}

namespace {

// One key of the model: the field values, the record's ID, the record.
struct Entry {
  // Which values count depends on the kind: Integer orders by I, Wide by S, Text and
  // CaseInsensitive by T, TwoField by T and I, and FullText by Field and S.
  int32_t I = 0;
  std::string S;
  std::string T;
  uint16_t Field = 0;  // full-text keys
  // The ID is read from the stored record's bytes, while Record is the number that Insert
  // returned. The ID orders equal keys, and Record identifies the row to the cursor.
  int32_t ID = 0;
  int32_t Record = 0;
  // The key as the table encodes it, kept so that searches and deletes can use the exact bytes.
  std::vector<uint8_t> Key;
};

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF.
std::string Upper(std::string Text) {
  for (char& c : Text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return Text;
}

int Sign(int64_t Value) { return Value < 0 ? -1 : (Value > 0 ? 1 : 0); }

int CompareText(const std::string& A, const std::string& B) { return Sign(A.compare(B)); }

// The order of the field values, as the index's definition gives it.
int CompareFields(ModelKind Kind, const Entry& A, const Entry& B) {
  switch (Kind) {
    // The difference is taken in 64 bits: INT32_MIN minus INT32_MAX is -4,294,967,295, which would
    // overflow 32 bits, and both extremes do occur in the test values.
    case ModelKind::Integer: return Sign(int64_t{A.I} - B.I);
    case ModelKind::Wide: return CompareText(A.S, B.S);
    case ModelKind::Text: return CompareText(A.T, B.T);
    case ModelKind::TwoField:
      // B stands before A, which makes the first field descending: "Bett" comes before "Bank".
      // Only equal texts go on to the ascending integer.
      if (int c = CompareText(B.T, A.T)) return c;
      return Sign(int64_t{A.I} - B.I);
    case ModelKind::CaseInsensitive: return CompareText(Upper(A.T), Upper(B.T));
    case ModelKind::FullText:
      if (A.Field != B.Field) return A.Field < B.Field ? -1 : 1;
      return CompareText(A.S, B.S);
  }
  return 0;
}

// These are the kinds whose field values may repeat, and there the record's ID decides the order
// among equals. The other kinds are unique, so their values alone identify an entry.
bool KeysCarryID(ModelKind Kind) {
  return Kind == ModelKind::Text || Kind == ModelKind::CaseInsensitive || Kind == ModelKind::FullText;
}

// For unique kinds the ID is ignored, so a lookup by values alone finds an existing entry.
// Full-text entries can be equal even with the ID, which is why the model is a multiset.
struct EntryLess {
  ModelKind Kind;
  bool operator()(const Entry& A, const Entry& B) const {
    if (int c = CompareFields(Kind, A, B)) return c < 0;
    return KeysCarryID(Kind) && A.ID < B.ID;
  }
};

std::string Join(const std::vector<std::string>& Lines) {
  std::string text;
  for (const std::string& line : Lines) text += line + "\n";
  return text;
}

// Field numbers 1, 2 and 3 are I, S and T. The full-text kind returns the default definition
// before the settings below, because its keys go to the slot kTextIndexPos and not to an index
// defined here.
TIndexDefinition IndexFor(const ModelConfig& Config) {
  TIndexDefinition index;
  switch (Config.Kind) {
    case ModelKind::Integer: index = KeyIndex("ByI", {1}, true); break;
    case ModelKind::Wide: index = KeyIndex("ByS", {2}, true); break;
    case ModelKind::Text: index = KeyIndex("ByT", {3}, false); break;
    case ModelKind::TwoField: index = KeyIndex("ByTI", {3, 1}, true, {true, false}); break;
    case ModelKind::CaseInsensitive:
      index = KeyIndex("ByUpperT", {3}, false);
      index.KeyCaseInsensitive = true;
      break;
    case ModelKind::FullText: return index;
  }
  index.KeyCompressionType = Config.Compression;
  index.NoKeyStatistics = Config.NoKeyStatistics;
  return index;
}

// Keeps three things in step: table_, twin_ and model_. Every operation changes all of them, or is
// skipped for all. Their agreement is checked only between batches, when the changes are finished.
class ModelRunner {
 public:
  ModelRunner(TDataDirectory& Directory, const ModelConfig& Config, const ModelRun& Run, uint64_t Seed)
      : config_(Config),
        run_(Run),
        random_(Seed),
        table_(Directory, {.Name = "Model", .IndexPageSize = Config.IndexPageSize, .Index = IndexFor(Config)}),
        model_(EntryLess{Config.Kind}) {
    // Full-text keys get no twin, so each use of twin_ must allow for null.
    if (Config.Kind != ModelKind::FullText)
      twin_ = std::make_unique<IndexTable>(
          Directory, IndexTableSpec{.Name = "Twin", .IndexPageSize = Config.IndexPageSize, .Index = IndexFor(Config)});
  }

  void Execute() {
    if (config_.Kind == ModelKind::FullText) CreateTextRecords();
    // The loop ends at the first failure, since the table and the model may no longer agree and
    // later batches would only repeat the error.
    for (int batch = 1; batch <= run_.Batches && !::testing::Test::HasFailure(); ++batch) {
      SCOPED_TRACE("batch " + std::to_string(batch));
      // Every sixth batch deletes all keys, which takes the tree through its collapses down to an
      // empty root. The next batches grow it again from nothing.
      const bool everything = batch % 6 == 0;
      table_.Batch([&] {
        Twin([&] {
          for (int op = 0; op < run_.OpsPerBatch; ++op) Operation();
          if (everything) DeleteRun(0, model_.size());
          // Above MaxKeys, half of the entries go in one run that starts in the lower half. With
          // 1,000 entries the run starts between 0 and 500 and takes 500, so it never falls short
          // at the end.
          if (model_.size() > run_.MaxKeys) DeleteRun(Uniform(0, model_.size() / 2), model_.size() / 2);
        });
      });
      if (batch % 10 == 0) {
        // The counters must be saved before the reopen, which sets them back to 0. Reopening also
        // makes the checks of this batch work on what reached the files.
        AddCounters(counters_, Counters());
        table_.Reopen();
      }
      if (config_.Kind != ModelKind::FullText) CheckDuplicate();
      Check();
      // An ASSERT leaves Execute at once. The braces keep the macro's own if and else apart from
      // the if around it.
      if (twin_) { ASSERT_EQ(FirstDifferentPage(), 0u) << "a page differs from the twin's"; }
    }
  }

  // The counters of this run (a reopened table counts from 0 again).
  TBTreeCounters Total() {
    // counters_ holds only what was saved before a reopen, so adding the live values counts
    // nothing twice.
    TBTreeCounters total = counters_;
    AddCounters(total, Counters());
    return total;
  }

 private:
  // Both ends are included. Callers that pass a size minus 1 must first make sure the container is
  // not empty, or the bound wraps around to a huge number.
  size_t Uniform(size_t Low, size_t High) { return std::uniform_int_distribution<size_t>(Low, High)(random_); }
  int32_t UniformInt(int32_t Low, int32_t High) { return std::uniform_int_distribution<int32_t>(Low, High)(random_); }
  bool Chance(int Percent) { return UniformInt(1, 100) <= Percent; }
  TDataCursor& Cursor() { return table_.Cursor(); }
  const TBTreeCounters& Counters() { return table_.Cursor().DataTable().BTreeCounters(); }
  // Index 0 is the automatic primary index, so the index under test sits at 1.
  uint8_t Pos() const { return config_.Kind == ModelKind::FullText ? kTextIndexPos : 1; }
  bool Unique() const { return !KeysCarryID(config_.Kind); }
  bool Statistics() const { return !config_.NoKeyStatistics; }

  // The twin table takes each key change of the table on its own, by key:
  // a replaced key by DeleteKey and InsertKey. Its pages must come out as
  // the table's, whose record operations replace a key in one change.
  void Twin(const std::function<void()>& Steps) {
    // Without a twin the steps still run, just without the second batch around them.
    if (twin_)
      twin_->Batch(Steps);
    else
      Steps();
  }
  // The number of the first page (in the walk of index 0, then index 1)
  // whose number or image differs from the twin's; 0 when none does.
  size_t FirstDifferentPage() {
    size_t counted = 0;
    for (uint8_t pos : {0, 1}) {
      const auto mine = table_.PageImages(pos);
      const auto twin = twin_->PageImages(pos);
      // The form with four iterators stops at the shorter list, so the size comparison below is
      // needed to notice missing or extra pages.
      const auto [at, _] = std::mismatch(mine.begin(), mine.end(), twin.begin(), twin.end());
      // Pages are numbered through both indexes from 1: with three equal pages in index 0 and a
      // difference in the second page of index 1, the result is 3 + 1 + 1 = 5.
      if (at != mine.end() || mine.size() != twin.size()) return counted + static_cast<size_t>(at - mine.begin()) + 1;
      counted += mine.size();
    }
    return 0;
  }
  // Every index's key, in the order of the record operations: the
  // automatic primary index (the RecordID) first.
  void TwinInsert(const Entry& E) {
    if (!twin_) return;
    // The twin gets keys only, no rows of its own. The key of index 0 is therefore built from the
    // record stored in the first table.
    twin_->InsertIndexKey(0, table_.Key(table_.Read(E.Record), 0), E.Record);
    twin_->InsertIndexKey(1, E.Key, E.Record);
  }
  // Before the table's delete.
  void TwinDelete(int32_t Record) {
    if (!twin_) return;
    // This key is built from the stored record, which must still exist, and the next one comes
    // from the model's entry. Both are gone after the delete and Forget.
    twin_->DeleteIndexKey(0, table_.Key(table_.Read(Record), 0));
    twin_->DeleteIndexKey(1, by_record_.at(Record)->Key);
  }

  // ---- Values ---------------------------------------------------------------------------

  std::string RandomString(size_t Length) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string text(Length, ' ');
    // The array holds 62 characters and the closing zero, 63 in all, so the highest index is 61.
    // That keeps the zero out of the text.
    for (char& c : text) c = kChars[Uniform(0, sizeof kChars - 2)];
    return text;
  }

  // Widely varying lengths, so that packed leaves differ much in size.
  std::string WideString() {
    // Half of the strings have 1 to 8 characters, three in ten have 20 to 120, and two in ten have
    // 200 to 300. None is empty.
    const int shape = UniformInt(1, 10);
    if (shape <= 5) return RandomString(Uniform(1, 8));
    if (shape <= 8) return RandomString(Uniform(20, 120));
    return RandomString(Uniform(200, 300));
  }

  std::string PoolText() {
    // With only 17 texts to choose from, values repeat often. Spellings such as "Bank", "bank" and
    // "BANK" differ for the plain text index but are equal for the case-insensitive one.
    static const char* kPool[] = {"Bank", "bank", "BANK", "Bett", "Regal", "regal", "Sofa", "Stuhl", "stuhl",
                                  "Tisch", "TISCH", "Truhe", "Vitrine", "Z", "a", "Ab", "aB"};
    return kPool[Uniform(0, std::size(kPool) - 1)];
  }

  Entry RandomValues() {
    Entry e;
    // Two in a hundred values are one of the extremes, half of them the smallest and half the
    // largest, so the ends of the key range are used as well.
    e.I = Chance(2) ? (Chance(50) ? INT32_MIN : INT32_MAX) : UniformInt(-100000, 100000);
    e.S = WideString();
    e.T = PoolText();
    // The narrower range gives many entries with the same text and different integers, so the
    // second field really decides the order.
    if (config_.Kind == ModelKind::TwoField) e.I = UniformInt(-500, 500);
    return e;
  }

  KeyRecord Values(const Entry& E) const { return {.I = E.I, .S = E.S, .T = E.T, .J = 0}; }

  // ---- Operations ----------------------------------------------------------------------

  void Operation() {
    if (config_.Kind == ModelKind::FullText) return TextOperation();
    // The shares are 40 percent single inserts, 10 ascending runs, 8 descending runs, 20 single
    // deletes, 4 deleted runs and 18 replacements. Growth outweighs deletion, and the limit in
    // Execute trims the model. On an empty model the deletes and replacements do nothing.
    const int kind = UniformInt(1, 100);
    if (kind <= 40) return InsertValues(RandomValues());
    if (kind <= 50) return InsertRun(true);
    if (kind <= 58) return InsertRun(false);
    if (kind <= 78) return DeleteRandom();
    if (kind <= 82 && !model_.empty()) return DeleteRun(Uniform(0, model_.size() - 1), Uniform(1, 25));
    ReplaceRandom();
  }

  bool Present(const Entry& Values) const {
    if (!Unique()) return false;
    // The entry's ID need not be set, because for unique kinds EntryLess compares only the field
    // values.
    return model_.find(Values) != model_.end();
  }

  // Values that a unique index would refuse are skipped, so an error from Insert here is a real
  // one. CheckDuplicate tests the refusal on purpose.
  void InsertValues(Entry E) {
    if (Present(E)) return;
    E.Record = table_.Insert(Values(E));
    // ID and key are taken from the record as stored, since the ID does not exist before the
    // insert.
    const IndexTable::RecordBytes record = table_.Read(E.Record);
    E.ID = TDataCursor::GetRecordID(record.data());
    E.Key = table_.Key(record, Pos());
    TwinInsert(E);
    Remember(std::move(E));
  }

  // The entry moves into the model: its key is a buffer of kMaxKeySize
  // bytes, and a copy per insert was most of what the model cost.
  void Remember(Entry&& E) {
    // The number is saved first, because E is empty after the move below.
    const int32_t record = E.Record;
    live_index_[record] = live_.size();
    live_.push_back(record);
    // A multiset iterator stays valid while other entries come and go, so it can be kept here
    // until its own entry is erased.
    by_record_[record] = model_.insert(std::move(E));
  }

  // Inserts neighbouring keys one after another, from the low end or from the high end, so the
  // same side of a leaf fills again and again. T stays the same within a run.
  void InsertRun(bool Ascending) {
    const Entry base = RandomValues();
    const int length = UniformInt(5, 40);
    for (int j = 0; j < length; ++j) {
      const int step = Ascending ? j : length - 1 - j;
      Entry e = base;
      // Steps are 3 apart: from 100 the run gives 100, 103, 106 and so on. The sum is made in 64
      // bits and clamped, as the base may be an extreme. Clamped values that repeat are skipped by
      // InsertValues where the index is unique.
      e.I = static_cast<int32_t>(std::clamp<int64_t>(int64_t{base.I} + step * 3, INT32_MIN, INT32_MAX));
      // Adding 100000 keeps six digits, so the order of the texts is the order of the steps:
      // "100009" comes before "100010". With at most 250 characters in front, the text has at most
      // 256 and fits CHAR(300).
      e.S = base.S.substr(0, 250) + std::to_string(100000 + step);
      InsertValues(e);
    }
  }

  void Forget(int32_t Record) {
    const auto it = by_record_.find(Record);
    model_.erase(it->second);
    by_record_.erase(it);
    const size_t index = live_index_[Record];
    // The last record fills the gap, which keeps removal cheap: {10, 20, 30} without 10 becomes
    // {30, 20}, and 30 now has index 0. The erase from live_index_ must come last, because when
    // Record is itself the last element the line before writes its index again.
    live_[index] = live_.back();
    live_index_[live_[index]] = index;
    live_.pop_back();
    live_index_.erase(Record);
  }

  void DeleteRandom() {
    if (live_.empty()) return;
    const int32_t record = live_[Uniform(0, live_.size() - 1)];
    TwinDelete(record);
    table_.Delete(record);
    Forget(record);
  }

  // Deletes neighbours in key order, which empties adjoining leaves and so leads to merges, where
  // scattered deletes would mostly leave leaves partly filled.
  void DeleteRun(size_t Start, size_t Length) {
    if (config_.Kind == ModelKind::FullText) return DeleteTextRun(Start, Length);
    std::vector<int32_t> records;
    auto it = model_.begin();
    std::advance(it, std::min(Start, model_.size()));
    // The numbers are collected first, because Forget erases the very entries this iterator walks
    // over.
    for (; it != model_.end() && records.size() < Length; ++it) records.push_back(it->Record);
    for (int32_t record : records) {
      TwinDelete(record);
      table_.Delete(record);
      Forget(record);
    }
  }

  // Half of the new values lie near the old ones: the key stays in its
  // leaf, or near it.
  Entry ReplacementValues(const Entry& Old) {
    if (Chance(50)) return RandomValues();
    Entry e = Old;
    e.I = static_cast<int32_t>(std::clamp<int64_t>(int64_t{Old.I} + UniformInt(-40, 40), INT32_MIN, INT32_MAX));
    // Only the last character changes. Old.S has at least one, since WideString gives no empty
    // text and the runs append digits.
    e.S = Old.S.substr(0, Old.S.size() - 1) + RandomString(1);
    if (Chance(30)) e.T = PoolText();
    return e;
  }

  void ReplaceRandom() {
    if (live_.empty()) return;
    const int32_t record = live_[Uniform(0, live_.size() - 1)];
    const Entry& old = *by_record_.at(record);
    Entry e = ReplacementValues(old);
    // For unique kinds this also skips a replacement whose key values equal the record's own old
    // ones.
    if (Present(e)) return;
    // This must be a copy: Forget destroys the entry that old refers to, and the twin still needs
    // its key afterwards.
    const std::vector<uint8_t> old_key = old.Key;
    table_.Replace(record, Values(e));
    Forget(record);
    e.Record = record;
    const IndexTable::RecordBytes stored = table_.Read(record);
    e.ID = TDataCursor::GetRecordID(stored.data());
    e.Key = table_.Key(stored, Pos());
    // The key buffers are longer than the key, so only the first KeySize bytes are compared. When
    // they are equal, as when only a field outside the index changed, the twin gets no step.
    const size_t size = Cursor().KeySize();
    if (twin_ && !std::equal(old_key.begin(), old_key.begin() + size, e.Key.begin()))
      twin_->RemoveThenInsertKey(1, old_key, e.Key, record);
    Remember(std::move(e));
  }

  // ---- Full-text keys ------------------------------------------------------------------

  void CreateTextRecords() {
    table_.Batch([&] {
      // These 60 records are never deleted in a full-text run; only keys pointing at them come and
      // go. Their own texts stay empty, as the keys are built from separately chosen words.
      for (int i = 0; i < 60; ++i) text_records_.push_back(table_.Insert({.I = i, .S = "", .T = "", .J = 0}));
    });
    for (int32_t record : text_records_) text_ids_[record] = table_.RecordID(record);
  }

  void InsertTextKey(Entry Key) {
    table_.InsertTextKey(Key.Key, Key.Record);
    text_keys_.push_back(model_.insert(std::move(Key)));
  }

  void TextOperation() {
    // From 1 to 15 an existing key is inserted again, up to 60 a new one is added, up to 95 one
    // key is deleted, and the rest deletes a run. With no keys yet, a new one is always made.
    const int kind = UniformInt(1, 100);
    if (kind <= 60 || text_keys_.empty()) {
      // A repeated word gives the key again.
      if (kind <= 15 && !text_keys_.empty()) return InsertTextKey(*text_keys_[Uniform(0, text_keys_.size() - 1)]);
      Entry e;
      e.Record = text_records_[Uniform(0, text_records_.size() - 1)];
      e.ID = text_ids_[e.Record];
      e.Field = static_cast<uint16_t>(UniformInt(2, 3));
      e.S = Upper(PoolText()) + (Chance(50) ? RandomString(Uniform(0, 12)) : "");
      e.Key = table_.TextKey(e.Field, e.S, e.Record);
      return InsertTextKey(std::move(e));
    }
    if (kind <= 95) return DeleteTextKey(Uniform(0, text_keys_.size() - 1));
    DeleteTextRun(Uniform(0, model_.size() - 1), Uniform(1, 40));
  }

  void DeleteTextKey(size_t Index) {
    table_.DeleteTextKey(text_keys_[Index]->Key);
    // Erasing by iterator removes this one entry. Erasing by value would remove all the identical
    // ones, while the table was asked to delete a single key.
    model_.erase(text_keys_[Index]);
    text_keys_[Index] = text_keys_.back();
    text_keys_.pop_back();
  }

  void DeleteTextRun(size_t Start, size_t Length) {
    for (size_t n = 0; n < Length && !model_.empty(); ++n) {
      auto it = model_.begin();
      // The position stays at Start, because each erase moves the following entries up. Once the
      // end is reached, the last entry is taken each time: from 8 entries with Start 5, the
      // entries at 5, 6 and 7 go first and then the one at 4.
      std::advance(it, std::min(Start, model_.size() - 1));
      // This compares iterators, not entries, so among identical keys it finds exactly the chosen
      // one.
      const size_t index = static_cast<size_t>(std::find(text_keys_.begin(), text_keys_.end(), it) - text_keys_.begin());
      DeleteTextKey(index);
    }
  }

  // ---- Checks ----------------------------------------------------------------------------

  void CheckDuplicate() {
    if (!Unique() || model_.empty()) return;
    auto it = model_.begin();
    std::advance(it, Uniform(0, model_.size() - 1));
    // The full dump is compared before and after, so a refused insert that had already changed a
    // page would be noticed, as would a record left behind without its key.
    const std::string before = Cursor().DumpIndex(Pos());
    const int32_t records = Cursor().TotalRecordCount();
    EXPECT_EQ(EngineErrorCode([&] { table_.Insert(Values(*it)); }), NIMBRA_KEYVIOL);
    EXPECT_EQ(Cursor().DumpIndex(Pos()), before) << "a page changed";
    EXPECT_EQ(Cursor().TotalRecordCount(), records);
  }

  // The pointers lead into the model and hold only until it next changes. The checks themselves do
  // not change it.
  std::vector<const Entry*> Order() const {
    std::vector<const Entry*> order;
    for (const Entry& e : model_) order.push_back(&e);
    return order;
  }

  std::vector<int32_t> Records(const std::vector<const Entry*>& Entries) const {
    std::vector<int32_t> records;
    for (const Entry* e : Entries) records.push_back(e->Record);
    return records;
  }

  // The records from GotoFirst to EOF (or GotoLast to BOF).
  std::vector<int32_t> Walk(bool Forward) {
    TDataCursor& c = Cursor();
    std::vector<int32_t> records;
    if (Forward)
      c.GotoFirst();
    else
      c.GotoLast();
    // The limit ends a walk that runs in a circle. As it lies above the right count, the list then
    // comes out too long and the comparison fails.
    const size_t limit = model_.size() + 2;
    // On an empty index both ends are reported at once, so that case is tested separately from
    // reaching the end in the direction of the walk.
    while (!(Forward ? c.IsEOF() : c.IsBOF()) && !(c.IsBOF() && c.IsEOF()) && records.size() <= limit) {
      records.push_back(c.PhysicalRecordNumber());
      c.MoveBy(Forward ? 1 : -1);
    }
    // Turned round, the backward walk can be compared with the same expected list as the forward
    // one.
    if (!Forward) std::reverse(records.begin(), records.end());
    return records;
  }

  void Check() {
    TDataCursor& c = Cursor();
    c.SetIndexPos(Pos());
    const std::vector<const Entry*> order = Order();
    // The structure is checked first and with an ASSERT, since the walks and searches below would
    // only give confusing errors on a broken tree.
    const std::vector<std::string> errors = CheckTrees(c, {.Ownership = true});
    ASSERT_TRUE(errors.empty()) << Join(errors);
    const auto n = static_cast<int32_t>(order.size());
    const int32_t root = c.GetRootPageNumber();
    if (n > 0) {
      EXPECT_TRUE(c.VerifyIndexPage(root, nullptr, n));
      // Where statistics are kept, a count that is off by one must be refused, which shows that
      // the acceptance above really compares the number.
      if (Statistics()) { EXPECT_FALSE(c.VerifyIndexPage(root, nullptr, n + 1)); }
    } else {
      EXPECT_EQ(root, 0);
    }
    // The walks show only which records come in which order. This asks for each key's exact bytes
    // and its record.
    for (const Entry* e : order) ASSERT_TRUE(c.VerifyIndexKey(e->Key.data(), e->Record)) << "record " << e->Record;
    const std::vector<int32_t> expected = Records(order);
    EXPECT_EQ(Walk(true), expected);
    EXPECT_EQ(Walk(false), expected);
    if (Statistics()) CheckNumbers(order);
    // Full-text keys have their own lookup through GotoKey, so the field searches and ranges below
    // do not apply to them.
    if (config_.Kind == ModelKind::FullText) return CheckTextKeys(order);
    CheckFinds(order);
    CheckRange(order);
  }

  void CheckNumbers(const std::vector<const Entry*>& Order) {
    TDataCursor& c = Cursor();
    const auto n = static_cast<int32_t>(Order.size());
    EXPECT_EQ(c.RecordCount(), n);
    std::vector<int32_t> ranks;
    // A sample size of 0 means every rank, and so does a count within the sample. Otherwise the
    // first, the last and random ranks between them are tried.
    if (run_.RankSamples == 0 || n <= run_.RankSamples) {
      for (int32_t k = 1; k <= n; ++k) ranks.push_back(k);
    } else {
      ranks = {1, n};
      for (int i = 0; i < run_.RankSamples; ++i) ranks.push_back(UniformInt(1, n));
    }
    for (int32_t k : ranks) {
      ASSERT_TRUE(c.SetToRecordNumber(k)) << k;
      // Ranks count from 1 and the vector from 0, hence k - 1.
      ASSERT_EQ(c.PhysicalRecordNumber(), Order[static_cast<size_t>(k - 1)]->Record) << k;
    }
    EXPECT_FALSE(c.SetToRecordNumber(n + 1));
  }

  // The first entry whose fields are not below Target's, or none.
  const Entry* FirstNotBelow(const std::vector<const Entry*>& Order, const Entry& Target) const {
    // The ID is left out of the comparison, so among equal values the first in order is returned,
    // which is where the cursor's search must land too.
    for (const Entry* e : Order)
      if (CompareFields(config_.Kind, *e, Target) >= 0) return e;
    return nullptr;
  }

  std::vector<uint8_t> KeyOf(const Entry& Values) { return table_.Key(table_.Record(this->Values(Values)), Pos()); }

  void CheckFinds(const std::vector<const Entry*>& Order) {
    TDataCursor& c = Cursor();
    if (Order.empty()) {
      const std::vector<uint8_t> key = KeyOf(RandomValues());
      // Even a search that accepts the next key has nowhere to stand on an empty index, so it
      // returns false and the cursor is at both ends.
      EXPECT_FALSE(c.Find(true, key.data(), 0, true, 0, nullptr));
      EXPECT_TRUE(c.IsBOF() && c.IsEOF());
      return;
    }
    // Exact: the first record with those field values.
    const Entry& existing = *Order[Uniform(0, Order.size() - 1)];
    const Entry* first = FirstNotBelow(Order, existing);
    EXPECT_TRUE(c.Find(true, existing.Key.data(), 0, false, 0, nullptr));
    EXPECT_EQ(c.PhysicalRecordNumber(), first->Record);
    // Where values repeat, the search may stop at an earlier record whose key has the same values
    // but another ID, so the full key need not match there.
    EXPECT_TRUE(c.CompareFind(existing.Key.data(), 0) || !Unique());
    // Soft seek to values that may be absent: the first record at or after
    // them, else the last record.
    const Entry target = RandomValues();
    const std::vector<uint8_t> key = KeyOf(target);
    const Entry* at = FirstNotBelow(Order, target);
    const bool equal = at != nullptr && CompareFields(config_.Kind, *at, target) == 0;
    // The result is true only for an equal key, while the position is set either way. With keys
    // 10, 20 and 30, a search for 25 returns false and stands on 30, and a search for 35 returns
    // false and stands on 30 as well.
    EXPECT_EQ(c.Find(true, key.data(), 0, true, 0, nullptr), equal);
    EXPECT_EQ(c.PhysicalRecordNumber(), at != nullptr ? at->Record : Order.back()->Record);
    EXPECT_EQ(c.Find(true, key.data(), 0, false, 0, nullptr), equal);
    if (Unique()) { EXPECT_EQ(c.CompareFind(key.data(), 0), equal); }
    CheckPartialFind(Order);
  }

  void CheckPartialFind(const std::vector<const Entry*>& Order) {
    TDataCursor& c = Cursor();
    if (config_.Kind == ModelKind::Wide) {
      const Entry& existing = *Order[Uniform(0, Order.size() - 1)];
      Entry prefix;
      // Up to two characters of an existing value are searched, so a match is certain. A prefix
      // sorts before all its extensions, so FirstNotBelow gives the first value that begins with
      // it.
      prefix.S = existing.S.substr(0, std::min<size_t>(existing.S.size(), 2));
      const std::vector<uint8_t> key = KeyOf(prefix);
      const Entry* first = FirstNotBelow(Order, prefix);
      EXPECT_TRUE(c.Find(true, key.data(), 0, false, static_cast<uint16_t>(prefix.S.size()), nullptr));
      EXPECT_EQ(c.PhysicalRecordNumber(), first->Record);
    }
    if (config_.Kind == ModelKind::TwoField) {
      const Entry& existing = *Order[Uniform(0, Order.size() - 1)];
      Entry lowest = existing;
      // The search below uses only the first key field. The model finds the same record by taking
      // the smallest possible integer with that text.
      lowest.I = INT32_MIN;
      const std::vector<uint8_t> key = KeyOf(existing);
      EXPECT_TRUE(c.Find(true, key.data(), 1, false, 0, nullptr));
      EXPECT_EQ(c.PhysicalRecordNumber(), FirstNotBelow(Order, lowest)->Record);
    }
  }

  // Range bounds: existing or random values, sometimes reversed, sometimes
  // (integers) just past a leaf's last key, so the range starts between two
  // leaves.
  Entry Bound(const std::vector<const Entry*>& Order) {
    if (!Order.empty() && Chance(50)) return *Order[Uniform(0, Order.size() - 1)];
    if (config_.Kind == ModelKind::Integer && !Order.empty() && Chance(50)) {
      const TTreeWalk walk = WalkIndex(Cursor(), Pos());
      // The last level of the walk holds the leaves, and one of them is picked to give the bound.
      const std::vector<TTreePageSummary>& leaves = walk.Levels.back();
      const TTreePageSummary& leaf = leaves[Uniform(0, leaves.size() - 1)];
      Entry e;
      // Bytes 1 to 4 of the key hold the integer with its highest byte first and the sign bit
      // inverted, so that negative numbers sort first. The bytes 80 00 00 05 give 5 after the XOR,
      // and the bound becomes 6.
      const uint32_t raw = (uint32_t{leaf.LastKey[1]} << 24) | (uint32_t{leaf.LastKey[2]} << 16) |
                           (uint32_t{leaf.LastKey[3]} << 8) | leaf.LastKey[4];
      e.I = static_cast<int32_t>(raw ^ 0x80000000u);
      // The largest integer is left as it is, since adding 1 would overflow.
      if (e.I < INT32_MAX) ++e.I;
      return e;
    }
    return RandomValues();
  }

  void CheckRange(const std::vector<const Entry*>& Order) {
    TDataCursor& c = Cursor();
    Entry low = Bound(Order);
    Entry high = Chance(15) ? low : Bound(Order);
    // Reversed bounds are usually swapped, but in one case out of five they stay as they are. The
    // slice is then empty and the cursor must show no records.
    if (Chance(80) && CompareFields(config_.Kind, low, high) > 0) std::swap(low, high);
    std::vector<const Entry*> slice;
    // The expected slice is filtered from the whole order with both ends included, without using
    // any search of the engine.
    for (const Entry* e : Order)
      if (CompareFields(config_.Kind, *e, low) >= 0 && CompareFields(config_.Kind, *e, high) <= 0) slice.push_back(e);
    const std::vector<uint8_t> begin = KeyOf(low);
    const std::vector<uint8_t> end = KeyOf(high);
    const int32_t fields = c.KeyFieldCount();
    c.SetRange(true, begin.data(), fields, end.data(), fields);
    EXPECT_EQ(c.RecordCount(), static_cast<int32_t>(slice.size()));
    const std::vector<int32_t> expected = Records(slice);
    EXPECT_EQ(Walk(true), expected);
    EXPECT_EQ(Walk(false), expected);
    if (!slice.empty()) {
      // CheckScan starts from the cursor's current page and key, so the cursor must stand on the
      // first key of the range.
      c.GotoFirst();
      if (Statistics()) { EXPECT_EQ(c.RecordNumber(), 1); }
      CheckScan(expected);
    }
    // The cursor is used again by the next batch, whose checks expect to see the whole index.
    c.ResetRange();
  }

  // ScanKeysToBitmap from the range's first key gives the slice's records.
  void CheckScan(const std::vector<int32_t>& Expected) {
    TDataCursor& c = Cursor();
    TPage* page = nullptr;
    ASSERT_TRUE(c.Page(c.CurrentPage()->Number(), page));
    TDataBitmap bits;
    // One bit per physical record number, so the size comes from the records used in the file and
    // not from the number of keys in the range.
    bits.SetBitCount(c.PhysicalRecordsUsed());
    bool restart = false;
    auto counter = static_cast<uint32_t>(c.CurKeyCounter());
    c.ScanKeysToBitmap(page, bits, restart, counter, c.EndKey());
    EXPECT_FALSE(restart);
    std::vector<int32_t> set;
    for (int32_t bit = 0; bits.NextBitSet(bit);) set.push_back(bit);
    std::vector<int32_t> expected = Expected;
    // A bitmap keeps no key order and gives its records by number, so the expected list is sorted
    // the same way.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(set, expected);
  }

  void CheckTextKeys(const std::vector<const Entry*>& Order) {
    TDataCursor& c = Cursor();
    if (Order.empty()) return;
    const Entry& existing = *Order[Uniform(0, Order.size() - 1)];
    EXPECT_TRUE(c.GotoKey(existing.Key.data(), false, false));
    // Copies of an identical key belong to the same record, so it does not matter which of them
    // the search stops at.
    EXPECT_EQ(c.PhysicalRecordNumber(), existing.Record);
    Entry absent = existing;
    // The generated words contain no "~", so this key is not in the model and the exact search has
    // to fail.
    absent.S += "~";
    const std::vector<uint8_t> key = table_.TextKey(absent.Field, absent.S, absent.Record);
    EXPECT_EQ(c.GotoKey(key.data(), false, false), model_.count(absent) > 0);
  }

  ModelConfig config_;
  ModelRun run_;
  // All random choices draw from this one generator, so an added or removed draw changes
  // everything that follows for a given seed.
  std::mt19937_64 random_;
  IndexTable table_;
  std::unique_ptr<IndexTable> twin_;
  std::multiset<Entry, EntryLess> model_;
  // Finds a record's entry by its number; together with live_ and live_index_ it is changed only
  // in Remember and Forget. The full-text kind uses none of the three.
  std::map<int32_t, std::multiset<Entry, EntryLess>::iterator> by_record_;
  // A plain list of the existing record numbers, so that a random one can be picked without
  // stepping through the model.
  std::vector<int32_t> live_;
  std::map<int32_t, size_t> live_index_;
  std::vector<int32_t> text_records_;
  std::map<int32_t, int32_t> text_ids_;
  // Serves the full-text kind as live_ serves the others. It holds iterators, because one record
  // can have many keys here and identical ones must stay apart.
  std::vector<std::multiset<Entry, EntryLess>::iterator> text_keys_;
  TBTreeCounters counters_;
};

// A seed of the configuration's own (FNV-1a of its name), unless
// NIMBRA_BTREE_SEED names one.
uint64_t SeedFor(const ModelConfig& Config) {
  // The variable is read as a decimal number and applies to all configurations alike. Text that is
  // not a number gives 0.
  if (const char* seed = std::getenv("NIMBRA_BTREE_SEED")) return std::strtoull(seed, nullptr, 10);
  uint64_t hash = 1469598103934665603ull;
  for (const char* c = Config.Name; *c != 0; ++c) hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
  // The remainder keeps the seed at seven digits or fewer, short enough to copy from a failure
  // message.
  return hash % 1000003;
}

}  // namespace

// The trace puts name and seed into each failure message, so a failed run can be repeated by
// setting the variable. Counters is added to and not reset, so a caller can sum several
// configurations before asking for UnusedPaths.
void RunModel(TDataDirectory& Directory, const ModelConfig& Config, const ModelRun& Run, TBTreeCounters& Counters) {
  const uint64_t seed = SeedFor(Config);
  SCOPED_TRACE(std::string(Config.Name) + ", seed " + std::to_string(seed) + " (NIMBRA_BTREE_SEED)");
  ModelRunner runner(Directory, Config, Run, seed);
  runner.Execute();
  AddCounters(Counters, runner.Total());
}

}  // namespace testkit
