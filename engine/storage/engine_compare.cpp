/*
 * Orders the keys of the engine's sorted lists: numbers and optional IDs go through one shared
 * template, while text is trimmed or handed to a locale helper first.
 */
#include "engine/storage/engine_compare.h"

#include "engine/util/locale_catalog.h"
#include "engine/util/paths.h"

namespace nimbra {
namespace {

// Compares instead of subtracting: a - b would overflow for operands such as INT32_MIN and 1.
template <typename T>
int Order(T a, T b) {
  return (a > b) - (a < b);
}

}  // namespace

int CompareLocaleCharEntries(LCID LocaleID, char C1, char C2) {
  return CompareLocaleChars(LocaleID, C1, C2);
}

int CompareLocaleNames(std::string_view A, std::string_view B) { return CompareRootCollation(A, B); }

int CompareFileName(std::string_view EntryFileName, std::string_view FileName) {
  // The string compare may return any magnitude; Order against 0 reduces it to its sign.
  return Order(TrimBlanks(EntryFileName).compare(TrimBlanks(FileName)), 0);
}

int CompareTableName(std::string_view EntryTableName, std::string_view TableName) {
  return CompareTextIgnoreCase(TrimBlanks(EntryTableName), TrimBlanks(TableName));
}

int CompareTableLockIDs(std::optional<int32_t> A, std::optional<int32_t> B) {
  // With a value missing, the has_value flags decide: none against 5 gives -1, none against none
  // gives 0.
  if (!A || !B) return Order(A.has_value(), B.has_value());
  return Order(*A, *B);
}

int CompareIntegers(int32_t A, int32_t B) { return Order(A, B); }
int CompareLockOffsets(int64_t EntryOffset, int64_t Offset) { return Order(EntryOffset, Offset); }
int CompareBufferNumbers(int64_t EntryNumber, int64_t Number) { return Order(EntryNumber, Number); }

int CompareKeyEntry(const uint8_t* KeyA, const uint8_t* KeyB, const TKeyCompareFunction& CompareKeys) {
  return Order(CompareKeys(KeyA, KeyB), 0);
}

}  // namespace nimbra
