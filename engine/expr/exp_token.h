// TExpToken: one node of an expression tree, and ExpTokenArena, the only
// place nodes come from.
//
// A tree is held together by its left, right and argument links: every node
// is reachable through exactly one of them or is a root, and freeing a root
// (FreeExpTokenTree, exp_tree.h) frees everything reachable that way. The
// other links (UpperExpToken, ParamExpToken, DataSource, SourceObject,
// FunctionDefinition) never own. Argument entries may be nil.
//
// Nodes live in an arena: the arena keeps its live nodes on an intrusive
// list, each node knows its arena, freeing a node unlinks and deletes it at
// once (so ASan still sees a use after free), and the arena's destructor
// deletes whatever is left. An arena is used by one thread at a time.
//
// Memory: the arena counts the bytes its live nodes hold (the node, its
// value buffer, its argument list, its constant list and its names' heap
// bytes, recounted whenever the value buffer or a list changes) and their peak.
// With a byte limit set, a new node asked for while the count is above it
// calls the owner's handler instead, which raises: so one statement cannot
// take more than about its limit while it is parsed and prepared.
//
// Value buffer: see SetValueBufferSize. Values are held in the engine's
// record-field encoding; a node does not interpret them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/exp_types.h"

namespace nimbra {

class ExprDataSource;
class ExprQuery;
class ExpTokenArena;
class TConstantList;
struct TFunctionDefinition;

class TExpToken {
 public:
  TExpToken(const TExpToken&) = delete;
  TExpToken& operator=(const TExpToken&) = delete;

  // ---- Fields (the public properties) -------------------------------------
  std::string TokenLiteral;  // source text as written (cp1252)
  TExpTokenType TokenType = etNULL;
  TExpOperator TokenOperator = eoNOTDEFINED;
  TOptimizeLevel OptimizeLevel = olNone;
  int32_t OptimizeCount = 0;
  int64_t OptimizeCost = 0;
  int32_t Level = 0;
  std::string FieldName;
  uint16_t FieldNumber = 0;
  std::string SourceAlias;
  ExprDataSource* DataSource = nullptr;  // not owned
  ExprQuery* SourceObject = nullptr;     // not owned
  bool IsNull = false;
  bool InvalidValue = false;
  int32_t PartialLength = 0;
  bool CaseInsensitive = false;
  bool Descending = false;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint8_t DataDecimals = 0;
  int32_t Line = 0;
  int32_t Column = 0;
  TExpToken* UpperExpToken = nullptr;  // parent, not owned
  TExpToken* LeftExpToken = nullptr;
  TExpToken* RightExpToken = nullptr;
  TExpToken* ParamExpToken = nullptr;  // not owned, not packed
  int32_t LeftPackOffset = 0;
  int32_t RightPackOffset = 0;
  int32_t ExtraPackOffset = 0;
  int32_t ArgumentsPackOffset = 0;
  const TFunctionDefinition* FunctionDefinition = nullptr;  // not owned

  // ---- Size and value buffer ------------------------------------------------
  int32_t DataSize() const { return FDataSize; }
  // Resizes the value buffer to NewSize (capacity rule below) when the size
  // changes, then stores it; an unchanged size touches nothing.
  void SetDataSize(int32_t NewSize);
  // Capacity rule: 0 releases the buffer; 1..1024 makes it exactly 1024
  // bytes (shrinking a larger one); above 1024 grows it to Size and never
  // shrinks. New bytes are zero, old bytes kept.
  void SetValueBufferSize(int32_t Size);
  int32_t ValueBufferSize() const { return static_cast<int32_t>(FValue.size()); }
  uint8_t* Value() { return FValue.data(); }
  const uint8_t* Value() const { return FValue.data(); }

  // ---- Arguments --------------------------------------------------------------
  int32_t ArgumentCount() const { return static_cast<int32_t>(FArguments.size()); }
  // Nil when Index is outside the list.
  TExpToken* GetArgumentExpToken(int32_t Index) const;
  // Grows the list to Index + 1 entries (new ones nil) when needed.
  void SetArgumentExpToken(int32_t Index, TExpToken* Value);
  void AddArgument(TExpToken* Value);
  // Only the list changes; the nodes it held are the caller's.
  void SetArgumentCount(int32_t Count);
  void ClearArguments() { FArguments.clear(); }

