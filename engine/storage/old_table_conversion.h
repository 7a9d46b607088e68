// The conversion of an old table's field definitions (versions 0 to 5,
// old_table_layout.h) into the current definitions, for the upgrade:
//
//   UpgradeDefaultValue: a minimum, maximum or default text of versions 0
//   to 4 in the engine's own text form. Texts are read with the table
//   locale's settings passed in (nothing process-wide changes): a date or
//   time in the locale's short date and long time format, numbers with its
//   decimal separator. "DATE", "TIME" and "NOW" (case ignored) become
//   "CURRENT_DATE", "CURRENT_TIME" and "CURRENT_TIMESTAMP" where the type
//   takes them. A text that does not read as its type is kept as it stands
//   (the upgrade never stops on a default), as are the texts of every other
//   type.
//
//   UpgradeFieldDefinitions: each old definition as a current one: number,
//   names, type, sizes, required flag and texts copied; offsets running
//   from 25 (data size + 1 each); character case from versions 4 and 5; a
//   BLOB's subtype kept when it is 0, memo or graphic, else 0; texts of
//   versions 0 to 4 upgraded as above; a field named "RecordID" or
//   "RecordHash" (case ignored) renamed to "_" + its name (cut to 60
//   characters) with the log line that says so. The record length is the
//   running offset rounded up to a multiple of 8. BCD values grow from 8 to
//   34 bytes, so a full old record can outgrow the 16-bit offsets: Code is
//   then NIMBRA_FLDLIMIT (9492) and FieldName the first field that does not
//   fit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/locales.h"
#include "engine/storage/data_records.h"
#include "engine/storage/old_table_layout.h"

namespace nimbra {

std::string UpgradeDefaultValue(std::string_view Text, uint8_t DataType, const TLocaleSettings& Locale);

struct TUpgradedFields {
  std::vector<TFieldDefinition> Fields;
  uint16_t RecordLength = 0;
  uint16_t Code = 0;
  std::string FieldName;
};

using TUpgradeLog = std::function<void(const std::string& Line)>;

TUpgradedFields UpgradeFieldDefinitions(const std::vector<TOldFieldDefinition>& Old, uint8_t Version,
                                        const TLocaleSettings& Locale, const TUpgradeLog& Log);

}  // namespace nimbra
