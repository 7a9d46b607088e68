// The column and row readers the developer tools and the test kit share:
// column definitions written as "Name TYPE" (the engine's data-type
// grammar) and CSV rows. Texts are engine text (Windows-1252).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbra::exprtest {

struct ColumnType {
  std::string Name;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  int32_t Size = 0;  // the stored size (a string's length + 1)
  uint8_t Decimals = 0;
};

// "Name TYPE": the type through the engine's data-type grammar and verifier.
// Raises std::runtime_error with the column's name and the reason.
ColumnType ParseColumnDefinition(const std::string& Definition);

// Text split at Separator outside parentheses (parts not trimmed).
std::vector<std::string> SplitTopLevel(const std::string& Text, char Separator = ',');
std::string Trimmed(const std::string& Text);

// CSV fields: double quotes around a field may hold commas and doubled
// quotes; an empty unquoted field is NULL (nullopt); a CR at the end goes.
std::vector<std::optional<std::string>> SplitCsv(const std::string& Line);

}  // namespace nimbra::exprtest
