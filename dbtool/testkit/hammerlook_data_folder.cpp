/*
 * Makes and inspects real data folders for tests. A new folder is filled from files that the data
 * module produced once per process; a folder with content is opened by that module instead. After
 * that, each SQL helper opens a KitDatabase for its own call, runs its queries and lets the
 * destructor close it, so the helpers share nothing but the folder and a database name. The damage
 * and digest methods work on the files directly and rely on nothing holding them open.
 */
#include "dbtool/testkit/hammerlook_data_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "app/core/vlm_globals.h"
#include "app/data/dm_database.h"
#include "dbtool/testkit/answering_ports.h"
#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_query.h"
#include "engine/components/nimbra_table.h"
#include "platform/rtl/clock.h"
#include "engine/storage/index_file.h"
#include "testkit/build_path.h"
#include "testkit/temp_dir.h"

namespace testkit {
namespace {

// Binary mode keeps the bytes unchanged for copies and digests. A file that can't be opened gives
// an empty string, not an error.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Each folder object gets a name of its own, HammerlookKit1, HammerlookKit2 and so on, so two
// folders in one process don't share a database name. The atomic counter keeps that true across
// threads.
std::string NextDatabaseName() {
  static std::atomic<int> counter{0};
  return "HammerlookKit" + std::to_string(++counter);
}

// A database component on the folder for one call; closed when it goes.
class KitDatabase {
 public:
  KitDatabase(const std::string& name, const std::string& folder) {
    database_.SetDatabaseName(name);
    database_.SetDirectory(folder);
    database_.SetKeepConnection(false);
  }
  ~KitDatabase() { database_.Close(); }
  // The query finds its database by name, so it may only be used while this object lives. Callers
  // declare it after the KitDatabase, which destroys it first. Set live for a result that takes
  // Insert and Post.
  std::unique_ptr<nimbra::TNIMBRAQuery> Query(const std::string& sql, bool live = false) {
    auto query = std::make_unique<nimbra::TNIMBRAQuery>();
    query->SetDatabaseName(database_.DatabaseName());
    query->SetRequestLive(live);
    query->SetSQL(sql);
    return query;
  }

 private:
  nimbra::TNIMBRADatabase database_;
};

// The byte count stands before the hash, so files of different length never share a digest. The
// bytes are read as unsigned, since a negative char would be sign-extended and change the upper
// bits; the multiplication wraps at 64 bits by design.
std::string Fnv1a(const std::string& bytes) {
  uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ULL;
  return std::to_string(bytes.size()) + ":" + std::to_string(hash);
}

// Expects a row already in insert state and leaves the Post to the caller. An empty folder id or a
// missing end time is not assigned at all, which leaves the field NULL.
void FillArticle(plat::TDataSet& row, const WatchedArticle& article, const std::string& id) {
  row.FieldByName("Id").SetAsString(id);
  if (!article.folder_id.empty()) row.FieldByName("WatcherCatId").SetAsString(article.folder_id);
  row.FieldByName("ItemId").SetAsString(article.item_id);
  row.FieldByName("Title").SetAsString(article.title);
  if (article.end_time) row.FieldByName("EndTime").SetAsDateTime(*article.end_time);
  row.FieldByName("CurrentPrice").SetAsFloat(12.5);
  // FindField allows for a table without this column; the flag is then dropped.
  if (plat::TField* plus = row.FindField("eBayPlus")) plus->SetAsBoolean(article.ebay_plus);
}

// The n-th description's Id: the article's with its first group replaced,
// so an article's descriptions sort in the order they were written.
std::string DescriptionId(const std::string& article_id, int n) {
  // "D", seven digits and the terminating zero need nine bytes. With n = 2, "{12345678-" becomes
  // "{D0000002-": substr(9) skips the brace and the eight characters of the first group. The rest
  // of the article's Id is kept, so articles with descriptions need Ids that differ after the
  // first group.
  char group[10];
  std::snprintf(group, sizeof group, "D%07d", n);
  return "{" + std::string(group, 8) + article_id.substr(9);
}

// Hammerlook's start and end of the database: creates what is missing and
// upgrades what is old, then closes everything.
void OpenAndCloseAsHammerlook(const std::string& folder) {
  // The upgrade warns: OK. No sibling tool runs.
  struct NoSiblingTool final : hammerlook::SiblingToolProbe {
    bool IsSiblingToolRunning() override { return false; }
  } sibling_tool;
  // Everything handed to the module is declared before it and therefore outlives it.
  AnsweringPorts ports;
  hammerlook::CategoryCacheState categories;
  hammerlook::TDMDB module({ports, ports, plat::ProcessClock(), sibling_tool, categories});
  module.OpenDatabase(folder);
  module.CloseDatabase();
}

}  // namespace

std::string NewArticleId() { return hammerlook::NewGuidString(); }

const std::vector<std::string>& HammerlookDataFolder::TableNames() {
  static const std::vector<std::string> names = {"Descr",        "TemplatesCat", "Templates",     "WatcherCat",
                                                 "Watcher",      "DescrArchive", "WatcherArchive"};
  return names;
}

HammerlookDataFolder::HammerlookDataFolder(std::string folder)
    : folder_(std::move(folder)), database_name_(NextDatabaseName()) {
  // An existing folder is accepted as it is. The folder has to exist before CreateTables, because
  // is_empty throws on a missing path.
  std::filesystem::create_directories(folder_);
  CreateTables();
}

HammerlookDataFolder::~HammerlookDataFolder() = default;

// The files of the folder Hammerlook's first start makes, made once per
// process (the start cost a sixth of a Kellerwart test under the
// sanitizers) and kept here, since each test has a temporary folder of its
// own: a new data folder gets a copy of them; a folder that holds something
// already is opened as Hammerlook, which adds what is missing.
class FirstStartFiles {
 public:
  FirstStartFiles() {
    const TempDir made;
    // The database is closed again before the files are read, so their contents are complete. The
    // temporary folder vanishes with this constructor; only the bytes in files_ remain.
    OpenAndCloseAsHammerlook(made.path() + "/");
    for (const auto& entry : std::filesystem::directory_iterator(made.path())) {
      files_[entry.path().filename().string()] = ReadAll(entry.path().string());
    }
  }
  void CopyTo(const std::string& folder) const {
    // Folder and name are simply joined, so folder must end in "/".
    for (const auto& [name, bytes] : files_) WriteFile(folder + name, bytes);
  }

