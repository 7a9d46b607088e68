// nimbra-inspect on the fixture table: each command's golden text, the same
// text through the cipher, the damaged copies with their error lines, and
// the promise to read without locks or writes. The runs stay in the test's
// process (hundreds of them), but for the read-only promise and the usage
// errors, which start the program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "engine/storage/data_records.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_records.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/page_entries.h"
#include "engine/storage/text_index_params.h"
#include "engine/util/field_text.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/os_file.h"
#include "engine/core/data_engine.h"
#include "testkit/build_path.h"
#include "testkit/fixture_table.h"
#include "testkit/index_table.h"
#include "testkit/test_database.h"
#include "testkit/temp_dir.h"
#include "tools/nimbra-inspect/run_inspect.h"

namespace nimbra::inspect {
namespace {

using testkit::TempDir;

// The golden fixture table in a folder of its own, with its files' bytes at
// hand.
struct TFixture {
  explicit TFixture(const std::string& Password = {})
      : Files(testkit::WriteFixtureTable(Dir.path(), Password)), Table(Files.Data) {}
  // 'd' data, 'i' index, 'b' BLOB file.
  const std::string& Path(char Kind) const { return Kind == 'd' ? Files.Data : Kind == 'i' ? Files.Index : Files.Blob; }
  // Returns a copy of the whole file, so a test can change bytes freely; nothing reaches the disk
  // until Write replaces the file.
  std::vector<uint8_t> Read(char Kind) const {
    const std::string bytes = testkit::ReadFile(Path(Kind));
    return {bytes.begin(), bytes.end()};
  }
  void Write(char Kind, const std::vector<uint8_t>& Bytes) const {
    testkit::WriteFile(Path(Kind), std::string(Bytes.begin(), Bytes.end()));
  }

  // The order of these three members matters: the constructor writes the files into Dir and then
  // copies the data file's path out of Files, and members are initialised in the order of their
  // declaration.
  TempDir Dir;
  testkit::FixtureTableFiles Files;
  std::string Table;
};

std::string Named(const char* Extension) { return std::string(testkit::kFixtureTableName) + Extension; }

// Args[0] is the command, which goes before the table's path on the command line; the words from
// Args[1] on follow the path.
struct TCommandCase {
  const char* Golden;
  std::vector<std::string> Args;  // after the table's path
};

// Shared by the plain and the encrypted test, so a case added here is checked both ways. The tree
// command has golden texts in a test of its own.
const std::vector<TCommandCase>& CommandCases() {
  static const std::vector<TCommandCase> cases = {
      {"header.txt", {"header"}},   {"fields.txt", {"fields"}},         {"indexes.txt", {"indexes"}},
      {"free.txt", {"free"}},       {"pages.txt", {"pages"}},           {"pages_2_9.txt", {"pages", "2", "9"}},
      {"records.txt", {"records"}}, {"records_2_3.txt", {"records", "2", "3"}}, {"blob_1.txt", {"blob", "1"}},
      {"blob_3.txt", {"blob", "3"}},
  };
  return cases;
}

std::vector<std::string> Args(const std::string& Command, const std::string& Table, const std::vector<std::string>& More) {
  std::vector<std::string> args{Command, Table};
  args.insert(args.end(), More.begin(), More.end());
  return args;
}

// Takes the case apart around the table's path. The case "pages 2 9" with a password as Extra runs
// as: pages TABLE 2 9 --password geheim.
TInspectRun Inspect(const std::string& Table, const TCommandCase& Case, const std::vector<std::string>& Extra = {}) {
  std::vector<std::string> more(Case.Args.begin() + 1, Case.Args.end());
  more.insert(more.end(), Extra.begin(), Extra.end());
  return RunInspectInProcess(Args(Case.Args[0], Table, more));
}

// The text without the lines that differ between a plain and an encrypted
// table.
std::string WithoutCipherLines(const std::string& Text) {
  std::istringstream in(Text);
  std::string line, out;
  while (std::getline(in, line)) {
    // The leading blanks are dropped for the comparison only, so the two items are found at
    // whatever depth they are printed; lines that are kept go out with their indentation.
    const std::string item = line.substr(line.find_first_not_of(' '));
    if (item.rfind("Encrypted ", 0) == 0 || item.rfind("Digest ", 0) == 0) continue;
    out += line + "\n";
  }
  return out;
}

TEST(NimbraInspect, EachCommandPrintsItsGoldenTextOnTheFixture) {
  // One fixture serves all the cases because the commands only read it.
  const TFixture fixture;
  const std::string& table = fixture.Table;
  for (const TCommandCase& c : CommandCases()) {
    SCOPED_TRACE(c.Golden);
    const TInspectRun run = Inspect(table, c);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.Out, Golden(c.Golden, run.Out));
  }
}

TEST(NimbraInspect, TheEncryptedFixturePrintsTheSameTextWithItsPassword) {
  const TFixture plain_fixture, cipher_fixture("geheim");
  const std::string& plain = plain_fixture.Table;
  const std::string& cipher = cipher_fixture.Table;
  // If the two tables had equal bytes, the comparison below would prove nothing about deciphering,
  // so the test stops here in that case.
  ASSERT_NE(cipher_fixture.Read('i'), plain_fixture.Read('i'));
  ASSERT_NE(cipher_fixture.Read('b'), plain_fixture.Read('b'));
  for (const TCommandCase& c : CommandCases()) {
    SCOPED_TRACE(c.Golden);
    const TInspectRun expected = Inspect(plain, c);
    const TInspectRun run = Inspect(cipher, c, {"--password", "geheim"});
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_EQ(WithoutCipherLines(run.Out), WithoutCipherLines(expected.Out));
  }
  // The comparison drops the Encrypted line, so its value is checked separately here.
  const TInspectRun header = RunInspectInProcess({"header", cipher, "--password", "geheim"});
  EXPECT_NE(header.Out.find("  Encrypted 1\n"), std::string::npos) << header.Out;
}

TEST(NimbraInspect, AnEncryptedTableWithoutItsPasswordShowsOnlyTheDataHeader) {
  const TFixture fixture("geheim");
  const std::string& table = fixture.Table;
  struct Case {
    std::vector<std::string> Args;
    const char* Line;
  };
  // The second case differs from the right password only in the case of its first letter, which
  // shows that passwords are compared exactly.
  const std::vector<Case> cases = {
      {{"records", table}, "error 10498: the table is encrypted: --password is needed\n"},
      {{"records", table, "--password", "Geheim"}, "error 10498: the password does not match the table's digest\n"},
      {{"pages", table, "--password", "falsch"}, "error 10498: the password does not match the table's digest\n"},
  };
  for (const Case& c : cases) {
    const TInspectRun run = RunInspectInProcess(c.Args);
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Out.find(c.Line), std::string::npos) << run.Out;
  }
  // Even without the password the header command prints the data header, which is not enciphered.
  // The status is still 2, because the rest cannot be read.
  const TInspectRun header = RunInspectInProcess({"header", table});
  EXPECT_EQ(header.Status, 2);
  EXPECT_NE(header.Out.find("  RecordCount 2\n"), std::string::npos) << header.Out;
}

