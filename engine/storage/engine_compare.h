// The comparisons that sorted engine lists use. Each returns -1, 0 or 1,
// -1 when the first operand (the list entry) is the smaller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "engine/util/locale_compare.h"

namespace nimbra {

// Two characters under the first entry's locale (a locale's character order).
int CompareLocaleCharEntries(LCID LocaleID, char C1, char C2);

// Locale names, case significant, by ICU's root collator.
int CompareLocaleNames(std::string_view A, std::string_view B);

// A registered file's name against a name, both trimmed; exact, since the
// registry keys on the canonical path.
int CompareFileName(std::string_view EntryFileName, std::string_view FileName);

// An open table's name against a name, both trimmed, case ignored.
int CompareTableName(std::string_view EntryTableName, std::string_view TableName);

// Tables by the ID of their lock object; a table without one sorts first.
int CompareTableLockIDs(std::optional<int32_t> A, std::optional<int32_t> B);

int CompareIntegers(int32_t A, int32_t B);
int CompareLockOffsets(int64_t EntryOffset, int64_t Offset);
int CompareBufferNumbers(int64_t EntryNumber, int64_t Number);

// Two filter-key areas by their cursor's key comparison (its sign).
using TKeyCompareFunction = std::function<int(const uint8_t* KeyA, const uint8_t* KeyB)>;
int CompareKeyEntry(const uint8_t* KeyA, const uint8_t* KeyB, const TKeyCompareFunction& CompareKeys);

}  // namespace nimbra
