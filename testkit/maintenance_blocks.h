// The table maintenance requests' blocks as WireRequests values, built from
// the definition a local CreateTable takes (testkit/new_table.h), and the
// reply of the text-index parameters:
//
//   auto definition = testkit::NewTableDefinition(spec);
//   Request(client, 470, {Num(cursor), Text("Neu"), Num(0), testkit::SettingsBlock(definition), Num(0),
//                         testkit::StructureBlock(definition)});
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/table_lifecycle.h"
#include "engine/wire/wire_format.h"
#include "testkit/wire_requests.h"

namespace testkit {

// LocaleID .. LastAutoIncID and the text-index parameters (no stop-word
// list: count -1).
WireValue SettingsBlock(const nimbra::TNewTableDefinition& Definition);
// The fields, the index definitions 0 .. NumberOfIndexes and slot 31.
WireValue StructureBlock(const nimbra::TNewTableDefinition& Definition);
// Import and export columns.
WireValue DefinitionList(const std::vector<nimbra::TFieldDefinition>& Fields);
WireValue IndexDefinitionValue(const nimbra::TIndexDefinition& Definition);

struct WireTextIndexParams {
  std::vector<std::string> StopWords;
  std::string SpaceChars;
  std::string IncludeChars;
};
WireTextIndexParams ReadTextIndexParams(nimbra::TWireReader& Reader);

}  // namespace testkit
