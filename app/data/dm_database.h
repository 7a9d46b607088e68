// TDMDB: the database data module, the one place where Hammerlook's data
// lives while it runs. It owns the database component "Hammerlook" (session
// "Default", folder = the settings folder), the live queries on the seven
// tables, the in-memory tables of the search results, their descriptions,
// the category list and the downloaded pictures, the data sources the grids
// bind to, and the event handlers that give each new row its id and
// defaults and delete a watched article's descriptions with it.
//
// OpenDatabase creates missing tables from their creation scripts, upgrades
// older ones (database_schema.h), opens the standing datasets and loads the
// category cache "Categories.bin"; QryTemplates and QryWatcher stay closed
// until their folder filters open them. CloseDatabase saves the cache when
// it was downloaded in this run and closes the datasets and the database.
//
// Engine errors propagate to the caller as the engine's exception. The
// module belongs to the main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/core/database_module.h"
#include "app/data/creation_scripts.h"
#include "app/data/database_schema.h"
#include "app/data/sibling_tool_probe.h"
#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_query.h"
#include "engine/components/nimbra_table.h"
#include "platform/data/data_link.h"
#include "platform/data/mem_dataset.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/text_compare.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/ui.h"

namespace hammerlook {

struct TDMDBPorts {
  plat::Dialogs& dialogs;
  plat::Ui& ui;
  plat::Clock& clock;
  SiblingToolProbe& sibling_tool;
  // CategoriesRefreshed decides whether CloseDatabase writes the cache.
  const CategoryCacheState& categories;
};

class TDMDB final : public DatabaseModule {
 public:
  explicit TDMDB(TDMDBPorts ports, CreationScripts scripts = BuiltinCreationScripts());
  ~TDMDB() override;
  TDMDB(const TDMDB&) = delete;
  TDMDB& operator=(const TDMDB&) = delete;

  // ---- DatabaseModule ---------------------------------------------------------
  // APath: the settings folder (a trailing "/" is optional).
  void OpenDatabase(const std::string& APath) override;
  void CloseDatabase() override;
  // The folder trees: the root "Alle" (ID "", ParentId "-1"), the folders
  // below their parents in Txt order (parents matched without regard to
  // case; a NULL ParentId is a top-level folder), "Ohne Kategorie" (ID "-1")
  // last. Orphans are left out; each folder is placed at most once. Filling
  // never changes a table.
  void FillTreeWatcherCat(FolderTreeModel& ATree) override;
  void FillTreeTemplatesCat(FolderTreeModel& ATree) override;
  // "Alle" (id 0), then the level-1 categories sorted by name in German
  // order, case ignored; a row whose id is no 32-bit decimal is left out.
  void FillCbxCategories(std::vector<CategoryChoice>& ACbx) override;
  plat::TDataSource* DsrResults() override { return &FDsrResults; }
  plat::TDataSource* DsrTemplates() override { return &FDsrTemplates; }
  plat::TDataSource* DsrWatcher() override { return &FDsrWatcher; }
  void PostWatcherEdits() override;

  // ---- Lookups -----------------------------------------------------------------
  // Empties QryDescrResults, then QryResults, row by row (controls
  // disabled). Callers switch the results filter off first.
  void ClearResults();
  bool ExistsWatcherCatId(const std::string& AWatcherCatId);
  // Leaves QryWatcherFindByItemId open (and editable) on the found rows.
  bool ItemIdExistsInWatcher(const std::string& AItemId);
  // Names from the top level down joined by "/"; a missing parent or a
  // cycle ends the walk with the path built so far.
  std::string GetCategoryPath(const std::string& ACategoryId);

  // The template id whose results QryResults lets through while filtered.
  const std::string& FilterResultByTemplateId() const { return FFilterResultByTemplateId; }
  void SetFilterResultByTemplateId(const std::string& Value) { FFilterResultByTemplateId = Value; }

  // The folder the database was opened in, with a trailing "/".
  const std::string& Folder() const { return FFolder; }
  // A test hook of the upgrade (database_schema.h).
  std::function<void(UpgradeStep)> OnUpgradeStep;

  // ---- Components (declared first: destroyed last) ------------------------
  nimbra::TNIMBRADatabase Database;
  nimbra::TNIMBRAQuery QryTemplates, QryTemplatesCat, QryWatcher, QryWatcherCat, QryWatcherFindByItemId;
  nimbra::TNIMBRAQuery QryWatcherCatExistsWatcherCatId, QryWatcherDeleteWatcherCatId,
      QryTemplatesDeleteTemplatesCatId;
  nimbra::TNIMBRAQuery QryDescr, QryDescrDelete;
  plat::TMemDataSet QryResults, QryDescrResults, QryCategories, QryPictures;

 private:
  void SetUpQueries();
  void SetUpMemTables();
  void WireHandlers();
  void LoadCategoryCache();

  // Handlers.
  void QryTemplatesNewRecord(plat::TDataSet& DataSet);
  void NewGuidRecord(plat::TDataSet& DataSet, const std::string& Field);
  void QryWatcherNewRecord(plat::TDataSet& DataSet);
  void QryWatcherBeforeDelete(plat::TDataSet& DataSet);
  void QryResultsCalcFields(plat::TDataSet& DataSet);
  void QryWatcherCalcFields();
  // The name of the folder a record's field Folder names.
  void CalcWatcherCatTxtGetText(const plat::TField& Folder, std::string& Text);
  // The watch folders' names by id (ids compared without regard to case),
  // read once from the folder table and read again after a folder was
  // posted or deleted, the folder query opened or closed, or a query that
  // shows the names opened: a grid's fill costs one read of the folders,
  // not a lookup per row.
  const std::map<std::string, std::string, plat::TextLess>& FolderNames();
  // The name of the folder Id; nullptr when there is none. An id spelt as
  // the folder table spells it (as every id the program writes) is found by
  // a hash look-up, without the case-insensitive comparisons of the map.
  const std::string* FolderName(const std::string& Id);
  void ForgetFolderNames() {
    FFolderNames.reset();
    FFolderNameBySpelling.clear();
  }
  void QryResultsFilterRecord(plat::TDataSet& DataSet, bool& Accept);

  // Reads the folder rows and restores the query's position.
  void FillTree(nimbra::TNIMBRAQuery& Query, FolderTreeModel& ATree);

  TDMDBPorts FPorts;
  CreationScripts FScripts;
  std::string FFolder;
  std::string FFilterResultByTemplateId;
  plat::TDataSource FDsrTemplates, FDsrWatcher, FDsrResults;
  nimbra::TNIMBRAQuery FQryWatcherCatNames;
  std::optional<std::map<std::string, std::string, plat::TextLess>> FFolderNames;
  std::unordered_map<std::string, const std::string*> FFolderNameBySpelling;  // into FFolderNames
  std::string FFolderIdText;  // the folder id being looked up, its storage kept between rows
  plat::TField* FWatcherEndTime = nullptr;    // QryWatcher's persistent fields the countdown
  plat::TField* FWatcherCountDown = nullptr;  // is calculated from and into
};

}  // namespace hammerlook
