/*
 * Holds the program's database, its queries and its in-memory tables, and ties them together with
 * event handlers. The constructor sets up SQL, fields and handlers without opening anything;
 * OpenDatabase then brings the tables up to date before it opens the folder queries and loads the
 * cached categories. New rows get their ids and defaults from the handlers, which also compute
 * countdowns and folder names for display. Folder names come from a cache that is dropped whenever
 * the folder query changes. CloseDatabase saves refreshed categories and closes the datasets ahead
 * of the database.
 */
#include "app/data/dm_database.h"

#include <filesystem>
#include <unordered_set>

#include "app/core/vlm_globals.h"
#include "app/data/category_choices.h"
#include "app/data/controls_disabled.h"
#include "app/data/field_lists.h"
#include "app/data/folder_tree_fill.h"
#include "engine/components/global_components.h"
#include "engine/components/nimbra_session.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/text_compare.h"

namespace hammerlook {
namespace {

// Database and queries find each other by this name alone, so both sides have to use the same
// constant.
constexpr const char* kDatabaseName = "Hammerlook";
constexpr const char* kCategoryCacheFile = "Categories.bin";
// The countdown is shown as a date-time 5000 days ahead of the remaining
// time, so that a negative remainder still reads as a valid date.
constexpr double kCountDownOffset = 5000;

using plat::SameText;

// Equal when of equal length and equal with only the letters a to z folded.
bool SameTemplateId(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Works on single bytes: "{ab1}" equals "{AB1}", while bytes outside a to z, such as those of
    // umlauts, have to match exactly.
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// A NULL ParentId (a top-level folder: the engine stores "" as NULL) reads "".
std::string NullableText(const plat::TField& field) { return field.IsNull() ? std::string() : field.AsString(); }

// Only stores the settings; nothing is opened or run here. Live asks for a result whose rows can
// be edited, so the lookups and the UPDATE and DELETE statements pass false.
void SetQuery(nimbra::TNIMBRAQuery& Query, const std::string& SQL, bool Live) {
  Query.SetDatabaseName(kDatabaseName);
  Query.SetSQL(SQL);
  Query.SetRequestLive(Live);
}

}  // namespace

// The order matters: WireHandlers looks up fields by name, and these exist only after the two
// set-up methods have created them.
TDMDB::TDMDB(TDMDBPorts ports, CreationScripts scripts) : FPorts(ports), FScripts(std::move(scripts)) {
  Database.SetDatabaseName(kDatabaseName);
  Database.SetSessionName("Default");
  SetUpQueries();
  SetUpMemTables();
  WireHandlers();
  FDsrTemplates.SetDataSet(&QryTemplates);
  FDsrWatcher.SetDataSet(&QryWatcher);
  FDsrResults.SetDataSet(&QryResults);
}

// Detaches the data sources while the datasets still exist, so that none of them refers to a
// dataset already destroyed.
TDMDB::~TDMDB() {
  FDsrTemplates.SetDataSet(nullptr);
  FDsrWatcher.SetDataSet(nullptr);
  FDsrResults.SetDataSet(nullptr);
}

void TDMDB::SetUpQueries() {
  SetQuery(QryTemplates, "SELECT * FROM Templates", true);
  SetQuery(QryTemplatesCat, "SELECT * FROM TemplatesCat\nORDER BY Txt", true);
  SetQuery(QryWatcher, "SELECT * FROM Watcher", true);
  SetQuery(QryWatcherCat, "SELECT * FROM WatcherCat\nORDER BY Txt", true);
  // Gets no persistent fields below, unlike the main queries, so its columns are those the table
  // has when the query opens.
  SetQuery(QryWatcherFindByItemId, "SELECT * FROM Watcher\nWHERE ItemId=:ItemId", true);
  SetQuery(QryWatcherCatExistsWatcherCatId, "SELECT Id FROM WatcherCat WHERE Id=:Id", false);
  SetQuery(FQryWatcherCatNames, "SELECT Id, Txt FROM WatcherCat", false);
  // Takes the watched items out of a folder by setting their folder to NULL; the items themselves
  // stay. The next statement does the same for templates.
  SetQuery(QryWatcherDeleteWatcherCatId, "UPDATE Watcher\nSET WatcherCatId=NULL\nWHERE WatchercatId=:WatcherCatId",
           false);
  SetQuery(QryTemplatesDeleteTemplatesCatId,
           "UPDATE Templates\nSET TemplatesCatId=NULL\nWHERE TemplatesCatId=:TemplatesCatId", false);
  SetQuery(QryDescr, "SELECT * FROM Descr\nWHERE WatcherId=:WatcherId", true);
  SetQuery(QryDescrDelete, "DELETE FROM Descr\nWHERE WatcherId=:WatcherId", false);
  QryDescr.ParamByName("WatcherId").SetDataType(plat::ftString);
  QryDescrDelete.ParamByName("WatcherId").SetDataType(plat::ftString);
  // Fields created here exist before the query is opened, which lets handlers be attached to them
  // in the constructor.
  CreatePersistentFields(QryTemplates, TemplatesFields());
  CreatePersistentFields(QryTemplatesCat, TemplatesCatFields());
  CreatePersistentFields(QryWatcher, WatcherFields());
  CreatePersistentFields(QryWatcherCat, WatcherCatFields());
  CreatePersistentFields(QryDescr, DescrFields());
}

// These tables live in memory and have no SQL, so the field lists alone define their columns. Each
// is kept in the order of one field.
void TDMDB::SetUpMemTables() {
  CreatePersistentFields(QryResults, ResultsFields());
  CreatePersistentFields(QryDescrResults, DescrResultsFields());
  CreatePersistentFields(QryCategories, CategoriesFields());
  CreatePersistentFields(QryPictures, PicturesFields());
  QryResults.SetSortedField("ItemId");
  QryDescrResults.SetSortedField("ResultsId");
  QryCategories.SetSortedField("CategoryId");
  QryPictures.SetSortedField("Nr");
}

void TDMDB::WireHandlers() {
  QryTemplates.OnNewRecord = [this](plat::TDataSet& ds) { QryTemplatesNewRecord(ds); };
  QryTemplatesCat.OnNewRecord = [this](plat::TDataSet& ds) { NewGuidRecord(ds, "Id"); };
  QryWatcherCat.OnNewRecord = [this](plat::TDataSet& ds) { NewGuidRecord(ds, "Id"); };
  QryDescr.OnNewRecord = [this](plat::TDataSet& ds) { NewGuidRecord(ds, "Id"); };
  QryResults.OnNewRecord = [this](plat::TDataSet& ds) { NewGuidRecord(ds, "Id"); };
  QryWatcher.OnNewRecord = [this](plat::TDataSet& ds) { QryWatcherNewRecord(ds); };
  // The lookup query reads the same table as QryWatcher, so a row added through it needs the same
  // id and defaults.
  QryWatcherFindByItemId.OnNewRecord = [this](plat::TDataSet& ds) { QryWatcherNewRecord(ds); };
  QryWatcher.BeforeDelete = [this](plat::TDataSet& ds) { QryWatcherBeforeDelete(ds); };
  // The countdown is calculated row by row, so its two fields are looked up once and kept as
  // pointers. They stay valid only as long as the persistent fields are not created again.
  FWatcherEndTime = &QryWatcher.FieldByName("EndTime");
  FWatcherCountDown = &QryWatcher.FieldByName("CalcCountDown");
  QryWatcher.OnCalcFields = [this](plat::TDataSet&) { QryWatcherCalcFields(); };
  QryResults.OnCalcFields = [this](plat::TDataSet& ds) { QryResultsCalcFields(ds); };
  QryResults.SetOnFilterRecord([this](plat::TDataSet& ds, bool& accept) { QryResultsFilterRecord(ds, accept); });
  // Each query's text handler captures that query's own folder field, so the name shown belongs to
  // the row of the query being displayed.
  for (nimbra::TNIMBRAQuery* query : {&QryTemplates, &QryWatcher}) {
    plat::TField& folder = query->FieldByName("WatcherCatId");
    query->FieldByName("CalcWatcherCatTxt").OnGetText = [this, &folder](plat::TField&, std::string& text, bool) {
      CalcWatcherCatTxtGetText(folder, text);
    };
  }
  // The cached names become stale when folders are posted or deleted, or when the folder query
  // opens or closes. They are also dropped before the item and template queries open, so a reload
  // reads current names.
  auto forget_folder_names = [this](plat::TDataSet&) { ForgetFolderNames(); };
  for (plat::TDataSetNotifyEvent* event : {&QryWatcherCat.AfterOpen, &QryWatcherCat.AfterClose,
                                           &QryWatcherCat.AfterPost, &QryWatcherCat.AfterDelete,
                                           &QryWatcher.BeforeOpen, &QryTemplates.BeforeOpen}) {
    *event = forget_folder_names;
  }
}

// ---- Opening and closing ------------------------------------------------------------

void TDMDB::OpenDatabase(const std::string& APath) {
  // File names are appended directly to FFolder later on, so it has to end in a separator.
  FFolder = AppendBackslash(APath);
  Database.SetDirectory(FFolder);
  nimbra::UseProgramCacheBudget();
  nimbra::GlobalSession().SetPrivateDir(GetTempFolderPath());
  Database.Open();
  DatabaseSchema schema(kDatabaseName, {FPorts.dialogs, FPorts.ui, FPorts.sibling_tool, &OnUpgradeStep});
  // All tables are checked and upgraded before any query opens, because an upgrade renames tables
  // and an open query would be holding one of them.
  for (const CreationScript& script : FScripts) schema.PrepareTable(script);
  // QryWatcher and QryTemplates are not opened here, though CloseDatabase closes them.
  QryWatcherCat.Open();
  QryTemplatesCat.Open();
  QryResults.Open();
  QryDescrResults.Open();
  QryCategories.Open();
  // Comes last because it fills QryCategories, which has been opened just before.
  LoadCategoryCache();
}

void TDMDB::LoadCategoryCache() {
  const std::string path = FFolder + kCategoryCacheFile;
  std::error_code ec;
  // With the error code passed in, a path that cannot be examined counts as no file instead of
  // throwing.
  if (!std::filesystem::is_regular_file(path, ec)) return;
  // A damaged, truncated or foreign file counts as missing: the loader
  // refuses it without touching the rows, and the file stays until a
  // download replaces it.
  try {
    QryCategories.LoadFromFile(path);
  } catch (const plat::Exception&) {
  }
}

void TDMDB::CloseDatabase() {
  // Writes the cache only after a refresh, and never from an empty table, so a cache file that is
  // still useful is not replaced by one without rows. This has to happen while the rows are still
  // in memory.
  if (FPorts.categories.CategoriesRefreshed && QryCategories.Active() && QryCategories.RecordCount() > 0) {
    QryCategories.SaveToFile(FFolder + kCategoryCacheFile);
  }
  QryResults.Close();
  QryDescrResults.Close();
  QryTemplates.Close();
  QryWatcher.Close();
  QryWatcherCat.Close();
  QryTemplatesCat.Close();
  Database.Close();
}

void TDMDB::PostWatcherEdits() {
  // Post is only allowed while a row is being edited or inserted; in every other state, also when
  // the query is closed, there is nothing to do.
  if (QryWatcher.State() == plat::dsEdit || QryWatcher.State() == plat::dsInsert) QryWatcher.Post();
}

// ---- Handlers --------------------------------------------------------------------------

void TDMDB::QryTemplatesNewRecord(plat::TDataSet& DataSet) {
  DataSet.FieldByName("Id").SetAsString(NewGuidString());
  // Generated folder ids are GUIDs, so "-1" matches none of them and the new row starts outside
  // every generated folder.
  DataSet.FieldByName("TemplatesCatId").SetAsString("-1");
}

void TDMDB::NewGuidRecord(plat::TDataSet& DataSet, const std::string& Field) {
  DataSet.FieldByName(Field).SetAsString(NewGuidString());
}

void TDMDB::QryWatcherNewRecord(plat::TDataSet& DataSet) {
  DataSet.FieldByName("Id").SetAsString(NewGuidString());
  // As with templates, "-1" is the id of no generated folder, so the folder column of a new row
  // shows no name.
  DataSet.FieldByName("WatcherCatId").SetAsString("-1");
  DataSet.FieldByName("Plattform").SetAsString("EBAY-DE");
}

void TDMDB::QryWatcherBeforeDelete(plat::TDataSet& DataSet) {
  // Removes the descriptions belonging to the item. It runs before the delete because the row's Id
  // is still readable then.
  QryDescrDelete.ParamByName("WatcherId").SetAsString(DataSet.FieldByName("Id").AsString());
  QryDescrDelete.ExecSQL();
}

void TDMDB::QryResultsCalcFields(plat::TDataSet& DataSet) {
  // Dates count in days: with 12 hours left the field holds 5000.5, and one day after the end it
  // holds 4999.
  DataSet.FieldByName("CalcCountDown")
      .SetAsDateTime(DataSet.FieldByName("EndTime").AsDateTime() - FPorts.clock.NowLocal() + kCountDownOffset);
}

void TDMDB::QryWatcherCalcFields() {
  double end_time = 0;
  // A row without an end time keeps its countdown field unset, instead of showing a huge negative
  // remainder.
  if (!FWatcherEndTime->GetAsDateTime(end_time)) return;
  FWatcherCountDown->SetAsDateTime(end_time - FPorts.clock.NowLocal() + kCountDownOffset);
}

// The folder's name without moving QryWatcherCat: a grid reload can read
// display texts in the middle of an operation on the folder query.
void TDMDB::CalcWatcherCatTxtGetText(const plat::TField& Folder, std::string& Text) {
  // Cleared first, so that a closed folder query, a row without a folder and an unknown folder all
  // show an empty text.
  Text.clear();
  if (!QryWatcherCat.Active() || !Folder.GetAsString(FFolderIdText)) return;
  if (const std::string* name = FolderName(FFolderIdText)) Text = *name;
}

// Looks for the exact spelling first and falls back to the slower comparison of the ordered map.
// The result points into the cached names and is valid only until they are dropped; the same goes
// for the pointers in FFolderNameBySpelling, so neither cache may outlive the other.
const std::string* TDMDB::FolderName(const std::string& Id) {
  const auto& names = FolderNames();
  if (FFolderNameBySpelling.empty())
    for (const auto& [id, name] : names) FFolderNameBySpelling.emplace(id, &name);
  if (auto exact = FFolderNameBySpelling.find(Id); exact != FFolderNameBySpelling.end()) return exact->second;
  // Reached when the id is not stored in exactly this spelling; TextLess then decides whether
  // another spelling counts as the same id.
  const auto found = names.find(Id);
  return found == names.end() ? nullptr : &found->second;
}

const std::map<std::string, std::string, plat::TextLess>& TDMDB::FolderNames() {
  if (FFolderNames) return *FFolderNames;
  // Filled locally and moved into the cache only when complete, so a read that fails half-way
  // leaves no partial list behind.
  std::map<std::string, std::string, plat::TextLess> names;
  FQryWatcherCatNames.Open();
  try {
    for (; !FQryWatcherCatNames.Eof(); FQryWatcherCatNames.Next()) {
      // If two ids count as equal under TextLess, the name read first is kept.
      names.emplace(FQryWatcherCatNames.FieldByName("Id").AsString(), FQryWatcherCatNames.FieldByName("Txt").AsString());
    }
  } catch (...) {
    // Closes the query before passing the error on, so the next call can open it again from the
    // first row.
    FQryWatcherCatNames.Close();
    throw;
  }
  FQryWatcherCatNames.Close();
  return FFolderNames.emplace(std::move(names));
}

void TDMDB::QryResultsFilterRecord(plat::TDataSet& DataSet, bool& Accept) {
  // A result without a template id reads as an empty text and so passes only when the filter is
  // empty too.
  Accept = SameTemplateId(NullableText(DataSet.FieldByName("TemplateId")), FFilterResultByTemplateId);
}

// ---- Lookups -----------------------------------------------------------------------------

void TDMDB::ClearResults() {
  // The descriptions go before the results they belong to. Rows are deleted one at a time until
  // the count is zero, with attached controls kept quiet meanwhile.
  for (plat::TMemDataSet* table : {&QryDescrResults, &QryResults}) {
    ControlsDisabled quiet(*table);
    while (table->RecordCount() > 0) table->Delete();
  }
}

bool TDMDB::ExistsWatcherCatId(const std::string& AWatcherCatId) {
  // Closed first so that the new parameter value takes effect, and closed again at the end, as
  // only the count is needed.
  QryWatcherCatExistsWatcherCatId.Close();
  QryWatcherCatExistsWatcherCatId.ParamByName("Id").SetAsString(AWatcherCatId);
  QryWatcherCatExistsWatcherCatId.Open();
  const bool exists = QryWatcherCatExistsWatcherCatId.RecordCount() > 0;
  QryWatcherCatExistsWatcherCatId.Close();
  return exists;
}

bool TDMDB::ItemIdExistsInWatcher(const std::string& AItemId) {
  QryWatcherFindByItemId.Close();
  QryWatcherFindByItemId.ParamByName("ItemId").SetAsString(AItemId);
  QryWatcherFindByItemId.Open();
  // Unlike the folder lookup, this query stays open after the call, so the matching row can still
  // be read from it; the next call closes it.
  return QryWatcherFindByItemId.RecordCount() > 0;
}

std::string TDMDB::GetCategoryPath(const std::string& ACategoryId) {
  std::string path, id = ACategoryId;
  // Remembers the ids already followed, so parents that form a circle, such as A to B and back to
  // A, end the walk instead of repeating it for ever.
  std::unordered_set<std::string> visited;
  while (visited.insert(id).second && QryCategories.Locate("CategoryId", plat::Variant(id), {})) {
    const std::string name = QryCategories.FieldByName("Name").AsString();
    // Walks upwards and puts each parent in front. If 30 "Objektive" has parent 20 "Foto", and 20
    // is its own parent, the path grows from "Objektive" to "Foto/Objektive" and stops there. An
    // unknown id gives an empty path. The walk moves the current row of QryCategories.
    path = path.empty() ? name : name + "/" + path;
    const std::string own_id = QryCategories.FieldByName("CategoryId").AsString();
    id = NullableText(QryCategories.FieldByName("ParentId"));
    if (SameText(id, own_id)) break;
  }
  return path;
}

void TDMDB::FillCbxCategories(std::vector<CategoryChoice>& ACbx) {
  std::vector<CategoryRow> top_level;
  if (QryCategories.Active()) {
    for (QryCategories.First(); !QryCategories.Eof(); QryCategories.Next()) {
      // Only top-level categories are offered. When the table is closed the list stays empty, but
      // CategoryChoices is still called with it.
      if (QryCategories.FieldByName("CategoryLevel").AsInteger() != 1) continue;
      top_level.push_back({QryCategories.FieldByName("CategoryId").AsString(), QryCategories.FieldByName("Name").AsString()});
    }
  }
  ACbx = CategoryChoices(top_level);
}

void TDMDB::FillTree(nimbra::TNIMBRAQuery& Query, FolderTreeModel& ATree) {
  std::vector<TFolderItem> folders;
  if (Query.Active()) {
    // The folder query may be in use elsewhere, so its current row is remembered and restored
    // after the pass, provided the bookmark is still valid.
    const plat::TBookmark position = Query.Bookmark();
    for (Query.First(); !Query.Eof(); Query.Next()) {
      folders.push_back({NullableText(Query.FieldByName("Id")), NullableText(Query.FieldByName("ParentId")),
                         NullableText(Query.FieldByName("Txt"))});
    }
    if (!position.empty() && Query.BookmarkValid(position)) Query.GotoBookmark(position);
  }
  // The folders arrive in the order of the query, which sorts by Txt. A closed query hands over an
  // empty list.
  FillFolderTree(folders, ATree);
}

void TDMDB::FillTreeWatcherCat(FolderTreeModel& ATree) { FillTree(QryWatcherCat, ATree); }

void TDMDB::FillTreeTemplatesCat(FolderTreeModel& ATree) { FillTree(QryTemplatesCat, ATree); }

}  // namespace hammerlook
