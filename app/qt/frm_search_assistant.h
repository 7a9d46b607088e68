// TFrmSearchAssistant: the dialog "Suchbegriffs-Assistent". Writing
// SearchText fills the five fields from a search text; reading it joins
// them (app/core/search_text_parts.h). OK is enabled only while a field
// holds text; "Hilfe" opens help context 21. Made new for each use.
#pragma once

#include <QDialog>
#include <array>
#include <string>

#include "platform/ui/shell.h"

class QLineEdit;
class QPushButton;

namespace hammerlook {

class TFrmSearchAssistant final : public QDialog {
  Q_OBJECT

 public:
  explicit TFrmSearchAssistant(plat::Shell& shell, QWidget* parent = nullptr);

  // Expects empty fields.
  void SetSearchText(const std::string& text);
  std::string SearchText() const;
  bool OkEnabled() const;

 private:
  void EdtIncludePropertiesChange();

  plat::Shell& shell_;
  QLineEdit* include_ = nullptr;
  QLineEdit* exclude_ = nullptr;
  std::array<QLineEdit*, 3> spellings_{};
  QPushButton* ok_ = nullptr;
};

}  // namespace hammerlook
