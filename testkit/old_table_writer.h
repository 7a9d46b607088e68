// The old-table writer: the three files of a table of version 0, 2, 3, 4
// or 5 built field by field from a small description, for the tests of the
// old-table reader and the upgrade. Layouts: old_data_header.h and
// old_table_layout.h.
//
// What it writes:
//   - the data file: the 127-byte header, the field definitions (265 or 768
//     bytes), one record per row (status 0, record ID = row number, then
//     each field's null byte (1: a value) and data at its old offset);
//     BCD values are given as scaled 64-bit integers and stored so (versions
//     0-4) or in the 34-byte form (version 5);
//   - the BLOB file (when a field is a BLOB): the 512-byte header, then one
//     chain of blocks per non-NULL BLOB value, blocks numbered from 1 in row
//     order, positions as byte offsets (versions 0-4) or block numbers
//     (version 5). A value's signature is (row - 1) x BLOB fields + k for
//     the row's k-th BLOB field, in its blocks and, for versions 4 and 5,
//     in the record;
//   - the index file: the definitions page only (the upgrade rebuilds the
//     trees); for version 5 also the parameter page chain (pages of the
//     current text-parameter layout: type 4, next-page link at 7, data from
//     13), at pages 1 .. n or the numbers given, zero pages between.
// A description with a password is an encrypted table: description and
// password scrambled with pair A, definitions, records, the index page,
// the parameter pages, the BLOB header and each block's 18-byte header and
// data (separately) with pair B.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

struct OldValue {
  bool Null = true;
  int64_t Int = 0;    // integers, dates, times, booleans, scaled BCD
  double Real = 0;    // floats and time stamps
  std::string Text;   // strings, bytes and BLOB contents

  static OldValue Of(int64_t Value) { return {false, Value, 0, {}}; }
  static OldValue Of(std::string Value) { return {false, 0, 0, std::move(Value)}; }
  static OldValue Real64(double Value) { return {false, 0, Value, {}}; }
};

struct OldField {
  std::string Name;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint8_t Length = 0;
  uint8_t Decimals = 0;
  bool Required = false;
  uint8_t CharCase = 0;
  std::string Minimum{}, Maximum{}, Default{};
};

struct OldIndex {
  std::string Name;
  std::vector<uint16_t> KeyFields{};  // field numbers (1-based)
  bool Descending = false;
  bool CaseInsensitive = false;
  bool Unique = false;
  uint8_t KeyCompression = 0;
  uint16_t KeySize = 0;
};

struct OldTableDescription {
  uint8_t Version = 3;
  std::vector<OldField> Fields;
  std::vector<OldIndex> Indexes;  // positions 0 .. n (0: the primary index)
  std::vector<std::vector<OldValue>> Rows;  // one value per field
  int32_t BlobBlockSize = 64;
  std::string Description;
  std::string Password;  // not empty: an encrypted table
  int32_t LocaleID = 0;
  // Version 5.
  bool NoUserPrimary = false;
  std::vector<uint16_t> TextFields;
  // The parameter pages in chain order, each page's data area (from its
  // offset 13; the writer gives it the page type 4 at 0 and the link to the
  // next page at 7), on the pages ParameterPageNumbers (empty: 1 .. n).
  std::vector<std::string> ParameterPages;
  std::vector<int32_t> ParameterPageNumbers;
};

struct OldTableFiles {
  std::string Data, Index, Blob;  // Blob empty without BLOB fields
};

OldTableFiles WriteOldTable(const OldTableDescription& Table);
// Folder/Name.dat, .idx and (when there is one) .blb.
void SaveOldTable(const std::string& Folder, const std::string& Name, const OldTableFiles& Files);

}  // namespace testkit
