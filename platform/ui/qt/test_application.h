// The one QApplication of a Qt test binary, set up as the programs set up
// theirs (style, German locale and catalogue, grid texts).
#pragma once

class QApplication;

namespace plat {

QApplication& TestApplication();

}  // namespace plat
