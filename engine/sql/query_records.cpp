#include "engine/sql/query_records.h"

namespace nimbra {

void TResultField::SetFieldName(std::string_view Value) {
  if (Value == FFieldName) return;
  FFieldName = Value;
  if (FResultName.empty() && Value != "*") FResultName = Value;
}

}  // namespace nimbra
