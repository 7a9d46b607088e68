// Key ranges of filter conditions: the low and high keys per operator,
// first-field direction, NULL or value, type and prefix length against
// golden text; counts from the key statistics against a walk over every
// key; exclusive bounds under a collation.
#include "engine/cursor/key_ranges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/expr/exp_types.h"
#include "engine/storage/field_types.h"
#include "engine/util/locale_compare.h"
#include "testkit/build_path.h"
#include "testkit/golden.h"
#include "testkit/random_table.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::Row;

// I integer and S string(5), each with an ascending and a descending index.
testkit::TableSpec KeySpec(int32_t LocaleID) {
  // The order of Secondary fixes the index positions the tests use: 1 and 2 are on I, 3 and 4 on
  // S, the even ones descending. BuildEveryCase reads pos >= 3 as text on the strength of it.
  return {.Name = "Keys",
          .Fields = {{.Name = "I", .DataType = kTypeInteger}, {.Name = "S", .Length = 5}},
          .Secondary = {{.Name = "IAsc", .Fields = {"I"}, .Unique = true},
                        {.Name = "IDesc", .Fields = {"I"}, .Unique = true, .Descending = {true}},
                        {.Name = "SAsc", .Fields = {"S"}},
                        {.Name = "SDesc", .Fields = {"S"}, .Descending = {true}}},
          .LocaleID = LocaleID};
}

// Opening is left to each test, since the locale is set when the table is created: 0 for the
// golden keys, 0x0407 for the collation. A test with a table of its own sets up engine_ and db_
// itself and leaves cursor_ null.
class KeyRangesTest : public ::testing::Test {
 protected:
  void Open(int32_t LocaleID) {
    engine_.Initialize("nimbra.lck");
    db_ = std::make_unique<testkit::TestDatabase>(engine_, dir_.path());
    testkit::CreateRecordTable(db_->Directory(), KeySpec(LocaleID));
    cursor_ = testkit::OpenTableCursor(db_->Directory(), "Keys", {.Exclusive = false});
  }
  ~KeyRangesTest() override {
    cursor_.reset();
    db_.reset();
  }
  TDataCursor& c() { return *cursor_; }
  void Append(int32_t I, const std::string& S) {
    Row row(c());
    row.Set("I", I).Set("S", S);
    c().AppendRecord(row.data());
  }
  std::string Hex(const uint8_t* Key) {
    return testkit::BytesToHex(std::string_view(reinterpret_cast<const char*>(Key), c().KeySize()));
  }

  // Declared in order of dependence: members are destroyed in reverse, so the directory outlives
  // the engine and the engine the database.
  testkit::TempDir dir_;
  TDataEngine engine_;
  std::unique_ptr<testkit::TestDatabase> db_;
  std::unique_ptr<TDataCursor> cursor_;
};

std::string ReadGolden(const std::string& Path, const std::string& Actual) {
  // With the variable set the golden file is overwritten first and then read back, so the
  // comparison then holds by construction.
  if (std::getenv("NIMBRA_UPDATE_GOLDENS") != nullptr) testkit::WriteFile(Path, Actual);
  return testkit::ReadFile(Path);
}

const std::pair<uint8_t, const char*> kOperators[] = {{eoEQ, "="}, {eoNE, "<>"}, {eoLT, "<"},      {eoLE, "<="},
                                                      {eoGT, ">"}, {eoGE, ">="}, {eoBETWEEN, "BETWEEN"}};

