// A search template row and the TSearch it stands for: every TSearch value
// lives in the column of the same name (enumerations as their ordinals).
// Reading takes NULL as 0, false or ""; an ordinal outside its enumeration
// reads as the first entry. Writing stores the no-date value -700000 as
// NULL and leaves Id and TemplatesCatId alone.
#pragma once

#include "app/core/records.h"
#include "platform/data/dataset.h"

namespace hammerlook {

inline constexpr double kNoDate = -700000;

// TFrmMain.TemplateToSearch: from the current row.
void TemplateToSearch(plat::TDataSet& templates, TSearch& search);
// TFrmMain.SearchToTemplate: into the current row, being inserted or edited.
void SearchToTemplate(const TSearch& search, plat::TDataSet& templates);

}  // namespace hammerlook
