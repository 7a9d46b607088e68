// The golden fixture table, written through the record driver and the BLOB
// fixture writer into real files, for the tests of the table files, the
// inspector and the damaged-copy tests. Field values, keys and index pages
// come from the cursor's own services (PutPhysicalField, GetKeyValues,
// AllocatePage / DeallocatePage, each page filled with its own methods).
// Linked only by tests.
//
// Table "Moebel" (Moebel.dat, Moebel.idx, Moebel.blb), written with the
// process clock fixed at 2026-01-01 00:00 local time:
//   fields   1 Name string(20) at 25, 2 Count integer at 47, 3 Memo BLOB
//            (memo, no compression) at 52; RecordLength 64, records from
//            2816; index pages of 1024 bytes, BLOB blocks of 512
//   records  1 "Tisch", Count 3, the 1000-byte FixtureMemo (blocks 1..3:
//            494 + 494 + 12 bytes, signature 1)
//            2 "Stuhl", Count and Memo NULL
//            3 "Bank", Count 7, memo "Eiche" (block 4, signature 2),
//            then its memo freed (block 4 heads the free-block chain, the
//            slot is NULL) and the record deleted (the free-record chain's
//            head)
//   indexes  0 primary on Name, unique, icFull: root-leaf page 1
//            1 "ByCount" on Count, non-unique, icNone: root-leaf page 2
//            31 "Sys Text" (no fields); page 3 freed
// With a password the same table is enciphered: the data header stays
// plain except Encrypted and Digest, every other unit is ciphertext.
#pragma once

#include <string>
#include <string_view>

namespace nimbra {
class TDataTable;
}

namespace testkit {

inline constexpr std::string_view kFixtureTableName = "Moebel";

struct FixtureTableFiles {
  std::string Data;
  std::string Index;
  std::string Blob;
};

// Writes the fixture into Directory (which must exist) with an engine,
// session and database of its own. Password empty: a plain table.
FixtureTableFiles WriteFixtureTable(const std::string& Directory, const std::string& Password = {});

// Creates Table (on its database's folder) with the fixture's fields and
// index definitions and no records, enciphered with Password when one is
// given, and leaves it open exclusively. For tests that write their own
// records on the fixture's layout.
void CreateFixtureLayout(nimbra::TDataTable& Table, const std::string& Password = {});

// The 1000 bytes of record 1's memo.
std::string FixtureMemo();

}  // namespace testkit
