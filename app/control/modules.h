// The narrow interfaces through which the shell reaches the data modules and
// the later parts of the program. Each is implemented by its own part; the
// skeletons here stand in until then.
#pragma once

#include <string>
#include <vector>

#include "app/core/database_module.h"
#include "app/core/marketplace_module.h"

namespace hammerlook {

// TDM: the backup.
class BackupModule {
 public:
  virtual ~BackupModule() = default;
  virtual void CheckBackUp() = 0;
  virtual void BackUpDataBase() = 0;
};

// Entry points of later parts that the frame calls.
class AppServices {
 public:
  virtual ~AppServices() = default;
  virtual void SilentUpdateCheck() = 0;
  virtual void ManualUpdateCheck() = 0;
  virtual void StopPictureDownload() = 0;
  virtual void SaveSearchFormTemplate() = 0;
  virtual void CancelRunningWork() = 0;
};

// Stand-ins: open nothing; each tree gets "Alle" and "Ohne Kategorie", the
// category list "Alle"; the data sources stay unbound.
class SkeletonDatabaseModule : public DatabaseModule {
 public:
  void OpenDatabase(const std::string&) override {}
  void CloseDatabase() override {}
  void FillTreeWatcherCat(FolderTreeModel& tree) override { FillTree(tree); }
  void FillTreeTemplatesCat(FolderTreeModel& tree) override { FillTree(tree); }
  void FillCbxCategories(std::vector<CategoryChoice>& choices) override { choices = {{"Alle", 0}}; }
  plat::TDataSource* DsrResults() override { return nullptr; }
  plat::TDataSource* DsrTemplates() override { return nullptr; }
  plat::TDataSource* DsrWatcher() override { return nullptr; }
  void PostWatcherEdits() override {}

 private:
  static void FillTree(FolderTreeModel& tree) {
    tree.Clear();
    tree.Add({"", "-1", "Alle"}, 0);
    tree.Add({"-1", "", "Ohne Kategorie"}, 0);
  }
};

class SkeletonBackupModule final : public BackupModule {
 public:
  void CheckBackUp() override {}
  void BackUpDataBase() override {}
};

class SkeletonAppServices final : public AppServices {
 public:
  void SilentUpdateCheck() override {}
  void ManualUpdateCheck() override {}
  void StopPictureDownload() override {}
  void SaveSearchFormTemplate() override {}
  void CancelRunningWork() override {}
};

}  // namespace hammerlook
