// InUpdate: a step run inside a collection's BeginUpdate/EndUpdate, the
// update ended on every path (the step alone without a collection).
#pragma once

#include "platform/rtl/collection.h"

namespace nimbra {

template <typename Step>
void InUpdate(plat::TCollection* Collection, Step&& StepToRun) {
  if (!Collection) return StepToRun();
  Collection->BeginUpdate();
  try {
    StepToRun();
  } catch (...) {
    Collection->EndUpdate();
    throw;
  }
  Collection->EndUpdate();
}

}  // namespace nimbra
