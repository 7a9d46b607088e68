/*
 * Runs a repair or a plain read of a table and turns the outcome into values or text that tests
 * can compare. RunRepair, FixtureRows and ReadableRows each build their own engine, open the
 * folder through a TestDatabase and add the password when one is given. They reset the engine only
 * after the inner block has destroyed the cursor and the database that use it.
 */
#include "testkit/repair_run.h"

#include <algorithm>

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/index_records.h"
#include "engine/storage/md5.h"
#include "engine/util/field_type_codes.h"
#include "testkit/cursor_log.h"
#include "testkit/engine_error_code.h"
#include "testkit/record_table.h"
#include "testkit/test_database.h"

namespace testkit {

using nimbra::TDataCursor;
using nimbra::TDataEngine;

RepairRun RunRepair(const std::string& Folder, const std::string& Table, const nimbra::TRepairOptions& Options,
                    const std::string& Password) {
  RepairRun result;
  TDataEngine engine;
  {
    TestDatabase db(engine, Folder);
    if (!Password.empty()) db.Session().AddPassword(Password);
    auto plan = InstallFaultFiles(engine);
    TDataCursor cursor(db.Directory(), false);
    cursor.SetTableName(Table);
    cursor.SetExclusive(true);
    CursorLog log(cursor);
    // An engine error ends up in Code and leaves Sound at its initial false, so Sound alone does
    // not tell a run that was cut short from one that returned false.
    result.Code = EngineErrorCode([&] { result.Sound = cursor.RepairTable(Options); });
    result.Lines = log.lines();
    for (const IORecord& r : plan->Records())
      if (r.Op != FaultOp::Read && r.Op != FaultOp::Flush) result.Changes.push_back(r);
  }
  engine.Reset();
  return result;
}

std::string FixtureRows(const std::string& Folder, const std::string& Password) {
  std::string out;
  TDataEngine engine;
  {
    TestDatabase db(engine, Folder);
    if (!Password.empty()) db.Session().AddPassword(Password);
    auto cursor = OpenTableCursor(db.Directory(), "Moebel");
    Row row(*cursor);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(row.data()) == 0) {
      // A NULL memo is never opened and prints like an empty one, with length 0.
      const std::string memo = row.IsNull("Memo") ? "" : row.Memo("Memo");
      out += "  " + std::to_string(TDataCursor::GetRecordID(row.data())) + " " + row.Text("Name") + " " +
             (row.IsNull("Count") ? "NULL" : std::to_string(row.Int("Count"))) + " memo " +
             std::to_string(memo.size()) + " " + nimbra::MD5DigestToStr(nimbra::MD5String(memo)).substr(0, 8) + "\n";
    }
  }
  engine.Reset();
  return out;
}

namespace {

std::string FieldsText(nimbra::TDataCursor& Cursor, const Row& Record) {
  std::string text;
  for (uint16_t pos = 1; pos <= Cursor.FieldCount(); ++pos) {
    const nimbra::TFieldDefinition& field = Cursor.GetFieldDefinitionByPos(pos);
    // BLOB fields drop out of the line: an ID of 7, a NULL name and a memo give "7|NULL".
    if (field.DataType == nimbra::kTypeBlob) continue;
    const std::string value = Record.IsNull(field.FieldName) ? "NULL" : Record.Text(field.FieldName);
    text += (pos > 1 ? "|" : "") + value;
  }
  return text;
}

}  // namespace

std::vector<std::string> ReadableRows(const std::string& Folder, const std::string& Table,
                                      const std::string& Password) {
  std::vector<std::string> rows;
  TDataEngine engine;
  {
    TestDatabase db(engine, Folder);
    if (!Password.empty()) db.Session().AddPassword(Password);
    // Only engine errors are absorbed here; an exception of another type leaves the function.
    try {
      auto cursor = OpenTableCursor(db.Directory(), Table);
      cursor->SetIndexPos(nimbra::kNoIndexPos);
      Row row(*cursor);
      cursor->SetToBegin();
      while (cursor->GetNextRecord(row.data()) == 0) rows.push_back(FieldsText(*cursor, row));
    } catch (const nimbra::ENIMBRAEngineError&) {
      // What was read so far is what a reader gets.
    }
  }
  engine.Reset();
  // The rows were collected in physical order, which std::includes cannot work on.
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace testkit
