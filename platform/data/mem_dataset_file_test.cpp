/*
 * Pins down the bytes TMemDataSet saves, their way back into rows, the refusal of damaged or
 * foreign files, and the survival of the old file when a save fails. A hand-written file image,
 * the field list and two sample rows describe the same table, so a change to one needs the others
 * changed too. Rows are compared through a text dump that moves the dataset's cursor.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>

#include <csignal>
#include <random>

#include "platform/data/mem_dataset.h"
#include "platform/rtl/exceptions.h"
#include "testkit/child.h"
#include "testkit/golden.h"
#include "testkit/temp_dir.h"

namespace plat {
namespace {

// The first row shows the encoding: 01 marks a value, 03 00 00 00 counts bytes, and C3 84 62 is
// "Äb", two characters in three bytes. The second row is just three 00 flags, as NULL stores
// nothing more.
constexpr const char* kGolden =
    "48 4C 4D 45 4D 44 53 31  01 00  00  03 00"  // magic, version, UTF-8, 3 fields
    "02 00 49 64  01  04 00 00 00"                // Id string(4)
    "02 00 4E 72  02  00 00 00 00"                // Nr smallint
    "05 00 44 65 73 63 72  10  00 00 00 00"       // Descr memo
    "02 00 00 00"                                 // 2 rows
    "01 03 00 00 00 C3 84 62  01 05 00  01 03 00 00 00 78 00 79"
    "00 00 00";

void Define(TMemDataSet& ds) {
  ds.FieldDefs().Add("Id", ftString, 4);
  ds.FieldDefs().Add("Nr", ftSmallint);
  ds.FieldDefs().Add("Descr", ftMemo);
}

void Fill(TMemDataSet& ds) {
  ds.AppendRecord({Variant("Äb"), Variant(int16_t{5}), Variant::FromBytes(std::string("x\0y", 3))});
  ds.AppendRecord({Variant::Null(), Variant::Null(), Variant::Null()});
}

// Leaves the dataset at Eof. NULL is spelled out so that it differs from an empty string.
std::string Rows(TMemDataSet& ds) {
  std::string out;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    for (TField* f : ds.Fields()) out += (f->IsNull() ? std::string("NULL") : f->AsString()) + "|";
    out += "\n";
  }
  return out;
}

TEST(MemDataSetFile, SaveMatchesTheGoldenBytesAndLoadRoundTrips) {
  testkit::TempDir dir;
  TMemDataSet ds;
  Define(ds);
  ds.Open();
  Fill(ds);
  ds.SaveToFile(dir.file("Categories.bin"));
  EXPECT_GOLDEN_BYTES(testkit::ReadFile(dir.file("Categories.bin")), kGolden);

  TMemDataSet back;
  Define(back);
  back.Open();
  // This row must vanish, which shows that a load replaces rows instead of appending to them.
  back.AppendRecord({Variant("old")});
  back.LoadFromFile(dir.file("Categories.bin"));
  EXPECT_EQ(Rows(back), Rows(ds));
  // The length of 27 is explicit because the zero byte inside the memo would otherwise end the
  // literal.
  EXPECT_EQ(Rows(back), std::string("Äb|5|x\0y|\nNULL|NULL|NULL|\n", 27));
}

TEST(MemDataSetFile, DamagedOrForeignFilesAreRefusedWithTheRowsUnchanged) {
  testkit::TempDir dir;
  std::string golden = testkit::HexToBytes(kGolden);
  TMemDataSet ds;
  Define(ds);
  ds.Open();
  ds.AppendRecord({Variant("keep"), Variant(int16_t{1})});
  const std::string before = Rows(ds);
  auto refused = [&](const std::string& bytes, const std::string& what) {
    testkit::WriteFile(dir.file("x.bin"), bytes);
    EXPECT_THROW(ds.LoadFromFile(dir.file("x.bin")), EDatabaseError) << what;
    EXPECT_EQ(Rows(ds), before) << what;
  };
  // Even the longest prefix fails, since the second row then lacks its last null flag.
  for (size_t n = 0; n < golden.size(); ++n) refused(golden.substr(0, n), "truncated to " + std::to_string(n));
  std::string bad = golden;
  bad[0] = 'X';
  refused(bad, "magic");
  bad = golden;
  bad[8] = 2;
  refused(bad, "version");
  bad = golden;
  bad[bad.size() - 14] = 9;  // the memo's length runs past the end
  refused(bad, "length");
  refused(golden + "!", "trailing byte");
  bad = golden;
  // Swaps the 4 length bytes and 3 text bytes of "Äb" for length 5 and "abcde", keeping length and
  // text consistent so that only the field's limit is broken.
  bad.replace(golden.find("\x03\x00\x00\x00\xC3", 0, 5), 7, std::string("\x05\x00\x00\x00" "abcde", 9));
  refused(bad, "text longer than Id's four characters");

  TMemDataSet other;
  other.FieldDefs().Add("Id", ftString, 4);
  other.FieldDefs().Add("Nr", ftInteger);
  other.FieldDefs().Add("Descr", ftMemo);
  other.Open();
  testkit::WriteFile(dir.file("x.bin"), golden);
  // Only Nr's type differs here, so the message is checked too: it must name the field list, not a
  // damaged file.
  try {
    other.LoadFromFile(dir.file("x.bin"));
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(e.Message.find("passen nicht"), std::string::npos) << e.Message;
  }
}

TEST(MemDataSetFile, RandomlyDamagedFilesNeverCrashAndFailCleanly) {
  testkit::TempDir dir;
  const std::string golden = testkit::HexToBytes(kGolden);
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(2026);
  TMemDataSet ds;
  Define(ds);
  ds.Open();
  for (int round = 0; round < 1500; ++round) {
    std::string bytes = golden;
    for (int flips = 1 + static_cast<int>(rng() % 4); flips > 0; --flips)
      bytes[rng() % bytes.size()] = static_cast<char>(rng());
    testkit::WriteFile(dir.file("x.bin"), bytes);
    // A changed byte may still give a valid file, so both outcomes pass; any other exception fails
    // the test.
    try {
      ds.LoadFromFile(dir.file("x.bin"));
      Rows(ds);
    } catch (const EDatabaseError&) {
    }
  }
}

TEST(MemDataSetFile, ASaveThatCannotCompleteKeepsTheOldFile) {
  testkit::TempDir dir;
  std::string path = dir.file("Categories.bin");
  testkit::WriteFile(path, "old contents");
  // In a child whose files may not grow beyond 100 bytes the write fails
  // half way.
  testkit::ChildResult result = testkit::RunInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // Beyond the limit, write fails with an error only because SIGXFSZ is ignored; otherwise the
    // signal would end the child.
    rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    TMemDataSet ds;
    Define(ds);
    ds.Open();
    // One Fill would make a 69-byte file, which fits; twenty make 47 + 20 * 22 = 487 bytes.
    for (int i = 0; i < 20; ++i) Fill(ds);
    try {
      ds.SaveToFile(path);
    } catch (const EStreamError& e) {
      return std::string("refused: ") + e.what();
    }
    return std::string("saved");
  });
  EXPECT_EQ(result.message.rfind("refused: ", 0), 0u) << result.message;
  EXPECT_EQ(testkit::ReadFile(path), "old contents");
  // No temporary file is left behind.
  int entries = 0;
  for (DIR* d = ::opendir(dir.path().c_str()); d;) {
    dirent* e = ::readdir(d);
    if (!e) {
      ::closedir(d);
      break;
    }
    // Skips "." and "..". A leftover temporary file would count, as its name starts with
    // "Categories.bin".
    entries += e->d_name[0] != '.';
  }
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace plat