  // ---- Constant list (constant_list.h) ------------------------------------------
  // An IN node whose items are all constants holds them here, not as
  // arguments: its only argument is the tested value. Nil otherwise.
  const TConstantList* ConstantList() const { return FConstantList.get(); }
  TConstantList* ConstantList() { return FConstantList.get(); }
  void SetConstantList(std::unique_ptr<TConstantList> List);
  std::unique_ptr<TConstantList> TakeConstantList();

  // ---- Copies and equality ----------------------------------------------------
  // The node's own fields, its value buffer, the parent, left and right
  // links, and the argument list's references (shallow); not its constant
  // list (CopyExpTokenTree copies that). Line, column,
  // ParamExpToken, pack offsets and FunctionDefinition are not copied.
  void Copy(const TExpToken& Source);
  // Value, IsNull, InvalidValue, DataType, SubType, DataSize, DataDecimals.
  void CopyValue(const TExpToken& Source);
  // Node equality: kind, operator, names (case ignored), flags, type, size,
  // decimals and, for constants, IsNull and the value bytes.
  bool Compare(const TExpToken& Other) const;

  // ---- Custom-function parameter slot --------------------------------------
  // A String longer than 512 characters travels as a Memo BLOB; a BLOB slot
  // is 8 bytes: the 4-byte length and the 1-based index of the value in the
  // list of long values of the call (LongValueIndex). Other values are
  // copied as they are.
  uint8_t GetParamDataType() const;
  uint8_t GetParamSubType() const;
  int32_t GetParamDataSize() const;
  bool IsLongParam() const;
  void CopyParamValue(uint8_t* Dest, int32_t LongValueIndex) const;

  // ---- Packed node (byte layout in exp_pack.h) --------------------------
  int32_t GetTotalPackSize() const;

  ExpTokenArena* Arena() const { return FArena; }
  // The grammar's bookkeeping of the subtree height (not carried anywhere).
  int32_t Height = 1;

 private:
  friend class ExpTokenArena;
  explicit TExpToken(ExpTokenArena* Arena);
  ~TExpToken();

  int32_t FDataSize = 0;
  std::vector<uint8_t> FValue;
  std::vector<TExpToken*> FArguments;
  std::unique_ptr<TConstantList> FConstantList;
  ExpTokenArena* FArena;
  size_t FCountedBytes = 0;  // this node's share of its arena's count
  TExpToken* FPrevInArena = nullptr;
  TExpToken* FNextInArena = nullptr;
};

// The arena: source of nodes, deleter of nodes, and the tests' leak check.
class ExpTokenArena {
 public:
  ExpTokenArena() = default;
  ExpTokenArena(const ExpTokenArena&) = delete;
  ExpTokenArena& operator=(const ExpTokenArena&) = delete;
  // Deletes every node still alive.
  ~ExpTokenArena();

  // A new node: every field zero or empty, a 1024-byte zeroed value buffer.
  TExpToken* NewToken();
  // Deletes one node (not its children) and unlinks it.
  void DeleteToken(TExpToken* Token);
  size_t LiveCount() const { return FLiveCount; }

  // The bytes the live nodes hold, and the most they held since the last
  // ResetPeakBytes.
  size_t Bytes() const { return FBytes; }
  size_t PeakBytes() const { return FPeakBytes; }
  void ResetPeakBytes() { FPeakBytes = FBytes; }
  // 0: no limit. OnExceeded must raise; it runs when a node is asked for
  // while Bytes() is above Limit.
  void SetByteLimit(size_t Limit, std::function<void()> OnExceeded);
  // Brings Token's share of the count up to date.
  void Recount(TExpToken& Token);
  // Calls the handler when the count is above the limit, as a new node
  // does; for data that grows without new nodes (a constant list).
  void CheckByteLimit();

 private:
  TExpToken* FFirst = nullptr;
  size_t FLiveCount = 0;
  size_t FBytes = 0;
  size_t FPeakBytes = 0;
  size_t FByteLimit = 0;
  std::function<void()> FOnExceeded;
};

// Predicates used by the SQL engine, the filter optimiser and the walkers.
bool IsCaseFunction(const TExpToken* Token);
bool IsCaseFunctionOfField(const TExpToken* Token);
bool IsTextSearchFunction(const TExpToken* Token);

}  // namespace nimbra
