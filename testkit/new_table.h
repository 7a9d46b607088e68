// NewTableDefinition: a short table spec (record_table.h) as the definition
// TDataCursor::CreateTable takes, for tests that create tables through the
// cursor:
//
//   auto definition = testkit::NewTableDefinition(spec);
//   definition.LeaveOpen = true;
//   cursor->CreateTable(definition);
#pragma once

#include "engine/cursor/table_lifecycle.h"
#include "testkit/record_table.h"

namespace testkit {

inline nimbra::TNewTableDefinition NewTableDefinition(const TableSpec& Spec) {
  const nimbra::TDataTableDefinition table = TableDefinition(Spec);
  nimbra::TNewTableDefinition definition;
  definition.LocaleID = table.LocaleID;
  definition.Encrypted = table.Encrypted;
  definition.Password = table.Password;
  definition.IndexPageSize = table.IndexPageSize;
  definition.BlobBlockSize = table.BlobBlockSize;
  definition.LastAutoIncID = table.LastAutoIncID;
  definition.FieldDefinitions = table.FieldDefinitions;
  definition.NumberOfIndexes = table.NumberOfIndexes;
  definition.IndexDefinitions = table.IndexDefinitions;
  return definition;
}

}  // namespace testkit
