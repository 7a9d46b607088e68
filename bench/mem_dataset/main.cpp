// Per-row cost of the in-memory dataset's sorted insert, exact Locate on the
// sort key and delete-from-front, at 10,000 and 100,000 rows. The per-row
// figures of both sizes should stay close: nothing may grow quadratically.

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/data/mem_dataset.h"

namespace {

using Clock = std::chrono::steady_clock;

double NsPerRow(Clock::time_point start, size_t rows) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(rows);
}

// The phases build on each other: the lookups need the inserted rows, and the deletes empty the
// same dataset.
void Run(size_t rows) {
  plat::TMemDataSet ds;
  ds.SetSortedField("ItemId");
  ds.FieldDefs().Add("ItemId", plat::ftString, 20);
  ds.FieldDefs().Add("Title", plat::ftString, 100);
  ds.FieldDefs().Add("Price", plat::ftFloat);
  ds.Open();
  // The fixed seed repeats the key sequence, so the 10,000 keys of the small run are also the
  // first 10,000 of the large one.
  std::mt19937_64 rng(7);
  std::vector<std::string> keys(rows);
  // Keys have at most 12 digits, within the field's 20, and are made before the clock starts.
  for (auto& k : keys) k = std::to_string(rng() % 1000000000000ULL);

  auto start = Clock::now();
  for (size_t i = 0; i < rows; ++i) {
    ds.Append();
    ds.FieldByName("ItemId").SetAsString(keys[i]);
    ds.FieldByName("Title").SetAsString("Artikel " + keys[i]);
    ds.FieldByName("Price").SetAsFloat(static_cast<double>(i));
    ds.Post();
  }
  double insert = NsPerRow(start, rows);

  start = Clock::now();
  size_t found = 0;
  // 7919 shares no factor with 10,000 or 100,000, so the step visits each index once, out of
  // insertion order: 0, 7919, 5838, 3757 for 10,000 rows. Each hit adds 1.
  for (size_t i = 0; i < rows; ++i) found += ds.Locate("ItemId", plat::Variant(keys[(i * 7919) % rows]), 0);
  double locate = NsPerRow(start, rows);

  start = Clock::now();
  ds.First();
  while (ds.RecordCount() > 0) ds.Delete();
  double erase = NsPerRow(start, rows);

  std::printf("%7zu rows: sorted insert %8.0f ns/row, exact locate %8.0f ns/row, delete from front %8.0f ns/row%s\n",
              rows, insert, locate, erase, found == rows ? "" : "  (locate missed rows!)");
}

}  // namespace

int main() {
  Run(10000);
  Run(100000);
  return 0;
}