 private:
  std::map<std::string, std::string> files_;
};

void HammerlookDataFolder::CreateTables() {
  if (!std::filesystem::is_empty(folder_)) return OpenAndCloseAsHammerlook(folder_);
  // A local static is built on first use, so a process that only opens filled folders never pays
  // for the first start.
  static const FirstStartFiles first_start;
  first_start.CopyTo(folder_);
}

void HammerlookDataFolder::ExecSQL(const std::string& sql) {
  KitDatabase db(database_name_, folder_);
  db.Query(sql)->ExecSQL();
}

void HammerlookDataFolder::AddArticles(const std::vector<WatchedArticle>& articles, bool archive) {
  KitDatabase db(database_name_, folder_);
  // Rows written here always have an Id, so the condition selects none of them: the live query
  // serves only as a place to insert, without loading the existing rows.
  auto rows = db.Query(std::string("SELECT * FROM ") + (archive ? "WatcherArchive" : "Watcher") + " WHERE Id IS NULL", true);
  auto texts = db.Query(std::string("SELECT * FROM ") + (archive ? "DescrArchive" : "Descr") + " WHERE Id IS NULL", true);
  rows->Open();
  texts->Open();
  for (const WatchedArticle& article : articles) {
    // The Id is settled once, because the descriptions below refer to the same article through
    // WatcherId.
    const std::string id = article.id.empty() ? NewArticleId() : article.id;
    rows->Insert();
    FillArticle(*rows, article, id);
    rows->Post();
    // Counts from 1, matching the number in the Id and in the text; with descriptions = 0 nothing
    // is written.
    for (int n = 1; n <= article.descriptions; ++n) {
      texts->Insert();
      texts->FieldByName("Id").SetAsString(DescriptionId(id, n));
      texts->FieldByName("WatcherId").SetAsString(id);
      texts->FieldByName("Descr").SetAsString(id + " Beschreibung " + std::to_string(n));
      texts->Post();
    }
  }
  texts->Close();
  rows->Close();
}

void HammerlookDataFolder::AddFolder(const std::string& id, const std::string& text, const std::string& parent_id) {
  KitDatabase db(database_name_, folder_);
  // Values go in as parameters, so a quote in the folder's text needs no escaping.
  auto insert = db.Query("INSERT INTO WatcherCat (Id, Txt, ParentId) VALUES (:Id, :Txt, :ParentId)");
  insert->ParamByName("Id").SetAsString(id);
  insert->ParamByName("Txt").SetAsString(text);
  insert->ParamByName("ParentId").SetAsString(parent_id);
  insert->ExecSQL();
}

// The table name becomes part of the SQL text, since a parameter can only stand for a value.
// Sorting in memory makes the result independent of the order in which rows are stored.
std::vector<std::string> HammerlookDataFolder::Ids(const std::string& table) {
  KitDatabase db(database_name_, folder_);
  auto query = db.Query("SELECT Id FROM " + table);
  std::vector<std::string> ids;
  query->Open();
  for (; !query->Eof(); query->Next()) ids.push_back(query->FieldByName("Id").AsString());
  query->Close();
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::string> HammerlookDataFolder::Descriptions(const std::string& table) {
  KitDatabase db(database_name_, folder_);
  auto query = db.Query("SELECT WatcherId, Descr FROM " + table);
  std::vector<std::string> rows;
  query->Open();
  for (; !query->Eof(); query->Next()) {
    rows.push_back(query->FieldByName("WatcherId").AsString() + "|" + query->FieldByName("Descr").AsString());
  }
  query->Close();
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Tells three cases apart: "missing" when no row has the Id, "NULL" when the field is null,
// otherwise the field's text. Table and field are joined into the SQL and must be plain names.
std::string HammerlookDataFolder::Value(const std::string& table, const std::string& id, const std::string& field) {
  KitDatabase db(database_name_, folder_);
  auto query = db.Query("SELECT " + field + " FROM " + table + " WHERE Id=:Id");
  query->ParamByName("Id").SetAsString(id);
  query->Open();
  std::string value = "missing";
  if (!query->Eof()) {
    const plat::TField& f = query->FieldByName(field);
    // Copied into value before Close, since f refers to a field of the open query.
    value = f.IsNull() ? "NULL" : f.AsString();
  }
  query->Close();
  return value;
}

// Each pass replaces Watcher with the old version and lets the data module upgrade it, which
// leaves one more "_Old_" table. The articles in Watcher are lost with the dropped table.
void HammerlookDataFolder::LeaveOldTables() {
  for (int n = 1; n <= 2; ++n) {
    {
      // The inner block closes this database before the data module opens the same folder.
      KitDatabase db(database_name_, folder_);
      db.Query("DROP TABLE Watcher")->ExecSQL();
      db.Query(ReadAll(testkit::BuildPath("HAMMERLOOK_DATA_TESTDATA") + "/Watcher_v5.sql"))->ExecSQL();
    }
    OpenAndCloseAsHammerlook(folder_);
  }
}

void HammerlookDataFolder::TruncateIndex(const std::string& table) {
  // A write that never reached the disk: the last index page is gone, the
  // header and the definitions stay.
  const std::string path = folder_ + table + ".idx";
  const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
  // A file no longer than its header has nothing to cut. The assertion ends only this method, so
  // the test itself goes on.
  ASSERT_GT(size, nimbra::kIndexFileHeaderSize) << path;
  // Exactly 4096 bytes are cut, but never into the header: header plus 8192 bytes shrinks to
  // header plus 4096, header plus 1000 to the bare header.
  std::filesystem::resize_file(path, static_cast<uintmax_t>(std::max(nimbra::kIndexFileHeaderSize, size - 4096)));
}

void HammerlookDataFolder::FlipHeaderByte(const std::string& table) {
  const std::string path = folder_ + table + ".dat";
  // Opening for both reading and writing keeps the rest of the file and fails if it doesn't exist,
  // instead of creating one.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file.good()) << path;
  constexpr std::streamoff kOffset = 41;  // the low byte of RecordCount
  file.seekg(kOffset);
  char byte = 0;
  file.read(&byte, 1);
  // A stream must be repositioned between reading and writing, and the read has moved on by one
  // byte.
  file.seekp(kOffset);
  // Inverting changes any value, for example 2 to 253; a second call restores the original.
  byte = static_cast<char>(~byte);
  file.write(&byte, 1);
}

// Keyed by file name, so two snapshots can be compared directly to find added, removed or changed
// files. Subfolders are not entered.
std::map<std::string, std::string> HammerlookDataFolder::FileDigests() const {
  std::map<std::string, std::string> digests;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    if (entry.is_regular_file()) digests[entry.path().filename().string()] = Fnv1a(ReadAll(entry.path().string()));
  }
  return digests;
}

}  // namespace testkit
