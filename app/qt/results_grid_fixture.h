// ViewResults' grid, offscreen, over an open results table with the real
// fields: the fixture of the tests that fill the results and watch the grid.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include "app/data/field_lists.h"
#include "app/qt/search_page.h"
#include "platform/data/mem_dataset.h"
#include "platform/ui/qt/grid_view.h"
#include "platform/ui/qt/test_application.h"
#include "testkit/fake_clock.h"
#include "testkit/fake_dialogs.h"

namespace hammerlook {

class ResultsGridFixture : public testing::Test {
 protected:
  ResultsGridFixture() {
    CreatePersistentFields(results_, ResultsFields());
    results_.Open();
    source_.SetDataSet(&results_);
    grid_.SetColumns(ResultsGridColumns(clock_));
  }
  int Column(const char* field) const { return grid_.ColumnOfField(field); }

  QApplication& app_ = plat::TestApplication();  // before any widget
  testkit::FakeClock clock_;
  testkit::FakeDialogs dialogs_;
  plat::GermanLocale locale_;
  plat::TMemDataSet results_;
  plat::TDataSource source_;
  plat::GridView grid_{"ViewResults", dialogs_, locale_};
};

}  // namespace hammerlook
