/*
 * Checks WriteZipArchive from the outside: by reading its archives back through libzip, by
 * comparing raw bytes, and by listing the target folder. Each test works in its own temporary
 * folder. The good cases look at entry order, contents, method and the header bytes. The failing
 * cases look at the error text and at what is left in the folder, because an older archive must
 * survive and no temporary file may remain. The full disk is played in a child process, so its
 * file size limit does not reach the other tests.
 */
#include "platform/zip/zip_file_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zip.h>

#include <csignal>
#include <filesystem>
#include <random>

#include "testkit/child.h"
#include "testkit/temp_dir.h"

namespace plat::zip {
namespace {

using testkit::FolderListing;
struct StoredEntry {
  std::string name;
  uint16_t method = 0;
  std::string bytes;
};

// ZIP_CHECKCONS makes libzip compare the local headers with the central directory, so an archive
// that merely opens is not enough. When opening fails, the test is marked failed and the list
// comes back empty, which the callers' size checks then also report.
std::vector<StoredEntry> ReadAll(const std::string& path) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (archive == nullptr) {
    ADD_FAILURE() << "cannot open " << path << ": " << code;
    return {};
  }
  std::vector<StoredEntry> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    // The string gets its full size first because zip_fread writes straight into its buffer. For
    // an empty entry both the request and the result are 0.
    StoredEntry entry{stat.name, stat.comp_method, std::string(stat.size, '\0')};
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(file, entry.bytes.data(), stat.size), static_cast<zip_int64_t>(stat.size));
    zip_fclose(file);
    entries.push_back(std::move(entry));
  }
  // Closes the archive without writing anything back to the file.
  zip_discard(archive);
  return entries;
}

// The fixed seed gives the same bytes on each run. Random bytes hardly shrink when deflated, which
// the size checks below depend on.
std::string RandomBytes(size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

TEST(ZipFileWriter, WritesTheFilesInOrderDeflatedUnderBareNames) {
  testkit::TempDir dir;
  const std::string text(200000, 'a'), binary = RandomBytes(5000);
  testkit::WriteFile(dir.file("Hammerlook.ini"), "[FrmInfo]\nChkBackup=1\n");
  testkit::WriteFile(dir.file("Watcher.dat"), text);
  testkit::WriteFile(dir.file("Watcher.idx"), "");
  testkit::WriteFile(dir.file("Descr.blb"), binary);
  std::filesystem::create_directory(dir.file("out"));
  const std::string archive = dir.file("out/Hammerlook Pro 2026-01-15 12-00-00.zip");
  // The order is neither alphabetical nor the order in which the files were created, so an archive
  // that sorted its entries or listed the folder would fail.
  WriteZipArchive(archive, {{"Watcher.dat", dir.file("Watcher.dat")},
                            {"Hammerlook.ini", dir.file("Hammerlook.ini")},
                            {"Watcher.idx", dir.file("Watcher.idx")},
                            {"Descr.blb", dir.file("Descr.blb")}});

  const std::vector<StoredEntry> entries = ReadAll(archive);
  // This must be an ASSERT: the loop below indexes entries by the expected positions and would
  // read past the end of a shorter list.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(CountZipEntries(archive), 4u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Watcher.dat", text}, {"Hammerlook.ini", "[FrmInfo]\nChkBackup=1\n"},
      {"Watcher.idx", ""}, {"Descr.blb", binary}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].first);
    EXPECT_EQ(entries[i].bytes, expected[i].second) << entries[i].name;
    // This holds for the empty Watcher.idx too: it is marked as deflated, not as stored.
    EXPECT_EQ(entries[i].method, ZIP_CM_DEFLATE) << entries[i].name;
  }
  // The first local header: signature, deflate (offset 8), the bare name
  // (length at 26, text at 30) with no folder in it.
  const std::string raw = testkit::ReadFile(archive);
  // The header's 30 fixed bytes and the 11 of the name make 41, so each substr below lies inside
  // the string.
  ASSERT_GT(raw.size(), 41u);
  EXPECT_EQ(raw.substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_EQ(raw.substr(8, 2), std::string("\x08\x00", 2));
  // Little-endian 0x000b is 11, the length of "Watcher.dat". The explicit count of 2 keeps the
  // zero byte, which would otherwise end the literal.
  EXPECT_EQ(raw.substr(26, 2), std::string("\x0b\x00", 2));
  EXPECT_EQ(raw.substr(30, 11), "Watcher.dat");
  // The 5,000 random bytes stay at about their size, so the bound leaves room for them and the
  // headers but not for 200,000 bytes stored as they are.
  EXPECT_LT(raw.size(), 12000u);  // the 200,000 'a' deflated
  EXPECT_EQ(FolderListing(dir.file("out")),
            std::vector<std::string>{"Hammerlook Pro 2026-01-15 12-00-00.zip"});
}

