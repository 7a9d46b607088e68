// Disables a dataset's controls for its lifetime, so bound grids do not
// follow each row of a bulk operation; re-enables them on every way out.
#pragma once

#include "platform/data/dataset.h"

namespace hammerlook {

class ControlsDisabled {
 public:
  explicit ControlsDisabled(plat::TDataSet& DataSet) : FDataSet(DataSet) { FDataSet.DisableControls(); }
  ~ControlsDisabled() { FDataSet.EnableControls(); }
  ControlsDisabled(const ControlsDisabled&) = delete;
  ControlsDisabled& operator=(const ControlsDisabled&) = delete;

 private:
  plat::TDataSet& FDataSet;
};

}  // namespace hammerlook
