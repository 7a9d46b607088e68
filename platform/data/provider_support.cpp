/*
 * Turns a delta of record changes into calls on a storage, inside one transaction when none is
 * open yet. ApplyUpdates brackets ApplyEach with that transaction; ApplyEach hands the changes in
 * order to ApplyOne and collects what fails as update errors. ApplyOne asks the dataset first and
 * otherwise runs the text from GenerateSQL, which fills the parameter list while it writes the
 * statement. An empty new value and a Null one differ for an update, while an insert leaves the
 * column out for both.
 */
#include "platform/data/provider_support.h"

#include "platform/data/database_error.h"
#include "platform/data/dataset.h"
#include "platform/data/db_texts.h"
#include "platform/data/name_list.h"
#include "platform/rtl/text_compare.h"

namespace plat {
namespace {

constexpr std::string_view kOldPrefix = "OLD_";

// The name must be longer than the prefix, so "OLD_" alone does not count as the old value of a
// nameless field.
bool HasOldPrefix(const std::string& name) {
  return name.size() > kOldPrefix.size() && SameText(std::string_view(name).substr(0, kOldPrefix.size()), kOldPrefix);
}

void AddParam(TParams& params, const std::string& name, const TDeltaField& field, const Variant& value) {
  TParam* param = params.CreateParam(field.DataType, name);
  if (value.IsNullOrEmpty()) {
    param->Clear();
  } else {
    param->SetValue(value);
  }
  // Clear does not touch Bound, so a Null value needs this to count as assigned.
  param->SetBound(true);
}

// Ends a transaction whose changes are given up; an error of the rollback
// itself is dropped, since the change's own error is the one to report.
void RollBackQuietly(IProviderSupport& target) {
  try {
    target.PSEndTransaction(false);
  } catch (...) {
  }
}

}  // namespace

// --- TDeltaRecord -----------------------------------------------------------

const TDeltaField* TDeltaRecord::FindField(const std::string& name) const {
  for (const TDeltaField& field : Fields) {
    if (SameText(field.Name, name)) return &field;
  }
  return nullptr;
}

// The whole name is tried as a field first, so a field really called "OLD_X" wins over the old
// value of X. Without a match, value is left untouched.
const TDeltaField* TDeltaRecord::ParamValue(const std::string& param_name, Variant& value) const {
  if (const TDeltaField* field = FindField(param_name)) {
    value = field->NewValue.IsEmpty() ? field->OldValue : field->NewValue;
    return field;
  }
  if (!HasOldPrefix(param_name)) return nullptr;
  const TDeltaField* field = FindField(param_name.substr(kOldPrefix.size()));
  if (field != nullptr) value = field->OldValue;
  return field;
}

void TDeltaRecord::AssignParams(TParams& params) const {
  for (int i = 0; i < params.Count(); ++i) {
    TParam& param = *params.Items(i);
    Variant value;
    const TDeltaField* field = ParamValue(param.Name(), value);
    if (field == nullptr) continue;
    // Done before SetValue, which would otherwise infer the type from the value's tag; a type
    // already chosen stays.
    if (param.DataType() == ftUnknown) param.SetDataType(field->DataType);
    if (value.IsNullOrEmpty()) {
      param.Clear();
    } else {
      param.SetValue(value);
    }
    param.SetBound(true);
  }
}

// --- IProviderSupport -------------------------------------------------------

int IProviderSupport::PSExecuteStatement(const std::string& SQL, const TParams* Params) {
  (void)Params;
  DatabaseErrorFmt(db_texts::kSQLNotSupported, {SQL});
}

int IProviderSupport::PSExecuteStatement(const std::string& SQL, const TParams* Params,
                                         std::unique_ptr<TDataSet>& ResultSet) {
  (void)Params;
  (void)ResultSet;
  DatabaseErrorFmt(db_texts::kSQLNotSupported, {SQL});
}

void IProviderSupport::PSExecute() { DatabaseErrorFmt(db_texts::kSQLNotSupported, {""}); }

// Rethrows E to find its type. An EUpdateError comes back unchanged, with its own PreviousError;
// the others are wrapped with code 0 and with E kept as the original.
EUpdateError IProviderSupport::PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev) {
  const int previous = Prev != nullptr ? Prev->ErrorCode : 0;
  try {
    std::rethrow_exception(E);
  } catch (const EUpdateError& error) {
    return error;
  } catch (const Exception& error) {
    return EUpdateError(error.Message, {}, 0, previous, E);
  } catch (const std::exception& error) {
    return EUpdateError(error.what(), {}, 0, previous, E);
  } catch (...) {
    return EUpdateError("Unknown error", {}, 0, previous, E);
  }
}

// --- TDeltaResolver ---------------------------------------------------------

TResolveResult TDeltaResolver::ApplyUpdates(const std::vector<TDeltaRecord>& Delta, const TResolveOptions& Options) {
  // Asked before starting, as the answer may change afterwards; a transaction the caller opened is
  // neither committed nor rolled back here.
  const bool own_transaction = !target_.PSInTransaction();
  if (own_transaction) target_.PSStartTransaction();
  TResolveResult result;
  try {
    result = ApplyEach(Delta, Options);
  } catch (...) {
    // ApplyEach catches what ApplyOne throws, so this is reached when PSGetUpdateException itself
    // raises, for instance.
    if (own_transaction) RollBackQuietly(target_);
    throw;
  }
  if (own_transaction) {
    if (result.Aborted) {
      RollBackQuietly(target_);
    } else {
      target_.PSEndTransaction(true);
    }
  }
  return result;
}