TEST(ZipFileWriter, AnArchiveWithoutEntriesIsItsEndRecord) {
  testkit::TempDir dir;
  WriteZipArchive(dir.file("empty.zip"), {});
  // The end record is 22 bytes: the signature and 18 bytes that are all zero, since there are no
  // entries, no directory and no comment.
  EXPECT_EQ(testkit::ReadFile(dir.file("empty.zip")),
            std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  EXPECT_EQ(CountZipEntries(dir.file("empty.zip")), 0u);
}

TEST(ZipFileWriter, ReplacesAnArchiveOfTheSameNameOnlyWhenComplete) {
  testkit::TempDir dir;
  testkit::WriteFile(dir.file("a.dat"), "first");
  const std::string archive = dir.file("backup.zip");
  WriteZipArchive(archive, {{"a.dat", dir.file("a.dat")}});
  const std::string old_bytes = testkit::ReadFile(archive);

  // A source file that vanished: the old archive stays, nothing else is left.
  try {
    // The missing file comes second, after an entry that can be read, and the error must name both
    // the archive and this file.
    WriteZipArchive(archive, {{"a.dat", dir.file("a.dat")}, {"b.dat", dir.file("b.dat")}});
    ADD_FAILURE() << "no error";
  } catch (const EZipError& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("backup.zip"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("b.dat"), std::string::npos) << e.what();
  }
  // The comparison is byte for byte, so even an old archive rewritten with the same entries but
  // other header bytes would be noticed.
  EXPECT_EQ(testkit::ReadFile(archive), old_bytes);
  EXPECT_EQ(FolderListing(dir.path()), (std::vector<std::string>{"a.dat", "backup.zip"}));

  // A complete one replaces it: one archive with the new entries.
  testkit::WriteFile(dir.file("b.dat"), "second");
  WriteZipArchive(archive, {{"a.dat", dir.file("a.dat")}, {"b.dat", dir.file("b.dat")}});
  EXPECT_EQ(ReadAll(archive).size(), 2u);
  EXPECT_EQ(FolderListing(dir.path()),
            (std::vector<std::string>{"a.dat", "b.dat", "backup.zip"}));
}

TEST(ZipFileWriter, AMissingFolderIsAnErrorWithTheSystemText) {
  testkit::TempDir dir;
  testkit::WriteFile(dir.file("a.dat"), "x");
  try {
    // The source file exists, so the missing target folder is the only possible cause of the
    // error.
    WriteZipArchive(dir.file("no/such/folder/a.zip"), {{"a.dat", dir.file("a.dat")}});
    ADD_FAILURE() << "no error";
  } catch (const EZipError& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos)
        << e.what();
  }
}

// The file size limit makes every write past 256 KB fail with EFBIG, as a
// full disk would fail it.
TEST(ZipFileWriter, AFullDiskLeavesNoArchiveAndNoTemporaryFile) {
  testkit::TempDir dir;
  // One MiB of random bytes is four times the 256 KiB limit and does not deflate below it. A
  // repetitive file would fit and the write would succeed.
  testkit::WriteFile(dir.file("big.dat"), RandomBytes(1 << 20));
  std::filesystem::create_directory(dir.file("out"));
  testkit::WriteFile(dir.file("out/older.zip"), "older archive");
  // The limit holds for the whole process, and a lowered hard limit cannot be raised again without
  // privilege, so it is set in a child. The lambda's string comes back as result.message.
  const testkit::ChildResult result = testkit::RunInChild([&]() -> std::string {
    // By default SIGXFSZ ends the process at the limit. Ignored, it lets the write return EFBIG,
    // which the writer can then report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{256 * 1024, 256 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
    try {
      WriteZipArchive(dir.file("out/new.zip"), {{"big.dat", dir.file("big.dat")}});
    } catch (const EZipError& e) {
      return e.what();
    }
    return "no error";
  });
  ASSERT_TRUE(result.exited) << result.message;
  EXPECT_NE(result.message.find("File too large"), std::string::npos) << result.message;
  // Neither new.zip nor a temporary file beside it may remain, and the unrelated older archive is
  // untouched.
  EXPECT_EQ(FolderListing(dir.file("out")), std::vector<std::string>{"older.zip"});
  EXPECT_EQ(testkit::ReadFile(dir.file("out/older.zip")), "older archive");
}

}  // namespace
}  // namespace plat::zip
