// Kellerwart's screenshot scenes, built on its own window and controller
// over a real Hammerlook data folder in a temporary user: the window at
// start, the protocols of an optimisation with one failure and of a repair,
// and the modal windows (the "in use" message, the archive date dialog, the
// clean-up question), grabbed while they are shown, and the archive browser.
// They render only when named, or all with the name "kellerwart".
#pragma once

#include <string>
#include <vector>

namespace screenshot {

// The names of Kellerwart's scenes.
std::vector<std::string> KellerwartSceneNames();

// True for "kellerwart" and every Kellerwart scene name.
bool IsKellerwartScene(const std::string& name);

// Renders the named Kellerwart scenes ("kellerwart": all) into out_folder as
// "<name>.png"; prints "<name> <width>x<height>" for each. Returns the
// number of failures.
int RenderKellerwart(const std::string& out_folder, const std::vector<std::string>& names);

}  // namespace screenshot
