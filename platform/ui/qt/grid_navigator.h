// The navigator bar under a grid: one tool button per chosen
// NavigatorButton, each with its drawn icon and its hint from the grid
// texts. The bar only shows and reports clicks; GridView does the moves.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QAbstractButton;

namespace plat {

enum class NavigatorButton;

class GridNavigatorBar final : public QWidget {
 public:
  explicit GridNavigatorBar(QWidget* parent = nullptr);

  // Replaces the buttons; none hides the bar.
  void SetButtons(const std::vector<NavigatorButton>& buttons);
  // nullptr when the button is not on the bar.
  QAbstractButton* Button(NavigatorButton button) const;
  void SetEnabled(NavigatorButton button, bool enabled);

  static std::string Hint(NavigatorButton button);

  std::function<void(NavigatorButton)> OnClicked;

 private:
  std::vector<std::pair<NavigatorButton, QAbstractButton*>> buttons_;
};

}  // namespace plat
