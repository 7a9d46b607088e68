// C++ generated from a validated schema description: thin facade classes and
// constant tables (see the output layout below). The output is a pure
// function of the schema, so regenerating unchanged input gives identical
// files, which the generator then leaves untouched.
//
// Output for a schema "Finding" (stem "finding") and G groups, in
// marketplace/finding/ below the generated-include folder:
//   finding_fwd.h          forward declarations, the ClassInfo objects,
//                          registerAll() and the class lookup
//   finding_classes_K.h    the class definitions of group K (K = 1..G);
//                          classes are ordered base first, then cut in G
//   finding_K.h            what users include: group K with its accessors
//   finding_all.h          every group
//   finding_tables_K.cpp   constant tables of group K (constinit); they
//                          include only finding_classes_K.h, so that their
//                          cost does not grow with the other groups
//   finding_registry.cpp   registration order, sorted name index, registerAll
//   finding_calls.h        the calls: one X-macro line
//                          SCHEMA_CALL(Call, RequestClass, ResponseClass) per
//                          root class Call + "Request" that has a root class
//                          Call + "Response", in byte order of the call names
//
// Identifiers: a name that cannot serve as a C++ identifier as it stands (a
// keyword, a predefined macro such as linux or unix, a framework member
// name, "_" before an upper-case letter, "__", characters outside letters,
// digits and "_") is spelled by one fixed rule: leading "_" dropped, other
// characters made "_", runs of "_" joined, and "_" appended (_Name -> Name_,
// class -> class_). The names in the tables stay as the schema spells them.
#pragma once

#include <map>
#include <string>

#include "marketplace/schema/schema_model.h"

namespace market::schema {

std::map<std::string, std::string> GenerateSchema(const Schema& schema, int groups);

// The file names GenerateSchema produces, for the build.
std::vector<std::string> GeneratedFileNames(const std::string& stem, int groups);

std::string SpellIdentifier(const std::string& name);

}  // namespace market::schema