// One value of a fixture file changed.
struct TDamage {
  // Bytes overwrite the file in place from Offset, counted from the start of the file, so its size
  // stays as it was. ErrorLine may be just the beginning of the message, since the test searches
  // for it anywhere in the output.
  const char* Name;
  char File;  // 'd', 'i' or 'b'
  size_t Offset;
  std::vector<uint8_t> Bytes;
  std::vector<std::string> Args;  // command and numbers
  const char* ErrorLine;
};

// The four bytes as they stand in the files, lowest first: Int32(50) gives 32 00 00 00.
std::vector<uint8_t> Int32(int32_t Value) {
  std::vector<uint8_t> bytes(4);
  PutLEInt32(bytes.data(), Value);
  return bytes;
}

// Lowest byte first, as in the files: Word(600), which is 0x0258, gives 58 02.
std::vector<uint8_t> Word(uint16_t Value) { return {static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8)}; }

// The 512-byte header, three field definitions of 768 bytes and two records of 64 bytes come
// before it: 512 + 2304 + 128 = 2944. Record 1 therefore starts at 2816.
constexpr size_t kRecord3 = 512 + 3 * 768 + 2 * 64;
// Where page 1 starts in the index file. Page n starts at kPage1 + (n - 1) * 1024, so page 3 is at
// 0x6A00.
constexpr size_t kPage1 = 0x6200;
// Blocks are numbered from 1 and follow a 512-byte header: kBlock(1) is 512 and kBlock(3) is 1536.
// Calling it with 0 would give the header itself.
constexpr size_t kBlock(int n) { return 512 + (n - 1) * 512; }

