// Runs the screenshot tool the way `make screenshots` does (under Xvfb when
// it is installed) and checks every picture: it exists, has the window's
// size and is not one flat colour.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "testkit/temp_dir.h"
#include "testkit/build_path.h"

namespace {

TEST(Screenshot, EverySceneIsAPictureOfTheWindow) {
  testkit::TempDir dir;
  const std::string out = dir.path() + "/shots";
  const std::string listing = dir.path() + "/listing.txt";
  const bool xvfb = std::system("command -v xvfb-run >/dev/null 2>&1") == 0;
  const std::string command =
      // The X keyboard library reads strings past their end as ASan's
      // strict check counts it; nothing of ours is concerned.
      (xvfb ? std::string("xvfb-run -a env QT_QPA_PLATFORM=xcb ASAN_OPTIONS=strict_string_checks=0 ") : std::string()) +
      "'" + testkit::BuildPath("SCREENSHOT_TOOL") + "' '" + out + "' > '" + listing + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(listing);
  std::map<std::string, std::pair<int, int>> sizes;
  std::string name, size;
  while (in >> name >> size) {
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(size.c_str(), "%dx%d", &w, &h), 2) << size;
    sizes[name] = {w, h};
  }
  ASSERT_EQ(sizes.size(), 46u);
  for (const auto& [scene, wh] : sizes) {
    QImage image(QString::fromStdString(out + "/" + scene + ".png"));
    ASSERT_FALSE(image.isNull()) << scene;
    EXPECT_EQ(image.width(), wh.first) << scene;
    EXPECT_EQ(image.height(), wh.second) << scene;
    const QRgb first = image.pixel(0, 0);
    bool varied = false;
    for (int y = 0; y < image.height() && !varied; y += 3) {
      for (int x = 0; x < image.width() && !varied; x += 3) varied = image.pixel(x, y) != first;
    }
    EXPECT_TRUE(varied) << scene << " is one flat colour";
  }
}

TEST(Screenshot, HelpPrintsTheUsageAndWritesNothing) {
  testkit::TempDir dir;
  const std::string listing = dir.path() + "/usage.txt";
  const std::string command =
      "cd '" + dir.path() + "' && '" + testkit::BuildPath("SCREENSHOT_TOOL") + "' --help > '" + listing + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::stringstream usage;
  usage << std::ifstream(listing).rdbuf();
  EXPECT_EQ(usage.str().rfind("usage: screenshot <output folder> [scene ...]\nscenes: main-tab0-search", 0), 0u)
      << usage.str();
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/--help"));
}

}  // namespace
