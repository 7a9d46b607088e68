// The inspector's commands. Each prints its part of the table (or of a
// database's lock file) through the report and goes on past what does not
// decode; the report remembers whether anything was corrupt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/nimbra-inspect/inspect_report.h"
#include "tools/nimbra-inspect/table_files.h"

namespace nimbra::inspect {

// header: the data, index and BLOB headers field by field.
void DumpHeaders(const TTableFiles& Files, TReport& Report);
// fields: the field definitions.
void DumpFields(const TTableFiles& Files, TReport& Report);
// indexes: definitions 0..IndexCount and 31 with root and data-root pages.
void DumpIndexes(const TTableFiles& Files, TReport& Report);
// free: the free-record, free-page and free-block chains.
void DumpFreeChains(const TTableFiles& Files, TReport& Report);
// pages: the given pages, or every page in use when Numbers is empty.
void DumpPages(const TTableFiles& Files, TReport& Report, const std::vector<int32_t>& Numbers);
// records: records From..To (every record in use when both are 0).
void DumpRecords(const TTableFiles& Files, TReport& Report, int32_t From, int32_t To);
// tree: the levels of index Slot's tree, each page's number, type, links,
// key count and first and last key, and an error per broken invariant.
void DumpTree(const TTableFiles& Files, TReport& Report, int32_t Slot);
// blob: the block chain that starts at block First.
void DumpBlobChain(const TTableFiles& Files, TReport& Report, int32_t First);
// lockfile: the lock file of the database in Directory and the locks other
// holders have on it. False when there is no lock file to read.
bool DumpLockFile(const std::string& Directory, TReport& Report);
// backup: a backup file's header and sections, each copy plain or
// compressed with its level and pieces; an error line with the offset where
// the file breaks. False when the file cannot be opened.
bool DumpBackup(const std::string& Path, TReport& Report);
// stream: a table stream's signature (this engine's, the default or
// foreign), version, field descriptions and every record (in modes 1 and 2
// with its header), each value as text or hex and each BLOB's length; an
// error line with the detail text and offset of the first bad item. False
// when the file cannot be opened.
bool DumpStream(const std::string& Path, uint8_t Mode, TReport& Report);
// config: a server configuration file read under Password: its version,
// settings, address patterns, users (passwords masked), databases and
// procedures with their entries and rights, and events; an error line when
// it does not decode. False when the file cannot be opened.
bool DumpConfig(const std::string& Path, const std::string& Password, TReport& Report);

}  // namespace nimbra::inspect