TEST(NimbraInspect, EachDamagedCopyGivesItsErrorLineAndStatus2) {
  // Each row breaks one rule that its command checks. Moving Count to offset 62 leaves two bytes
  // of the 64-byte record, too few for the null byte and an integer. A TotalLength of 999
  // contradicts blocks of 494 + 494 + 12 = 1000 bytes. The loop rows link a record, page or block
  // to one already visited, which must end the walk.
  const std::vector<TDamage> damages = {
      {"version", 'd', 8, {9}, {"header"}, "error 12036: data file version 9 with signature"},
      {"foreign signature", 'i', 9, {0xAB}, {"header"}, "error 12036: index file version 6 with signature"},
      {"FieldCount", 'd', 47, Word(2000), {"fields"}, "error 8961: FieldCount 2000 is above 1024"},
      {"field offset", 'd', 512 + 768 + 172, Word(62), {"records"}, "error 8961: field \"Count\" passes the record"},
      {"DataSize", 'd', 512 + 169, Word(60000), {"fields"}, "error 8961: DataSize 60000, the type and length give 21"},
      {"field definition zeroed", 'd', 512, std::vector<uint8_t>(512, 0), {"fields"},
       "error 8961: the header and field definitions fail the engine's header check"},
      {"RecordLength", 'd', 45, Word(16), {"records"}, "error 8962: RecordLength 16 serves no records"},
      {"NextEndingRecord", 'd', 29, Int32(50), {"records"}, "error 8961: NextEndingRecord 50 passes the 3 units"},
      {"free-record head", 'd', 25, Int32(99), {"free"}, "error 8962: the chain starts at 99, not a record in use (1..3)"},
      {"free-record loop", 'd', kRecord3 + 1, Int32(3), {"free"},
       "error 8962: record 3 links to record 3, which was reached before: a loop"},
      {"live record on free chain", 'd', 25, Int32(1), {"free"}, "error 8962: record 1 is on the chain but not deleted"},
      {"IndexPageSize", 'd', 59, Int32(100), {"pages"}, "error 8965: IndexPageSize 100 serves no pages"},
      {"IndexCount", 'i', 33, {31}, {"indexes"}, "error 8961: IndexCount 31 is above 30"},
      {"KeySize", 'i', 512 + 768 + 61, Word(5000), {"indexes"},
       "error 8965: KeySize, KeyFieldCount or KeyFields cannot serve keys of this table"},
      {"NumberOfKeys", 'i', kPage1 + 1, Word(500), {"pages", "1"},
       "error 8965: the entries do not unpack: type, NumberOfKeys, d or t out of range"},
      {"duplicate count", 'i', kPage1 + 13 + 12, {40}, {"pages", "1"},
       "error 8965: the entries do not unpack: type, NumberOfKeys, d or t out of range"},
      {"root page", 'i', 34, Int32(9), {"pages"}, "error 8965: the root is page 9, not a page in use (1..3)"},
      {"parameter page in a tree", 'i', kPage1, {ptTextParams}, {"pages"},
       "error 8965: page 1 in the tree is a full-text parameter page"},
      {"free-page loop", 'i', kPage1 + 2 * 1024 + 7, Int32(3), {"free"},
       "error 8965: page 3 links to page 3, which was reached before: a loop"},
      {"free page in a tree", 'i', 25, Int32(1), {"pages"},
       "error 8965: the chain starts at page 1, which was reached before: a loop"},
      {"BlobBlockSize", 'd', 51, Int32(8), {"blob", "1"}, "error 8963: BlobBlockSize 8 serves no blocks"},
      {"block length", 'b', kBlock(2) + 8, Word(600), {"blob", "1"}, "error 8963: Length 600 passes the block's 494"},
      {"block loop", 'b', kBlock(3) + 4, Int32(1), {"blob", "1"},
       "error 8963: block 3 links to block 1, which was reached before: a loop"},
      {"block link", 'b', kBlock(1) + 4, Int32(77), {"blob", "1"}, "error 8963: block 1 links to 77, not a block in use"},
      {"block back link", 'b', kBlock(2), Int32(3), {"blob", "1"}, "error 8963: PrevNumber 3 where the chain came from 1"},
      {"total length", 'b', kBlock(1) + 14, Int32(999), {"blob", "1"},
       "error 8963: the blocks hold 1000 bytes, TotalLength says 999"},
      {"free-block head", 'b', 25, Int32(-4), {"free"}, "error 8963: the chain starts at -4, not a block in use"},
  };
  // The records command reads a field by the size its type and length give,
  // never by a damaged DataSize.
  {
    // A block of its own, because this case needs two changes in one file and looks at a printed
    // value instead of an error line.
    const TFixture fixture;
    std::vector<uint8_t> data = fixture.Read('d');
    // Overwrites the DataSize of the first definition, Name, at the same offset as the DataSize
    // row above. Name is string(20), whose type and length give 21 bytes.
    std::copy_n(Word(60000).begin(), 2, data.begin() + 512 + 169);
    // Record 1 without a zero byte from its name to its end.
    std::fill(data.begin() + 2816 + 26, data.begin() + 2816 + 64, 'X');
    fixture.Write('d', data);
    const TInspectRun run = RunInspectInProcess({"records", fixture.Table, "1", "1"});
    EXPECT_TRUE(NoSanitizerReport(run.Err)) << run.Err;
    // The fill leaves 38 X bytes from the start of the name's value to the record's end, and no
    // zero to stop at. Exactly 21 must be printed: fewer or more would mean that the size came
    // from elsewhere.
    EXPECT_NE(run.Out.find("  field \"Name\" null 1 value \"" + std::string(21, 'X') + "\"\n"), std::string::npos)
        << run.Out;
  }
  for (const TDamage& d : damages) {
    SCOPED_TRACE(d.Name);
    // A fresh fixture for each row keeps damages from adding up, so the error found belongs to
    // this row alone.
    const TFixture fixture;
    std::vector<uint8_t> file = fixture.Read(d.File);
    // The copy below does not grow the vector, so a row whose bytes pass the file's end has to
    // stop the test here.
    ASSERT_LE(d.Offset + d.Bytes.size(), file.size());
    std::copy(d.Bytes.begin(), d.Bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(d.Offset));
    fixture.Write(d.File, file);
    const std::string& table = fixture.Table;
    std::vector<std::string> args{d.Args[0], table};
    args.insert(args.end(), d.Args.begin() + 1, d.Args.end());
    const TInspectRun run = RunInspectInProcess(args);
    EXPECT_EQ(run.Status, 2) << run.Out << run.Err;
    EXPECT_NE(run.Out.find(d.ErrorLine), std::string::npos) << run.Out;
    EXPECT_TRUE(NoSanitizerReport(run.Err)) << run.Err;
  }
}

