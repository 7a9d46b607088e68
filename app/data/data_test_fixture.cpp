/*
 * Implements the fixture that runs the data module against real table files in a temporary folder.
 * Open and Close manage the module, and Exec and Select reach its database by the name
 * "Hammerlook" while it is open. Seed, SeedWatcherRows, TableVersion and Rows instead open the
 * same folder under the name "Seed" for the length of one call, so they belong before Open or
 * after Close.
 */
#include "app/data/data_test_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "testkit/build_path.h"
#include "testkit/temp_dir.h"

namespace hammerlook {

// Settings and user folders are siblings below the temporary folder, so FolderFiles sees nothing
// of the user's files.
DataModuleTest::DataModuleTest() : folder_(dir_.path() + "/settings/"), user_(dir_.path() + "/user") {
  std::filesystem::create_directories(folder_);
}

DataModuleTest::~DataModuleTest() {
  if (db) {
    // A test that ended early may leave the module open. An exception leaving a destructor would
    // end the whole test program, so errors of closing are dropped here.
    try {
      db->CloseDatabase();
    } catch (...) {
    }
    db.reset();
  }
}

std::unique_ptr<TDMDB> DataModuleTest::MakeModule(CreationScripts scripts) {
  return std::make_unique<TDMDB>(TDMDBPorts{dialogs_, ui_, clock_, probe_, categories_}, std::move(scripts));
}

TDMDB& DataModuleTest::Open(CreationScripts scripts) {
  db = MakeModule(std::move(scripts));
  db->OpenDatabase(folder_);
  return *db;
}

// Needs a module made by Open. The reset leaves `db` empty, so the destructor does not close it a
// second time.
void DataModuleTest::Close() {
  db->CloseDatabase();
  db.reset();
}

void DataModuleTest::Exec(const std::string& sql) {
  nimbra::TNIMBRAQuery query;
  query.SetDatabaseName("Hammerlook");
  query.SetSQL(sql);
  query.ExecSQL();
}

std::string DataModuleTest::Select(const std::string& sql, const std::string& field) {
  nimbra::TNIMBRAQuery query;
  query.SetDatabaseName("Hammerlook");
  query.SetSQL(sql);
  query.Open();
  // A SELECT without rows gives "" as well, so the result does not tell a missing row from an
  // empty value.
  return query.IsEmpty() ? std::string() : query.FieldByName(field).AsString();
}

namespace {

// The database lives just as long as the call. Queries and tables must be locals of `body`, so
// that they are gone before the database they name.
template <typename Body>
void WithSeedDatabase(const std::string& folder, Body body) {
  nimbra::TNIMBRADatabase database;
  database.SetDatabaseName("Seed");
  database.SetDirectory(folder);
  database.Open();
  body();
}

}  // namespace

void DataModuleTest::Seed(const std::string& sql) {
  WithSeedDatabase(folder_, [&] {
    nimbra::TNIMBRAQuery query;
    query.SetDatabaseName("Seed");
    query.SetSQL(sql);
    query.ExecSQL();
  });
}

void DataModuleTest::SeedWatcherRows(int count, bool obsolete) {
  WithSeedDatabase(folder_, [&] {
    nimbra::TNIMBRAQuery query;
    query.SetDatabaseName("Seed");
    // Column and parameter lists grow together, so the statement stays valid with and without
    // Obsolet.
    query.SetSQL(std::string("INSERT INTO Watcher (Id, ItemId, Title") + (obsolete ? ", Obsolet" : "") +
                 ") VALUES (:Id, :ItemId, :Title" + (obsolete ? ", :Obsolet" : "") + ")");
    // One statement serves all rows; each pass sets every parameter anew before it runs.
    for (int n = 1; n <= count; ++n) {
      query.ParamByName("Id").SetAsString("{W" + std::to_string(n) + "}");
      query.ParamByName("ItemId").SetAsString(std::to_string(n));
      query.ParamByName("Title").SetAsString("Artikel " + std::to_string(n));
      if (obsolete) query.ParamByName("Obsolet").SetAsString("alt");
      query.ExecSQL();
    }
  });
}

int DataModuleTest::TableVersion(const std::string& table) {
  int version = 0;
  WithSeedDatabase(folder_, [&] {
    nimbra::TNIMBRATable t;
    t.SetDatabaseName("Seed");
    t.SetTableName(table);
    if (t.Exists()) version = t.UserMajorVersion();
  });
  return version;
}

std::vector<std::string> DataModuleTest::Rows(const std::string& table, const std::string& field) {
  std::vector<std::string> rows;
  WithSeedDatabase(folder_, [&] {
    nimbra::TNIMBRAQuery query;
    query.SetDatabaseName("Seed");
    // The ids sort as text, so with ten or more seeded rows "{W10}" comes before "{W2}".
    query.SetSQL("SELECT * FROM " + table + " ORDER BY Id");
    query.Open();
    for (; !query.Eof(); query.Next()) {
      const plat::TField& value = query.FieldByName(field);
      // NULL is spelled out to keep it apart from an empty text: "{W1}|NULL" against "{W1}|".
      rows.push_back(query.FieldByName("Id").AsString() + "|" + (value.IsNull() ? "NULL" : value.AsString()));
    }
  });
  return rows;
}

std::vector<std::string> DataModuleTest::FolderFiles() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) names.push_back(entry.path().filename());
  // A directory iterator promises no order, so the names are sorted to make comparisons
  // repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string TestScript(const std::string& file) {
  return testkit::ReadFile(testkit::BuildPath("HAMMERLOOK_DATA_TESTDATA") + "/" + file);
}

const std::string& BuiltinScript(const std::string& table) {
  for (const CreationScript& script : BuiltinCreationScripts()) {
    if (script.table == table) return script.text;
  }
  // An unknown table name gives an empty text; it is static so that the returned reference stays
  // valid.
  static const std::string none;
  return none;
}

}  // namespace hammerlook
