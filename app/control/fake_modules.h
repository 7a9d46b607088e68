// Test doubles of the module interfaces: every call goes into one shared
// call log, so a test sees the order across modules.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"

#include "app/control/app_lifecycle.h"

namespace hammerlook {

// The doubles hold this log by reference, and two of them write to it from their destructors, so a
// test must declare the log before whatever owns the modules.
struct CallLog {
  std::vector<std::string> calls;
  void Add(std::string call) { calls.push_back(std::move(call)); }
};

class FakeMarketplace final : public MarketplaceModule {
 public:
  explicit FakeMarketplace(CallLog& log) : log_(log) { log_.Add("CreateMarketplace"); }
  ~FakeMarketplace() override { log_.Add("DestroyMarketplace"); }

 private:
  CallLog& log_;
};

// Logs a call first and then lets a SkeletonDatabaseModule do the filling, so trees and choices
// get the skeleton's content without a database behind them.
class FakeDatabase final : public DatabaseModule {
 public:
  FakeDatabase(CallLog& log, bool fail_open) : log_(log), fail_open_(fail_open) {
    log_.Add("CreateDatabase");
  }
  ~FakeDatabase() override { log_.Add("DestroyDatabase"); }
  void OpenDatabase(const std::string&) override {
    log_.Add("OpenDatabase");
    // The call is logged before the throw, so a failed start still shows "OpenDatabase". With
    // fail_open the log reads CreateDatabase, OpenDatabase, and DestroyDatabase once the module is
    // released.
    if (fail_open_) throw plat::EDatabaseError("Datenbank defekt");
  }
  void CloseDatabase() override { log_.Add("CloseDatabase"); }
  void FillTreeWatcherCat(FolderTreeModel& tree) override {
    log_.Add("FillTreeWatcherCat");
    skeleton_.FillTreeWatcherCat(tree);
  }
  void FillTreeTemplatesCat(FolderTreeModel& tree) override {
    log_.Add("FillTreeTemplatesCat");
    skeleton_.FillTreeTemplatesCat(tree);
  }
  void FillCbxCategories(std::vector<CategoryChoice>& choices) override {
    log_.Add("FillCbxCategories");
    skeleton_.FillCbxCategories(choices);
  }
  // The three data sources are null and leave no log entry, so code under test must cope with
  // grids that have no source.
  plat::TDataSource* DsrResults() override { return nullptr; }
  plat::TDataSource* DsrTemplates() override { return nullptr; }
  plat::TDataSource* DsrWatcher() override { return nullptr; }
  void PostWatcherEdits() override { log_.Add("PostWatcherEdits"); }

 private:
  CallLog& log_;
  bool fail_open_;
  SkeletonDatabaseModule skeleton_;
};

// Unlike the marketplace and database doubles, this one and FakeServices do not log their creation
// or destruction; an expected call list must leave those out.
class FakeBackup final : public BackupModule {
 public:
  explicit FakeBackup(CallLog& log) : log_(log) {}
  void CheckBackUp() override { log_.Add("CheckBackUp"); }
  void BackUpDataBase() override { log_.Add("BackUpDataBase"); }

 private:
  CallLog& log_;
};

class FakeServices final : public AppServices {
 public:
  explicit FakeServices(CallLog& log) : log_(log) {}
  void SilentUpdateCheck() override { log_.Add("SilentUpdateCheck"); }
  void ManualUpdateCheck() override { log_.Add("ManualUpdateCheck"); }
  void StopPictureDownload() override { log_.Add("StopPictureDownload"); }
  void SaveSearchFormTemplate() override { log_.Add("SaveSearchFormTemplate"); }
  void CancelRunningWork() override { log_.Add("CancelRunningWork"); }

 private:
  CallLog& log_;
};

// The factories capture the log by reference, so it must outlive the returned ModuleFactory as
// well. fail_open is copied because the parameter is gone once this function returns. The doubles
// are made when a factory is called, which is when their "Create" entries appear.
inline ModuleFactory FakeModules(CallLog& log, bool fail_open = false) {
  return {[&log] { return std::make_unique<FakeMarketplace>(log); },
          [&log, fail_open] { return std::make_unique<FakeDatabase>(log, fail_open); },
          [&log](AppLifecycle&) { return std::make_unique<FakeBackup>(log); },
          [&log] { return std::make_unique<FakeServices>(log); }};
}

}  // namespace hammerlook