void TDeltaResolver::Apply(const std::vector<TDeltaRecord>& Delta) {
  TResolveResult result = ApplyUpdates(Delta, {.MaxErrors = 0});
  // With a budget of 0 there is at most one failure, and a transaction started by ApplyUpdates has
  // been through its rollback by now.
  if (!result.Failures.empty()) throw std::move(result.Failures.front().Error);
}

TResolveResult TDeltaResolver::ApplyEach(const std::vector<TDeltaRecord>& Delta, const TResolveOptions& Options) {
  TResolveResult result;
  for (size_t i = 0; i < Delta.size(); ++i) {
    try {
      ApplyOne(Delta[i]);
    } catch (...) {
      const EUpdateError* previous = result.Failures.empty() ? nullptr : &result.Failures.back().Error;
      // previous points into Failures; the new error is built from it before push_back can move
      // the elements.
      result.Failures.push_back({i, target_.PSGetUpdateException(std::current_exception(), previous)});
      // With MaxErrors 1 the first failure gives 1 > 1 and goes on, the second gives 2 > 1 and
      // stops.
      if (Options.MaxErrors >= 0 && result.Failures.size() > static_cast<size_t>(Options.MaxErrors)) {
        result.Aborted = true;
        break;
      }
    }
  }
  return result;
}

void TDeltaResolver::ApplyOne(const TDeltaRecord& Delta) {
  if (target_.PSUpdateRecord(Delta.UpdateKind, Delta)) return;
  TParams params;
  const std::string sql = GenerateSQL(Delta, params);
  if (sql.empty()) return;  // a modification that changes nothing
  const int rows = target_.PSExecuteStatement(sql, &params);
  // No row matched the old values, so the record is taken as changed in the meantime. An insert
  // has no old values to miss.
  if (rows == 0 && Delta.UpdateKind != ukInsert) DatabaseError(db_texts::kRecordChanged);
}

std::string TDeltaResolver::Quoted(const std::string& name) {
  const std::string quote = target_.PSGetQuoteChar();
  return quote + name + quote;
}

std::string TDeltaResolver::GenerateSQL(const TDeltaRecord& Delta, TParams& Params) {
  const std::string table = target_.PSGetTableName();
  if (table.empty()) DatabaseError(db_texts::kNoTableName);
  if (Delta.UpdateKind == ukInsert) {
    std::string names, values;
    for (const TDeltaField& field : Delta.Fields) {
      if (field.NewValue.IsNullOrEmpty()) continue;
      names += (names.empty() ? "" : ", ") + Quoted(field.Name);
      values += (values.empty() ? ":" : ", :") + field.Name;
      AddParam(Params, field.Name, field, field.NewValue);
    }
    if (names.empty()) DatabaseError(db_texts::kEmptyInsert);
    return "INSERT INTO " + Quoted(table) + " (" + names + ") VALUES (" + values + ")";
  }
  if (Delta.UpdateKind == ukDelete) return "DELETE FROM " + Quoted(table) + WhereClause(Delta, Params);
  std::string assignments;
  for (const TDeltaField& field : Delta.Fields) {
    if (field.NewValue.IsEmpty()) continue;
    assignments += (assignments.empty() ? "" : ", ") + Quoted(field.Name) + " = ";
    if (field.NewValue.IsNull()) {
      assignments += "NULL";
    } else {
      assignments += ":" + field.Name;
      AddParam(Params, field.Name, field, field.NewValue);
    }
  }
  if (assignments.empty()) return {};
  // The SET parameters are already in Params, so the list follows the order of the markers: Titel,
  // then OLD_Nr, for a new Titel and key Nr.
  return "UPDATE " + Quoted(table) + " SET " + assignments + WhereClause(Delta, Params);
}

std::string TDeltaResolver::WhereClause(const TDeltaRecord& Delta, TParams& Params) {
  std::vector<std::string> keys = SplitNames(target_.PSGetKeyFields());
  if (keys.empty()) {
    for (const TDeltaField& field : Delta.Fields) keys.push_back(field.Name);
  }
  std::string where;
  for (const std::string& key : keys) {
    const TDeltaField* field = Delta.FindField(key);
    if (field == nullptr) DatabaseErrorFmt(db_texts::kFieldNotFound, {key});
    where += (where.empty() ? " WHERE " : " AND ") + Quoted(field->Name);
    // In SQL "= NULL" is not true for any row, so a Null old value needs IS NULL and no parameter.
    if (field->OldValue.IsNullOrEmpty()) {
      where += " IS NULL";
    } else {
      // The prefix keeps the old value apart from the new one when a key changes: SET Nr = :Nr
      // WHERE Nr = :OLD_Nr.
      const std::string param = std::string(kOldPrefix) + field->Name;
      where += " = :" + param;
      AddParam(Params, param, *field, field->OldValue);
    }
  }
  return where;
}

}  // namespace plat