// The fixture with full-text parameters on two type 4 pages (4 and 5) from
// slot 31's data root.
void AddTextParams(const TFixture& Fixture, int32_t WordCount) {
  std::vector<uint8_t> index = Fixture.Read('i');
  // Cuts or pads the file to exactly three pages, so that the two pages appended below become
  // numbers 4 and 5.
  index.resize(0x6200 + 3 * 1024);
  TTextIndexParams params;
  // The long word forces a second page: 980 + 9 letters and two character sets of 32 bytes make
  // 1053 bytes, more than a 1024-byte page holds. The area count below confirms it.
  params.StopWords = {"DER", "DIE", "DAS", std::string(980, 'X')};
  // A character set has one bit per character code, at byte code / 8 and bit code % 8. The blank
  // is 32, so byte 4, bit 0, value 1; the plus sign is 43, so byte 5, bit 3, value 8.
  params.SpaceChars.Bits[4] = 1;    // ' '
  params.IncludeChars.Bits[5] = 8;  // '+'
  std::vector<std::vector<uint8_t>> areas;
  EXPECT_TRUE(PackTextIndexParams(params, 1024 - kPageHeaderSize, areas));
  EXPECT_EQ(areas.size(), 2u);
  // The stream begins with the number of stop words. Passing 4 writes the true count again, while
  // -1 makes a stream that cannot be decoded.
  PutLEInt32(areas[0].data(), WordCount);
  for (size_t i = 0; i < areas.size(); ++i) {
    std::vector<uint8_t> page(1024, 0);
    // The first page links right to page 5, and the second has the link 0, which ends the chain.
    EncodePageHeader({ptTextParams, 0, 0, i == 0 ? 5 : 0, 0}, page.data());
    std::copy(areas[i].begin(), areas[i].end(), page.begin() + kPageHeaderSize);
    index.insert(index.end(), page.begin(), page.end());
  }
  TIndexHeader header = DecodeIndexHeader(index.data());
  // NextEndingPage is one past the last page in use, here 5. If it stayed at its old value, pages
  // 4 and 5 would lie outside the range in use.
  header.NextEndingPage = 6;
  // This root is what gives the two pages their owner; without it no index would lead to them.
  header.DataRootPages[kTextIndexPos] = 4;
  EncodeIndexHeader(header, index.data());
  Fixture.Write('i', index);
}

TEST(NimbraInspect, TypeFourPagesShowTheParameterStream) {
  const TFixture fixture;
  AddTextParams(fixture, 4);
  const std::string& table = fixture.Table;
  const TInspectRun run = RunInspectInProcess({"pages", table, "4", "5"});
  EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
  // Compared as one unbroken piece, so the order and the indentation of the lines count too. The
  // stream is decoded under page 4 although its end lies on page 5.
  const std::string expected =
      "page 4\n"
      "  owner full-text parameters\n"
      "  PageType 4\n"
      "  NumberOfKeys 0\n"
      "  LeftNumber 0\n"
      "  RightNumber 5\n"
      "  CompressedSize 0\n"
      "  parameter stream\n"
      "    StopWords 4\n"
      "    StopWord \"DER\"\n"
      "    StopWord \"DIE\"\n"
      "    StopWord \"DAS\"\n"
      "    StopWord \"" + std::string(980, 'X') + "\"\n"
      "    SpaceChars 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
      "    IncludeChars 00 00 00 00 00 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
      "page 5\n"
      "  owner full-text parameters\n";
  EXPECT_NE(run.Out.find(expected), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("continues the parameter stream of page 4\n"), std::string::npos) << run.Out;

  // The negative count goes into a second fixture, since the helper always appends to a table with
  // its original three pages.
  const TFixture damaged_fixture;
  AddTextParams(damaged_fixture, -1);
  const std::string& damaged = damaged_fixture.Table;
  const TInspectRun bad = RunInspectInProcess({"pages", damaged, "4"});
  EXPECT_EQ(bad.Status, 2);
  EXPECT_NE(bad.Out.find("error 8965: the full-text parameter stream does not decode"), std::string::npos) << bad.Out;
}

// The fixture whose primary index has a root page 4 above the leaf page 1:
// one entry with its child and lower-key count.
void AddRootAbove(const TFixture& Fixture, int32_t Child) {
  std::vector<uint8_t> index = Fixture.Read('i');
  // The file is brought to exactly three pages, so the page appended below becomes number 4.
  index.resize(0x6200 + 3 * 1024);
  TPageEntries root({22, true, icFull, false}, 1024 - kPageHeaderSize);
  root.SetPageType(ptRoot);
  std::vector<uint8_t> key(22, 0);
  // A key is the null flag followed by the field's bytes: 1, then the five letters, then zeros up
  // to 22 bytes. That is 1 + 21, where 21 is the stored size of a string(20).
  key[0] = 1;
  std::copy_n("Stuhl", 5, key.begin() + 1);
  uint32_t k = 0;
  root.InsertKey(key.data(), k);
  // On an internal page the entry's record number holds the number of the child page. The
  // inspector prints it as "child".
  root.SetRecordNumber(k, Child);
  // The leaf below holds the keys of the two live records, hence a count of 2.
  root.SetLowerKeyCount(k, 2);
  std::vector<uint8_t> page(1024, 0);
  EXPECT_TRUE(root.Pack(page.data()));
  index.insert(index.end(), page.begin(), page.end());
  TIndexHeader header = DecodeIndexHeader(index.data());
  header.NextEndingPage = 5;
  // Moving the root to page 4 leaves the old root-leaf page 1 reachable only through the new
  // entry. A wrong Child therefore cuts it off from the index.
  header.RootPages[0] = 4;
  EncodeIndexHeader(header, index.data());
  Fixture.Write('i', index);
}

