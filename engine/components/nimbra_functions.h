// TNIMBRAFunctions: the custom functions SQL statements and filter
// expressions may call. Each TNIMBRAFunction declares a name, a result type
// and typed parameters (framework field types); the engine instance owns
// the list (its Functions setting) and hands it to the engine as function
// definitions once per activation. Calls reach the engine component's
// OnCustomFunction.
//
// Changes: every change of the list, a function or a parameter raises
// "Cannot perform this operation when the engine is active" while the
// owning instance's engine is active (a list without instance never
// refuses). Names are found ignoring case; a function's name and result
// type are read and written through its reference, the first function of
// the same name.
//
// Definitions: names converted to cp1252 and cut to 128 bytes; BLOB kinds
// become engine BLOBs, other types follow the table and parameter type
// translation. A function without a result type, a parameter without an
// engine type, or more than 64 parameters (what a definition holds) raise
// EDatabaseError naming the function.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine_hooks.h"
#include "platform/data/db_types.h"
#include "platform/rtl/collection.h"

namespace nimbra {

class TNIMBRAEngineInstance;
class TNIMBRAFunctions;
class TNIMBRAFunction;

class TNIMBRAFunctionParam : public plat::TCollectionItem {
 public:
  explicit TNIMBRAFunctionParam(plat::TCollection* Collection);
  plat::TFieldType DataType() const { return FDataType; }
  void SetDataType(plat::TFieldType Value);
  void Assign(const TNIMBRAFunctionParam& Source);

 private:
  void CheckChange() const;
  plat::TFieldType FDataType = plat::ftUnknown;
};

class TNIMBRAFunctionParams : public plat::TCollection {
 public:
  explicit TNIMBRAFunctionParams(TNIMBRAFunction* Owner);
  int Count() const { return plat::TCollection::Count(); }
  TNIMBRAFunctionParam& Items(int Index) const;
  TNIMBRAFunctionParam& CreateFunctionParam(plat::TFieldType DataType);
  void Assign(const TNIMBRAFunctionParams& Source);
  // Same count and, pairwise, the same data type.
  bool IsEqual(const TNIMBRAFunctionParams& Other) const;
  TNIMBRAFunction* Function() const { return FFunction; }
  void CheckChange() const;

 private:
  TNIMBRAFunction* FFunction;
};

class TNIMBRAFunction : public plat::TCollectionItem {
 public:
  explicit TNIMBRAFunction(plat::TCollection* Collection);
  ~TNIMBRAFunction() override;

  const std::string& Name() const { return Ref().FName; }
  void SetName(const std::string& Value);
  plat::TFieldType ResultType() const { return Ref().FResultType; }
  void SetResultType(plat::TFieldType Value);
  TNIMBRAFunctionParams& Params() const { return *FFunctionParams; }
  void SetParams(const TNIMBRAFunctionParams& Value);
  void Assign(const TNIMBRAFunction& Source);
  std::string DisplayName() const override;
  // The first function of the collection with this name (itself when
  // unnamed or alone).
  const TNIMBRAFunction& Ref() const;
  TNIMBRAFunctions* Functions() const;
  void CheckChange() const;

 private:
  friend class TNIMBRAFunctions;
  TNIMBRAFunction& MutableRef();

  mutable const TNIMBRAFunction* FFunctionRef = nullptr;
  std::string FName;
  plat::TFieldType FResultType = plat::ftUnknown;
  std::unique_ptr<TNIMBRAFunctionParams> FFunctionParams;
};

class TNIMBRAFunctions : public plat::TCollection {
 public:
  // Instance: whose engine must be inactive for changes (nil: none).
  explicit TNIMBRAFunctions(TNIMBRAEngineInstance* Instance = nullptr);

  int Count() const { return plat::TCollection::Count(); }
  // The reference of item Index.
  TNIMBRAFunction& Items(int Index) const;
  TNIMBRAFunction& CreateFunction(plat::TFieldType ResultType, const std::string& Name);
  // The first function of that name, case ignored; nullptr when none.
  TNIMBRAFunction* FindFunction(const std::string& Name) const;
  // FindFunction, else "Function '%s' not found".
  TNIMBRAFunction& FunctionByName(const std::string& Name) const;
  void Assign(const TNIMBRAFunctions& Source);
  // Same count and, pairwise, the same name (exact) and result type.
  bool IsEqual(const TNIMBRAFunctions& Other) const;
  // One engine definition per function, in order.
  std::vector<std::unique_ptr<TFunctionDefinition>> BuildDefinitions() const;
  void CheckChange() const;

 protected:
  void Update(plat::TCollectionItem* Item) override;

 private:
  TNIMBRAEngineInstance* FInstance;
};

}  // namespace nimbra
