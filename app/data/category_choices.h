// The entries of the search form's category box: "Alle" (id 0), then the
// top-level categories sorted by name in German order (case ignored, "Ä"
// beside "A"; equal names keep their order), each with its id as a 32-bit
// integer. A category whose id is not a decimal integer in that range is
// left out: the box could not carry it.
#pragma once

#include <string>
#include <vector>

#include "app/core/database_module.h"

namespace hammerlook {

struct CategoryRow {
  std::string id;
  std::string name;
};

std::vector<CategoryChoice> CategoryChoices(const std::vector<CategoryRow>& top_level);

}  // namespace hammerlook
