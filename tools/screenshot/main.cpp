// screenshot: renders Hammerlook's windows to PNG files for review.
//   screenshot <output folder> [scene ...]
//   screenshot --help          (the usage and the scene names)
// Run under Xvfb (make screenshots); every scene when none is named.
// Kellerwart's scenes render when named ("kellerwart": all of them).
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/core/maker.h"
#include "platform/ui/grid_texts.h"
#include "platform/ui/qt/qt_ports.h"
#include "tools/screenshot/kellerwart_scenes.h"
#include "tools/screenshot/scenes.h"

namespace {

void PrintUsage(std::FILE* Out) {
  std::fprintf(Out, "usage: screenshot <output folder> [scene ...]\nscenes:");
  for (const auto& scene : screenshot::Scenes()) std::fprintf(Out, " %s", scene.name.c_str());
  for (const auto& scene : screenshot::KellerwartSceneNames()) std::fprintf(Out, " %s", scene.c_str());
  std::fprintf(Out, "\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  if (std::strcmp(argv[1], "--help") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  QApplication app(qt_argc, qt_argv);
  QApplication::setApplicationName(QString::fromUtf8(hammerlook::kApplicationTitle));
  plat::SetUpQtApplication(app);
  plat::InstallGridTexts();
  std::vector<std::string> names(argv + 2, argv + argc);
  std::vector<std::string> kellerwart;
  std::erase_if(names, [&](const std::string& name) {
    if (!screenshot::IsKellerwartScene(name)) return false;
    kellerwart.push_back(name);
    return true;
  });
  if (!kellerwart.empty()) {
    const int failures = screenshot::RenderKellerwart(argv[1], kellerwart);
    if (names.empty()) return failures == 0 ? 0 : 1;
  }
  return screenshot::Render(argv[1], names) == 0 ? 0 : 1;
}
