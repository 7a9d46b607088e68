// The category lists' shared pieces: the German text order of the lists
// and the entries of the search form's category box.
//
// The box holds "Alle" (id 0), then the top-level categories sorted by name
// in German order (case ignored, "Ä" beside "A"; equal names keep their
// order), each with its id as a 32-bit integer. A category whose id is not
// a decimal integer in that range is left out: the box could not carry it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/core/database_module.h"

struct UCollator;

namespace hammerlook {

// German collation without regard to case (ICU, secondary strength: accents
// after their base letter, case dropped), as the grids sort. Falls back to
// byte order when ICU has no German rules.
class GermanTextOrder {
 public:
  GermanTextOrder();
  ~GermanTextOrder();
  GermanTextOrder(const GermanTextOrder&) = delete;
  GermanTextOrder& operator=(const GermanTextOrder&) = delete;

  bool Less(const std::string& a, const std::string& b) const;

 private:
  UCollator* collator_ = nullptr;
};

struct CategoryRow {
  std::string id;
  std::string name;
};

std::vector<CategoryChoice> CategoryChoices(const std::vector<CategoryRow>& top_level);

}  // namespace hammerlook
