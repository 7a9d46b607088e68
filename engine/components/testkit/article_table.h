// The dataset tests' fixture table and the database it lives in.
//
// "Artikel" (names and texts as stored, cp1252):
//   1 Id      integer            primary index, unique
//   2 Name    string(40)         index "ByName", case-insensitive;
//                                description "Bezeichnung der Größe"
//   3 Code    CHAR(10)
//   4 Preis   float
//   5 Stand   timestamp
//   6 Aktiv   boolean
//   7 Notiz   memo BLOB
//   8 Bild    graphic BLOB
//   9 Menge   integer            DEFAULT 5
//  10 Intern  string(8)          hidden
//
//   testkit::ArticleDatabase db;            // a temporary folder, opened
//   db.CreateArticles();                    // the empty table
//   testkit::CursorDataSet ds(db.Directory(), {.TableName = "Artikel"});
//
// The database is opened on the process's engine object (GetEngine()) unless
// another engine object is given.
#pragma once

#include <memory>
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/data_table.h"

namespace testkit {

class TempDir;
class TestDatabase;

class ArticleDatabase {
 public:
  // Folder: a folder to use (must exist); empty: a temporary one. Engine:
  // the engine object to open it on (a forked child's own); none: GetEngine().
  explicit ArticleDatabase(const std::string& Folder = {}, nimbra::TDataEngine* Engine = nullptr);
  ~ArticleDatabase();

  nimbra::TDataDirectory& Directory() const;
  nimbra::TDataSession& Session() const;
  const std::string& Folder() const { return folder_; }
  // Creates the table named Name (engine text, cp1252) on the fixture's
  // layout, with no records.
  void CreateArticles(const std::string& Name = "Artikel");
  // The table's definition, for tests that vary it.
  static nimbra::TDataTableDefinition ArticleDefinition();
  void CreateTable(const std::string& Name, const nimbra::TDataTableDefinition& Definition);

 private:
  std::unique_ptr<TempDir> dir_;
  std::string folder_;
  std::unique_ptr<TestDatabase> db_;
};

}  // namespace testkit
