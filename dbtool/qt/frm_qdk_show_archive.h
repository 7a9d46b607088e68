// The archive browser: a read-only grid of the archived articles (end time,
// article number, title) in end-time order. Its query opens when the window
// is made and closes when it goes.
#pragma once

#include <QDialog>
#include <memory>

#include "dbtool/control/archive_browser.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/locale.h"

namespace plat {
class GridView;
}

namespace kellerwart {

class TFrmQDKShowArchive final : public QDialog {
  Q_OBJECT

 public:
  TFrmQDKShowArchive(plat::Dialogs& dialogs, const plat::Locale& locale, QWidget* parent = nullptr);
  ~TFrmQDKShowArchive() override;

  plat::GridView& grid() const { return *grid_; }
  ArchiveBrowser& browser() { return *browser_; }

 private:
  std::unique_ptr<ArchiveBrowser> browser_;
  plat::GridView* grid_ = nullptr;
};

}  // namespace kellerwart
