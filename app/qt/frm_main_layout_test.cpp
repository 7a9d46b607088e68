// The window's layout as a user sees it, offscreen, on the program's own
// data modules: every grid's header is as wide as its caption needs, the
// search form shows whole at the window's usual sizes, and the results'
// footer summaries each keep to their column.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include "app/qt/program_window_fixture.h"
#include "app/qt/search_page.h"
#include "platform/ui/qt/grid_view.h"
#include "testkit/deadline.h"

namespace hammerlook {
namespace {

class FrmMainLayoutTest : public ProgramWindowTest {};

// Hidden columns are skipped. For the rest two lower bounds hold: the header's own size hint, and
// the bare text width of the caption, which still catches a hint that comes out too small. The
// index is the logical one for every header call here, so a moved column is still compared with
// its own caption.
TEST_F(FrmMainLayoutTest, EveryShownHeaderIsAsWideAsItsCaptionNeeds) {
  Show();
  for (BottomPage page : {BottomPage::Results, BottomPage::Templates, BottomPage::Watcher}) {
    plat::GridView* grid = window_->grid(page);
    QHeaderView* header = grid->table()->horizontalHeader();
    for (int c = 0; c < header->count(); ++c) {
      if (header->isSectionHidden(c)) continue;
      const QString caption = header->model()->headerData(c, Qt::Horizontal).toString();
      EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << grid->ViewName() << " " << caption.toStdString();
      EXPECT_GE(header->sectionSize(c), header->fontMetrics().horizontalAdvance(caption))
          << grid->ViewName() << " " << caption.toStdString();
    }
  }
}

TEST_F(FrmMainLayoutTest, TheSearchFormShowsWholeAtTheUsualWindowSizes) {
  Show();
  auto* scroll = window_->findChild<QScrollArea*>(QStringLiteral("SearchFormScroll"));
  ASSERT_NE(scroll, nullptr);
  for (QSize size : {QSize(1200, 760), QSize(1600, 1000)}) {
    window_->resize(size);
    // The resize reaches the layout through events, so they must run before the scroll bar is
    // read. A maximum of 0 means there is nothing left to scroll.
    QApplication::processEvents();
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << size.width() << "x" << size.height();
    EXPECT_GE(scroll->viewport()->height(), window_->search()->widget()->sizeHint().height());
  }
}

TEST_F(FrmMainLayoutTest, EachFooterSummaryKeepsToItsColumn) {
  Show();
  window_->search()->form().Edit(FormText::SearchText, "fixture count 25");
  window_->action(ActionId::ActSearch)->trigger();
  // Both conditions are awaited: the count shows that the 25 rows are in, FEnabled that the frame
  // is idle again.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return app_->frame().State().FEnabled && Db().QryResults.RecordCount() == 25; }, testkit::kDeadlineMs));
  QApplication::processEvents();
  plat::GridView* grid = window_->grid(BottomPage::Results);
  int summaries = 0;
  for (QLabel* label : grid->findChildren<QLabel*>()) {
    // The search goes through all child labels, so the name prefix picks out the footers; hidden
    // and empty ones do not count.
    if (!label->objectName().startsWith(QStringLiteral("Footer_")) || !label->isVisible()) continue;
    if (label->text().isEmpty()) continue;
    ++summaries;
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
        << label->objectName().toStdString() << ": " << label->text().toStdString();
    // A footer shows its whole value or ends with an ellipsis (U+2026); a value cut off without
    // that mark fails.
    EXPECT_TRUE(label->text().contains(label->property("value").toString()) || label->text().endsWith(QChar(0x2026)))
        << label->text().toStdString();
  }
  // Without this count the loop would also pass if it found no footer at all.
  EXPECT_EQ(summaries, 5);
}

}  // namespace
}  // namespace hammerlook
