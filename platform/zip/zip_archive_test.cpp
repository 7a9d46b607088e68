#include "platform/zip/zip_archive.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include "testkit/allocation_watch.h"
#include "testkit/temp_dir.h"

namespace plat::zip {
namespace {

TEST(ZipArchive, WritesOneDeflatedEntryAndReadsItBack) {
  testkit::TempDir dir;
  const std::string path = dir.file("a.zip");
  std::string content(100000, 'x');
  content += "\xC3\xA4 end";
  WriteSingleEntryZip(path, "TeBayF_SearchItem.xml", content);
  EXPECT_EQ(ReadFirstZipEntry(path), content);
  // Deflated: far smaller than the content. Replacing keeps one entry.
  EXPECT_LT(testkit::ReadFile(path).size(), 2000u);
  WriteSingleEntryZip(path, "other.xml", "second");
  EXPECT_EQ(ReadFirstZipEntry(path), "second");
  const std::string raw = testkit::ReadFile(path);
  EXPECT_NE(raw.find("other.xml"), std::string::npos);
  EXPECT_EQ(raw.find("TeBayF_SearchItem.xml"), std::string::npos);
}

TEST(ZipArchive, ReadErrorsAreClear) {
  testkit::TempDir dir;
  EXPECT_THROW(ReadFirstZipEntry(dir.file("missing.zip")), plat::EFOpenError);

  testkit::WriteFile(dir.file("garbage.zip"), "this is not a zip archive at all");
  EXPECT_THROW(ReadFirstZipEntry(dir.file("garbage.zip")), EZipError);

  // An empty archive: just the end-of-central-directory record.
  testkit::WriteFile(dir.file("empty.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  try {
    ReadFirstZipEntry(dir.file("empty.zip"));
    ADD_FAILURE() << "no error";
  } catch (const EZipError& e) {
    EXPECT_NE(std::string(e.what()).find("has no entries"), std::string::npos) << e.what();
  }

  WriteSingleEntryZip(dir.file("big.zip"), "big.xml", std::string(5000, 'a'));
  EXPECT_THROW(ReadFirstZipEntry(dir.file("big.zip"), 4999), EZipError);
  EXPECT_EQ(ReadFirstZipEntry(dir.file("big.zip"), 5000).size(), 5000u);

  // Damage the compressed data: the read fails instead of returning garbage.
  std::string raw = testkit::ReadFile(dir.file("big.zip"));
  const size_t data = 30 + std::string("big.xml").size();
  for (size_t i = data; i < data + 8; ++i) raw[i] = static_cast<char>(raw[i] ^ 0x5A);
  testkit::WriteFile(dir.file("corrupt.zip"), raw);
  EXPECT_THROW(ReadFirstZipEntry(dir.file("corrupt.zip")), EZipError);
}

// An archive whose headers announce a far larger entry than it holds: memory
// follows the data that arrives, not the announced size, and what is read is
// the entry's real content.
TEST(ZipArchive, AnnouncedSizeCostsNoMemoryUpFront) {
  testkit::TempDir dir;
  const std::string content(5000, 'a');
  WriteSingleEntryZip(dir.file("small.zip"), "small.xml", content);
  std::string raw = testkit::ReadFile(dir.file("small.zip"));
  const uint32_t announced = 400u << 20;
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) raw[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  put32(22, announced);  // local header: uncompressed size
  const size_t central = raw.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(central, std::string::npos);
  put32(central + 24, announced);  // central directory: uncompressed size
  testkit::WriteFile(dir.file("liar.zip"), raw);
  std::string read;
  auto read_entry = [&] { read = ReadFirstZipEntry(dir.file("liar.zip")); };
  if (!testkit::AllocationSizesObservable()) {
    read_entry();
  } else {
    EXPECT_LE(testkit::LargestAllocationDuring(read_entry), size_t{4} << 20);
  }
  EXPECT_EQ(read, content);
}

TEST(ZipArchive, WriteToAMissingFolderFails) {
  testkit::TempDir dir;
  EXPECT_THROW(WriteSingleEntryZip(dir.file("no/such/folder/a.zip"), "a.xml", "x"),
               plat::EStreamError);
}

}  // namespace
}  // namespace plat::zip
