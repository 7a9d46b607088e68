// Lists of names written "a;b;c" (field lists, parameter lists).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The names in order, blanks around each removed, empty entries dropped.
std::vector<std::string> SplitNames(std::string_view names);

}  // namespace plat
