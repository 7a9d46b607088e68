/*
 * Copies whole string lists between UTF-8 and cp1252, both directions through one loop.
 */
#include "engine/components/engine_text.h"

namespace nimbra {
namespace {

// To is cleared before From is read, so the two must be different lists.
void ConvertList(const plat::TStrings& From, plat::TStrings& To, std::string (*Convert)(std::string_view)) {
  To.BeginUpdate();
  To.Clear();
  for (int i = 0; i < From.Count(); ++i) To.AddObject(Convert(From.Strings(i)), From.Objects(i));
  To.EndUpdate();
}

}  // namespace

void ToEngineList(const plat::TStrings& Utf8, plat::TStrings& Cp1252) { ConvertList(Utf8, Cp1252, ToEngineText); }

void FromEngineList(const plat::TStrings& Cp1252, plat::TStrings& Utf8) {
  ConvertList(Cp1252, Utf8, FromEngineText);
}

}  // namespace nimbra