// Every case of the golden text in order: index 1..4, operator, NULL or
// value, prefix length; Into gives the range each is built in.
std::string BuildEveryCase(TDataCursor& C, const std::function<TKeyRange&()>& Into) {
  TKeyRanges& ranges = C.Filters().KeyRanges();
  auto hex = [&](const uint8_t* Key) {
    return testkit::BytesToHex(std::string_view(reinterpret_cast<const char*>(Key), C.KeySize()));
  };
  // GetKeyValues builds the whole index key of a record; only the flag byte and the KeySize bytes
  // of the first field are kept, as BuildKeyRange expects a constant's key alone. For S with key
  // size 6 that is bytes 0 to 6, with zeros behind.
  auto key_of = [&](int32_t I, const char* S, uint8_t* Key, uint16_t KeySize) {
    Row value(C);
    value.Set("I", I).Set("S", S);
    std::vector<uint8_t> record_key(kMaxKeySize, 0);
    C.GetKeyValues(value.data(), record_key.data());
    std::fill(Key, Key + kMaxKeySize, 0);
    std::copy(record_key.begin(), record_key.begin() + KeySize + 1, Key);
  };
  std::ostringstream out;
  for (uint8_t pos = 1; pos <= 4; ++pos) {
    C.InternalSetIndexPos(pos);
    const bool text = pos >= 3;
    const TFieldDefinition& field = C.GetPhysicalFieldDefinitionByName(text ? "S" : "I");
    const uint16_t key_size = GetFieldKeySize(field.DataType, field.DataSize);
    for (const auto& [op, name] : kOperators) {
      for (bool is_null : {false, true}) {
        for (int32_t partial : {0, 3}) {
          // A prefix length is only tried on a string with a value. The integer indexes give 7 x 2
          // = 14 lines each and the string indexes 7 x 3 = 21, so the text has 70 lines.
          if (partial > 0 && (!text || is_null)) continue;
          TKeyRange& range = Into();
          // A NULL constant is flag 0. The whole of Low is written either way, since a reused
          // range still holds its old Low.
          if (is_null)
            std::fill(range.Low.begin(), range.Low.end(), 0);
          else
            key_of(7, "abcd", range.Low.data(), key_size);
          // BETWEEN takes its upper constant in High: 7 to 9, or abcd to abd. In the other cases
          // High stays as Into gave it, zero over the key bytes.
          if (op == eoBETWEEN && !is_null) key_of(9, "abd", range.High.data(), key_size);
          ranges.BuildKeyRange(range, op, field.DataType, false, is_null, partial, key_size);
          out << C.IndexName() << " " << name << " " << (is_null ? "NULL" : "value") << " partial " << partial
              << ": ";
          if (range.Empty) {
            out << "empty\n";
            continue;
          }
          out << "low " << hex(range.Low.data()) << " high " << hex(range.High.data()) << "\n";
        }
      }
    }
  }
  return out.str();
}

// The same, each case in a range of its own.
std::string BuildEveryCaseFresh(TDataCursor& C) {
  std::unique_ptr<TKeyRange> fresh;
  return BuildEveryCase(C, [&]() -> TKeyRange& {
    fresh = std::make_unique<TKeyRange>();
    return *fresh;
  });
}

TEST_F(KeyRangesTest, RangesPerOperatorDirectionNullTypeAndPrefixAsGoldenText) {
  Open(0);
  const std::string built = BuildEveryCaseFresh(c());
  const std::string path = testkit::BuildPath("NIMBRA_CURSOR_TESTDATA") + "/key_ranges.txt";
  EXPECT_EQ(built, ReadGolden(path, built)) << "NIMBRA_UPDATE_GOLDENS=1 rewrites " << path;
}

// A range the cursor keeps builds every case as a fresh one, whatever an
// earlier use left in it (flags, keys of another index or operator).
TEST_F(KeyRangesTest, AReusedRangeBuildsAsAFreshOne) {
  Open(0);
  const std::string expected = BuildEveryCaseFresh(c());
  TKeyRanges& ranges = c().Filters().KeyRanges();
  const std::string reused = BuildEveryCase(c(), [&]() -> TKeyRange& {
    // The first call fetches the kept range so that it can be filled with junk; the second, in the
    // return, is the one that resets it. Both have to give the same object for the test to mean
    // anything.
    TKeyRange& left = ranges.ReusedRange(0);
    left.Empty = true;
    left.ExcludeEqual = true;
    for (auto* key : {&left.Low, &left.High, &left.EqualLow, &left.EqualHigh}) key->fill(0xAB);
    return ranges.ReusedRange(0);
  });
  EXPECT_EQ(reused, expected);
}

// The keys of the current index in order, walked.
std::vector<std::vector<uint8_t>> AllKeys(TDataCursor& C) {
  std::vector<std::vector<uint8_t>> keys;
  std::vector<uint8_t> buffer(C.RecordSize());
  C.SetToBegin();
  while (C.GetNextRecord(buffer.data()) == 0) {
    std::vector<uint8_t> key(kMaxKeySize, 0);
    C.GetKeyValues(buffer.data(), key.data());
    keys.push_back(key);
  }
  return keys;
}

