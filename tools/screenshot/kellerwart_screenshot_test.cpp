// Runs the screenshot tool for Kellerwart's scenes the way `make
// screenshots` does (under Xvfb when it is installed) and checks each
// picture: it exists, has the size the tool reported, and shows something.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "testkit/temp_dir.h"
#include "testkit/build_path.h"

namespace {

TEST(KellerwartScreenshot, EverySceneIsAPicture) {
  testkit::TempDir dir;
  const std::string out = dir.path() + "/shots";
  const std::string listing = dir.path() + "/listing.txt";
  const bool xvfb = std::system("command -v xvfb-run >/dev/null 2>&1") == 0;
  // The paths stand in single quotes for the shell, and only standard output goes to the listing,
  // so the tool's error messages still reach the test log.
  const std::string command =
      (xvfb ? std::string("xvfb-run -a env QT_QPA_PLATFORM=xcb ASAN_OPTIONS=strict_string_checks=0 ")
            : std::string("env QT_QPA_PLATFORM=offscreen ")) +
      "'" + testkit::BuildPath("SCREENSHOT_TOOL") + "' '" + out + "' kellerwart > '" + listing + "'";
  // main returns 1 when a scene fails, so a picture that could not be written already stops the
  // test here.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(listing);
  std::map<std::string, std::pair<int, int>> sizes;
  std::string name, size;
  // Splits at white space: "kellerwart-main 820x520" gives the name, then the size, read as w =
  // 820 and h = 520.
  while (in >> name >> size) {
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(size.c_str(), "%dx%d", &w, &h), 2) << size;
    sizes[name] = {w, h};
  }
  const char* const scenes[] = {"kellerwart-main",         "kellerwart-optimise-failure", "kellerwart-repair-log",
                                "kellerwart-in-use",       "kellerwart-archive-date",     "kellerwart-archive-browser",
                                "kellerwart-cleanup-question"};
  // Equal counts, with the lookup of each name below, prove that both sets match; a scene added to
  // Table() must join this list too.
  ASSERT_EQ(sizes.size(), std::size(scenes));
  for (const char* scene : scenes) {
    SCOPED_TRACE(scene);
    ASSERT_TRUE(sizes.contains(scene));
    QImage image(QString::fromStdString(out + "/" + scene + ".png"));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(sizes[scene].first, sizes[scene].second));
    EXPECT_GE(image.width(), 200);
    // Samples every third pixel both ways, 274 by 174 for an 820x520 picture, and counts those
    // that differ from the top left one.
    int colours = 0;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3) {
      for (int x = 0; x < image.width(); x += 3) colours += image.pixel(x, y) != first ? 1 : 0;
    }
    EXPECT_GT(colours, 0) << "one flat colour";
  }
  // Must agree with the window.resize call in RenderKellerwart.
  EXPECT_EQ(sizes["kellerwart-main"], std::make_pair(820, 520));
}

}  // namespace