TEST(NimbraInspect, InternalPagesLeadToTheirChildren) {
  const TFixture fixture;
  AddRootAbove(fixture, 1);
  const TInspectRun run = RunInspectInProcess({"pages", fixture.Table, "4", "1"});
  EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
  // The tree now has two pages, the new root and the old leaf. Page 1 still carries type 3 from
  // its time as root, and the pages command accepts this under a parent.
  EXPECT_NE(run.Out.find("  index 0 tree from 4\n    pages 2\n"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("  entry 1 key 01 53 74 75 68 6C 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 child 1 "
                         "lower 2 d 0 t 0\n"),
            std::string::npos)
      << run.Out;
  EXPECT_NE(run.Out.find("page 1\n  owner index 0\n  PageType 3\n"), std::string::npos) << run.Out;

  const TFixture loop_fixture;
  // With itself as child, page 4 closes a loop of one page. Nothing leads to page 1 any more, so
  // it must be listed without an owner while the dump goes on.
  AddRootAbove(loop_fixture, 4);
  const TInspectRun loop = RunInspectInProcess({"pages", loop_fixture.Table});
  EXPECT_EQ(loop.Status, 2);
  EXPECT_NE(loop.Out.find("error 8965: page 4 links to page 4, which was reached before: a loop"), std::string::npos)
      << loop.Out;
  EXPECT_NE(loop.Out.find("page 1\n  owner none: no index and no chain reaches it\n"), std::string::npos) << loop.Out;
}

// A field of the types table: its definition, the stored value bytes
// (DataSize of them) and the text the records command prints.
struct TTypedField {
  uint8_t Type;
  uint8_t SubType;
  uint16_t Length;
  // May be shorter or longer than the field's DataSize: the test copies the smaller of the two
  // lengths, and what is missing stays zero.
  std::vector<uint8_t> Value;
  const char* Text;
};

// Turns text into stored bytes with the engine's own converters, in place in a zeroed 64-byte
// buffer. Float and BCD go through the number converter and every other type through the date and
// time converter, so only those kinds may be passed.
std::vector<uint8_t> Stored(uint8_t Type, const char* Text) {
  std::vector<uint8_t> buffer(64, 0);
  std::copy_n(Text, std::strlen(Text), buffer.begin());
  const bool ok = Type == kTypeFloat || Type == kTypeBCD ? StrToNumberBuffer(buffer.data(), buffer.size(), Type, 4, '.')
                                                         : StrToEngineDateTimeBuffer(buffer.data(), buffer.size(), Type);
  EXPECT_TRUE(ok) << Text;
  return buffer;
}

TEST(NimbraInspect, RecordsShowEachFieldTypeInItsTextForm) {
  // The values are given lowest byte first: FB FF is 0xFFFB, which is -5 as a small integer. In
  // the first string the quote and the byte 1 must come out escaped, and the zero byte ends the
  // text.
  const std::vector<TTypedField> fields = {
      {kTypeString, 0, 8, {'a', '"', 'b', 1, 0}, "\"a\\x22b\\x01\""},
      {kTypeString, kSubTypeWideChar, 3, {'A', 0, 0xE9, 0, 0, 0}, "\"A\\u00E9\""},
      {kTypeDate, 0, 0, Stored(kTypeDate, "2026-01-01"), "2026-01-01"},
      {kTypeTime, 0, 0, Stored(kTypeTime, "13:45:30.250"), "13:45:30.250"},
      {kTypeTimeStamp, 0, 0, Stored(kTypeTimeStamp, "2026-01-01 13:45:30"), "2026-01-01 13:45:30.000"},
      {kTypeFloat, 0, 0, Stored(kTypeFloat, "3.25"), "3.25"},
      {kTypeBCD, 0, 0, Stored(kTypeBCD, "-12.3456"), "-12.3456"},
      {kTypeBoolean, 0, 0, {1, 0}, "True"},
      {kTypeSmallInt, 0, 0, {0xFB, 0xFF}, "-5"},
      {kTypeWord, 0, 0, {0xFF, 0xFF}, "65535"},
      {kTypeLargeInt, 0, 0, {0x00, 0xE6, 0x8E, 0xE7, 0xFD, 0xFF, 0xFF, 0xFF}, "-9000000000"},
      {kTypeBytes, 0, 3, {0x01, 0x02, 0xFF}, "01 02 FF"},
  };
  std::vector<TFieldDefinition> definitions;
  // The first field's null byte stands at offset 25 of the record, after the record's own leading
  // bytes.
  uint16_t offset = 25;
  for (size_t i = 0; i < fields.size(); ++i) {
    TFieldDefinition d;
    d.FieldNum = static_cast<uint16_t>(i + 1);
    d.FieldName = "F" + std::to_string(i + 1);
    d.DataType = fields[i].Type;
    d.SubType = fields[i].SubType;
    d.Length = fields[i].Length;
    // The size is computed by the engine's rule, because the inspector compares a stored DataSize
    // with what type and length give and reports a difference.
    d.DataSize = CalcFieldDataSize(d.DataType, d.SubType, d.Length);
    d.Offset = offset;
    // Each field takes one null byte and then its value. F1 is a string(8) of 9 bytes, so F2
    // starts at 25 + 1 + 9 = 35.
    offset = static_cast<uint16_t>(offset + 1 + d.DataSize);
    definitions.push_back(d);
  }
  // Rounds the end of the last field up to a multiple of 8: an offset of 97 would give 104, and
  // 104 would stay 104.
  const uint16_t record_length = static_cast<uint16_t>((offset + 7) / 8 * 8);
  TDataHeader header;
  header.VersionNum = 6;
  header.FileSignature = MD5String("NIMBRA_SIG");
  // One past the last record, so the file has a single record in use.
  header.NextEndingRecord = 2;
  header.RecordCount = 1;
  header.RecordLength = record_length;
  header.FieldCount = static_cast<uint16_t>(fields.size());
  header.IndexPageSize = 1024;
  header.BlobBlockSize = 512;
  std::vector<uint8_t> file(kDataHeaderSize + fields.size() * kFieldDefinitionSize + record_length, 0);
  EncodeDataHeader(header, file.data());
  std::vector<uint8_t> record(record_length, 0);
  for (size_t i = 0; i < fields.size(); ++i) {
    EncodeFieldDefinition(definitions[i], &file[kDataHeaderSize + i * kFieldDefinitionSize]);
    // The null byte is 1 for a field that has a value, which the command prints as "null 1".
    record[definitions[i].Offset] = 1;
    // Cuts the 64-byte buffers from Stored to the field's size, and keeps the shorter literals
    // from being read past their end.
    const size_t size = std::min<size_t>(definitions[i].DataSize, fields[i].Value.size());
    std::copy_n(fields[i].Value.begin(), size, record.begin() + definitions[i].Offset + 1);
  }
  // The record takes the last record_length bytes of the file, directly behind the definitions.
  std::copy(record.begin(), record.end(), file.end() - record_length);
  TempDir dir;
  testkit::WriteFile(dir.file("Typen.dat"), std::string(file.begin(), file.end()));

  const TInspectRun run = RunInspectInProcess({"records", dir.file("Typen.dat")});
  EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string line = "  field \"F" + std::to_string(i + 1) + "\" null 1 value " + fields[i].Text + "\n";
    EXPECT_NE(run.Out.find(line), std::string::npos) << line << run.Out;
  }
  // No index file: only the commands that need it say so.
  const TInspectRun pages = RunInspectInProcess({"pages", dir.file("Typen.dat")});
  EXPECT_EQ(pages.Status, 2);
  EXPECT_NE(pages.Out.find("error 11010: Typen.idx cannot be opened (ENOENT)"), std::string::npos) << pages.Out;
  // The missing BLOB file is shown as "none" by the header command.
  EXPECT_NE(RunInspectInProcess({"header", dir.file("Typen.dat")}).Out.find("BLOB file none\n"), std::string::npos);
}

