// The checks of a data file's header and field definitions against each
// other and against the file's size: the strict check of an open with
// header checks, and the verify/repair walk that logs every finding.
//
// Both recompute each field's DataSize and DataDecimals from its type
// first (the only change verify makes in memory) and track the running
// field offset from 25. Repair corrects the definitions and header values
// in memory; the file itself changes only by the cut of a partial record
// at its end, which the caller makes (CutBytes), before writing header and
// definitions. A RecordLength of 0 in verify mode skips the two record-area
// tests that would divide by it; the result is then false.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/data_records.h"

namespace nimbra {

// 0 when the header and definitions are sound, else the error to raise
// for the first problem: 15878 for a locale that is not installed, 8961 for
// anything else. FileSize is the data file's size.
uint16_t CheckDataHeader(const TDataHeader& Header, std::vector<TFieldDefinition>& Fields, int64_t FileSize);

struct TDataHeaderRepair {
  bool Sound = true;       // no test failed
  bool Unfixable = false;  // a finding no rule fixes: the field layout is unknown
  int64_t CutBytes = 0;    // surplus bytes to cut from the end (repair only)
};

// Verify: each finding in the verify form. Repair: in the repair form, with
// the correction made. Refuse: a repair that cannot go on (Unfixable): the
// verify form, the findings no rule fixes marked ", error cannot be fixed",
// nothing corrected.
enum class THeaderRepairMode { Verify, Repair, Refuse };

// One Log line per finding in Mode's form. Repair also sets VersionNum 6,
// drops the free-record chain and marks the header dirty, also when the
// result is Unfixable: a caller that must not write a guessed layout runs
// it on copies first.
TDataHeaderRepair RepairDataHeader(TDataHeader& Header, std::vector<TFieldDefinition>& Fields, int64_t FileSize,
                                   THeaderRepairMode Mode, const std::function<void(const std::string&)>& Log);

}  // namespace nimbra
