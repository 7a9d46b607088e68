// The etFUNC part of the evaluator: every function of the expression
// language, EXTRACT and the custom-function call.
//
// An empty text result is NULL. Text results are sized by the text they
// actually hold; a result beyond kMaxExpValueSize raises engine error 11016
// before anything is allocated.
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/get_engine.h"
#include "engine/core/random.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/expr/node_value.h"
#include "engine/expr/value_convert.h"
#include "engine/util/buffer_strings.h"
#include "engine/util/calendar.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/os_services.h"
#include "engine/util/text_form.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/datetime.h"

namespace nimbra {

namespace {

constexpr int64_t kMSecsPerDay = 86400000;

// Gives the argument without evaluating it, for callers that only test whether it is there, that
// evaluate it later and only if chosen, or that use it as a scratch node.
TExpToken* Arg(TExpToken& T, int32_t Index) { return T.GetArgumentExpToken(Index); }

// Evaluates argument Index; nil when it is missing.
TExpToken* EvalArg(TExpToken& T, int32_t Index, const TEvaluateContext& C) {
  TExpToken* A = T.GetArgumentExpToken(Index);
  if (A != nullptr) EvaluateNode(A, C);
  return A;
}

// The value is cleared along with the flag because IF, CASE, NOT, AND and OR look at the value
// word and not at the flag.
void SetNull(TExpToken& T) {
  T.IsNull = true;
  ClearNodeValue(T);
}



// The integer value of an optional argument (GetIntegerValue), Default when
// it is missing.
int32_t IntArg(TExpToken& T, int32_t Index, const TEvaluateContext& C, int32_t Default) {
  TExpToken* A = EvalArg(T, Index, C);
  return A ? NodeIntegerValue(*A) : Default;
}

// A text result; empty means NULL.
void SetTextResult(TExpToken& T, std::string_view Text) {
  CheckValueSize(static_cast<int64_t>(Text.size()) + 1);
  SetNodeText(T, Text);
  T.IsNull = Text.empty();
}

// Prepares the node for a text result of Length characters; its buffer.
char* TextBuffer(TExpToken& T, uint64_t Length) {
  // The length is held below INT64_MAX so that neither the cast nor the added zero byte can turn
  // it negative and slip under the limit. Only a length that passed the check reaches the 32-bit
  // cast below.
  CheckValueSize(static_cast<int64_t>(std::min<uint64_t>(Length, INT64_MAX - 1)) + 1);
  T.SetDataSize(static_cast<int32_t>(Length + 1));
  return reinterpret_cast<char*>(NodeBufferFor(T, Length + 1));
}

void FinishText(TExpToken& T) { T.IsNull = NodeText(T).empty(); }

// Copies the argument's value, size and NULL flag into the node.
void CopyArgumentValue(TExpToken& T, const TExpToken& A) {
  const size_t Bytes = NodeValueBytes(A);
  T.SetDataSize(std::max<int32_t>(static_cast<int32_t>(Bytes), 1));
  uint8_t* P = NodeBufferFor(T, Bytes + 1);
  if (Bytes > 0) std::memcpy(P, A.Value(), Bytes);
  P[Bytes] = 0;
  T.IsNull = A.IsNull;
}



// ---- Text functions -------------------------------------------------------------

void CaseFunction(TExpToken& T, const TEvaluateContext& C) {
  TExpToken* A = EvalArg(T, 0, C);
  if (A == nullptr) return;
  CopyArgumentValue(T, *A);
  char* S = const_cast<char*>(NodeCString(T));
  if (T.TokenOperator == eoUPPER) {
    UpperCaseLocale(C.LocaleID, S);
  } else {
    LowerCaseLocale(C.LocaleID, S);
  }
}

// Positions count from 1, and a start below 1 is taken as 1. For 'banana', start 3 and length 2,
// the rest is 6 - 3 + 1 = 4 characters, cut to 2, and substr(2, 2) gives 'na'.
void Substring(TExpToken& T, const TEvaluateContext& C) {
  TExpToken* S = EvalArg(T, 0, C);
  if (S == nullptr) return;
  const int64_t Start = std::max<int64_t>(IntArg(T, 1, C, 1), 1);
  const std::string_view Text = NodeText(*S);
  int64_t Count = static_cast<int64_t>(Text.size()) - Start + 1;
  if (Arg(T, 2) != nullptr) Count = std::min<int64_t>(Count, IntArg(T, 2, C, 0));
  // A start beyond the end leaves a negative count, as length 4 and start 9 give -4. It has to
  // become 0 here, because substr throws for a position past the end.
  Count = std::max<int64_t>(Count, 0);
  SetTextResult(T, Count == 0 ? std::string_view() : Text.substr(static_cast<size_t>(Start - 1),
                                                                  static_cast<size_t>(Count)));
}

// The arguments are the text to search for, its replacement and the text to work on, evaluated
// from last to first. The result is measured first, so the buffer gets its final size before
// anything is written.
void Replace(TExpToken& T, const TEvaluateContext& C) {
  TExpToken* Text = EvalArg(T, 2, C);
  TExpToken* With = EvalArg(T, 1, C);
  TExpToken* Search = EvalArg(T, 0, C);
  if (Text == nullptr || With == nullptr || Search == nullptr) return;
  const char* Old = NodeCString(*Search);
  const char* New = NodeCString(*With);
  const char* S = NodeCString(*Text);
  uint64_t Length = 0;
  // When no length comes back, the largest size goes to CheckValueSize to raise engine error
  // 11016, so TextBuffer is not reached with a useless length.
  if (!StrReplacedLength(Old, New, S, Length)) CheckValueSize(INT64_MAX);
  char* Dest = TextBuffer(T, Length);
  StrReplaceAll(Old, New, S, Dest, Length + 1);
  FinishText(T);
}

void Position(TExpToken& T, const TEvaluateContext& C) {
  TExpToken* Sub = EvalArg(T, 0, C);
  TExpToken* Text = EvalArg(T, 1, C);
  int64_t Result = 0;
  // A NULL text gives 0 and not NULL, as the flag is cleared below in every case.
  if (Sub != nullptr && Text != nullptr && !Text->IsNull) {
    Result = T.TokenOperator == eoPOS ? StrPosition(NodeCString(*Sub), NodeCString(*Text))
                                      : StrOccurrences(NodeCString(*Sub), NodeCString(*Text));
  }
  T.IsNull = false;
  WriteNodeInteger(T, Result);
}

void Trim(TExpToken& T, const TEvaluateContext& C) {
  TExpToken* S = EvalArg(T, 1, C);
  TExpToken* What = Arg(T, 0);
  if (S == nullptr) return;
  CopyArgumentValue(T, *S);
  const std::string_view TrimText = What ? NodeText(*What) : std::string_view(" ");
  // Only the first character counts: 'xy' trims x alone. A missing or empty trim text means a
  // space.
  const char Ch = TrimText.empty() ? ' ' : TrimText[0];
  char* P = const_cast<char*>(NodeCString(T));
  switch (T.TokenOperator) {
    case eoTRIMLEADING: TrimLeadingChar(P, Ch); break;
    case eoTRIMTRAILING: StrTrimTrailing(P, Ch); break;
    default: TrimBothChar(P, Ch); break;
  }
  // Trimming has shortened the text but not the copied size. For a Blob the size is brought in
  // line before FinishText reads the text.
  if (T.DataType == kTypeBlob) T.SetDataSize(static_cast<int32_t>(std::strlen(P)));
  FinishText(T);
}

// A missing or NULL text has length 0, not NULL. The count is in bytes, so a character stored in
// several bytes counts several times.
void Length(TExpToken& T, const TEvaluateContext& C) {
  TExpToken* S = EvalArg(T, 0, C);
  T.IsNull = false;
  WriteNodeInteger(T, S == nullptr || S->IsNull ? 0 : static_cast<int64_t>(NodeText(*S).size()));
}

// LEFT('banana', 2) gives 'ba'; RIGHT starts at 6 - 2 = 4 and gives 'na'. A negative count acts as
// 0, which makes the result empty and so NULL.
void LeftRight(TExpToken& T, const TEvaluateContext& C) {
  TExpToken* S = EvalArg(T, 0, C);
  if (S == nullptr) return;
  const int64_t Count = std::max<int64_t>(IntArg(T, 1, C, 0), 0);
  const std::string_view Text = NodeText(*S);
  // Capping at the text's length keeps Text.size() - Take from wrapping below zero for RIGHT.
  const size_t Take = static_cast<size_t>(std::min<int64_t>(Count, static_cast<int64_t>(Text.size())));
  SetTextResult(T, T.TokenOperator == eoLEFT ? Text.substr(0, Take) : Text.substr(Text.size() - Take));
}

void Repeat(TExpToken& T, const TEvaluateContext& C) {
  TExpToken* S = EvalArg(T, 0, C);
  if (S == nullptr) return;
  const int64_t Count = std::max<int64_t>(IntArg(T, 1, C, 0), 0);
  const char* Source = NodeCString(*S);
  if (Count == 0 || *Source == 0) {
    SetTextResult(T, {});
    return;
  }
  uint64_t Length = 0;
  if (!StrRepeatedLength(Source, Count, Length)) CheckValueSize(INT64_MAX);
  char* Dest = TextBuffer(T, Length);
  StrRepeatInto(Source, Count, Dest, Length + 1);
  FinishText(T);
}

void Concat(TExpToken& T, const TEvaluateContext& C) {
  TExpToken* A = EvalArg(T, 0, C);
  TExpToken* B = EvalArg(T, 1, C);
  if (A == nullptr || B == nullptr) return;
  // Both sizes count a terminating zero and the result needs one: 3 + 3 - 1 is 5 for 'ab' and
  // 'cd'. The sum is 64 bits wide, as two 32-bit sizes could overflow an int32_t.
  const int64_t Size = int64_t{A->DataSize()} + B->DataSize() - 1;
  CheckValueSize(Size);
  T.SetDataSize(static_cast<int32_t>(std::max<int64_t>(Size, 1)));
  T.DataDecimals = 0;
  EvaluateBinaryOperator(eoADD, *A, *B, T, C.LocaleID);
}

// ---- Conditional forms --------------------------------------------------------------

void Assign(TExpToken& T, TExpToken* Source, const TEvaluateContext& C) {
  if (Source == nullptr) {
    SetNull(T);
    return;
  }
  // The source is evaluated only now, after IF, IFNULL or CASE has picked it, so the branches not
  // picked are not computed and cannot raise errors.
  EvaluateNode(Source, C);
  AssignConvertedValue(T, *Source);
}

// Stops at the first argument that is not NULL; the ones after it are not evaluated.
void Coalesce(TExpToken& T, const TEvaluateContext& C) {
  for (int32_t i = 0; i < T.ArgumentCount(); ++i) {
    TExpToken* A = EvalArg(T, i, C);
    if (A != nullptr && !A->IsNull) {
      AssignConvertedValue(T, *A);
      return;
    }
  }
  SetNull(T);
}

void NullIf(TExpToken& T, const TEvaluateContext& C) {
  TExpToken* A = EvalArg(T, 0, C);
  TExpToken* B = EvalArg(T, 1, C);
  // The third argument is a scratch node that takes the Boolean result of the comparison, so that
  // it does not land in T.
  TExpToken* Scratch = Arg(T, 2);
  if (A == nullptr || B == nullptr || Scratch == nullptr) return;
  // Two NULLs compare as equal and give NULL; one NULL compares as unequal, and the first argument
  // is copied.
  EvaluateBinaryOperator(eoEQ, *A, *B, *Scratch, C.LocaleID);
  if (ReadNode<uint16_t>(*Scratch) != 0) {
    SetNull(T);
  } else {
    T.CopyValue(*A);
  }
}

// Argument 0 lists the conditions and argument 1 the results, matched by index. One result more
// than there are conditions is the ELSE: with 2 conditions and 3 results it is the one at index 2.
// Conditions are evaluated in order up to the first that holds.
void Case(TExpToken& T, const TEvaluateContext& C) {
  TExpToken* Options = Arg(T, 0);
  TExpToken* Results = Arg(T, 1);
  if (Options == nullptr || Results == nullptr) return;
  for (int32_t i = 0; i < Options->ArgumentCount(); ++i) {
    TExpToken* When = EvalArg(*Options, i, C);
    if (When != nullptr && ReadNode<uint16_t>(*When) != 0) {
      Assign(T, Results->GetArgumentExpToken(i), C);
      return;
    }
  }
  if (Results->ArgumentCount() > Options->ArgumentCount()) {
    Assign(T, Results->GetArgumentExpToken(Options->ArgumentCount()), C);
  } else {
    SetNull(T);
  }
}

// ---- Numbers ------------------------------------------------------------------------

void Abs(TExpToken& T, const TExpToken& A) {
  switch (A.DataType) {
    case kTypeSmallInt:
    case kTypeInteger:
    case kTypeLargeInt: {
      // 128 bits let the lowest 64-bit value be negated too. CheckedInteger then tests the result
      // against the argument's type, so ABS of the INTEGER -2147483648 raises EOverflow, as
      // 2147483648 does not fit.
      const __int128 V = NodeInt64Value(A);
      WriteNodeInteger(T, CheckedInteger(A.DataType, V < 0 ? -V : V));
      break;
    }
    case kTypeWord: WriteNodeInteger(T, NodeInt64Value(A)); break;
    case kTypeFloat: WriteNode<double>(T, std::fabs(ReadNode<double>(A))); break;
    case kTypeBCD: {
      const Currency V = NodeBcdValue(A);
      WriteNodeBcd(T, V.Raw() < 0 ? -V : V, A.DataDecimals);
      break;
    }
    default: break;
  }
}

void RoundOrTruncate(TExpToken& T, const TExpToken& A, uint8_t Decimals) {
  const bool Round = T.TokenOperator == eoROUND;
  if (IsIntegerType(A.DataType)) {
    WriteNodeInteger(T, NodeInt64Value(A));
  } else if (A.DataType == kTypeFloat) {
    const Extended V = ReadNode<double>(A);
    WriteNode<double>(T, CheckedFloat(Round ? RoundFloat(V, Decimals) : TruncateFloat(V, Decimals)));
  } else if (A.DataType == kTypeBCD) {
    const Currency V = NodeBcdValue(A);
    // Rounding writes with the decimals of the result node, truncation with those of the argument.
    WriteNodeBcd(T, Round ? RoundCurrency(V, Decimals) : TruncateCurrency(V, Decimals),
             Round ? T.DataDecimals : A.DataDecimals);
  }
}

// Functions of one float argument; a NULL argument gives NULL.
void FloatFunction(TExpToken& T, const TEvaluateContext& C) {
  TExpToken* A = EvalArg(T, 0, C);
  if (A == nullptr) return;
  if (A->IsNull) {
    SetNull(T);
    return;
  }
  const long double X = NodeFloatValue(*A);
  long double R = 0;
  switch (T.TokenOperator) {
    case eoACOS:
    case eoASIN:
      if (X < -1 || X > 1) return SetNull(T);
      R = T.TokenOperator == eoACOS ? std::acos(X) : std::asin(X);
      break;
    case eoATAN: R = std::atan(X); break;
    case eoCOS: R = std::cos(X); break;
    case eoSIN: R = std::sin(X); break;
    case eoTAN: R = std::tan(X); break;
    case eoCOT: {
      const long double Tan = std::tan(X);
      // COT(0) would divide by zero, and a tangent close to zero can make the quotient infinite;
      // both give NULL.
      if (Tan == 0 || !std::isfinite(1 / Tan)) return SetNull(T);
      R = 1 / Tan;
      break;
    }
    case eoDEGREES: R = X * 180 / static_cast<long double>(M_PI); break;
    case eoRADIANS: R = X * static_cast<long double>(M_PI) / 180; break;
    case eoEXP:
      R = std::exp(X);
      // Tested as a double, since long double can have the wider range: EXP(1000) may be finite
      // there and still not fit. The result is NULL, and CheckedFloat below does not get to raise
      // EOverflow.
      if (!std::isfinite(static_cast<double>(R))) return SetNull(T);
      break;
    case eoLOG:
    case eoLOG10:
      if (X <= 0) return SetNull(T);
      R = T.TokenOperator == eoLOG ? std::log(X) : std::log10(X);
      break;
    case eoSQRT: R = std::sqrt(X); break;
    case eoSIGN: WriteNodeInteger(T, (X > 0) - (X < 0)); return;
    case eoCEILING:
    case eoFLOOR: {
      const long double Whole = T.TokenOperator == eoCEILING ? std::ceil(X) : std::floor(X);
      WriteNodeInteger(T, CheckedTruncToInt64(Whole));
      return;
    }
    default: return;
  }
  // NaN, such as the root of a negative number, raises EInvalidOp here, and an infinite result
  // raises EOverflow.
  WriteNode<double>(T, CheckedFloat(R));
}

void TwoFloatFunction(TExpToken& T, const TEvaluateContext& C) {
  TExpToken* A = EvalArg(T, 0, C);
  TExpToken* B = EvalArg(T, 1, C);
  if (A == nullptr || B == nullptr) return;
  if (A->IsNull || B->IsNull) return SetNull(T);
  const long double X = NodeFloatValue(*A), Y = NodeFloatValue(*B);
  WriteNode<double>(T, CheckedFloat(T.TokenOperator == eoATAN2 ? std::atan2(X, Y) : std::pow(X, Y)));
}

void Rand(TExpToken& T, const TEvaluateContext& C) {
  TExpToken* A = EvalArg(T, 0, C);
  // With no argument or a NULL one the result comes from RandomFloat; with a range it is a whole
  // number stored as a float, and a range of 0 or less gives 0 without drawing a number.
  if (A == nullptr || A->IsNull) {
    WriteNode<double>(T, RandomFloat());
    return;
  }
  const int32_t Range = NodeIntegerValue(*A);
  WriteNode<double>(T, Range <= 0 ? 0.0 : static_cast<double>(Random(Range)));
}

void MSecsComponent(TExpToken& T, const TEvaluateContext& C) {
  TExpToken* A = EvalArg(T, 0, C);
  if (A == nullptr) return;
  if (A->IsNull) return SetNull(T);
  const int64_t MSecs = CheckedTruncToInt64(NodeFloatValue(*A));
  int64_t V = 0;
  switch (T.TokenOperator) {
    case eoMSECSYEARS: V = MSecsYears(MSecs); break;
    case eoMSECSDAYS: V = MSecsDays(MSecs); break;
    case eoMSECSHOURS: V = MSecsHours(MSecs); break;
    case eoMSECSMINS: V = MSecsMinutes(MSecs); break;
    case eoMSECSSECS: V = MSecsSeconds(MSecs); break;
    default: V = MSecsMSecs(MSecs); break;
  }
  WriteNode<int32_t>(T, static_cast<int32_t>(static_cast<uint32_t>(V)));
}

// ---- Text search, tables, current values ------------------------------------------------

ExprCursor* CursorOf(ExprDataSource* Source) {
  if (Source == nullptr) return nullptr;
  // A table is asked first, and its cursor may be nil, which the callers test for; a source that
  // is no table is asked for a cursor itself.
  if (ExprSourceTable* Table = Source->AsSourceTable()) return Table->DataCursor();
  return Source->AsCursor();
}

void TextSearch(TExpToken& T, const TEvaluateContext& C) {
  TExpToken* Words = EvalArg(T, 0, C);
  TExpToken* Column = EvalArg(T, 1, C);
  T.IsNull = false;
  ExprCursor* Cursor = Column ? CursorOf(Column->DataSource) : nullptr;
  // Without a cursor nothing can be searched, so the answer is FALSE or 0 rather than NULL or an
  // error.
  if (Words == nullptr || Column == nullptr || Cursor == nullptr) {
    WriteNodeInteger(T, 0);
    if (T.TokenOperator == eoTEXTSEARCH) WriteNode<uint16_t>(T, 0);
    return;
  }
  if (T.TokenOperator == eoTEXTSEARCH) {
    const bool Found = Cursor->TextSearch(Column->FieldNumber, Column->FieldName, NodeText(*Words),
                                          NodeText(*Column));
    WriteNode<uint16_t>(T, Found ? 1 : 0);
  } else {
    WriteNodeInteger(T, Cursor->TextOccurs(Column->FieldNumber, Column->FieldName, NodeText(*Words),
                                       NodeText(*Column)));
  }
}

void LastAutoInc(TExpToken& T) {
  ExprSourceTable* Table = T.DataSource ? T.DataSource->AsSourceTable() : nullptr;
  ExprCursor* Cursor = Table ? Table->DataCursor() : nullptr;
  WriteNodeInteger(T, Cursor ? Cursor->GetLastAutoIncID() : 0);
}

void CurrentValue(TExpToken& T) {
  if (T.TokenOperator == eoCURGUID) {
    SetTextResult(T, NewGUIDString());
    return;
  }
  // One clock reading is split into date and time, and it is taken anew on each evaluation, so two
  // calls in one expression need not agree.
  const plat::TTimeStamp Now = plat::DateTimeToTimeStamp(plat::Now());
  switch (T.TokenOperator) {
    case eoCURDATE: WriteNode<int32_t>(T, Now.Date); break;
    case eoCURTIME: WriteNode<int32_t>(T, Now.Time); break;
    default: WriteNode<double>(T, plat::TimeStampToMSecs(Now)); break;
  }
}

}  // namespace

// Splits the source into a day number and milliseconds of the day, then takes one part. A part the
// source does not have, such as the hour of a DATE or the year of a TIME, gives 0.
void EvaluateExtract(const TExpToken& Source, TExpToken& Result) {
  if (Source.IsNull) {
    SetNull(Result);
    return;
  }
  int64_t Day = 0, Time = 0;
  bool HasDate = false, HasTime = false;
  switch (Source.DataType) {
    case kTypeDate: Day = ReadNode<int32_t>(Source), HasDate = true; break;
    case kTypeTime: Time = ReadNode<int32_t>(Source), HasTime = true; break;
    case kTypeTimeStamp: {
      const int64_t MSecs = CheckedTruncToInt64(std::nearbyint(ReadNode<double>(Source)));
      Day = MSecs / kMSecsPerDay;
      Time = MSecs % kMSecsPerDay;
      // Division truncates toward zero, so a negative count is moved to the day before: -1 gives
      // day 0 and time -1, which become day -1 and time 86399999.
      if (Time < 0) Time += kMSecsPerDay, --Day;
      HasDate = HasTime = true;
      break;
    }
    default: break;
  }
  int64_t Value = 0;
  const TDateTime Date = static_cast<TDateTime>(Day - plat::kDateDelta);
  const uint8_t Op = Result.TokenOperator;
  // The range test relies on the date parts being numbered in one run from eoEXTRACTYEAR to
  // eoEXTRACTDAYOFYEAR. Time parts of a timestamp fail it and go on to the branch below.
  if (HasDate && Op >= eoEXTRACTYEAR && Op <= eoEXTRACTDAYOFYEAR) {
    const plat::DateParts Parts = plat::DecodeDate(Date);
    switch (Op) {
      case eoEXTRACTYEAR: Value = Parts.Year; break;
      case eoEXTRACTMONTH: Value = Parts.Month; break;
      case eoEXTRACTWEEK: Value = IsoWeekOfYear(Date); break;
      case eoEXTRACTDAY: Value = Parts.Day; break;
      case eoEXTRACTDAYOFWEEK: Value = IsoDayOfWeek(Date); break;
      default: Value = DayOfTheYear(Date); break;
    }
  } else if (HasTime) {
    switch (Op) {
      // For 13:05 the time is 47100000: divided by 3600000 it gives hour 13, and 47100000 / 60000
      // = 785 leaves minute 5 after % 60.
      case eoEXTRACTHOUR: Value = Time / 3600000; break;
      case eoEXTRACTMINUTE: Value = Time / 60000 % 60; break;
      case eoEXTRACTSECOND: Value = Time / 1000 % 60; break;
      case eoEXTRACTMSECOND: Value = Time % 1000; break;
      default: break;
    }
  }
  WriteNodeInteger(Result, Value);
}

TExpOperator AggregateOperatorByName(std::string_view Name) {
  static constexpr std::pair<std::string_view, TExpOperator> kNames[] = {
      {"SUM", eoSUM}, {"RUNSUM", eoRUNSUM}, {"AVG", eoAVG},     {"STDDEV", eoSTDDEV},
      {"MIN", eoMIN}, {"MAX", eoMAX},       {"COUNT", eoCOUNT}, {"LIST", eoLIST},
  };
  for (const auto& [Text, Op] : kNames) {
    if (SameTextIgnoreCase(Text, Name)) return Op;
  }
  return eoNOTDEFINED;
}

// Sends the node to the routine for its operator, which evaluates the arguments itself. That
// leaves IF, IFNULL, CASE and COALESCE free to skip arguments they do not need. In many branches a
// missing argument leaves the node as it was.
void EvaluateFunction(TExpToken& T, const TEvaluateContext& C) {
  const uint8_t Op = T.TokenOperator;
  if (IsAggregateOperator(Op)) {
    // For one record an aggregate is just its argument's value; nothing is added up here.
    if (TExpToken* A = EvalArg(T, 0, C)) T.CopyValue(*A);
    // The second argument of LIST is evaluated only so that its own node holds the current value.
    if (Op == eoLIST) EvalArg(T, 1, C);
    return;
  }
  if (IsExtractOperator(Op)) {
    if (TExpToken* A = EvalArg(T, 0, C)) EvaluateExtract(*A, T);
    return;
  }
  switch (Op) {
    case eoUPPER:
    case eoLOWER: CaseFunction(T, C); return;
    case eoSUBSTRING: Substring(T, C); return;
    case eoREPLACE: Replace(T, C); return;
    case eoPOS:
    case eoOCCURS: Position(T, C); return;
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH: Trim(T, C); return;
    case eoLENGTH: Length(T, C); return;
    case eoLEFT:
    case eoRIGHT: LeftRight(T, C); return;
    case eoREPEAT: Repeat(T, C); return;
    case eoCONCAT: Concat(T, C); return;
    case eoCAST: Assign(T, Arg(T, 0), C); return;
    case eoMSECSYEARS:
    case eoMSECSDAYS:
    case eoMSECSHOURS:
    case eoMSECSMINS:
    case eoMSECSSECS:
    case eoMSECSMSECS: MSecsComponent(T, C); return;
    case eoIF: {
      TExpToken* Condition = EvalArg(T, 0, C);
      if (Condition == nullptr) return;
      Assign(T, Arg(T, ReadNode<uint16_t>(*Condition) != 0 ? 1 : 2), C);
      return;
    }
    case eoCOALESCE: Coalesce(T, C); return;
    case eoIFNULL: {
      TExpToken* X = EvalArg(T, 0, C);
      if (X == nullptr) return;
      // Argument 0 is only tested; argument 1 is the result when it is NULL and argument 2 when it
      // is not.
      Assign(T, Arg(T, X->IsNull ? 1 : 2), C);
      return;
    }
    case eoNULLIF: NullIf(T, C); return;
    case eoCASE: Case(T, C); return;
    case eoCASEOPTION:
    case eoCASERESULT:
      for (int32_t i = 0; i < T.ArgumentCount(); ++i) EvalArg(T, i, C);
      return;
    case eoABS:
    case eoROUND:
    case eoTRUNCATE: {
      TExpToken* A = EvalArg(T, 0, C);
      if (A == nullptr) return;
      const uint8_t Decimals = static_cast<uint8_t>(IntArg(T, 1, C, 0));
      if (A->IsNull) return SetNull(T);
      if (Op == eoABS) {
        Abs(T, *A);
      } else {
        RoundOrTruncate(T, *A, Decimals);
      }
      return;
    }
    case eoMOD: {
      TExpToken* A = EvalArg(T, 0, C);
      TExpToken* B = EvalArg(T, 1, C);
      // Shares the operator's code, so MOD by zero gives NULL in this form as well.
      if (A != nullptr && B != nullptr) EvaluateBinaryOperator(eoMOD, *A, *B, T, C.LocaleID);
      return;
    }
    case eoACOS: case eoASIN: case eoATAN: case eoCOS: case eoSIN: case eoTAN: case eoCOT:
    case eoDEGREES: case eoRADIANS: case eoEXP: case eoLOG: case eoLOG10: case eoSQRT:
    case eoSIGN: case eoCEILING: case eoFLOOR:
      FloatFunction(T, C);
      return;
    case eoATAN2:
    case eoPOWER: TwoFloatFunction(T, C); return;
    case eoPI: WriteNode<double>(T, M_PI); return;
    case eoRAND: Rand(T, C); return;
    case eoTEXTSEARCH:
    case eoTEXTOCCURS: TextSearch(T, C); return;
    case eoLASTAUTOINC:
    case eoIDENTCURRENT: LastAutoInc(T); return;
    case eoCUSTOMFUNC: EvaluateCustomFunction(T, C); return;
    case eoCURDATE:
    case eoCURTIME:
    case eoCURTIMESTAMP:
    case eoCURGUID: CurrentValue(T); return;
    default: return;
  }
}

}  // namespace nimbra
