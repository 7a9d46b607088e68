/*
 * Implements the expression tree node and the arena that owns the nodes. A node keeps its value in
 * a byte buffer whose length is separate from the data size, and holds plain pointers to children
 * and arguments. Members that change a node's heap storage call Recount, which updates the arena's
 * byte total; the limit on that total is tested when the next node is requested. The arena links
 * its live nodes in a list, so whatever was not freed one by one goes when the arena does.
 */
#include "engine/expr/exp_token.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/expr/constant_list.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/locale_compare.h"

namespace nimbra {

namespace {

constexpr int32_t kMinValueBuffer = 1024;
constexpr int32_t kMaxShortParamChars = 512;

// Indexed by the kind's number, so the order must follow the numbering. A missing entry at the end
// would compile and give an empty name.
constexpr std::array<std::string_view, kMaxExpTokenType + 1> kTypeNames = {
    "etNULL",  "etUNARY", "etBINARY", "etCOMPARE", "etEXTBINARY",
    "etFIELD", "etCONST", "etTUPLE",  "etFUNC"};

// Indexed by operator number; an operator inserted in the middle needs its name at the same place,
// or every later name is off by one.
constexpr std::array<std::string_view, kMaxExpOperator + 1> kOperatorNames = {
    "eoNOTDEFINED", "eoISBLANK", "eoNOTBLANK", "eoEQ", "eoNE", "eoGT", "eoLT", "eoGE",
    "eoLE", "eoNOT", "eoAND", "eoOR", "eoTUPLE", "eoFIELD", "eoCONST", "eoMINUS", "eoPLUS",
    "eoADD", "eoSUB", "eoMUL", "eoDIV", "eoSUM", "eoRUNSUM", "eoCOUNT", "eoMIN", "eoMAX",
    "eoAVG", "eoSTDDEV", "eoLIKE", "eoIN", "eoSUBIN", "eoUPPER", "eoLOWER", "eoBETWEEN",
    "eoNOTBETWEEN", "eoNOTLIKE", "eoNOTIN", "eoNOTSUBIN", "eoSUBSTRING", "eoREPLACE",
    "eoPOS", "eoOCCURS", "eoTRIMLEADING", "eoTRIMTRAILING", "eoTRIMBOTH", "eoLENGTH",
    "eoLEFT", "eoRIGHT", "eoREPEAT", "eoCONCAT", "eoCAST", "eoEXTRACTYEAR",
    "eoEXTRACTMONTH", "eoEXTRACTWEEK", "eoEXTRACTDAY", "eoEXTRACTDAYOFWEEK",
    "eoEXTRACTDAYOFYEAR", "eoEXTRACTHOUR", "eoEXTRACTMINUTE", "eoEXTRACTSECOND",
    "eoEXTRACTMSECOND", "eoMSECSYEARS", "eoMSECSDAYS", "eoMSECSHOURS", "eoMSECSMINS",
    "eoMSECSSECS", "eoMSECSMSECS", "eoIF", "eoCOALESCE", "eoIFNULL", "eoABS", "eoROUND",
    "eoMOD", "eoACOS", "eoASIN", "eoATAN", "eoATAN2", "eoCEILING", "eoCOS", "eoCOT",
    "eoDEGREES", "eoEXP", "eoFLOOR", "eoLOG", "eoLOG10", "eoPI", "eoPOWER", "eoRADIANS",
    "eoRAND", "eoSIGN", "eoSIN", "eoSQRT", "eoTAN", "eoTRUNCATE", "eoTEXTSEARCH",
    "eoTEXTOCCURS", "eoLASTAUTOINC", "eoIDENTCURRENT", "eoCUSTOMFUNC", "eoCURDATE",
    "eoCURTIME", "eoCURTIMESTAMP", "eoCURGUID", "eoSUBEXISTS", "eoNOTSUBEXISTS",
    "eoNULLIF", "eoCASE", "eoCASEOPTION", "eoCASERESULT", "eoLIST"};

void PutInt32(uint8_t* Dest, int32_t Value) {
  const auto v = static_cast<uint32_t>(Value);
  for (int i = 0; i < 4; ++i) Dest[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::string_view ExpTokenTypeName(uint8_t Type) {
  return Type <= kMaxExpTokenType ? kTypeNames[Type] : "et?";
}

std::string_view ExpOperatorName(uint8_t Operator) {
  return Operator <= kMaxExpOperator ? kOperatorNames[Operator] : "eo?";
}

// Any size from 1 to 1,024 yields a buffer of 1,024 zero bytes, and so does 513. The data size is
// not touched. The call also books the node's first bytes, so Arena must be a live arena.
TExpToken::TExpToken(ExpTokenArena* Arena) : FArena(Arena) { SetValueBufferSize(513); }

TExpToken::~TExpToken() = default;

void TExpToken::SetConstantList(std::unique_ptr<TConstantList> List) {
  FConstantList = std::move(List);
  FArena->Recount(*this);
}

std::unique_ptr<TConstantList> TExpToken::TakeConstantList() {
  std::unique_ptr<TConstantList> List = std::move(FConstantList);
  FArena->Recount(*this);
  return List;
}

// An unchanged size returns before the buffer is looked at. Otherwise existing bytes are kept as
// far as the buffer still holds them, and newly added ones are zero.
void TExpToken::SetDataSize(int32_t NewSize) {
  if (NewSize == FDataSize) return;
  SetValueBufferSize(NewSize);
  FDataSize = NewSize;
}

// Zero or less releases the storage, small sizes settle on 1,024 bytes, and larger ones only ever
// grow. A buffer of 5,000 stays at 5,000 when asked for 2,000 but drops to 1,024 when asked for
// 100. Swapping is what gives memory back, since resizing a vector downwards keeps its capacity.
void TExpToken::SetValueBufferSize(int32_t Size) {
  if (Size <= 0) {
    std::vector<uint8_t>().swap(FValue);
  } else if (Size <= kMinValueBuffer) {
    if (FValue.size() > static_cast<size_t>(kMinValueBuffer)) {
      std::vector<uint8_t> Smaller(FValue.begin(), FValue.begin() + kMinValueBuffer);
      FValue.swap(Smaller);
    } else {
      FValue.resize(kMinValueBuffer, 0);
    }
  } else if (static_cast<size_t>(Size) > FValue.size()) {
    FValue.resize(static_cast<size_t>(Size), 0);
  }
  FArena->Recount(*this);
}

TExpToken* TExpToken::GetArgumentExpToken(int32_t Index) const {
  if (Index < 0 || Index >= ArgumentCount()) return nullptr;
  return FArguments[static_cast<size_t>(Index)];
}

// Writing past the end extends the list with nil entries: index 3 in a list of one gives four
// slots, with 1 and 2 nil. The pointer replaced is not freed; that stays with the caller.
void TExpToken::SetArgumentExpToken(int32_t Index, TExpToken* Value) {
  if (Index < 0) return;
  if (Index >= ArgumentCount()) {
    FArguments.resize(static_cast<size_t>(Index) + 1, nullptr);
    FArena->Recount(*this);
  }
  FArguments[static_cast<size_t>(Index)] = Value;
}

// The byte count uses capacity, so an append that fits the reserved room changes nothing and needs
// no recount.
void TExpToken::AddArgument(TExpToken* Value) {
  const size_t capacity = FArguments.capacity();
  FArguments.push_back(Value);
  if (FArguments.capacity() != capacity) FArena->Recount(*this);
}

// Clears every slot, even if the count stays the same, without freeing the nodes they pointed to.
// Count must not be negative, as it is converted to an unsigned size.
void TExpToken::SetArgumentCount(int32_t Count) {
  FArguments.assign(static_cast<size_t>(Count), nullptr);
  FArena->Recount(*this);
}

// A shallow copy: children, arguments and parent are the same nodes as in Source, so a caller
// building a separate tree must replace those pointers before either tree is freed. The constant
// list and the pack offsets are left as they were.
void TExpToken::Copy(const TExpToken& Source) {
  TokenLiteral = Source.TokenLiteral;
  TokenType = Source.TokenType;
  TokenOperator = Source.TokenOperator;
  OptimizeLevel = Source.OptimizeLevel;
  OptimizeCount = Source.OptimizeCount;
  OptimizeCost = Source.OptimizeCost;
  Level = Source.Level;
  FieldName = Source.FieldName;
  FieldNumber = Source.FieldNumber;
  SourceAlias = Source.SourceAlias;
  DataSource = Source.DataSource;
  SourceObject = Source.SourceObject;
  CopyValue(Source);
  PartialLength = Source.PartialLength;
  CaseInsensitive = Source.CaseInsensitive;
  Descending = Source.Descending;
  UpperExpToken = Source.UpperExpToken;
  LeftExpToken = Source.LeftExpToken;
  RightExpToken = Source.RightExpToken;
  FArguments = Source.FArguments;
  FArena->Recount(*this);
}

void TExpToken::CopyValue(const TExpToken& Source) {
  if (this == &Source) return;
  FValue = Source.FValue;
  FArena->Recount(*this);
  IsNull = Source.IsNull;
  InvalidValue = Source.InvalidValue;
  DataType = Source.DataType;
  SubType = Source.SubType;
  FDataSize = Source.FDataSize;
  DataDecimals = Source.DataDecimals;
}

// Looks at this node alone, not at its children or arguments, and ignores the literal. Null state
// and value bytes count only for constants; names and aliases match regardless of case.
bool TExpToken::Compare(const TExpToken& Other) const {
  if (TokenType != Other.TokenType || TokenOperator != Other.TokenOperator) return false;
  if (!SameTextIgnoreCase(FieldName, Other.FieldName)) return false;
  if (!SameTextIgnoreCase(SourceAlias, Other.SourceAlias)) return false;
  if (PartialLength != Other.PartialLength || CaseInsensitive != Other.CaseInsensitive ||
      Descending != Other.Descending || DataType != Other.DataType ||
      SubType != Other.SubType || FDataSize != Other.FDataSize ||
      DataDecimals != Other.DataDecimals) {
    return false;
  }
  if (TokenType != etCONST) return true;
  if (IsNull != Other.IsNull) return false;
  // The size may exceed a buffer that was released or never grown (a
  // malformed size set by hand): compare only what both buffers hold.
  const size_t Size = std::min<size_t>(static_cast<size_t>(std::max(FDataSize, 0)),
                                       std::min(FValue.size(), Other.FValue.size()));
  if (Size == 0) return true;
  return std::memcmp(FValue.data(), Other.FValue.data(), Size) == 0;
}

// One byte of a string's data size is not counted as a character: size 513 means 512 characters
// and is still short, 514 is long.
bool TExpToken::IsLongParam() const {
  return DataType == kTypeBlob ||
         (DataType == kTypeString && FDataSize - 1 > kMaxShortParamChars);
}

uint8_t TExpToken::GetParamDataType() const {
  return DataType == kTypeString && IsLongParam() ? kTypeBlob : DataType;
}

uint8_t TExpToken::GetParamSubType() const {
  return DataType == kTypeString && IsLongParam() ? kSubTypeMemo : SubType;
}

// The 8 bytes are the two 32-bit integers CopyParamValue writes for a long value, so the two must
// change together.
int32_t TExpToken::GetParamDataSize() const { return IsLongParam() ? 8 : FDataSize; }

// Dest must have room for GetParamDataSize() bytes. A long value is represented by its length and
// LongValueIndex rather than its bytes; a short one is copied only as far as the buffer reaches,
// leaving the rest of Dest untouched.
void TExpToken::CopyParamValue(uint8_t* Dest, int32_t LongValueIndex) const {
  if (IsLongParam()) {
    PutInt32(Dest, SubType == kSubTypeMemo ? FDataSize - 1 : FDataSize);
    PutInt32(Dest + 4, LongValueIndex);
    return;
  }
  const size_t Size = std::min<size_t>(static_cast<size_t>(std::max(FDataSize, 0)), FValue.size());
  if (Size > 0) std::memcpy(Dest, FValue.data(), Size);
}

// The 19 length prefixes take 76 bytes and the fixed-width items 35, which makes 111. Children and
// arguments are not included.
int32_t TExpToken::GetTotalPackSize() const {
  return 111 + static_cast<int32_t>(TokenLiteral.size()) + static_cast<int32_t>(FieldName.size()) +
         std::max(FDataSize, 0);
}

ExpTokenArena::~ExpTokenArena() {
  while (FFirst != nullptr) DeleteToken(FFirst);
}

void ExpTokenArena::CheckByteLimit() {
  if (FByteLimit != 0 && FBytes > FByteLimit && FOnExceeded) FOnExceeded();
}

// The limit is tested before anything is allocated, so a callback that throws leaves the list and
// the counts unchanged. The new node's own bytes are first tested on the following call.
TExpToken* ExpTokenArena::NewToken() {
  CheckByteLimit();
  auto* Token = new TExpToken(this);
  Token->FNextInArena = FFirst;
  if (FFirst != nullptr) FFirst->FPrevInArena = Token;
  FFirst = Token;
  ++FLiveCount;
  return Token;
}

// Removes a single node; its children and arguments stay alive in the arena.
void ExpTokenArena::DeleteToken(TExpToken* Token) {
  if (Token == nullptr) return;
  if (Token->FPrevInArena != nullptr) Token->FPrevInArena->FNextInArena = Token->FNextInArena;
  else FFirst = Token->FNextInArena;
  if (Token->FNextInArena != nullptr) Token->FNextInArena->FPrevInArena = Token->FPrevInArena;
  --FLiveCount;
  // Subtracts what was last booked, not a fresh measurement: strings assigned since then were
  // never added to the total.
  FBytes -= Token->FCountedBytes;
  delete Token;
}

void ExpTokenArena::SetByteLimit(size_t Limit, std::function<void()> OnExceeded) {
  FByteLimit = Limit;
  FOnExceeded = std::move(OnExceeded);
}

namespace {

// Text that fits inside the string object is already covered by sizeof(TExpToken), so only
// capacity beyond that of an empty string counts.
size_t HeapBytes(const std::string& Text) { return Text.capacity() > std::string().capacity() ? Text.capacity() : 0; }

}  // namespace

// Swaps the node's previously booked amount for its current one, so repeated calls do not add up.
// Literals and names are assigned directly, so their growth shows only at the next recount.
void ExpTokenArena::Recount(TExpToken& Token) {
  const size_t bytes = sizeof(TExpToken) + Token.FValue.capacity() + Token.FArguments.capacity() * sizeof(TExpToken*) +
                       HeapBytes(Token.TokenLiteral) + HeapBytes(Token.FieldName) + HeapBytes(Token.SourceAlias) +
                       (Token.FConstantList ? Token.FConstantList->HeapBytes() : 0);
  FBytes = FBytes - Token.FCountedBytes + bytes;
  Token.FCountedBytes = bytes;
  FPeakBytes = std::max(FPeakBytes, FBytes);
}

bool IsCaseFunction(const TExpToken* Token) {
  return Token != nullptr && Token->TokenType == etFUNC &&
         (Token->TokenOperator == eoUPPER || Token->TokenOperator == eoLOWER);
}

// Requires the field to be the direct and only argument: UPPER(Name) qualifies, UPPER(a + b) does
// not.
bool IsCaseFunctionOfField(const TExpToken* Token) {
  if (!IsCaseFunction(Token) || Token->ArgumentCount() != 1) return false;
  const TExpToken* Arg = Token->GetArgumentExpToken(0);
  return Arg != nullptr && Arg->TokenType == etFIELD;
}

bool IsTextSearchFunction(const TExpToken* Token) {
  return Token != nullptr && Token->TokenType == etFUNC && Token->TokenOperator == eoTEXTSEARCH;
}

}  // namespace nimbra