// The seed corpus of the table files fuzz target: the fixture's files with
// one bound damaged each. Input: byte 0 the file (0 data, 1 index, 2 BLOB),
// byte 1 bit 0 an encrypted table, bytes 2..5 the page or block size the
// data header gives, then the file.
TEST(NimbraInspect, EveryCopyOfTheFilesCorpusDecodesOrReportsWithoutASanitizerReport) {
  // The outer index is the seed's byte 0, so each kind of file is read by the commands that walk
  // through it.
  const std::vector<std::vector<std::string>> commands[3] = {
      {{"header"}, {"fields"}, {"records"}, {"free"}},
      {{"header"}, {"indexes"}, {"pages"}, {"free"}},
      {{"header"}, {"blob", "1"}, {"blob", "4"}, {"free"}},
  };
  int damaged = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testkit::BuildPath("NIMBRA_FILES_CORPUS"))) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const std::string seed = testkit::ReadFile(entry.path().string());
    // The six leading bytes are indexed below, so a shorter seed has to stop the test first.
    ASSERT_GE(seed.size(), 6u);
    const int kind = seed[0];
    ASSERT_TRUE(kind >= 0 && kind <= 2);
    // The bit counts for index and BLOB seeds only; a data seed always gets the plain fixture.
    const bool encrypted = (seed[1] & 1) != 0 && kind != 0;
    const TFixture fixture(encrypted ? "geheim" : "");
    const char kinds[] = {'d', 'i', 'b'};
    fixture.Write(kinds[kind], std::vector<uint8_t>(seed.begin() + 6, seed.end()));
    if (kind != 0) {  // the unit size stands in the data header
      std::vector<uint8_t> data = fixture.Read('d');
      // Offsets 59 and 51 are IndexPageSize and BlobBlockSize in the data header, as in the damage
      // rows above. The four seed bytes are copied in file order, without conversion.
      std::copy(seed.begin() + 2, seed.begin() + 6, data.begin() + (kind == 1 ? 59 : 51));
      fixture.Write('d', data);
    }
    bool reported = false;
    for (const auto& command : commands[kind]) {
      std::vector<std::string> args{command[0], fixture.Table};
      args.insert(args.end(), command.begin() + 1, command.end());
      if (encrypted) args.insert(args.end(), {"--password", "geheim"});
      const TInspectRun run = RunInspectInProcess(args);
      EXPECT_TRUE(run.Status == 0 || run.Status == 2) << testing::PrintToString(args) << run.Err;
      EXPECT_TRUE(NoSanitizerReport(run.Err)) << run.Err;
      // Holds in both directions: status 2 never comes without an error line, and an error line
      // never comes with status 0.
      EXPECT_EQ(run.Status == 2, run.Out.find("error ") != std::string::npos) << run.Out;
      // One command that reports is enough, since a damage may lie where the other commands do not
      // look.
      reported = reported || run.Status == 2;
    }
    const bool whole = name == "data" || name == "index" || name == "blob";
    EXPECT_EQ(reported, !whole) << "a damaged copy must be reported, the whole files not";
    damaged += whole ? 0 : 1;
  }
  // Keeps the test from passing on a corpus that has no damaged copy at all.
  EXPECT_GT(damaged, 0);
}

