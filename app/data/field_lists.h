// The data module's persistent fields, as data: for each query and in-memory
// table the fields in their order with type, size, grid caption, display
// format, alignment, visibility, kind and whether a value is required.
// Field names match the table columns without regard to case
// ("MinFeedbackScore" binds the column "MinFeedBackScore").
#pragma once

#include <span>
#include <string_view>

#include "platform/data/dataset.h"

namespace hammerlook {

enum class FieldAlign { Default, Left, Right };

struct FieldLook {
  FieldAlign align = FieldAlign::Default;
  bool hidden = false;
  bool calculated = false;
  bool required = false;
};

struct FieldSpec {
  std::string_view name;
  plat::TFieldType type;
  int size = 0;                   // characters of a string field
  std::string_view label = {};    // the grid caption; the name when empty
  std::string_view format = {};   // a number's display format
  FieldLook look = {};
};

std::span<const FieldSpec> TemplatesFields();
std::span<const FieldSpec> TemplatesCatFields();
std::span<const FieldSpec> WatcherCatFields();
std::span<const FieldSpec> WatcherFields();
std::span<const FieldSpec> DescrFields();
std::span<const FieldSpec> ResultsFields();
std::span<const FieldSpec> DescrResultsFields();
std::span<const FieldSpec> CategoriesFields();
std::span<const FieldSpec> PicturesFields();

// Creates the fields, owned by and added to the closed dataset.
void CreatePersistentFields(plat::TDataSet& dataset, std::span<const FieldSpec> specs);

}  // namespace hammerlook