TEST_F(KeyRangesTest, CountsEqualAWalkOverEveryKey) {
  engine_.Initialize("nimbra.lck");
  db_ = std::make_unique<testkit::TestDatabase>(engine_, dir_.path());
  testkit::RandomTable table(db_->Directory(), {.Seed = 7, .Rows = 2000});
  TDataCursor& t = table.Cursor();
  // More deletes, so that pages merged.
  for (int32_t id = 1; id <= 2000; id += 3) table.DeleteId(id);
  TKeyRanges& ranges = t.Filters().KeyRanges();
  std::mt19937 rng(11);
  for (uint8_t pos : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{4}}) {
    t.SetIndexPos(pos);
    const std::vector<std::vector<uint8_t>> keys = AllKeys(t);
    ASSERT_FALSE(keys.empty());
    for (int i = 0; i < 40; ++i) {
      // Both bounds are keys that exist, drawn independently, so a pair can come out reversed;
      // then no key passes both comparisons and the expected count is 0. Two equal picks must
      // count at least 1.
      std::vector<uint8_t> low = keys[rng() % keys.size()];
      std::vector<uint8_t> high = keys[rng() % keys.size()];
      int32_t walked = 0;
      for (const auto& key : keys)
        if (t.CompareKeys(key.data(), low.data(), t.KeySize()) >= 0 &&
            t.CompareKeys(key.data(), high.data(), t.KeySize()) <= 0)
          ++walked;
      EXPECT_EQ(ranges.CountKeysInRange(low.data(), high.data()), walked) << int(pos) << " #" << i;
    }
  }
}

TEST_F(KeyRangesTest, AReversedBetweenIsEmpty) {
  Open(0);
  // Fifty rows make sure that there are records between the two bounds: were 30 and 10 swapped,
  // the count would be 21 and not 0.
  for (int32_t i = 1; i <= 50; ++i) Append(i, "x");
  c().InternalSetIndexPos(1);
  TKeyRanges& ranges = c().Filters().KeyRanges();
  Row low(c());
  Row high(c());
  low.Set("I", 30);
  high.Set("I", 10);
  TKeyRange range;
  c().GetKeyValues(low.data(), range.Low.data());
  c().GetKeyValues(high.data(), range.High.data());
  ranges.BuildKeyRange(range, eoBETWEEN, kTypeInteger, false, false, 0, 4);
  EXPECT_EQ(ranges.CountRange(range), 0);
  TDataBitmap bitmap;
  bitmap.SetBitCount(c().PhysicalRecordsUsed());
  ranges.ScanRange(range, bitmap);
  EXPECT_EQ(bitmap.TotalBitsSet(), 0);
}

// Under 0x0407 'a', '\xE1' and '\xE4' collate equal: > 'a' starts above all
// three and below 'b', also for values shorter than the column.
TEST_F(KeyRangesTest, AGreaterThanUnderACollationStartsAboveEveryEqualKey) {
  Open(0x0407);
  // The literal for \xE4 followed by a is split in two, because the hex escape would take the a as
  // a further digit.
  const char* const values[] = {"a", "\xE1", "\xE4", "b", "A", "aa", "", "\xE4" "a", "Z"};
  // Appended in array order to an empty table, so record number n holds values[n - 1], which the
  // bitmap loop below relies on.
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(values)); ++i) Append(i + 1, values[i]);
  // In the descending index the greater values come first, so the same condition yields a range at
  // the other end of the keys.
  for (uint8_t pos : {uint8_t{3}, uint8_t{4}}) {
    c().InternalSetIndexPos(pos);
    TKeyRanges& ranges = c().Filters().KeyRanges();
    Row value(c());
    value.Set("S", "a");
    TKeyRange range;
    c().GetKeyValues(value.data(), range.Low.data());
    // Clears what lies behind the flag and the 6 key bytes of S, so that the range is built from
    // the constant alone.
    std::fill(range.Low.begin() + 7, range.Low.end(), 0);
    ranges.BuildKeyRange(range, eoGT, kTypeString, false, false, 0, 6);
    TDataBitmap bitmap;
    bitmap.SetBitCount(c().PhysicalRecordsUsed());
    ranges.ScanRange(range, bitmap);
    std::vector<std::string> found;
    for (int32_t n = 0; bitmap.NextBitSet(n);) found.push_back(values[n - 1]);
    std::vector<std::string> expected;
    for (const char* v : values)
      if (CompareLocaleText(0x0407, v, "a", 0, false) > 0) expected.push_back(v);
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << int(pos);
    // Spelled out as well, so that an error shared by the key order and CompareLocaleText does not
    // pass unseen: \xE4 equals the constant and stays out, b is above it.
    EXPECT_EQ(std::count(found.begin(), found.end(), "\xE4"), 0);
    EXPECT_EQ(std::count(found.begin(), found.end(), "b"), 1);
    EXPECT_EQ(ranges.CountRange(range), static_cast<int32_t>(expected.size())) << int(pos);
  }
}

}  // namespace
}  // namespace nimbra
