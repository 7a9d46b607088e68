/*
 * Sets up the database the dataset tests run on and creates tables in it. The constructor settles
 * the folder first, a temporary one of its own or the caller's, and then opens a TestDatabase
 * there, whose directory and session the accessors hand out. ArticleDefinition returns its
 * definition by value, so a test can change fields before passing it to CreateTable, which closes
 * the new table again at once.
 */
#include "engine/components/testkit/article_table.h"

#include "engine/core/get_engine.h"
#include "engine/util/field_type_codes.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace testkit {

using namespace nimbra;

ArticleDatabase::ArticleDatabase(const std::string& Folder, TDataEngine* Engine) {
  if (Folder.empty()) {
    dir_ = std::make_unique<TempDir>();
    folder_ = dir_->path();
  } else {
    folder_ = Folder;
  }
  db_ = std::make_unique<TestDatabase>(Engine ? *Engine : GetEngine(), folder_);
}

// Defined here because TempDir and TestDatabase are complete types only in this file. The database
// goes while dir_ still exists, since it was opened on that folder.
ArticleDatabase::~ArticleDatabase() { db_.reset(); }

TDataDirectory& ArticleDatabase::Directory() const { return db_->Directory(); }
TDataSession& ArticleDatabase::Session() const { return db_->Session(); }

TDataTableDefinition ArticleDatabase::ArticleDefinition() {
  TableSpec spec{.Name = "Artikel",
                 .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                            {.Name = "Name", .Length = 40},
                            {.Name = "Code", .SubType = kSubTypeFixedChar, .Length = 10},
                            {.Name = "Preis", .DataType = kTypeFloat},
                            {.Name = "Stand", .DataType = kTypeTimeStamp},
                            {.Name = "Aktiv", .DataType = kTypeBoolean},
                            {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo},
                            {.Name = "Bild", .DataType = kTypeBlob, .SubType = kSubTypeGraphic},
                            {.Name = "Menge", .DataType = kTypeInteger, .Default = "5"},
                            {.Name = "Intern", .Length = 8}},
                 .Primary = IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
                 .Secondary = {IndexSpec{.Name = "ByName", .Fields = {"Name"}, .CaseInsensitive = true}}};
  TDataTableDefinition definition = TableDefinition(spec);
  // cp1252 bytes: F6 is "ö" and DF is "ß". The literal is split before the "e", which the hex
  // escape would otherwise swallow as a further digit.
  definition.FieldDefinitions[1].Description = "Bezeichnung der Gr\xF6\xDF" "e";
  // Indexes start at 0, so 9 is the tenth field, "Intern", and 1 above is "Name".
  definition.FieldDefinitions[9].Hidden = true;
  return definition;
}

void ArticleDatabase::CreateTable(const std::string& Name, const TDataTableDefinition& Definition) {
  TDataTable* table = Directory().CreateDataTable(Name, Definition, false, false, false);
  Directory().CloseDataTable(table, false, false, false, false);
}

void ArticleDatabase::CreateArticles(const std::string& Name) { CreateTable(Name, ArticleDefinition()); }

}  // namespace testkit
