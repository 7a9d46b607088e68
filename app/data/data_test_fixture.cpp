#include "app/data/data_test_fixture.h"

#include <filesystem>

namespace hammerlook {

DataModuleTest::DataModuleTest() : folder_(dir_.path() + "/settings/"), user_(dir_.path() + "/user") {
  std::filesystem::create_directories(folder_);
}

DataModuleTest::~DataModuleTest() {
  if (db) {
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
  return query.IsEmpty() ? std::string() : query.FieldByName(field).AsString();
}

const std::string& BuiltinScript(const std::string& table) {
  for (const CreationScript& script : BuiltinCreationScripts()) {
    if (script.table == table) return script.text;
  }
  static const std::string none;
  return none;
}

}  // namespace hammerlook
