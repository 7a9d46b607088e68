// The real main window on the program's own data modules, offscreen: the
// database data module in a fresh settings folder, TDMeBay on the fake
// marketplace with the Qt dispatcher, fake dialogs, shell, cursor and clock.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <memory>

#include "app/data/dm_database.h"
#include "app/data/dm_ebay.h"
#include "app/qt/frm_main.h"
#include "marketplace/trading/marketplace_client.h"
#include "platform/ui/qt/qt_dispatcher.h"
#include "platform/ui/qt/test_application.h"
#include "testkit/fake_clock.h"
#include "testkit/fake_dialogs.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "tools/fake-marketplace/fake_marketplace.h"

namespace hammerlook {

// Each test gets its own folder, marketplace and application, but the window is only constructed
// here: a test calls Show() to create and display it.
class ProgramWindowTest : public testing::Test {
 protected:
  ProgramWindowTest() : user_(dir_.path()) {
    plat::TestApplication();
    market::StartMarketplaceClient();
    market_.Start();
    std::filesystem::create_directories(dir_.path() + "/prog");
    ModuleFactory modules = ModuleFactory::Program();
    modules.marketplace = [this]() -> std::unique_ptr<MarketplaceModule> {
      return std::make_unique<TDMeBay>(dispatcher_, dialogs_,
                                       MarketplaceAddresses{market_.TradingUrl(), market_.FindingUrl(),
                                                            market_.PictureServiceUrl()});
    };
    modules.database = [this]() -> std::unique_ptr<DatabaseModule> {
      // This runs later, when the application asks for its database. It reads app_, which is
      // assigned only below, so it must not be called while AppLifecycle is still being
      // constructed.
      return std::make_unique<TDMDB>(TDMDBPorts{dialogs_, ui_, clock_, probe_, app_->settings().categories});
    };
    app_ = std::make_unique<AppLifecycle>(AppPorts{dialogs_, shell_, ui_, clock_}, std::move(modules),
                                          dir_.path() + "/prog/");
    app_->CloseDispatcher = [this] { dispatcher_.close(); };
    window_ = std::make_unique<TFrmMain>(*app_, shell_, dir_.path() + "/prog/hammerlook");
    window_->SetDispatcher(&dispatcher_);
  }
  // The window refers to the application and the dispatcher, so it is closed and destroyed first,
  // while both still exist and the marketplace still answers.
  ~ProgramWindowTest() override {
    if (window_->isVisible()) window_->close();
    window_.reset();
    market_.Stop();
  }

  void Show() {
    window_->Create();
    window_->show();
    QApplication::processEvents();
  }
  // Call this only once the application has made its database module; before that there is nothing
  // to dereference.
  TDMDB& Db() { return *dynamic_cast<TDMDB*>(app_->database()); }

  // A fixed answer keeps the tests independent of what else runs on the machine.
  class NoSiblingTool final : public SiblingToolProbe {
   public:
    bool IsSiblingToolRunning() override { return false; }
  };

  // Declared first because user_ takes its path, and so destroyed last, after everything that uses
  // the folder.
  testkit::TempDir dir_;
  testkit::ScopedUserDirs user_;
  testkit::FakeClock clock_;
  testkit::FakeDialogs dialogs_;
  testkit::FakeShell shell_;
  testkit::FakeUi ui_;
  NoSiblingTool probe_;
  fake::FakeMarketplace market_{3};
  // An exception that escapes a completion fails the test instead of being lost in the event loop.
  plat::QtDispatcher dispatcher_{[](std::exception_ptr) { ADD_FAILURE() << "a completion raised"; }};
  std::unique_ptr<AppLifecycle> app_;
  std::unique_ptr<TFrmMain> window_;
};

}  // namespace hammerlook
