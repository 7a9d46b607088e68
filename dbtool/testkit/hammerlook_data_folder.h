// Real Hammerlook data folders for tests: the seven tables made by
// Hammerlook's own data module (TDMDB.OpenDatabase), watched articles with none, one or two
// descriptions and folders written through SQL and live queries, the "_Old_"
// tables an upgrade leaves, and damage the way real damage looks (a truncated
// index file, one flipped header byte). No table file is made by hand.
//
//   testkit::HammerlookDataFolder data(user.data() + "/Velmora/Hammerlook Pro/");
//   data.AddArticles({{.id = "{A}", .end_time = EncodeDate(2017, 12, 31), .descriptions = 2}});
//
// Every call opens what it needs through a database component of its own and
// closes it again: between calls the folder holds no open file and no lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/datetime.h"

namespace testkit {

struct WatchedArticle {
  std::string id{};                         // a 38-character GUID; empty: a new one
  std::string item_id = "100200300";
  std::string title = "Artikel";
  std::optional<plat::TDateTime> end_time;  // nothing: NULL
  int descriptions = 0;                     // rows in Descr (or DescrArchive)
  std::string folder_id{};                  // WatcherCatId; empty: NULL
  bool ebay_plus = false;
};

class HammerlookDataFolder {
 public:
  // folder ends in "/"; it is made with its parents.
  explicit HammerlookDataFolder(std::string folder);
  ~HammerlookDataFolder();
  HammerlookDataFolder(const HammerlookDataFolder&) = delete;
  HammerlookDataFolder& operator=(const HammerlookDataFolder&) = delete;

  // The seven tables in the order Hammerlook creates them.
  static const std::vector<std::string>& TableNames();

  const std::string& folder() const { return folder_; }

  // Into Watcher, or into WatcherArchive and DescrArchive with archive set.
  // Descriptions read "<id> Beschreibung 1", "... 2".
  void AddArticles(const std::vector<WatchedArticle>& articles, bool archive = false);
  void AddFolder(const std::string& id, const std::string& text, const std::string& parent_id);
  void ExecSQL(const std::string& sql);

  // The Ids of a table, sorted.
  std::vector<std::string> Ids(const std::string& table);
  // "<WatcherId>|<Descr>" of Descr or DescrArchive, sorted.
  std::vector<std::string> Descriptions(const std::string& table);
  // One field of the row with that Id, as text ("NULL" when null).
  std::string Value(const std::string& table, const std::string& id, const std::string& field);

  // "Watcher_Old_1" and "Watcher_Old_2": twice an older Watcher (version 5)
  // in place of the table, upgraded by Hammerlook's data module.
  void LeaveOldTables();
  // The table's index file cut to its header page.
  void TruncateIndex(const std::string& table);
  // One byte of the table's data file header inverted.
  void FlipHeaderByte(const std::string& table);

  // Every regular file of the folder with a digest of its bytes.
  std::map<std::string, std::string> FileDigests() const;

 private:
  void CreateTables();

  std::string folder_;
  std::string database_name_;
};

// A new GUID in its braced form.
std::string NewArticleId();

}  // namespace testkit
