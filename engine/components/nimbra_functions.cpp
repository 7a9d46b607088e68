/*
 * Keeps the list of functions declared to the engine, with their result and parameter types, and
 * turns it into the definitions the engine works with. Permission to change climbs from parameter
 * to parameter list, function, function list and instance, which must be inactive. Functions of
 * the same name stand for the first of them: Ref finds it by name and remembers it, and Update
 * forgets these references when the list changes. BuildDefinitions reads the finished list and
 * raises on a type or parameter count the engine cannot take.
 */
#include "engine/components/nimbra_functions.h"

#include "engine/components/collection_update.h"
#include "engine/components/engine_instance.h"
#include "engine/components/engine_text.h"
#include "engine/components/field_translation.h"
#include "platform/data/database_error.h"
#include "platform/rtl/text_compare.h"

namespace nimbra {

using plat::TFieldType;

namespace {

constexpr const char kFunctionNotFound[] = "Function '%s' not found";
constexpr const char kNoResultType[] = "No function result type for function '%s'";
constexpr const char kNoParamType[] = "Function parameter data type missing for function '%s'";
// The 64 is part of the text, so it has to follow any change of kMaxFunctionParams.
constexpr const char kTooManyParams[] = "Too many parameters for function '%s' (at most 64)";

using plat::SameText;

}  // namespace

// --- TNIMBRAFunctionParam ----------------------------------------------------------------------

TNIMBRAFunctionParam::TNIMBRAFunctionParam(plat::TCollection* Collection) : TCollectionItem(Collection) {}

// A parameter outside such a list has nobody to ask and may be changed freely.
void TNIMBRAFunctionParam::CheckChange() const {
  if (auto* params = dynamic_cast<TNIMBRAFunctionParams*>(Collection())) params->CheckChange();
}

// Setting the present value returns before the check, so it is allowed even while the engine is
// active.
void TNIMBRAFunctionParam::SetDataType(TFieldType Value) {
  if (Value == FDataType) return;
  CheckChange();
  FDataType = Value;
}

void TNIMBRAFunctionParam::Assign(const TNIMBRAFunctionParam& Source) {
  CheckChange();
  FDataType = Source.FDataType;
}

// --- TNIMBRAFunctionParams ---------------------------------------------------------------------

TNIMBRAFunctionParams::TNIMBRAFunctionParams(TNIMBRAFunction* Owner)
    : TCollection([](plat::TCollection* c) { return new TNIMBRAFunctionParam(c); }), FFunction(Owner) {}

void TNIMBRAFunctionParams::CheckChange() const {
  if (FFunction) FFunction->CheckChange();
}

TNIMBRAFunctionParam& TNIMBRAFunctionParams::Items(int Index) const {
  return *static_cast<TNIMBRAFunctionParam*>(plat::TCollection::Items(Index));
}

TNIMBRAFunctionParam& TNIMBRAFunctionParams::CreateFunctionParam(TFieldType DataType) {
  // Asked before Add, so a refused change leaves no half-made parameter in the list.
  CheckChange();
  auto& param = *static_cast<TNIMBRAFunctionParam*>(Add());
  param.SetDataType(DataType);
  return param;
}

void TNIMBRAFunctionParams::Assign(const TNIMBRAFunctionParams& Source) {
  CheckChange();
  // Without this, Clear would empty the source before it is copied.
  if (&Source == this) return;
  InUpdate(this, [&] {
    Clear();
    for (int i = 0; i < Source.Count(); ++i) static_cast<TNIMBRAFunctionParam*>(Add())->Assign(Source.Items(i));
  });
}

bool TNIMBRAFunctionParams::IsEqual(const TNIMBRAFunctionParams& Other) const {
  if (Count() != Other.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (Items(i).DataType() != Other.Items(i).DataType()) return false;
  return true;
}

// --- TNIMBRAFunction ---------------------------------------------------------------------------

TNIMBRAFunction::TNIMBRAFunction(plat::TCollection* Collection)
    : TCollectionItem(Collection), FFunctionParams(std::make_unique<TNIMBRAFunctionParams>(this)) {}

TNIMBRAFunction::~TNIMBRAFunction() = default;

TNIMBRAFunctions* TNIMBRAFunction::Functions() const { return dynamic_cast<TNIMBRAFunctions*>(Collection()); }

void TNIMBRAFunction::CheckChange() const {
  if (TNIMBRAFunctions* functions = Functions()) functions->CheckChange();
}

// Finds the first function with this name once and caches it. With "Sum" at 0 and "sum" at 1, both
// resolve to item 0; an unnamed function or one outside a list resolves to itself.
const TNIMBRAFunction& TNIMBRAFunction::Ref() const {
  if (FFunctionRef) return *FFunctionRef;
  FFunctionRef = this;
  if (TNIMBRAFunctions* functions = Functions(); functions && !FName.empty()) {
    if (TNIMBRAFunction* first = functions->FindFunction(FName)) FFunctionRef = first;
  }
  return *FFunctionRef;
}

TNIMBRAFunction& TNIMBRAFunction::MutableRef() { return const_cast<TNIMBRAFunction&>(Ref()); }

void TNIMBRAFunction::SetName(const std::string& Value) {
  if (Value == Name()) return;
  CheckChange();
  MutableRef().FName = Value;
  // A new name can change which item is the first of its name, so the collection is told and the
  // cached references are dropped.
  Changed(true);
}

void TNIMBRAFunction::SetResultType(TFieldType Value) {
  if (Value == ResultType()) return;
  CheckChange();
  MutableRef().FResultType = Value;
}

void TNIMBRAFunction::SetParams(const TNIMBRAFunctionParams& Value) {
  CheckChange();
  FFunctionParams->Assign(Value);
}

void TNIMBRAFunction::Assign(const TNIMBRAFunction& Source) {
  CheckChange();
  // Must precede SetName: once an unnamed item takes a name already in the list, it resolves to
  // the earlier function, and the result type would be written there.
  SetResultType(Source.ResultType());
  SetName(Source.Name());
  FFunctionParams->Assign(Source.Params());
}

std::string TNIMBRAFunction::DisplayName() const {
  return Name().empty() ? TCollectionItem::DisplayName() : Name();
}

// --- TNIMBRAFunctions --------------------------------------------------------------------------

TNIMBRAFunctions::TNIMBRAFunctions(TNIMBRAEngineInstance* Instance)
    : TCollection([](plat::TCollection* c) { return new TNIMBRAFunction(c); }), FInstance(Instance) {}

void TNIMBRAFunctions::CheckChange() const {
  if (FInstance) FInstance->CheckInactive();
}

// An item still being constructed is no function yet: it is skipped.
void TNIMBRAFunctions::Update(plat::TCollectionItem*) {
  for (int i = 0; i < plat::TCollection::Count(); ++i)
    if (auto* function = dynamic_cast<TNIMBRAFunction*>(plat::TCollection::Items(i))) function->FFunctionRef = nullptr;
}

TNIMBRAFunction& TNIMBRAFunctions::Items(int Index) const {
  // Goes through Ref, so for a repeated name the item returned can be one at a lower index.
  return const_cast<TNIMBRAFunction&>(static_cast<TNIMBRAFunction*>(plat::TCollection::Items(Index))->Ref());
}

TNIMBRAFunction& TNIMBRAFunctions::CreateFunction(TFieldType ResultType, const std::string& Name) {
  CheckChange();
  auto& function = *static_cast<TNIMBRAFunction*>(Add());
  // Written to the field directly while the item is still unnamed, so the type stays with the new
  // item.
  function.FResultType = ResultType;
  function.SetName(Name);
  return function;
}

TNIMBRAFunction* TNIMBRAFunctions::FindFunction(const std::string& Name) const {
  for (int i = 0; i < plat::TCollection::Count(); ++i) {
    auto* function = dynamic_cast<TNIMBRAFunction*>(plat::TCollection::Items(i));
    // Compares the stored FName and not Name(), which keeps the search from depending on the
    // references that Ref builds with it.
    if (function && SameText(function->FName, Name)) return function;
  }
  return nullptr;
}

TNIMBRAFunction& TNIMBRAFunctions::FunctionByName(const std::string& Name) const {
  TNIMBRAFunction* function = FindFunction(Name);
  if (!function) plat::DatabaseErrorFmt(kFunctionNotFound, {Name});
  return *function;
}

void TNIMBRAFunctions::Assign(const TNIMBRAFunctions& Source) {
  CheckChange();
  if (&Source == this) return;
  InUpdate(this, [&] {
    Clear();
    for (int i = 0; i < Source.Count(); ++i) {
      auto& function = *static_cast<TNIMBRAFunction*>(Add());
      // Bypasses Items, which would yield the first function of a repeated name in place of the
      // entry at i.
      const auto& from = *static_cast<TNIMBRAFunction*>(Source.plat::TCollection::Items(i));
      function.FName = from.FName;
      function.FResultType = from.FResultType;
      function.FFunctionParams->Assign(from.Params());
    }
  });
}

// Compares by position and exact name: "Sum" and "sum" differ here, though FindFunction treats
// them as one.
bool TNIMBRAFunctions::IsEqual(const TNIMBRAFunctions& Other) const {
  if (Count() != Other.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (Items(i).Name() != Other.Items(i).Name() || Items(i).ResultType() != Other.Items(i).ResultType()) return false;
  return true;
}

// Raises at the first unusable function; the definitions built so far are then freed with the
// local vector, so a caller gets the full list or none.
std::vector<std::unique_ptr<TFunctionDefinition>> TNIMBRAFunctions::BuildDefinitions() const {
  std::vector<std::unique_ptr<TFunctionDefinition>> definitions;
  for (int i = 0; i < Count(); ++i) {
    const TNIMBRAFunction& function = *static_cast<TNIMBRAFunction*>(plat::TCollection::Items(i));
    const std::string& name = function.Name();
    auto definition = std::make_unique<TFunctionDefinition>();
    // Cut after conversion to engine text, so the limit applies to the converted name; the
    // messages below quote the full one.
    definition->FunctionName = ToEngineText(name).substr(0, kMaxFunctionNameLength);
    const TEngineFieldType result = EngineFieldTypeOf(function.ResultType());
    if (result.DataType == 0) plat::DatabaseErrorFmt(kNoResultType, {name});
    definition->ResultType = result.DataType;
    definition->ResultSubType = result.SubType;
    const TNIMBRAFunctionParams& params = function.Params();
    // Tested before the loop, because p indexes ParamDefinitions and the count is later narrowed
    // to uint8_t.
    if (params.Count() > kMaxFunctionParams) plat::DatabaseErrorFmt(kTooManyParams, {name});
    for (int p = 0; p < params.Count(); ++p) {
      const TEngineFieldType type = EngineFieldTypeOf(params.Items(p).DataType());
      if (type.DataType == 0) plat::DatabaseErrorFmt(kNoParamType, {name});
      definition->ParamDefinitions[static_cast<size_t>(p)] = {type.DataType, type.SubType};
    }
    definition->ParamCount = static_cast<uint8_t>(params.Count());
    definitions.push_back(std::move(definition));
  }
  return definitions;
}

}  // namespace nimbra
