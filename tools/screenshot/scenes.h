// The screenshot scenes: each renders one state of a real window, built
// in-process on the program's own classes in a temporary settings folder,
// to a PNG. Later features add their scenes to the table.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace hammerlook {
class Application;
}

namespace screenshot {

struct Scene {
  std::string name;
  // Brings the application into the scene's state; returns the widget to grab,
  // or nullptr when the state cannot be reached (the scene fails).
  std::function<QWidget*(hammerlook::Application&)> prepare;
};

const std::vector<Scene>& Scenes();

// Renders the named scenes (all when empty) into out_folder as
// "<name>.png"; prints "<name> <width>x<height>" for each. Returns the
// number of failures.
int Render(const std::string& out_folder, const std::vector<std::string>& names);

}  // namespace screenshot