TEST(NimbraInspect, CutShortFilesAreReportedAndTheDumpGoesOn) {
  const TFixture fixture;
  std::vector<uint8_t> index = fixture.Read('i'), blocks = fixture.Read('b');
  // 600 bytes hold the 512-byte index header but not the definitions behind it.
  index.resize(600);
  // Leaves the header, one whole block and 100 bytes of the second, so only block 1 remains in
  // use.
  blocks.resize(512 + 512 + 100);
  fixture.Write('i', index);
  fixture.Write('b', blocks);
  const std::string& table = fixture.Table;
  const TInspectRun run = RunInspectInProcess({"header", table});
  EXPECT_EQ(run.Status, 2);
  EXPECT_NE(run.Out.find("error 9217: index header and definitions cut short: " + Named(".idx") + " holds 600 bytes"),
            std::string::npos)
      << run.Out;
  // The BLOB header must still follow the error about the index file.
  EXPECT_NE(run.Out.find("BLOB file " + Named(".blb") + "\n  UpdateStamp "), std::string::npos) << run.Out;
  const TInspectRun blob = RunInspectInProcess({"blob", table, "1"});
  EXPECT_EQ(blob.Status, 2);
  EXPECT_NE(blob.Out.find("error 8961: 100 bytes after the last whole unit of 512"), std::string::npos) << blob.Out;
  // The header still says 5, one past the fixture's four blocks, while the file now holds one. The
  // chain's link from block 1 to block 2 then leads out of the range in use.
  EXPECT_NE(blob.Out.find("error 8961: NextEndingBlock 5 passes the 1 units the file holds"), std::string::npos);
  EXPECT_NE(blob.Out.find("error 8963: block 1 links to 2, not a block in use (1..1)"), std::string::npos) << blob.Out;

  TempDir short_dir;
  testkit::WriteFile(short_dir.file(Named(".dat")), std::string(100, '\0'));
  const TInspectRun data = RunInspectInProcess({"fields", short_dir.file(Named(".dat"))});
  EXPECT_EQ(data.Status, 2);
  EXPECT_NE(data.Out.find("error 9217: data header cut short: " + Named(".dat") + " holds 100 bytes"), std::string::npos);
}

TEST(NimbraInspect, ReadsAnExclusivelyOpenReadOnlyTableWithoutChangingIt) {
  const TFixture fixture;
  const std::string& table = fixture.Table;
  // Without write permission an attempt to open a file for writing fails, unless the tests run as
  // root.
  for (const char kind : {'d', 'i', 'b'}) ::chmod(fixture.Path(kind).c_str(), 0444);
  const std::string before = testkit::ReadFile(table);
  const TOSFileHandle held = OSFileOpen(table, true, true, false, false);
  ASSERT_GE(held, 1);
  // Runs as a separate process, so the table is held open by another process, as it would be under
  // a running engine.
  const TInspectRun run = RunInspect({"records", table});
  EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
  EXPECT_EQ(run.Out, Golden("records.txt", run.Out));
  // Nobody else took the file meanwhile: the exclusive holder still excludes.
  EXPECT_EQ(OSFileOpen(table, true, false, false, false), kInvalidOSFileHandle);
  OSFileClose(held);
  // Compares the data file byte for byte with its state before the run.
  EXPECT_EQ(testkit::ReadFile(table), before);
}

// ---- tree --------------------------------------------------------------------------------

