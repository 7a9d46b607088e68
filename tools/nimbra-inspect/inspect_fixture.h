// The inspector tests' table "Fixture", written byte by byte through the
// shared encoders and TPageEntries: fields Name string(20), Count integer,
// Memo BLOB (memo); live records "Tisch" (Count 3, a 1000-byte memo in
// three blocks of 494, 494 and 12 bytes) and "Stuhl" (Count and Memo
// NULL), a deleted third record on the free chain, a freed block; a unique
// primary index on Name (icFull) and a non-unique index "ByCount" on Count
// (icNone), each a root-leaf page, plus a freed page; page size 1024, block
// size 512, last written 2026-01-01 00:00. With a password, every unit but
// the data header is enciphered on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbra::inspect {

inline constexpr char kFixtureName[] = "Fixture";

// Writes Folder/Fixture.dat, .idx and .blb, plain or enciphered with
// Password; returns the data file's path.
std::string WriteFixture(const std::string& Folder, const std::optional<std::string>& Password = std::nullopt);

}  // namespace nimbra::inspect
