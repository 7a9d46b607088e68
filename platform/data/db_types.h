// The value types of the dataset framework.
//
// TFieldType's ordinals are stored in function definitions and parameter
// packing: never renumber them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

enum TFieldType : uint8_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
  ftADT = 26,
  ftArray = 27,
  ftReference = 28,
  ftDataSet = 29,
  ftOraBlob = 30,
  ftOraClob = 31,
  ftVariant = 32,
  ftInterface = 33,
  ftIDispatch = 34,
  ftGuid = 35,
  ftTimeStamp = 36,
};

// The BLOB kinds: values that live outside the record.
inline bool IsBlobType(TFieldType t) { return t >= ftBlob && t <= ftTypedBinary; }

enum TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };

// Where a record buffer stands: on a record, before the first, after the
// last, or on a record not yet posted.
enum TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

// A bookmark: the bytes a dataset hands out to find a record again. Empty
// means none.
using TBookmark = std::string;

enum TDataEvent : uint8_t {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll,
  deConnectChange,
  deDisabledStateChange,
};

enum TFieldKind : uint8_t { fkData, fkCalculated, fkInternalCalc };

enum TFieldAttribute : uint8_t {
  faHiddenCol = 1 << 0,
  faReadonly = 1 << 1,
  faRequired = 1 << 2,
  faLink = 1 << 3,
  faUnNamed = 1 << 4,
  faFixed = 1 << 5,
};
using TFieldAttributes = uint8_t;

enum TIndexOption : uint8_t {
  ixPrimary = 0,
  ixUnique = 1,
  ixDescending = 2,
  ixCaseInsensitive = 3,
  ixExpression = 4,
  ixNonMaintained = 5,
};
// A set of TIndexOption: bit n is option n.
using TIndexOptions = uint8_t;
constexpr TIndexOptions IndexOption(TIndexOption o) { return static_cast<TIndexOptions>(1u << o); }
inline bool HasOption(TIndexOptions set, TIndexOption o) { return (set & IndexOption(o)) != 0; }

enum TLocateOption : uint8_t { loCaseInsensitive = 1 << 0, loPartialKey = 1 << 1 };
using TLocateOptions = uint8_t;

enum TFilterOption : uint8_t { foCaseInsensitive = 1 << 0, foNoPartialCompare = 1 << 1 };
using TFilterOptions = uint8_t;

enum TUpdateAction : uint8_t { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
enum TUpdateKind : uint8_t { ukModify, ukInsert, ukDelete };

enum TBlobStreamMode : uint8_t { bmRead = 0, bmWrite = 1, bmReadWrite = 2 };

enum class TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

// The encoding of a dataset's native string buffers.
enum class TStringEncoding : uint8_t { Utf8, Cp1252 };

}  // namespace plat