// A table whose index on a CHAR(300) field holds twelve keys: three per
// page make a tree of three levels.
std::string WriteThreeLevelTable(const TempDir& Dir) {
  TDataEngine engine;
  {
    // The inner scope destroys the table and then the database before the engine is reset, so the
    // files are closed by the time a test reads or changes them.
    testkit::TestDatabase db(engine, Dir.path());
    testkit::IndexTable table(db.Directory(),
                              {.Name = "Tiefe", .Index = testkit::KeyIndex("ByS", {2}, true)});
    table.Batch([&] {
      // The keys run from "Key10" to "Key21", all of one width, so text order is the order of
      // insertion. With three to a page they need at least four leaves, which one parent cannot
      // hold; hence a third level.
      for (int i = 0; i < 12; ++i) table.Insert({.I = i, .S = "Key" + std::to_string(10 + i), .T = "", .J = 0});
    });
  }
  engine.Reset();
  return Dir.file("Tiefe.dat");
}

TEST(NimbraInspect, TreePrintsTheLevelsOfAnIndex) {
  const TFixture fixture;
  for (const char* pos : {"0", "1"}) {
    const TInspectRun run = RunInspectInProcess({"tree", fixture.Table, pos});
    EXPECT_EQ(run.Status, 0) << run.Out;
    EXPECT_EQ(run.Out, Golden(std::string("tree_fixture_") + pos + ".txt", run.Out));
  }
  const TempDir dir;
  const std::string table = WriteThreeLevelTable(dir);
  const TInspectRun run = RunInspectInProcess({"tree", table, "1"});
  EXPECT_EQ(run.Status, 0) << run.Out;
  EXPECT_EQ(run.Out, Golden("tree_three_levels.txt", run.Out));
  EXPECT_NE(run.Out.find("level 3"), std::string::npos);
  // No index stands at position 7. That is found only on reading the table, so it counts as status
  // 2 and not as a usage error.
  const TInspectRun none = RunInspectInProcess({"tree", table, "7"});
  EXPECT_EQ(none.Status, 2);
}

// The last leaf's right link damaged to point back to the first leaf.
TEST(NimbraInspect, TreeReportsALoopingRightLinkWithStatus2) {
  const TempDir dir;
  const std::string table = WriteThreeLevelTable(dir);
  // The undamaged output supplies the page numbers of the leaves, so the test does not depend on
  // how the engine numbered its pages.
  const TInspectRun sound = RunInspectInProcess({"tree", table, "1"});
  ASSERT_EQ(sound.Status, 0);
  // Leaves are listed on the last level; the first and last page numbers.
  const size_t level = sound.Out.find("level 3");
  std::vector<int32_t> leaves;
  // Starts at the last level's heading, which skips the pages of the upper levels. The + 5 steps
  // over "page " to the number.
  for (size_t at = sound.Out.find("page ", level); at != std::string::npos; at = sound.Out.find("page ", at + 1))
    leaves.push_back(std::stoi(sound.Out.substr(at + 5)));
  // With a single leaf, first and last would be the same page, and the link would not lead back to
  // another one.
  ASSERT_GE(leaves.size(), 2u);
  const std::string index_path = dir.file("Tiefe.idx");
  std::string bytes = testkit::ReadFile(index_path);
  // The right link stands 7 bytes into a page, behind the type (1 byte), the key count (2) and the
  // left link (4). Page n starts (n - 1) * 1024 bytes after page 1.
  PutLEInt32(reinterpret_cast<uint8_t*>(bytes.data()) + 0x6200 + (leaves.back() - 1) * 1024 + 7, leaves.front());
  testkit::WriteFile(index_path, bytes);
  const TInspectRun run = RunInspectInProcess({"tree", table, "1"});
  EXPECT_EQ(run.Status, 2);
  // The last leaf of a level must have the right link 0, so the first leaf's number is reported
  // there instead of being followed.
  EXPECT_NE(run.Out.find("error 8965: page " + std::to_string(leaves.back()) + " right link " +
                         std::to_string(leaves.front()) + ", expected 0"),
            std::string::npos)
      << run.Out;
  EXPECT_TRUE(NoSanitizerReport(run.Err));
}

TEST(NimbraInspect, UsageErrorsExitWith1) {
  const TFixture fixture;
  const std::string& table = fixture.Table;
  const TempDir dir;
  // Most cases fail while the words are parsed. The missing table and the folder without a lock
  // file pass the parser and fail only when opened, yet they must give the same status 1.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"header"},
      {"frobnicate", table},
      {"records", table, "3"},
      {"records", table, "3", "2"},
      {"blob", table},
      {"tree", table},
      {"tree", table, "1", "2"},
      {"pages", table, "x"},
      {"header", table, "--bogus"},
      {"header", table, "--password"},
      {"header", dir.file("Missing.dat")},
      {"lockfile", dir.path()},
  };
  for (const auto& args : cases) {
    // Starts the real program, so the status checked is the exit status of the process.
    const TInspectRun run = RunInspect(args);
    EXPECT_EQ(run.Status, 1) << testing::PrintToString(args) << run.Out;
    EXPECT_NE(run.Err.find("nimbra-inspect: "), std::string::npos);
  }
}

}  // namespace
}  // namespace nimbra::inspect
