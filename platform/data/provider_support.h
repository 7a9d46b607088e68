// The provider-support interface: what a dataset offers a resolver that
// applies a delta of changes (inserts, modifications, deletions) to the
// storage behind it, and the smallest such resolver.
//
// Every member has the framework's answer; a dataset overrides what its
// storage can do. A delta record carries each field's old and new value;
// an empty (unassigned) new value means "unchanged", Null means "set to
// Null". Statements name a field's new value by the field's name and its
// old value by "OLD_" followed by the name.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/db_types.h"
#include "platform/data/field_defs.h"
#include "platform/data/params.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/variant.h"

namespace plat {

class TDataSet;

struct TDeltaField {
  std::string Name;
  TFieldType DataType = ftUnknown;  // the type a Null value is passed with
  Variant OldValue{};
  Variant NewValue{};
};

// One change of a delta.
struct TDeltaRecord {
  TUpdateKind UpdateKind = ukModify;
  std::vector<TDeltaField> Fields{};

  const TDeltaField* FindField(const std::string& name) const;
  // The value a statement parameter of that name takes: a field's new value
  // (its old one when unchanged), "OLD_<field>" the field's old value.
  // Null when the name matches no field.
  const TDeltaField* ParamValue(const std::string& param_name, Variant& value) const;
  // Gives each parameter named after a field (or "OLD_" and a field) its
  // value and the field's type; the others are left alone.
  void AssignParams(TParams& params) const;
};

// A change that could not be applied: the cause's message and, for an
// engine error, its code; PreviousError is the code of the error met
// before it in the same apply (0 for none).
class EUpdateError : public EDatabaseError {
 public:
  EUpdateError(std::string message, std::string context, int error_code, int previous_error,
               std::exception_ptr original)
      : EDatabaseError(std::move(message)),
        Context(std::move(context)),
        ErrorCode(error_code),
        PreviousError(previous_error),
        OriginalException(std::move(original)) {}

  std::string Context;
  int ErrorCode;
  int PreviousError;
  std::exception_ptr OriginalException;
};

class IProviderSupport {
 public:
  virtual ~IProviderSupport() = default;

  // How the storage's SQL quotes a name.
  virtual std::string PSGetQuoteChar() { return "\""; }
  // The dataset is a SQL statement's result, and the storage runs SQL.
  virtual bool PSIsSQLBased() { return false; }
  virtual bool PSIsSQLSupported() { return false; }

  virtual bool PSInTransaction() { return false; }
  virtual void PSStartTransaction() {}
  // Commits, or rolls back when Commit is false.
  virtual void PSEndTransaction(bool Commit) { (void)Commit; }

  // Runs SQL with the parameters (nullptr: none); the rows affected. The
  // second form hands back the statement's result as a new dataset.
  virtual int PSExecuteStatement(const std::string& SQL, const TParams* Params);
  virtual int PSExecuteStatement(const std::string& SQL, const TParams* Params, std::unique_ptr<TDataSet>& ResultSet);
  // Runs the dataset's own command.
  virtual void PSExecute();

  // The fields that identify a record ("a;b"); empty when unknown.
  virtual std::string PSGetKeyFields() { return {}; }
  // The index definitions of the kinds asked (ixPrimary, ixUnique, ...;
  // 0: all), or nullptr when the storage has none.
  virtual std::unique_ptr<TIndexDefs> PSGetIndexDefs(TIndexOptions Kinds) {
    (void)Kinds;
    return nullptr;
  }
  // The order the records come in, or nullptr.
  virtual std::unique_ptr<TIndexDef> PSGetDefaultOrder() { return nullptr; }
  virtual std::string PSGetTableName() { return {}; }

  // The parameters of the dataset's command (nullptr: none).
  virtual const TParams* PSGetParams() { return nullptr; }
  virtual void PSSetParams(const TParams& Params) { (void)Params; }
  virtual void PSSetCommandText(const std::string& CommandText) { (void)CommandText; }

  // Applies one change itself; false leaves it to the resolver.
  virtual bool PSUpdateRecord(TUpdateKind UpdateKind, const TDeltaRecord& Delta) {
    (void)UpdateKind;
    (void)Delta;
    return false;
  }
  // The update error a failure while applying becomes.
  virtual EUpdateError PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev);
  // Back to the first record after a provider's work.
  virtual void PSReset() {}
};

// How a resolver treats changes that fail.
struct TResolveOptions {
  // The failures tolerated: one more stops the apply. 0 stops at the first
  // failure, -1 never stops.
  int MaxErrors = 0;
};

// A change that could not be applied: its place in the delta and its error.
struct TUpdateFailure {
  size_t Index;
  EUpdateError Error;
};

// What an apply left behind: the failed changes in delta order (each error's
// PreviousError the code of the one before it), and whether the failures
// went past the budget, in which case the changes after the last failure
// were not tried and a transaction the resolver started was rolled back.
struct TResolveResult {
  std::vector<TUpdateFailure> Failures;
  bool Aborted = false;
};

// Applies a delta through a dataset's provider support: each change goes
// to the dataset's PSUpdateRecord first, else runs as generated SQL
// ("INSERT INTO", "UPDATE ... WHERE", "DELETE FROM ... WHERE", the WHERE
// naming the key fields, or every field when there are none). The whole
// delta is one transaction unless the dataset is already in one (that
// transaction stays the caller's to end): it commits what applied when the
// failures stay within the budget and is rolled back when they do not.
class TDeltaResolver {
 public:
  explicit TDeltaResolver(IProviderSupport& Target) : target_(Target) {}

  // A failing change is reported in the result, never raised; errors of the
  // transaction itself (start, commit) propagate.
  TResolveResult ApplyUpdates(const std::vector<TDeltaRecord>& Delta, const TResolveOptions& Options);
  // All or nothing: stops at the first failure and raises its update error.
  void Apply(const std::vector<TDeltaRecord>& Delta);
  // The statement the default path runs for one change, and its parameters.
  std::string GenerateSQL(const TDeltaRecord& Delta, TParams& Params);

 private:
  // Tries each change until the failures exceed the budget.
  TResolveResult ApplyEach(const std::vector<TDeltaRecord>& Delta, const TResolveOptions& Options);
  void ApplyOne(const TDeltaRecord& Delta);
  std::string Quoted(const std::string& name);
  std::string WhereClause(const TDeltaRecord& Delta, TParams& Params);

  IProviderSupport& target_;
};

}  // namespace plat
